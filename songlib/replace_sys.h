// What the file replacement asks of the system: the few calls on one directory that
// replace.cc builds its commit from. posix/replace.cc and win32/replace.cc implement them
// for the programs, and a test stands in a file system of its own.
//
// Names are leaves in the directory OpenDirectory opened. A failure comes back as a Status
// with the system's reason that names no file: the algorithm knows which file it was.
#ifndef SONGLIB_REPLACE_SYS_H_
#define SONGLIB_REPLACE_SYS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "songlib/files.h"
#include "songlib/status.h"

namespace songlib {

class ReplaceDisk {
 public:
  // What a name stands for, not following a link.
  struct Entry {
    FileKind kind = FileKind::kMissing;
    FileId id;
  };
  // A new file for the new content: without a name until GiveName, where the file system
  // has such files.
  struct Temporary {
    int fd = -1;
    bool named = false;
  };

  virtual ~ReplaceDisk() = default;

  // `path` is the directory with its trailing separator, or "" for the current one.
  // The directory is opened once, before the prompt; every later name is taken relative
  // to it, so a path that changes meanwhile cannot send the run elsewhere.
  virtual Status OpenDirectory(const std::string& path) = 0;
  // Whether the path OpenDirectory was given still names the directory it opened: kChanged
  // where a link was turned or the directory renamed and another put in its place.
  virtual Status SameDirectory() = 0;
  // The runs' lock under `name`, taken without waiting: kBusy where another run holds it,
  // kCannotOpen where no file can be made in the directory. Every user who may write the
  // directory can take it, and a killed run's lock file holds nobody. Unlock lets go, and
  // removes the file while the name is still the one locked; so does the end of the
  // process. Only the run that holds a lock removes its file.
  virtual Status TryLock(const std::string& name) = 0;
  virtual void Unlock() = 0;
  // Before the prompt: whether the lock under `name` can be taken or waited for, kBusy
  // where a run holds it now. A file there that this user cannot open (another user's,
  // made private) is waited for while a run holds it; held by nobody it stops every run
  // of this user, kWriteFailed.
  virtual Status Lockable(const std::string& name) = 0;

  // A name nothing has is kMissing, and no failure.
  virtual Result<Entry> Look(const std::string& name) = 0;
  virtual Result<FileId> IdOf(int fd) = 0;
  // A path as the user gave it (following links, and anywhere): the files a run watches.
  virtual Result<FileId> IdOfPath(const std::string& path) = 0;
  // The file `name` opened for reading, as a regular file only, never waiting: the song
  // read again under the lock.
  virtual OpenedFile OpenRegular(const std::string& name) = 0;
  // Whether the user may replace the file `name` (a write-protected file is not replaced
  // behind its owner's back), and whether they may remove it (a sticky directory lets
  // nobody remove another user's file).
  virtual Status MayReplace(const std::string& name) = 0;
  virtual Status MayRemove(const std::string& name) = 0;
  // Makes sure, before anything is changed, that the file `name` (read as `read_fd`, or -1)
  // can give its name away, and keeps it so until Unclaim: Windows replaces no name of a
  // file that is open, and another program's hold, even one that shares its removal,
  // would stop the commit half-way. There `read_fd` is closed, the file is opened
  // again so that no other program holds it (kBusy while one does) and seen to be the file
  // read, and the value is what to read it by; elsewhere it is `read_fd`.
  virtual Result<int> Claim(const std::string& name, int read_fd) = 0;
  virtual void Unclaim(int fd) = 0;

  // A new file for the new content, under `name` or without one. `stand_in` makes it
  // private until CarryAttributes has given it the attributes of the file it stands in for.
  virtual Result<Temporary> CreateTemporary(const std::string& name, bool stand_in) = 0;
  virtual Status GiveName(int fd, const std::string& name) = 0;
  // The attributes of `from_fd`, or where that is -1 of the file `from_name` (nothing where
  // there is none), given to `to_fd`: the permission bits but set-user-ID, set-group-ID and
  // sticky, and with `copy_owner` the owner where it may be given.
  virtual Status CarryAttributes(int from_fd, const std::string& from_name, int to_fd,
                                 bool copy_owner) = 0;
  // A new private file under the new name `name`, open for reading and writing; an existing
  // one opened for reading.
  virtual Result<int> CreateNamed(const std::string& name) = 0;
  virtual Result<int> OpenToRead(const std::string& name) = 0;
  // One read from `offset`: the count, 0 at the end. A failure is kReadFailed.
  virtual Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) = 0;
  // All `n` bytes, at the file's end.
  virtual Status Write(int fd, const char* data, size_t n) = 0;
  virtual Status Sync(int fd) = 0;
  virtual Status Close(int fd) = 0;
  virtual Status SyncDirectory() = 0;

  // A second name `to` of the file behind `fd`, which was read as `read_as`: true, or false
  // where the file system has no hard links and nothing is made.
  virtual Result<bool> LinkOpened(int fd, const std::string& read_as, const std::string& to) = 0;
  // Keeps the file `from` under the new name `to` too, until the commit is done: a second
  // name (true), or where another program could then hold the name so that it could not
  // be removed again (Windows) or there are no links, the file moved there (false).
  virtual Result<bool> KeepAside(const std::string& from, const std::string& to) = 0;
  // Gives `from` the name `to` in one step. kReplacing replaces what had it; kExchanging
  // gives what had it the name `from` in the same step (kMissing-like ENOENT where either
  // has nothing); kIfFree gives the name only where nothing has it (EEXIST where something
  // does). false where the file system cannot rename so, and nothing is done; kReplacing
  // is always done or failed. kBusy where another program holds one of the files open for
  // a moment, which Windows waits out.
  enum class Renaming { kReplacing, kExchanging, kIfFree };
  virtual Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) = 0;
  Status Move(const std::string& from, const std::string& to) {
    return Rename(from, to, Renaming::kReplacing).status();
  }
  // Removes the name; a name that is not there is no failure.
  virtual Status Remove(const std::string& name) = 0;
  // Signals (Ctrl-C, a hang-up, a termination) remove the file `name` before they end the
  // process, until it is "": then they remove none.
  virtual void RemoveOnSignal(const std::string& name) = 0;
  void KeepOnSignal() { RemoveOnSignal(""); }

  // The time a run waits by: the system's, or a test's that takes no time.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
  virtual void Sleep(std::chrono::milliseconds pause);
};

// Signals that end the process, held back: while one is held they wait, and once the last
// hold is released they end it.
// Holds nest: only the outermost blocks them, and only its release lets them through.
class Signals {
 public:
  virtual ~Signals() = default;
  void Hold() {
    if (depth_++ == 0) Block();
  }
  void Release() {
    if (--depth_ == 0) Unblock();
  }

 protected:
  virtual void Block() = 0;
  virtual void Unblock() = 0;

 private:
  int depth_ = 0;
};

// Holds signals for as long as it lives.
class HeldSignals {
 public:
  explicit HeldSignals(Signals& signals) : signals_(signals) { signals_.Hold(); }
  ~HeldSignals() { signals_.Release(); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  Signals& signals_;
};

// The system's, for the programs.
ReplaceDisk& SystemDisk();
Signals& SystemSignals();

}  // namespace songlib

#endif  // SONGLIB_REPLACE_SYS_H_
