// The replacement's steps on POSIX systems (Linux): *at calls on the target's directory,
// unnamed temporary files (O_TMPFILE) where the file system has them, and an open file
// description lock on a file of the directory's for the runs' lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "songlib/attributes.h"
#include "songlib/posix/open_at.h"
#include "songlib/replace_sys.h"

namespace songlib {

namespace {

// ---- removal of a named temporary file on an interrupting signal ----------------------

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler: set before it can run, cleared when the file is gone or placed; the
// same for the lock's file while the run holds the lock.
volatile sig_atomic_t cleanup_armed = 0, lock_armed = 0;
int cleanup_dir_fd = -1, lock_fd_for_handler = -1;
char cleanup_name[256], lock_file_name[256];
bool handlers_installed = false;

// Whether `name` in `dir_fd` is seen to be another file than the one open as `fd`: a
// lock's name that a user's file took meanwhile (a track saved through a link to it) is
// the user's. Where the system cannot tell, the name is the lock's, which only runs
// replace. Safe in a signal handler.
bool NamesAnother(int dir_fd, const char* name, int fd) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         (held.st_dev != named.st_dev || held.st_ino != named.st_ino);
}

void RemoveAndDie(int sig) {
  if (cleanup_armed) unlinkat(cleanup_dir_fd, cleanup_name, 0);
  if (lock_armed && !NamesAnother(cleanup_dir_fd, lock_file_name, lock_fd_for_handler))
    unlinkat(cleanup_dir_fd, lock_file_name, 0);
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallHandlers() {
  if (handlers_installed) return;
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

// Copies `name` where the handler finds it; false where it is too long to be kept.
bool KeepForHandler(const std::string& name, char (&into)[256]) {
  if (name.size() >= sizeof into) return false;
  std::memcpy(into, name.c_str(), name.size() + 1);
  return true;
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

// ---- what file systems answer -----------------------------------------------------------

// A file system without hard links, such as FAT.
bool NoHardLinks(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Whether any process holds an open file description lock on the file `inode`, as
// /proc/locks lists them for every user ("1: OFDLCK ADVISORY  WRITE -1 08:02:1234 0 EOF").
// Where that cannot be read, as held: the run then waits, and never removes a lock in use.
bool HeldByAnyRun(ino_t inode) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return true;
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, locks)) {
    if (!std::strstr(line, " OFDLCK ")) continue;
    char* save = nullptr;
    for (char* field = strtok_r(line, " \t\n", &save); field && !held;
         field = strtok_r(nullptr, " \t\n", &save)) {
      unsigned major = 0, minor = 0;
      unsigned long long ino = 0;
      // The device as the file system's own number, which a stat need not give: the
      // inode alone, which at worst takes another file's lock for this one's.
      if (std::sscanf(field, "%x:%x:%llu", &major, &minor, &ino) == 3)
        held = ino == static_cast<unsigned long long>(inode);
    }
  }
  std::fclose(locks);
  return held;
}

bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// An unnamed file is named through /proc, or directly where the process may: without
// either (a chroot without /proc) it could never be put in place.
bool CanNameUnnamedFiles() {
  static const bool can = access("/proc/self/fd", F_OK) == 0 || geteuid() == 0;
  return can;
}

Status Failed() { return Status::WriteFailed(errno); }

// Whether the file `name` in `dir_fd` ("" for the directory itself) is append-only or
// immutable, which lets nobody, root included, remove or rename it (or, for a directory,
// any name in it). Asked without opening the file; a file system that does not tell has
// no such files.
bool RefusesRemoval(int dir_fd, const std::string& name) {
  struct statx st;
  if (statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0), 0,
            &st) != 0)
    return false;
  const uint64_t refusing = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return (st.stx_attributes & st.stx_attributes_mask & refusing) != 0;
}
Status OkOr(bool done) { return done ? Status() : Failed(); }

using posix::KindOf;

