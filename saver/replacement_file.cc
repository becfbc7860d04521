#include "saver/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "songlib/fsutil.h"

namespace saver {

using songlib::Status;

namespace {

// The name the new content has before it takes the target's. Savers in one directory take
// turns, so one name serves, and the next run finds it where a run was killed.
constexpr const char* kTemporaryName = ".quildex.tmp";

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (named_) {
    unlinkat(dir_fd_, kTemporaryName, 0);
    songlib::KeepOnSignal();
    named_ = false;
  }
  if (dir_fd_ >= 0) close(dir_fd_);  // releases the lock
  dir_fd_ = -1;
}

int ReplacementFile::Fail(int err) {
  Discard();
  return err;
}

int ReplacementFile::Open(const std::string& path) {
  target_ = songlib::LastComponent(path);
  struct stat st;
  bool replacing = lstat(path.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) return EISDIR;
  // A write-protected track file is not replaced behind its owner's back.
  if (replacing && !S_ISLNK(st.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS))
    return errno;

  dir_fd_ = songlib::OpenDirectory(songlib::DirectoryToOpen(path));
  if (dir_fd_ < 0) return errno;
  if (int err = songlib::LockDirectory(dir_fd_)) return Fail(err);
  if (int err = songlib::RemoveIfThere(dir_fd_, kTemporaryName)) return Fail(err);
  // An unnamed file vanishes by itself if the run is killed while writing it.
  fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0 && NoUnnamedFiles(errno)) {
    fd_ = openat(dir_fd_, kTemporaryName, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                 0666);
    if (fd_ >= 0) {
      named_ = true;
      songlib::RemoveOnSignal(dir_fd_, kTemporaryName);
    }
  }
  if (fd_ < 0) return Fail(errno);
  // A replaced track file keeps its permissions; a new one gets 0666 less the umask.
  if (replacing && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 07777);
  return 0;
}

int ReplacementFile::LinkUnnamed() {
  std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  songlib::RemoveOnSignal(dir_fd_, kTemporaryName);
  if (linkat(fd_, "", dir_fd_, kTemporaryName, AT_EMPTY_PATH) == 0 ||
      linkat(AT_FDCWD, proc.c_str(), dir_fd_, kTemporaryName, AT_SYMLINK_FOLLOW) == 0) {
    named_ = true;
    return 0;
  }
  int err = errno;
  songlib::KeepOnSignal();
  return err;
}

Status ReplacementFile::Commit() {
  if (fsync(fd_) != 0) return Status::WriteFailed(errno);
  if (!named_) {
    if (int err = LinkUnnamed()) return Status::WriteFailed(err);
  }
  int closing = close(fd_);
  fd_ = -1;
  if (closing != 0) return Status::WriteFailed(errno);
  if (renameat(dir_fd_, kTemporaryName, dir_fd_, target_.c_str()) != 0)
    return Status::WriteFailed(errno);
  named_ = false;
  songlib::KeepOnSignal();
  if (fsync(dir_fd_) != 0) return Status::WriteFailed(errno);
  return {};
}

}  // namespace saver
