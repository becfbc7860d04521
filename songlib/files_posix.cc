/*
 * Answers questions about files with POSIX calls: what a name or descriptor stands for, whether it
 * may be written, where its last component starts. Results of stat pass through two helpers that
 * turn them into a kind or an identity. PrepareProcess changes the process itself, so it has to
 * run before any other file is opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "songlib/files.h"

namespace songlib {

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

FileId IdFrom(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), S_ISREG(st.st_mode)};
}

}  // namespace

OpenedFile OpenForReading(const std::string& path, bool regular_only) {
  OpenedFile file;
  // Without O_NONBLOCK, opening a FIFO for reading would hang until somebody opens it to write,
  // before its kind could be checked.
  int flags = O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0);
  int fd = open(path.c_str(), flags);
  struct stat st;
  if (fd < 0) {
    file.error = errno;
    // A socket cannot be opened at all; say what stands there rather than "missing".
    if (stat(path.c_str(), &st) == 0) file.kind = KindOf(st.st_mode);
    return file;
  }
  file.kind = fstat(fd, &st) == 0 ? KindOf(st.st_mode) : FileKind::kOther;
  // The descriptor is closed and file.fd stays unset; only `kind` tells the caller why. A failed
  // fstat ends here too, as kOther.
  if (regular_only && file.kind != FileKind::kRegular) {
    close(fd);
    return file;
  }
  if (regular_only) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  return file;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

std::optional<FileId> IdOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return IdFrom(st);
}

std::optional<FileId> IdOfPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdFrom(st);
}

int WriteAccess(const std::string& path) {
  struct stat st;
  // lstat, not stat, so that a link is judged as itself, even a dangling one.
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // A link is replaced, not written through.
  if (S_ISLNK(st.st_mode)) return 0;
  // AT_EACCESS asks for the effective user, whose rights a real write would use; plain access()
  // goes by the real one.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

size_t LastComponentStart(std::string_view path) {
  size_t slash = path.rfind('/');
  // "a/b.sng" gives 2, "b.sng" gives 0, and "a/" gives 2, an empty component.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string_view OldSystemPrefix(std::string_view name, size_t bytes) {
  return name.substr(0, bytes);
}

std::string StoredName(const std::string& path) { return path; }

void TakeArguments(int& /*argc*/, char**& /*argv*/) {}

void PrepareProcess(bool writes_files) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
  if (writes_files) {
    // Ignored, these signals leave write() to fail with EPIPE or EFBIG.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }
}

}  // namespace songlib
