// File system steps shared by the programs' writes.
#ifndef SONGLIB_FSUTIL_H_
#define SONGLIB_FSUTIL_H_

#include <string>
#include <string_view>

namespace songlib {

// The directory a path lies in, as a path to open: "." for a bare name.
std::string DirectoryToOpen(std::string_view path);
// The last component of a path.
std::string_view LastComponent(std::string_view path);

// Opens a directory for syncing, locking and the *at() calls. Returns -1 with errno set.
int OpenDirectory(const std::string& path);

// Waits for the exclusive lock on an open directory, which the programs take before they
// write into it: runs in one directory take turns, and under the lock a temporary file of
// the programs' is a leftover of a run that was killed. Returns 0 or an errno.
int LockDirectory(int dir_fd);

// Removes `name` in `dir_fd` where it exists. Returns 0 or an errno.
int RemoveIfThere(int dir_fd, const char* name);

// While set, an interrupting signal (INT, TERM, HUP, QUIT) removes `name` in the
// directory `dir_fd` before the program ends, so a temporary file does not outlive a run
// that was stopped from the keyboard. One file at a time.
void RemoveOnSignal(int dir_fd, const std::string& name);
void KeepOnSignal();

}  // namespace songlib

#endif  // SONGLIB_FSUTIL_H_
