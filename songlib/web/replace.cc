// The file replacement's calls in the browser: the run's directory is the folder the user
// opened, or the page's own in memory, reached through songlib/web/disk.js. The browser
// has no signals to hold (a closed tab ends the run at once, and the next run clears what
// it left) and no directory to sync; each call waits for the browser.
#include <emscripten.h>

#include <cerrno>
#include <chrono>

#include "songlib/replace_sys.h"

namespace songlib {

namespace {

EM_JS(int, WebDiskOpened, (), { return Module.disk.dir ? 0 : -1; });
EM_ASYNC_JS(int, WebDiskTryLock, (), { return await Module.disk.tryLock(); });
EM_JS(void, WebDiskUnlock, (), { Module.disk.unlock(); });
EM_ASYNC_JS(int, WebDiskLook, (const char* name, double* out),
            { return await Module.disk.look(UTF8ToString(name), out); });
EM_JS(int, WebDiskIdOf, (int fd, double* out), { return Module.disk.idOf(fd, out); });
EM_ASYNC_JS(int, WebDiskIdOfPath, (const char* name, double* out),
            { return await Module.disk.idOfPath(UTF8ToString(name), out); });
EM_ASYNC_JS(int, WebDiskOpenRegular, (const char* name),
            { return await Module.disk.openRegular(UTF8ToString(name)); });
EM_ASYNC_JS(int, WebDiskOpenToRead, (const char* name),
            { return await Module.disk.openToRead(UTF8ToString(name)); });
EM_ASYNC_JS(int, WebDiskMayReplace, (const char* name),
            { return await Module.disk.mayReplace(UTF8ToString(name)); });
EM_JS(int, WebDiskCreateTemporary, (), { return Module.disk.createTemporary(); });
EM_ASYNC_JS(int, WebDiskGiveName, (int fd, const char* name),
            { return await Module.disk.giveName(fd, UTF8ToString(name)); });
EM_ASYNC_JS(int, WebDiskCreateNamed, (const char* name),
            { return await Module.disk.createNamed(UTF8ToString(name)); });
// A write that the file's buffer takes is done at once; only one that fills it waits for
// the browser. (Reads wait each time: handing over what was read ahead at once, the
// browser's memory grew by hundreds of MiB in a 1 GiB copy, for no time saved.)
EM_ASYNC_JS(int, WebDiskReadAt, (int fd, double offset, char* buffer, int n),
            { return await Module.disk.readAt(fd, offset, buffer, n); });
EM_JS(int, WebDiskPut, (int fd, const char* data, int n), { return Module.disk.put(fd, data, n); });
EM_ASYNC_JS(int, WebDiskFlush, (int fd), { return await Module.disk.flushOut(fd); });
EM_ASYNC_JS(int, WebDiskSync, (int fd), { return await Module.disk.sync(fd); });
EM_ASYNC_JS(int, WebDiskClose, (int fd), { return await Module.disk.close(fd); });
EM_ASYNC_JS(int, WebDiskLink, (int fd, const char* read_as, const char* to),
            { return await Module.disk.link(fd, UTF8ToString(read_as), UTF8ToString(to)); });
EM_ASYNC_JS(int, WebDiskKeepAside, (const char* from, const char* to),
            { return await Module.disk.keepAside(UTF8ToString(from), UTF8ToString(to)); });
EM_ASYNC_JS(int, WebDiskRename, (const char* from, const char* to, int how),
            { return await Module.disk.rename(UTF8ToString(from), UTF8ToString(to), how); });
EM_ASYNC_JS(int, WebDiskRemove, (const char* name),
            { return await Module.disk.remove(UTF8ToString(name)); });

// The reasons disk.js gives (Module.disk.reasons), as the system's errors.
constexpr int kReasonChanged = 8;
int ErrorOf(int reason) {
  switch (reason) {
    case 1:
      return ENOENT;
    case 2:
      return EEXIST;
    case 3:
      return ENOSPC;
    case 4:
      return EACCES;
    case 5:
      return EISDIR;
    case 6:
      return EINVAL;
    case 7:
      return EBUSY;
    default:
      return EIO;
  }
}
Status Failed(int reason) { return Status::WriteFailed(ErrorOf(reason)); }
Status Done(int reason) { return reason == 0 ? Status() : Failed(reason); }

FileId IdFrom(const double (&id)[3]) {
  return FileId{static_cast<uint64_t>(id[0]), static_cast<uint64_t>(id[1]),
                static_cast<int64_t>(id[2]), true};
}

FileKind KindOf(int kind) {
  return kind == 0   ? FileKind::kMissing
         : kind == 1 ? FileKind::kRegular
         : kind == 2 ? FileKind::kDirectory
                     : FileKind::kOther;
}

class FolderDisk final : public ReplaceDisk {
 public:
  // Names are leaves: the page's directory is the run's folder, and no other.
  Status OpenDirectory(const std::string& path) override {
    if (!path.empty() || WebDiskOpened() != 0) return Status::CannotOpen(ENOENT);
    return {};
  }
  // Taken once by the run: the folder cannot change under it.
  Status SameDirectory() override { return {}; }
  // The runs of the page's tabs take turns, whatever the name (the programs' lock files
  // are theirs: the page neither makes nor removes one).
  Status TryLock(const std::string& /*name*/) override {
    return WebDiskTryLock() == 1 ? Status() : Status::Busy();
  }
  void Unlock() override { WebDiskUnlock(); }
  // A file under the lock's name may be a program's lock, which the page cannot see held
  // or not: as one held, it is neither in the way nor a leftover.
  Status Lockable(const std::string& name) override {
    Result<Entry> e = Look(name);
    if (!e.ok()) return e.status();
    return e->kind == FileKind::kMissing ? Status() : Status::Busy();
  }

