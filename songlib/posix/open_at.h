// What the POSIX files (files.cc) and the replacement's steps (replace.cc) share: what a
// mode says a file is, and one way to open a file for reading, by path or by a name in a
// directory already opened.
#ifndef SONGLIB_POSIX_OPEN_AT_H_
#define SONGLIB_POSIX_OPEN_AT_H_

#include <sys/types.h>

#include <string>

#include "songlib/files.h"
#include "songlib/status.h"

namespace songlib::posix {

FileKind KindOf(mode_t mode);

// OpenForReading, for `name` in the directory `dir_fd` (AT_FDCWD for the current one, and
// a path). The status names no file: the caller knows which it was.
OpenedFile OpenForReadingAt(int dir_fd, const std::string& name, OpenMode mode);

}  // namespace songlib::posix

#endif  // SONGLIB_POSIX_OPEN_AT_H_
