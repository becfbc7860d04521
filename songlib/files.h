// The files the programs read and the process they run in, as the system shows them.
// One file per platform implements this; nothing else in the song library makes these
// system calls.
#ifndef SONGLIB_FILES_H_
#define SONGLIB_FILES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "songlib/status.h"

namespace songlib {

// Which file a name or a descriptor stands for, and how large it was when looked at.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  bool regular = false;
  uint64_t links = 0;  // the names the file has; 0 where the system does not tell
};

// One file, whatever names or descriptors lead to it.
inline bool SameFile(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode;
}

struct OpenedFile {
  int fd = -1;
  FileKind kind = FileKind::kMissing;  // what the name is, also where it could not be opened
  // Why there is no descriptor, naming `path`: kMissing, kNotRegular, or kReadFailed with
  // the system's reason.
  Status status;
};

enum class OpenMode {
  // Whatever the name is; a FIFO's first bytes, or its end, are waited for
  // kFifoWaitSeconds, also where nobody has opened it to write yet, and where none came the
  // FIFO is kReadFailed with ETIMEDOUT.
  kAnyFile,
  kRegularOnly,  // a regular file only: anything else is kNotRegular
  // Whatever the name is but a directory, never waiting: a FIFO nobody writes to is
  // kNotRegular, and one whose writer sends nothing for kFifoWaitSeconds is kReadFailed
  // with ETIMEDOUT.
  kNoWaiting,
};

// How long a FIFO is waited for: by what only looks, where it has a writer; by what reads
// any file, where it has none yet too.
inline constexpr int kFifoWaitSeconds = 5;

// Opens a file for reading; `kind` says what it is.
OpenedFile OpenForReading(const std::string& path, OpenMode mode);
void CloseFile(int fd);

// Which file the descriptor reads, or the name leads to (following links): kReadFailed,
// or for a name kMissing, with the system's reason where it cannot be told.
Result<FileId> IdOf(int fd);
Result<FileId> IdOfPath(const std::string& path);

// Whether the user may write `path`, as rm asks before it removes a write-protected
// file: kCannotOpen, naming it, with the system's reason where not. A name that is not
// there may be made.
Status WriteAccess(const std::string& path);
// Whether the file at `path` itself is write-protected: the user may read it but not
// write it (its mode, the read-only attribute, a read-only file system). A link is not.
bool WriteProtected(const std::string& path);

// The descriptor the reply is read from.
inline constexpr int kStandardInput = 0;

// How this system spells file names. Where the last component of `path` starts: behind
// its last "/" (on Windows also a backslash, or behind a drive's "X:").
size_t LastComponentStart(std::string_view path);
// The longest start of `name` that the old system stored in at most `bytes` bytes. On
// POSIX a name is its bytes, as it was there; on Windows names are kept in UTF-8 and each
// character counts the bytes it takes in code page 932, so the cut falls between them.
std::string_view OldSystemPrefix(std::string_view name, size_t bytes);
// `path` with its last component spelt as the directory stores it, for a file that
// exists: a file system that ignores case opens "b.sng" when asked for "b.SNG".
std::string StoredName(const std::string& path);
// The file `path` leads to through a chain of symbolic links: where a replaced file
// really stands, so that the link stays a link. `path` itself where it is no link. As the
// system would, it stops at a link in a sticky directory anyone may write to that is
// neither the user's nor the directory owner's.
std::string ResolveLinks(const std::string& path);

// Takes the command line the programs work from, before anything reads argv: on Windows
// the wide command line, in UTF-8, whatever the ANSI code page is. POSIX argv stays.
void TakeArguments(int& argc, char**& argv);

// Distrusts the surroundings, before anything is opened: any of descriptors 0, 1 and 2
// that is closed is opened again, so that no file the program opens takes its place:
// standard input on the null device, a closed output on one that fails every write with
// EBADF, as a closed descriptor does, so that what nobody received is never a success. With
// `writes_files`, a closed pipe and a file-size limit give failed writes, which the
// program reports, instead of killing it half-way.
void PrepareProcess(bool writes_files);

}  // namespace songlib

#endif  // SONGLIB_FILES_H_
