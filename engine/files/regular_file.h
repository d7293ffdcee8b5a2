// Opening image files without hanging on what only looks like one: a FIFO or a device named as an
// image (a dark frame, a recent file, a dialog's choice) would block open() or the first read for
// ever. Links are followed, as a user's image may well be one.
#pragma once

#include <cstdint>
#include <string>

// Opens `path` for reading when it is a regular file: the open does not wait for a FIFO's writer,
// and the descriptor (close-on-exec, blocking again) is closed and -1 returned for anything but a
// regular file. *size receives the file's size when given.
int OpenRegularFile(const std::string& path, int64_t* size = nullptr);

// A name under which libraries that take only a file name open the file that `fd` already has open
// (the same file, even when its name has since been given to something else).
std::string DescriptorPath(int fd);

// True when `path` names something that exists but is not a regular file (a FIFO, a device, a
// folder, a socket; links followed).
bool IsSpecialFile(const std::string& path);