class PosixDisk final : public ReplaceDisk {
 public:
  Status OpenDirectory(const std::string& path) override {
    if (dir_fd_ >= 0 && path == dir_path_) return {};
    if (dir_fd_ >= 0) close(dir_fd_);
    dir_path_ = path;
    const char* dir = path.empty() ? "." : path.c_str();
    dir_fd_ = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Write and search permission are all the replacement needs; without read permission
    // the directory's sync is the file system's.
    readable_ = dir_fd_ >= 0;
    if (dir_fd_ < 0 && errno == EACCES) dir_fd_ = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return OkOr(dir_fd_ >= 0);
  }

  Status SameDirectory() override {
    struct stat opened, named;
    if (fstat(dir_fd_, &opened) != 0) return Failed();
    if (stat(dir_path_.empty() ? "." : dir_path_.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
      return Status::Changed();
    return {};
  }

  // An open file description lock: it takes a descriptor open for writing, which only
  // those whom the file's mode lets write can have, and it goes with the descriptor, also
  // when a run is killed. The file is removed as the lock is released; a run that took
  // the lock of a file so removed, or of one another run has just made, tries again.
  // Only an empty regular file is a lock's file: anything else under the name is not the
  // runs' to take or remove.
  Status TryLock(const std::string& name) override {
    // A signal while the file is made and locked would leave it behind.
    HeldSignals held(SystemSignals());
    for (int tries = 0; tries < 100; ++tries) {
      bool made = true;
      int fd = openat(dir_fd_, name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = openat(dir_fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
          if (Status s = ClearUnopenable(name); !s.ok()) return s;
          continue;
        }
        if (fd < 0) return Status::WriteFailed(errno == ELOOP ? EEXIST : errno);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
          close(fd);
          return Status::WriteFailed(EEXIST);
        }
      } else if (fd < 0) {
        // No file can be made here.
        return Status::CannotOpen(errno);
      }
      if (made) GiveLockMode(fd);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        const bool busy = err == EAGAIN || err == EACCES;
        // Another run that opened the file just made holds it now; else it is nobody's.
        if (made && !busy) unlinkat(dir_fd_, name.c_str(), 0);
        close(fd);
        if (busy) return Status::Busy();
        return Status::WriteFailed(err);
      }
      struct stat held_file, named;
      if (fstat(fd, &held_file) != 0 ||
          fstatat(dir_fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        close(fd);
        if (err == ENOENT) continue;
        if (made) unlinkat(dir_fd_, name.c_str(), 0);
        return Status::WriteFailed(err);
      }
      if (held_file.st_dev != named.st_dev || held_file.st_ino != named.st_ino) {
        close(fd);
        continue;
      }
      lock_fd_ = fd;
      lock_name_ = name;
      InstallHandlers();
      cleanup_dir_fd = dir_fd_;
      lock_fd_for_handler = fd;
      lock_armed = KeepForHandler(name, lock_file_name);
      return {};
    }
    return Status::Busy();
  }

  void Unlock() override {
    if (lock_fd_ < 0) return;
    // Removed while held, so that no run takes the lock of a file that is going; a signal
    // meanwhile waits, so that the handler does not remove it a second time.
    HeldSignals held(SystemSignals());
    lock_armed = 0;
    if (!NamesAnother(dir_fd_, lock_name_.c_str(), lock_fd_))
      unlinkat(dir_fd_, lock_name_.c_str(), 0);
    close(lock_fd_);
    lock_fd_ = -1;
  }

  Result<Entry> Look(const std::string& name) override {
    struct stat st;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Result<Entry>(Entry{}) : Failed();
    return Entry{KindOf(st.st_mode),
                 {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size), S_ISREG(st.st_mode)}};
  }

  Result<FileId> Identity(int fd) override {
    Result<FileId> found = IdOf(fd);
    if (!found.ok()) return Status::WriteFailed(found.status().error());
    return *found;
  }