  Result<Entry> Look(const std::string& name) override {
    double id[3] = {};
    const int kind = WebDiskLook(name.c_str(), id);
    if (kind < 0) return Status::ReadFailed(ErrorOf(-kind));
    Entry e;
    e.kind = KindOf(kind);
    if (e.kind == FileKind::kRegular) e.id = IdFrom(id);
    return e;
  }
  Result<FileId> IdOf(int fd) override {
    double id[3] = {};
    if (WebDiskIdOf(fd, id) != 0) return Status::ReadFailed(EBADF);
    return IdFrom(id);
  }
  Result<FileId> IdOfPath(const std::string& path) override {
    double id[3] = {};
    const int kind = WebDiskIdOfPath(path.c_str(), id);
    if (kind < 0) return Status::ReadFailed(ErrorOf(-kind));
    if (kind == 0) return Status::Missing(ENOENT);
    FileId found = IdFrom(id);
    found.regular = kind == 1;
    return found;
  }
  OpenedFile OpenRegular(const std::string& name) override {
    const int fd = WebDiskOpenRegular(name.c_str());
    if (fd >= 0) return {.fd = fd, .kind = FileKind::kRegular, .status = {}};
    if (fd == -1) return {.fd = -1, .kind = FileKind::kMissing, .status = Status::Missing(ENOENT)};
    if (fd == -2)
      return {.fd = -1, .kind = FileKind::kOther, .status = Status::NotRegular(FileKind::kOther)};
    return {.fd = -1, .kind = FileKind::kRegular, .status = Status::ReadFailed(EIO)};
  }
  Status MayReplace(const std::string& name) override {
    const int reason = WebDiskMayReplace(name.c_str());
    return reason == 0 ? Status() : Status::CannotOpen(ErrorOf(reason));
  }
  // The browser lets whoever may write the folder remove any file in it.
  Status MayRemove(const std::string& /*name*/) override { return {}; }
  // Nothing the page holds keeps a name from moving.
  Result<int> Claim(const std::string& /*name*/, int read_fd) override { return read_fd; }
  void Unclaim(int /*fd*/) override {}

  // The new content is parts in memory until it is given its name, and written then.
  Result<Temporary> CreateTemporary(const std::string& /*name*/, bool /*stand_in*/) override {
    return Temporary{WebDiskCreateTemporary(), false};
  }
  Status GiveName(int fd, const std::string& name) override {
    return Done(WebDiskGiveName(fd, name.c_str()));
  }
  // A browser's file has no attributes to carry.
  Status CarryAttributes(int, const std::string&, int, bool) override { return {}; }
  Result<int> CreateNamed(const std::string& name) override {
    const int fd = WebDiskCreateNamed(name.c_str());
    if (fd < 0) return Failed(-fd);
    return fd;
  }
  Result<int> OpenToRead(const std::string& name) override {
    const int fd = WebDiskOpenToRead(name.c_str());
    if (fd < 0) return Status::ReadFailed(ErrorOf(-fd));
    return fd;
  }
  Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) override {
    const int got = WebDiskReadAt(fd, static_cast<double>(offset), buffer, static_cast<int>(n));
    if (got == -kReasonChanged) return Status::Changed();
    if (got < 0) return Status::ReadFailed(ErrorOf(-got));
    return static_cast<size_t>(got);
  }
  Status Write(int fd, const char* data, size_t n) override {
    const int put = WebDiskPut(fd, data, static_cast<int>(n));
    if (put < 0) return Failed(-put);
    return put == 1 ? Done(WebDiskFlush(fd)) : Status();
  }
  // A file's bytes are the browser's once its stream is closed: a sync writes out what
  // waits, the close puts it in the file.
  Status Sync(int fd) override { return Done(WebDiskSync(fd)); }
  Status Close(int fd) override { return Done(WebDiskClose(fd)); }
  Status SyncDirectory() override { return {}; }

  Result<bool> LinkOpened(int fd, const std::string& read_as, const std::string& to) override {
    const int got = WebDiskLink(fd, read_as.c_str(), to.c_str());
    if (got == -kReasonChanged) return Status::Changed();
    if (got < 0) return Failed(-got);
    return got == 1;
  }
  Result<bool> KeepAside(const std::string& from, const std::string& to) override {
    const int got = WebDiskKeepAside(from.c_str(), to.c_str());
    if (got < 0) return Failed(-got);
    return got == 1;
  }
  Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) override {
    const int code = how == Renaming::kReplacing ? 0 : how == Renaming::kExchanging ? 1 : 2;
    const int got = WebDiskRename(from.c_str(), to.c_str(), code);
    if (got < 0) return Failed(-got);
    return got == 1;
  }
  Status Remove(const std::string& name) override { return Done(WebDiskRemove(name.c_str())); }
  // A tab has no signals: what a closed one left, the next run clears.
  void RemoveOnSignal(const std::string& /*name*/) override {}

  // The browser's clock goes on while the run waits.
  void Sleep(std::chrono::milliseconds pause) override {
    emscripten_sleep(static_cast<unsigned>(pause.count()));
  }
};

class NoSignals final : public Signals {
 protected:
  void Block() override {}
  void Unblock() override {}
};

}  // namespace

ReplaceDisk& SystemDisk() {
  static FolderDisk disk;
  return disk;
}

Signals& SystemSignals() {
  static NoSignals signals;
  return signals;
}

}  // namespace songlib
