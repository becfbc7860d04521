#include "songlib/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "songlib/names.h"
#include "songlib/posix/open_at.h"

namespace songlib {

FileKind posix::KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::kDevice;
  return FileKind::kOther;
}

namespace {

using posix::KindOf;

// Whether a FIFO opened without waiting has a writer, or bytes a writer left: tee()
// copies what the pipe holds into a pipe of our own without taking it, ends at once
// with 0 where no writer is there and nothing is left, and fails with EAGAIN where a
// writer is there but has written nothing yet.
bool HasWriter(int fd) {
  int probe[2];
  if (pipe2(probe, O_CLOEXEC | O_NONBLOCK) != 0) return true;
  ssize_t copied = tee(fd, probe[1], 1, SPLICE_F_NONBLOCK);
  close(probe[0]);
  close(probe[1]);
  // Where tee() cannot tell, the FIFO is read as any pipe.
  return copied != 0;
}

FileId IdFrom(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), S_ISREG(st.st_mode),
          static_cast<uint64_t>(st.st_nlink)};
}

}  // namespace

OpenedFile posix::OpenForReadingAt(int dir_fd, const std::string& path, OpenMode mode) {
  OpenedFile file;
  // Only a writer would end the wait for a FIFO's open: it is opened without waiting, and
  // where it is read its first bytes are waited for a bounded time below.
  struct stat st;
  // A device is not even opened by what only looks: opening a terminal or a tape has
  // effects of its own, and reading one waits for its input.
  if (mode == OpenMode::kNoWaiting && fstatat(dir_fd, path.c_str(), &st, 0) == 0 &&
      KindOf(st.st_mode) == FileKind::kDevice) {
    file.kind = FileKind::kDevice;
    file.status = Status::NotRegular(file.kind);
    return file;
  }
  int fd = openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    // A socket cannot be opened at all; say what stands there rather than "missing".
    if (fstatat(dir_fd, path.c_str(), &st, 0) == 0) file.kind = KindOf(st.st_mode);
    if (mode != OpenMode::kAnyFile && file.kind != FileKind::kMissing &&
        file.kind != FileKind::kRegular) {
      file.status = Status::NotRegular(file.kind);
    } else if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG) {
      // A name longer than the system keeps names no file: it is not there.
      file.status = Status::Missing(err);
    } else {
      file.status = Status::ReadFailed(err);
    }
    return file;
  }
  file.kind = fstat(fd, &st) == 0 ? KindOf(st.st_mode) : FileKind::kOther;
  if ((mode == OpenMode::kRegularOnly && file.kind != FileKind::kRegular) ||
      (mode == OpenMode::kNoWaiting &&
       (file.kind == FileKind::kDirectory || file.kind == FileKind::kDevice)) ||
      (mode == OpenMode::kNoWaiting && file.kind == FileKind::kFifo && !HasWriter(fd))) {
    close(fd);
    file.status = Status::NotRegular(file.kind);
    return file;
  }
  // A writer that holds the FIFO open and sends nothing, or one that never comes, would
  // keep the run waiting for ever: its first bytes, or its end, are waited for a bounded
  // time. A FIFO nobody has opened to write yet tells neither until a writer comes.
  if (mode != OpenMode::kRegularOnly && file.kind == FileKind::kFifo) {
    pollfd ready = {fd, POLLIN, 0};
    int n;
    do {
      n = poll(&ready, 1, kFifoWaitSeconds * 1000);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      close(fd);
      file.status = Status::ReadFailed(ETIMEDOUT);
      return file;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  return file;
}

OpenedFile OpenForReading(const std::string& path, OpenMode mode) {
  OpenedFile file = posix::OpenForReadingAt(AT_FDCWD, path, mode);
  if (!file.status.ok()) file.status.In(path);
  return file;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

// Linux replaces the name of an open file.
void LetGoForNow(int /*fd*/) {}
Status TakeBack(int /*fd*/) { return {}; }

Result<FileId> IdOf(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::ReadFailed(errno);
  return IdFrom(st);
}

Result<FileId> IdOfPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return (errno == ENOENT || errno == ENOTDIR ? Status::Missing(errno)
                                                : Status::ReadFailed(errno))
        .In(path);
  return IdFrom(st);
}

Status WriteAccess(const std::string& path) {
  struct stat st;
  int err = 0;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else if (!S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    // A link is replaced, not written through.
    err = errno;
  }
  // A file is replaced by a name change in its directory, which the user must be able to
  // make: known now, rather than once the new file cannot be made there.
  const std::string dir = path.substr(0, LastComponentStart(path));
  if (err == 0 &&
      faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    err = errno;
  return err == 0 ? Status() : Status::CannotOpen(err).In(path);
}

bool WriteProtected(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM || errno == EROFS);
}

namespace {

// Whether the system would follow the link `st` at `path`: in a directory that anyone may
// write to and that is sticky, only a link of the user's own or of the directory's owner,
// so that a link another user put there cannot send a write into someone else's file.
bool MayFollow(const std::string& path, const struct stat& st) {
  const std::string dir(path.substr(0, LastComponentStart(path)));
  struct stat d;
  if (stat(dir.empty() ? "." : dir.c_str(), &d) != 0) return false;
  const bool shared = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == geteuid() || st.st_uid == d.st_uid;
}

}  // namespace

std::string ResolveLinks(const std::string& path) {
  // As the system follows them, at most 40 links deep; a longer chain fails to open.
  constexpr int kMaxLinks = 40;
  std::string at = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !MayFollow(at, st)) return at;
    std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(at.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return at;
    std::string link(buffer.data(), static_cast<size_t>(n));
    // A relative link is read from the directory the link stands in.
    at = link.starts_with('/') ? link : at.substr(0, LastComponentStart(at)) + link;
  }
  return at;
}

size_t LastComponentStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string_view OldSystemPrefix(std::string_view name, size_t bytes) {
  return name.substr(0, bytes);
}

namespace {

// File systems that find a name whatever its letters' case: FAT, exFAT and NTFS, also
// through FUSE, and the shares of Windows.
bool MayIgnoreCase(const std::string& path) {
  struct statfs fs;
  if (statfs(path.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x5346544E:  // NTFS
    case 0x7366746E:  // NTFS (ntfs3)
    case 0x65735546:  // FUSE
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string StoredName(const std::string& path) {
  if (!MayIgnoreCase(path)) return path;
  const size_t start = LastComponentStart(path);
  const std::string dir = start == 0 ? "." : path.substr(0, start);
  const std::string_view leaf = std::string_view(path).substr(start);
  DIR* listing = opendir(dir.c_str());
  if (!listing) return path;
  // Where the name is not listed as it was asked for, the file system found it ignoring
  // case: it is the one entry spelt like it but for case. (Through FUSE the two spellings
  // may not even give the same inode number, so that cannot tell.)
  std::string stored;
  int alike = 0;
  while (dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == leaf) {
      alike = 0;
      break;
    }
    if (SameIgnoringCase(name, leaf) && ++alike == 1) stored = name;
  }
  closedir(listing);
  return alike == 1 ? path.substr(0, start) + stored : path;
}

std::vector<AmbiguousArgument> TakeArguments(int& /*argc*/, char**& /*argv*/,
                                             bool /*one_file_each*/) {
  return {};
}

void PrepareProcess(bool writes_files) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one. A closed output stays
    // one that takes no text: the null device opened for reading only fails every write
    // with EBADF, as the closed descriptor would, and the programs report it as closed,
    // where a writable null device would take the text and call it a success.
    int stand_in = open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) close(stand_in);
  }
  if (writes_files) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }
}

}  // namespace songlib
