// Waiting until a file's writer has finished with it, before the file is handed on.
//
// A file counts as ready when it can be opened for reading and no process holds it open for writing.
// The writer check is a read-lease probe: the kernel grants a read lease only while nobody has the
// file open for writing. Where the file system or the file's owner refuses leases, the file counts as
// finished once its size and modification time have stayed unchanged for one pause.
#pragma once

#include <string>

struct ExclusiveOpenTiming {
    int pauseMs = 500;    // pause between two attempts while a writer holds the file
    int limitMs = 10000;  // give up once this much time has passed since the first attempt
};

// True when `path` is ready; false when it stays held by a writer past the limit or cannot be opened
// for another reason (missing, not readable), which gives up at once.
bool WaitForExclusiveOpen(const std::string& path, const ExclusiveOpenTiming& timing = {});

enum class FileReadiness {
    Ready,       // a readable regular file that no writer holds
    Held,        // a writer holds it (or, where leases are refused, it changed within settleMs)
    Unreadable,  // missing, a dangling link or a link loop, not a regular file, or not readable
};

// One look at `path`, without waiting: whether it can be handed on now. Where the read-lease probe
// is refused, a file counts as finished once its modification time is settleMs old.
FileReadiness ProbeFileReadiness(const std::string& path, int settleMs = 500);

// Whether the read-lease probe is used; when off, only the size-and-time fallback decides. On by
// default; tests turn it off to exercise the fallback.
void SetLeaseProbeEnabled(bool enabled);
