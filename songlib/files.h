// The files the programs read and the process they run in, as the system shows them.
// One file per platform implements this; nothing else in the song library makes these
// system calls.
#ifndef SONGLIB_FILES_H_
#define SONGLIB_FILES_H_

#include <cstdint>
#include <optional>
#include <string>

namespace songlib {

// Which file a name or a descriptor stands for, and how large it was when looked at.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  bool regular = false;
};

// One file, whatever names or descriptors lead to it.
inline bool SameFile(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode;
}

enum class FileKind { kMissing, kRegular, kDirectory, kFifo, kSocket, kDevice, kOther };

struct OpenedFile {
  int fd = -1;
  FileKind kind = FileKind::kMissing;  // what the name is, also where it could not be opened
  int error = 0;                       // why it could not be opened
};

// Opens a file for reading. `regular_only` opens without waiting for a writer (a FIFO)
// and gives no descriptor for anything but a regular file; `kind` says what it is.
OpenedFile OpenForReading(const std::string& path, bool regular_only);
void CloseFile(int fd);

std::optional<FileId> IdOf(int fd);
std::optional<FileId> IdOfPath(const std::string& path);  // following links

// Whether the user may write `path`, as rm asks before it removes a write-protected
// file: 0, or the errno that says why not. A name that is not there may be made.
int WriteAccess(const std::string& path);

// The descriptor the reply is read from.
inline constexpr int kStandardInput = 0;

// Distrusts the surroundings, before anything is opened: any of descriptors 0, 1 and 2
// that is closed is opened on the null device, so that no file the program opens takes
// its place. With `writes_files`, a closed pipe and a file-size limit give failed writes,
// which the program reports, instead of killing it half-way.
void PrepareProcess(bool writes_files);

}  // namespace songlib

#endif  // SONGLIB_FILES_H_