  Result<FileId> IdentityOfPath(const std::string& path) override {
    Result<FileId> found = IdOfPath(path);
    if (!found.ok()) return Status::WriteFailed(found.status().error());
    return *found;
  }

  Status MayWrite(const std::string& path) override { return WriteAccess(path); }

  OpenedFile OpenRegular(const std::string& name) override {
    return posix::OpenForReadingAt(dir_fd_, name, OpenMode::kRegularOnly);
  }

  Status MayReplace(const std::string& name) override {
    struct stat st;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Status() : Failed();
    if (S_ISDIR(st.st_mode)) return Status::WriteFailed(EISDIR);
    // A link is replaced, not written through.
    if (S_ISLNK(st.st_mode)) return {};
    return OkOr(faccessat(dir_fd_, name.c_str(), W_OK, AT_EACCESS) == 0);
  }

  Status MayRemove(const std::string& name) override {
    struct stat st, dir;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Status() : Failed();
    if (fstat(dir_fd_, &dir) != 0) return Failed();
    const uid_t me = geteuid();
    // In a sticky directory only a file's owner, the directory's owner or root removes it.
    if ((dir.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dir.st_uid != me)
      return Status::WriteFailed(EPERM);
    if (RefusesRemoval(dir_fd_, "") || RefusesRemoval(dir_fd_, name))
      return Status::WriteFailed(EPERM);
    return OkOr(faccessat(dir_fd_, ".", W_OK | X_OK, AT_EACCESS) == 0);
  }

  Result<int> Claim(const std::string& /*name*/, int read_fd) override { return read_fd; }
  void Unclaim(int /*fd*/) override {}

  Result<Temporary> CreateTemporary(const std::string& name, bool stand_in) override {
    // A new file of its own gets 0666 less the umask; one that stands in for another is
    // private until it has that file's mode.
    const mode_t mode = stand_in ? 0600 : 0666;
    Temporary t;
    t.fd =
        CanNameUnnamedFiles() ? openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode) : -1;
    if (t.fd < 0 && (!CanNameUnnamedFiles() || NoUnnamedFiles(errno))) {
      t.fd =
          openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
      t.named = t.fd >= 0;
    }
    if (t.fd < 0) return Failed();
    return t;
  }

