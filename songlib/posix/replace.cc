// The replacement's steps on POSIX systems (Linux): *at calls on the target's directory,
// unnamed temporary files (O_TMPFILE) where the file system has them, renameat2's exchange
// for the commit, and an open file description lock on a file of the directory's for the
// runs' lock.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>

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

// Whether any process holds a lock on the file `inode`, as /proc/locks lists them for every
// user ("1: OFDLCK ADVISORY  WRITE -1 08:02:1234 0 EOF"): a lock's file this user cannot
// open is waited for while it is. Where that cannot be read, as held. Only ever a reason
// to wait: a file is never removed on what it says.
bool HeldByAnyRun(ino_t inode) {
  FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return true;
  bool held = false;
  char line[512];
  while (!held && std::fgets(line, sizeof line, locks)) {
    char* save = nullptr;
    for (char* field = strtok_r(line, " \t\n", &save); field && !held;
         field = strtok_r(nullptr, " \t\n", &save)) {
      unsigned major = 0, minor = 0;
      unsigned long long ino = 0;
      // The device as the file system's own number, which a stat need not give: the
      // inode alone, which at worst waits for another file's lock.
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

  // An open file description lock: it takes a descriptor open for writing, and it goes
  // with the descriptor, also when a run is killed. The file is made so that exactly those
  // who may write the directory may open it for writing (by its mode, set whatever the
  // umask, and where others than its maker may, by its access list), and read it: a read
  // lock would stop the runs too. The run that holds the lock removes the file as it lets
  // go; a run that locked a file so removed, or replaced, tries again. Only an empty
  // regular file is a lock's file: anything else under the name is not the runs' to take.
  Status TryLock(const std::string& name) override {
    for (int tries = 0; tries < 100; ++tries) {
      int fd = openat(dir_fd_, name.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      const bool made = fd >= 0;
      if (made) {
        GiveLockAccess(fd);
      } else if (errno == EEXIST) {
        fd = openat(dir_fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) continue;
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
          // Another user's, made private: waited for while a run holds it, else in the way.
          if (Status s = Unopenable(name); !s.ok()) return s;
          continue;
        }
        if (fd < 0) return Status::WriteFailed(errno == ELOOP ? EEXIST : errno);
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
          close(fd);
          return Status::WriteFailed(EEXIST);
        }
      } else {
        // No file can be made here.
        return Status::CannotOpen(errno);
      }
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        const bool busy = err == EAGAIN || err == EACCES;
        // Another run that opened the file just made holds it now; else no run can, and the
        // file this run made goes.
        if (made && !busy) unlinkat(dir_fd_, name.c_str(), 0);
        close(fd);
        if (busy) return Status::Busy();
        return Status::WriteFailed(err);
      }
      // Locked: the file must still be the one under the name, else another run removed
      // it as it let go, and this lock holds nobody.
      struct stat held_file, named;
      if (fstat(fd, &held_file) != 0 ||
          fstatat(dir_fd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err != ENOENT && made) unlinkat(dir_fd_, name.c_str(), 0);
        close(fd);
        if (err == ENOENT) continue;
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

  // Removed while held, so that no run takes the lock of a file that is going, and only
  // where the name is still the file locked. In a sticky directory another user's file
  // stays, empty, for the next run to lock. The caller holds signals, so that the handler
  // does not remove it a second time.
  void Unlock() override {
    if (lock_fd_ < 0) return;
    lock_armed = 0;
    if (!NamesAnother(dir_fd_, lock_name_.c_str(), lock_fd_))
      unlinkat(dir_fd_, lock_name_.c_str(), 0);
    close(lock_fd_);
    lock_fd_ = -1;
  }

  Status Lockable(const std::string& name) override {
    int fd = openat(dir_fd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Whether a run holds it now; the question only asks.
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
      close(fd);
      return held ? Status::Busy() : Status();
    }
    if (errno != EACCES && errno != EPERM) return {};  // nothing there, or found by the lock
    return Unopenable(name);
  }

  Result<Entry> Look(const std::string& name) override {
    struct stat st;
    if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? Result<Entry>(Entry{}) : Failed();
    return Entry{KindOf(st.st_mode),
                 {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size), S_ISREG(st.st_mode)}};
  }

  Result<FileId> IdOf(int fd) override {
    Result<FileId> found = songlib::IdOf(fd);
    if (!found.ok()) return Status::WriteFailed(found.status().error());
    return *found;
  }

  Result<FileId> IdOfPath(const std::string& path) override {
    Result<FileId> found = songlib::IdOfPath(path);
    if (!found.ok()) return Status::WriteFailed(found.status().error());
    return *found;
  }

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
    if (Status s = Rename(from, to, Renaming::kReplacing).status(); !s.ok()) return s;
    return false;
  }

  Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) override {
    if (how == Renaming::kReplacing) {
      if (renameat(dir_fd_, from.c_str(), dir_fd_, to.c_str()) != 0) return Failed();
      return true;
    }
    const unsigned flags = how == Renaming::kExchanging ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (renameat2(dir_fd_, from.c_str(), dir_fd_, to.c_str(), flags) == 0) return true;
    // A file system or a kernel without it.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      if (how == Renaming::kExchanging) return false;
      // A second name is given only where none is: then the first goes.
      if (linkat(dir_fd_, from.c_str(), dir_fd_, to.c_str(), 0) == 0) {
        unlinkat(dir_fd_, from.c_str(), 0);
        return true;
      }
      if (errno == EEXIST) return Failed();
      return false;
    }
    return Failed();
  }

  Status Remove(const std::string& name) override {
    return OkOr(unlinkat(dir_fd_, name.c_str(), 0) == 0 || errno == ENOENT);
  }

  void RemoveOnSignal(const std::string& name) override {
    cleanup_armed = 0;
    if (name.empty() || !KeepForHandler(name, cleanup_name)) return;
    cleanup_dir_fd = dir_fd_;
    InstallHandlers();
    cleanup_armed = 1;
  }

 private:
  // A lock's file this user may not open: kBusy while a run holds it, ok where it is gone
  // or now opens. A run makes its file private and gives it its access a moment later,
  // before it locks it: that moment is waited out, and only then is a file that nobody
  // holds and that still does not open in the way, kWriteFailed.
  Status Unopenable(const std::string& name) const {
    for (int tries = 0; tries < 20; ++tries) {
      if (tries > 0) {
        struct timespec pause {
          0, 5'000'000
        };
        nanosleep(&pause, nullptr);
      }
      struct stat st;
      if (fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Status() : Failed();
      if (HeldByAnyRun(st.st_ino)) return Status::Busy();
      if (faccessat(dir_fd_, name.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return {};
    }
    return Status::WriteFailed(EACCES);
  }

  // Read and write for those who may write the directory, and for them alone: the
  // directory's owner, group and others as its mode lets them, and the users and groups
  // its access list lets write. The file's maker is its owner; a file system without
  // access lists lets the others where someone besides the maker must.
  void GiveLockAccess(int fd) const {
    struct stat dir, file;
    if (fstat(dir_fd_, &dir) != 0 || fstat(fd, &file) != 0) return;
    std::set<uid_t> users;
    std::set<gid_t> groups;
    bool owner = (dir.st_mode & S_IWUSR) != 0, group = (dir.st_mode & S_IWGRP) != 0;
    bool others = (dir.st_mode & S_IWOTH) != 0;
    if (acl_t listed = acl_get_file(dir_path_.empty() ? "." : dir_path_.c_str(), ACL_TYPE_ACCESS)) {
      bool mask_writes = true;
      acl_entry_t entry;
      for (int which = ACL_FIRST_ENTRY; acl_get_entry(listed, which, &entry) == 1;
           which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_MASK &&
            acl_get_permset(entry, &perms) == 0)
          mask_writes = acl_get_perm(perms, ACL_WRITE) == 1;
      }
      for (int which = ACL_FIRST_ENTRY; acl_get_entry(listed, which, &entry) == 1;
           which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t perms;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) continue;
        const bool writes = acl_get_perm(perms, ACL_WRITE) == 1;
        void* id = tag == ACL_USER || tag == ACL_GROUP ? acl_get_qualifier(entry) : nullptr;
        if (tag == ACL_USER_OBJ) owner = writes;
        if (tag == ACL_GROUP_OBJ) group = writes && mask_writes;
        if (tag == ACL_OTHER) others = writes;
        if (tag == ACL_USER && id && writes && mask_writes) users.insert(*static_cast<uid_t*>(id));
        if (tag == ACL_GROUP && id && writes && mask_writes)
          groups.insert(*static_cast<gid_t*>(id));
        if (id) acl_free(id);
      }
      acl_free(listed);
    }
    if (owner) users.insert(dir.st_uid);
    if (group) groups.insert(dir.st_gid);
    users.erase(file.st_uid);
    const bool group_obj = groups.erase(file.st_gid) > 0;
    const mode_t mode = 0600 | (group_obj ? 0060 : 0) | (others ? 0006 : 0);
    fchmod(fd, mode);
    if (users.empty() && groups.empty()) return;
    acl_t acl = acl_from_mode(mode);
    bool made = acl != nullptr;
    auto add = [&](acl_tag_t tag, const void* id) {
      acl_entry_t entry;
      acl_permset_t perms;
      made = made && acl_create_entry(&acl, &entry) == 0 && acl_set_tag_type(entry, tag) == 0 &&
             (id == nullptr || acl_set_qualifier(entry, id) == 0) &&
             acl_get_permset(entry, &perms) == 0 && acl_clear_perms(perms) == 0 &&
             acl_add_perm(perms, ACL_READ) == 0 && acl_add_perm(perms, ACL_WRITE) == 0;
    };
    for (uid_t user : users) add(ACL_USER, &user);
    for (gid_t g : groups) add(ACL_GROUP, &g);
    add(ACL_MASK, nullptr);
    if (!made || acl_set_fd(fd, acl) != 0) fchmod(fd, mode | 0006);
    if (acl) acl_free(acl);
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
