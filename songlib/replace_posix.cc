#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "songlib/attributes.h"
#include "songlib/blockio.h"
#include "songlib/names.h"
#include "songlib/replace.h"

namespace songlib {

namespace {

// ---- removal of a named temporary file on an interrupting signal ----------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler: set before it can run, cleared when the file is gone or placed.
volatile sig_atomic_t cleanup_armed = 0;
int cleanup_dir_fd = -1;
char cleanup_name[256];
bool handlers_installed = false;

void RemoveAndDie(int sig) {
  if (cleanup_armed) unlinkat(cleanup_dir_fd, cleanup_name, 0);
  signal(sig, SIG_DFL);
  raise(sig);
}

void RemoveOnSignal(int dir_fd, const std::string& name) {
  cleanup_armed = 0;
  if (name.size() >= sizeof cleanup_name) return;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_dir_fd = dir_fd;
  if (!handlers_installed) {
    for (int sig : kSignals) {
      struct sigaction old;
      // A signal the caller chose to ignore stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = RemoveAndDie;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
    handlers_installed = true;
  }
  cleanup_armed = 1;
}

void KeepOnSignal() { cleanup_armed = 0; }

// ---- what file systems answer -----------------------------------------------------------

// A file system without hard links, such as FAT.
bool NoHardLinks(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// An unnamed file is named through /proc, or directly where the process may: without
// either (a chroot without /proc) it could never be put in place.
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", F_OK) == 0 || geteuid() == 0;
  return can;
}

int RemoveIfThere(int dir_fd, const std::string& name) {
  return unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

bool ExistsIn(int dir_fd, const std::string& name) {
  struct stat st;
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The target as it stands, for its attributes: a regular file, opened to be read where
// it may be (its access control list and extended attributes are read through that), or
// else only looked at. -1 where there is none.
int OpenTarget(int dir_fd, const std::string& leaf) {
  struct stat st;
  if (fstatat(dir_fd, leaf.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return -1;
  int fd = openat(dir_fd, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fd = openat(dir_fd, leaf.c_str(), O_PATH | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

void FileReplacement::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (named_) {
    unlinkat(dir_fd_, names_.temporary.c_str(), 0);
    KeepOnSignal();
    named_ = false;
  }
  if (dir_fd_ >= 0) close(dir_fd_);  // releases the lock
  dir_fd_ = -1;
}

Status FileReplacement::Lock(const std::function<void()>& waiting) {
  dir_fd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return Status::WriteFailed(errno).In(names_.target);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  bool told = false;
  while (flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Status::WriteFailed(errno).In(names_.target);
    if (!told && waiting) waiting();
    told = true;
    if (Clock::now() >= give_up) return Status::Busy().In(directory_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

Status FileReplacement::ClearLeftovers() {
  if (int err = RemoveIfThere(dir_fd_, names_.temporary))
    return Status::CannotOpen(err).In(temporary_path_);
  if (names_.backup.empty()) return {};
  if (int err = RemoveIfThere(dir_fd_, names_.second_name))
    return Status::CannotOpen(err).In(temporary_path_);
  // A previous backup that a killed commit kept aside: back in place where the backup's
  // name is empty, else no longer needed.
  if (ExistsIn(dir_fd_, names_.kept_backup)) {
    int done = ExistsIn(dir_fd_, backup_leaf_)
                   ? unlinkat(dir_fd_, names_.kept_backup.c_str(), 0)
                   : renameat(dir_fd_, names_.kept_backup.c_str(), dir_fd_, backup_leaf_.c_str());
    if (done != 0) return Status::WriteFailed(errno).In(names_.backup);
  }
  return {};
}

Status FileReplacement::Create(int like_fd, bool copy_owner) {
  if (Status s = ClearLeftovers(); !s.ok()) return s;
  const int target_fd = like_fd >= 0 ? -1 : OpenTarget(dir_fd_, target_leaf_);
  const int from_fd = like_fd >= 0 ? like_fd : target_fd;
  const bool have_like = from_fd >= 0;
  // A new file of its own gets 0666 less the umask; one that stands in for another is
  // private until it has that file's mode.
  const mode_t mode = have_like ? 0600 : 0666;
  fd_ = CanNameUnnamedFiles() ? openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
  if (fd_ < 0 && (!CanNameUnnamedFiles() || NoUnnamedFiles(errno))) {
    fd_ = openat(dir_fd_, names_.temporary.c_str(),
                 O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      named_ = true;
      RemoveOnSignal(dir_fd_, names_.temporary);
    }
  }
  Status s = fd_ < 0 ? Status::CannotOpen(errno) : Status();
  if (s.ok() && have_like) s = CarryAttributes(from_fd, fd_, copy_owner);
  if (target_fd >= 0) close(target_fd);
  return s.ok() ? s : Status::CannotOpen(s.error()).In(temporary_path_);
}

Status FileReplacement::GiveName() {
  std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  RemoveOnSignal(dir_fd_, names_.temporary);
  if (linkat(fd_, "", dir_fd_, names_.temporary.c_str(), AT_EMPTY_PATH) == 0 ||
      linkat(AT_FDCWD, proc.c_str(), dir_fd_, names_.temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    named_ = true;
    return {};
  }
  int err = errno;
  KeepOnSignal();
  return Status::WriteFailed(err).In(names_.shown);
}

Status FileReplacement::MakeSecondName(int from_fd) {
  // The file that was read, whatever its name stands for by now.
  std::string proc = "/proc/self/fd/" + std::to_string(from_fd);
  const char* second = names_.second_name.c_str();
  if (linkat(AT_FDCWD, proc.c_str(), dir_fd_, second, AT_SYMLINK_FOLLOW) == 0) return {};
  int err = errno;
  if (err == ENOENT && linkat(dir_fd_, target_leaf_.c_str(), dir_fd_, second, 0) == 0) return {};
  if (err == ENOENT) err = errno;
  // A song that is a link to another file system cannot get a second name here either.
  if (!NoHardLinks(err) && err != EXDEV) return Status::WriteFailed(err).In(names_.backup);

  // Without hard links the second name is a copy, synced before it is used.
  int out_fd = openat(dir_fd_, second, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) return Status::WriteFailed(errno).In(names_.backup);
  Status s;
  if (lseek(from_fd, 0, SEEK_SET) != 0) s = Status::ReadFailed(errno).In(names_.target);
  if (s.ok()) s = CarryAttributes(from_fd, out_fd, false);
  Input in(from_fd, names_.target);
  Output out(out_fd, names_.backup);
  if (s.ok()) s = CopyBytes(in, out, in.size());
  if (s.ok() && fsync(out_fd) != 0) s = Status::WriteFailed(errno);
  if (close(out_fd) != 0 && s.ok()) s = Status::WriteFailed(errno);
  return s.In(names_.backup);
}

Status FileReplacement::MakeBackup(int from_fd) {
  const char* kept = names_.kept_backup.c_str();
  const char* backup = backup_leaf_.c_str();
  // The previous backup stays under a name of its own until the new target has its name.
  if (ExistsIn(dir_fd_, backup_leaf_)) {
    if (linkat(dir_fd_, backup, dir_fd_, kept, 0) == 0) {
      kept_ = Kept::kLinked;
    } else if (NoHardLinks(errno) && renameat(dir_fd_, backup, dir_fd_, kept) == 0) {
      kept_ = Kept::kRenamed;
    } else {
      return Status::WriteFailed(errno).In(names_.backup);
    }
  }
  if (Status s = MakeSecondName(from_fd); !s.ok()) return s;
  if (renameat(dir_fd_, names_.second_name.c_str(), dir_fd_, backup) != 0)
    return Status::WriteFailed(errno).In(names_.backup);
  backup_replaced_ = true;
  // Where the backup already was the target (a commit killed after this rename left them
  // so), the rename changes nothing and leaves the second name behind.
  RemoveIfThere(dir_fd_, names_.second_name);
  if (fsync(dir_fd_) != 0) return Status::WriteFailed(errno).In(names_.backup);
  return {};
}

void FileReplacement::UndoBackup() {
  const char* kept = names_.kept_backup.c_str();
  const char* backup = backup_leaf_.c_str();
  RemoveIfThere(dir_fd_, names_.second_name);
  if (kept_ != Kept::kNone && (backup_replaced_ || kept_ == Kept::kRenamed)) {
    renameat(dir_fd_, kept, dir_fd_, backup);
  } else if (kept_ == Kept::kLinked) {
    unlinkat(dir_fd_, kept, 0);
  } else if (backup_replaced_) {
    unlinkat(dir_fd_, backup, 0);  // there was none before
  }
  kept_ = Kept::kNone;
  backup_replaced_ = false;
  fsync(dir_fd_);
}

Status FileReplacement::Commit(int backup_from_fd) {
  if (fsync(fd_) != 0) return Status::WriteFailed(errno).In(names_.shown);
  if (Status s = CheckWatched(); !s.ok()) return s;
  Status s;
  if (!names_.backup.empty()) s = MakeBackup(backup_from_fd);
  // The new content gets a name only now, so a run killed before has left no file of
  // its size behind.
  if (s.ok() && !named_) s = GiveName();
  if (s.ok()) {
    int closing = close(fd_);
    fd_ = -1;
    if (closing != 0) s = Status::WriteFailed(errno).In(names_.shown);
  }
  if (!s.ok()) {
    UndoBackup();
    return s;
  }
  if (renameat(dir_fd_, names_.temporary.c_str(), dir_fd_, target_leaf_.c_str()) != 0) {
    int err = errno;
    UndoBackup();
    return Status::WriteFailed(err).In(names_.target);
  }
  named_ = false;
  KeepOnSignal();
  // The previous backup has served; where it cannot be removed now, the next run does.
  if (kept_ != Kept::kNone) RemoveIfThere(dir_fd_, names_.kept_backup);
  if (fsync(dir_fd_) != 0) return Status::NotOnDisk(errno).In(names_.target);
  return {};
}

}  // namespace songlib
