// Copying and moving one image file into another folder without ever replacing a file there, and the
// system's text for an error number. Plain POSIX work, no windows: the list commands report what these
// return.
#pragma once

#include <string>

// True when both paths name one existing file (same device and inode): a linked folder, a "./"
// spelling or a hard link of the same file all count; two names that differ only in case do not.
bool SameFile(const std::string& a, const std::string& b);

// Copies `source` to `destination`, which must not exist (exclusive create). The copy keeps the
// source's permissions and modification time; a copy that fails part-way (a full disk) is removed.
// Returns 0, or the error number of the first failure.
int CopyFileNoReplace(const std::string& source, const std::string& destination);

// Moves `source` to `destination` without replacing an existing destination: a rename that refuses
// to replace, or across file systems a copy as above followed by removing the source (the copy is
// removed again when the source cannot be). Returns 0 or the error number.
int MoveFileNoReplace(const std::string& source, const std::string& destination);

// The system's message text for an error number; empty when it has none.
std::string GetSystemErrorText(int code);

// The rename used by MoveFileNoReplace: 0, or -1 with errno set (tests install one that fails with
// EXDEV to take the cross-file-system road). Null restores the system's.
using RenameNoReplaceFunction = int (*)(const char* from, const char* to);
void SetRenameNoReplace(RenameNoReplaceFunction function);
