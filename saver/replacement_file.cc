#include "saver/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "songlib/fsutil.h"

namespace saver {

using songlib::Status;

namespace {

// Temporary names are ours alone: the process id tells runs apart, the counter tries.
std::string TempName(int attempt) {
  return ".quildex-" + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_name_.empty()) {
    unlinkat(dir_fd_, temp_name_.c_str(), 0);
    songlib::KeepOnSignal();
    temp_name_.clear();
  }
  if (dir_fd_ >= 0) close(dir_fd_);
  dir_fd_ = -1;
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
  // An unnamed file vanishes by itself if the run is killed while writing it.
  fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  for (int attempt = 0; fd_ < 0 && NoUnnamedFiles(errno) && attempt < 100; ++attempt) {
    std::string name = TempName(attempt);
    fd_ = openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                 0666);
    if (fd_ >= 0) {
      temp_name_ = name;
      songlib::RemoveOnSignal(dir_fd_, temp_name_);
    } else if (errno == EEXIST) {
      errno = EINVAL;  // try the next name
    }
  }
  if (fd_ < 0) {
    int err = errno;
    Discard();
    return err;
  }
  // A replaced track file keeps its permissions; a new one gets 0666 less the umask.
  if (replacing && S_ISREG(st.st_mode)) fchmod(fd_, st.st_mode & 07777);
  return 0;
}

int ReplacementFile::LinkUnnamed() {
  std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TempName(attempt);
    songlib::RemoveOnSignal(dir_fd_, name);
    if (linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0 ||
        linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_name_ = name;
      return 0;
    }
    songlib::KeepOnSignal();
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

Status ReplacementFile::Commit() {
  if (fsync(fd_) != 0) return Status::WriteFailed(errno);
  if (temp_name_.empty()) {
    if (int err = LinkUnnamed()) return Status::WriteFailed(err);
  }
  int closing = close(fd_);
  fd_ = -1;
  if (closing != 0) return Status::WriteFailed(errno);
  if (renameat(dir_fd_, temp_name_.c_str(), dir_fd_, target_.c_str()) != 0)
    return Status::WriteFailed(errno);
  temp_name_.clear();
  songlib::KeepOnSignal();
  if (fsync(dir_fd_) != 0) return Status::WriteFailed(errno);
  return {};
}

}  // namespace saver