  Status GiveName(int fd, const std::string& name) override {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return OkOr(linkat(fd, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0 ||
                linkat(AT_FDCWD, proc.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0);
  }

  Status CarryAttributes(int from_fd, const std::string& from_name, int to_fd,
                         bool copy_owner) override {
    if (from_fd >= 0) return songlib::CarryAttributes(from_fd, to_fd, copy_owner);
    struct stat st;
    if (fstatat(dir_fd_, from_name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
    int fd = openat(dir_fd_, from_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = openat(dir_fd_, from_name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return Failed();
    Status s = songlib::CarryAttributes(fd, to_fd, copy_owner);
    close(fd);
    return s;
  }

  Status Sync(int fd) override { return OkOr(fsync(fd) == 0); }
  Status Close(int fd) override { return OkOr(close(fd) == 0); }

  Status SyncDirectory() override {
    if (readable_) return OkOr(fsync(dir_fd_) == 0);
    // A directory that may not be read cannot be opened to be synced: its file system is.
    return OkOr(lock_fd_ >= 0 && syncfs(lock_fd_) == 0);
  }

  Result<bool> LinkOpened(int fd, const std::string& read_as, const std::string& to) override {
    // The file that was read, whatever its name stands for by now.
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), dir_fd_, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    int err = errno;
    struct stat read;
    if (err == ENOENT && fstat(fd, &read) != 0) return Status::ReadFailed(errno);
    // No name is left to the song: another program removed it or put a file in its place.
    if (err == ENOENT && read.st_nlink == 0) return Status::Changed();
    // Without /proc its name is linked, and kept only where it still stands for that file.
    if (err == ENOENT && linkat(dir_fd_, read_as.c_str(), dir_fd_, to.c_str(), 0) == 0) {
      struct stat linked;
      if (fstatat(dir_fd_, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
          linked.st_dev == read.st_dev && linked.st_ino == read.st_ino)
        return true;
      unlinkat(dir_fd_, to.c_str(), 0);
      return Status::Changed();
    }
    if (err == ENOENT) err = errno;
    // A song that is a link to another file system cannot get a second name here either.
    if (NoHardLinks(err) || err == EXDEV) return false;
    return Status::WriteFailed(err);
  }

  Result<int> CreateNamed(const std::string& name) override {
    int fd =
        openat(dir_fd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Failed();
    return fd;
  }

  Result<int> OpenToRead(const std::string& name) override {
    int fd = openat(dir_fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::ReadFailed(errno);
    return fd;
  }

  Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) override {
    for (;;) {
      ssize_t got = pread(fd, buffer, n, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Status::ReadFailed(errno);
    }
  }

  Status Write(int fd, const char* data, size_t n) override {
    while (n > 0) {
      ssize_t put = write(fd, data, n);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return Status::WriteFailed(put < 0 ? errno : EIO);
      data += put;
      n -= static_cast<size_t>(put);
    }
    return {};
  }

  Result<bool> KeepAside(const std::string& from, const std::string& to) override {
    if (linkat(dir_fd_, from.c_str(), dir_fd_, to.c_str(), 0) == 0) return true;
    if (!NoHardLinks(errno)) return Failed();
    if (Status s = Move(from, to); !s.ok()) return s;
    return false;
  }

  Status Move(const std::string& from, const std::string& to) override {
    return OkOr(renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) == 0);
  }

  Status Remove(const std::string& name) override {
    return OkOr(unlinkat(dir_fd_, name.c_str(), 0) == 0 || errno == ENOENT);
  }

  void RemoveOnSignal(const std::string& name) override {
    cleanup_armed = 0;
    if (!KeepForHandler(name, cleanup_name)) return;
    cleanup_dir_fd = dir_fd_;
    InstallHandlers();
    cleanup_armed = 1;
  }

  void KeepOnSignal() override { cleanup_armed = 0; }

 private:
  // A lock's file this user may not open for writing (another user's run made it, or it
  // was left mode 000): while a run of whoever may open it holds it, this run waits; a
  // killed run's, which holds nobody, is removed by whoever may write the directory.
  Status ClearUnopenable(const std::string& name) {
    struct stat st;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Status() : Failed();
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return Status::WriteFailed(EEXIST);
    if (HeldByAnyRun(st.st_ino)) return Status::Busy();
    if (unlinkat(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT) return Failed();
    return {};
  }

  // Write for the classes that may write the directory, and read for them alone: a read
  // lock, which a descriptor open for reading could take, would stop the runs too.
  void GiveLockMode(int fd) const {
    struct stat dir;
    if (fstat(dir_fd_, &dir) != 0) return;
    mode_t write = dir.st_mode & 0222;
    // The group of the file is the directory's where the user may give it so.
    (void)!fchown(fd, static_cast<uid_t>(-1), dir.st_gid);
    fchmod(fd, (write | (write << 1) | 0600) & 0666);
  }

  std::string dir_path_;
  int dir_fd_ = -1;
  bool readable_ = false;
  int lock_fd_ = -1;
  std::string lock_name_;
};

// Blocked, a signal waits; unblocked, it is delivered at once, and ends the run. Holds
// nest: the mask is put back as the outermost hold ends.
class PosixSignals final : public Signals {
 public:
  void Block() override {
    sigset_t set = InterruptSignals();
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  void Unblock() override { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};  // what the process blocked before
};

}  // namespace

Signals& SystemSignals() {
  static PosixSignals signals;
  return signals;
}

ReplaceDisk& SystemDisk() {
  static PosixDisk disk;
  return disk;
}

}  // namespace songlib
