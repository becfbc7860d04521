// What the file replacement asks of the system: the few calls on one directory that
// replace.cc builds its commit from. posix/replace.cc and win32/replace.cc implement them
// for the programs, and a test stands in a file system of its own.
//
// Names are leaves in the directory OpenDirectory opened. A failure comes back as a Status
// with the system's reason that names no file: the algorithm knows which file it was.
#ifndef SONGLIB_REPLACE_SYS_H_
#define SONGLIB_REPLACE_SYS_H_

#include <string>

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

  virtual ~ReplaceDisk() = default;

  // `path` is the directory with its trailing separator, or "" for the current one.
  // The directory is opened once, before the prompt; every later name is taken relative
  // to it, so a path that changes meanwhile cannot send the run elsewhere.
  virtual Status OpenDirectory(const std::string& path) = 0;
  // Whether the path OpenDirectory was given still names the directory it opened: kChanged
  // where a link was turned or the directory renamed and another put in its place.
  virtual Status SameDirectory() = 0;
  // The runs' lock under `name`, taken without waiting: kBusy where another run holds it.
  // Only someone who may write the directory can hold it, and a killed run's lock file
  // holds nobody. Unlock lets go and removes the file; so does the end of the process.
  virtual Status TryLock(const std::string& name) = 0;
  virtual void Unlock() = 0;

  // A name nothing has is kMissing, and no failure.
  virtual Status Look(const std::string& name, Entry* entry) = 0;
  virtual Status Identity(int fd, FileId* id) = 0;
  // The file `name` opened for reading, as a regular file only, never waiting.
  virtual OpenedFile OpenToRead(const std::string& name) = 0;
  // Whether the user may replace the file `name` (a write-protected file is not replaced
  // behind its owner's back), and whether they may remove it (a sticky directory lets
  // nobody remove another user's file).
  virtual Status MayReplace(const std::string& name) = 0;
  virtual Status MayRemove(const std::string& name) = 0;
  // Makes sure, before anything is changed, that the file `name` (read as `read_fd`, or -1)
  // can give its name away, and keeps it so until Unclaim: Windows replaces no name of a
  // file that is open, and another program's hold, even one that shares its removal,
  // would stop the commit half-way. There `read_fd` is let go of, the file is opened
  // again so that no other program holds it (kBusy while one does) and seen to be the file
  // read, and `*fd` is what to read it by; elsewhere `*fd` is `read_fd`.
  virtual Status Claim(const std::string& name, int read_fd, int* fd) = 0;
  virtual void Unclaim(int fd) = 0;

  // A new file for the new content, under `name` or, where the file system has them,
  // without a name until GiveName (`*named` says which). `stand_in` makes it private
  // until CarryAttributes has given it the attributes of the file it stands in for.
  virtual Status CreateTemporary(const std::string& name, bool stand_in, int* fd, bool* named) = 0;
  virtual Status GiveName(int fd, const std::string& name) = 0;
  // The attributes of `from_fd`, or where that is -1 of the file `from_name` (nothing where
  // there is none), given to `to_fd`: the permission bits but set-user-ID, set-group-ID and
  // sticky, and with `copy_owner` the owner where it may be given.
  virtual Status CarryAttributes(int from_fd, const std::string& from_name, int to_fd,
                                 bool copy_owner) = 0;
  virtual Status Sync(int fd) = 0;
  virtual Status Close(int fd) = 0;
  virtual Status SyncDirectory() = 0;

  // A second name `to` of the file behind `fd`, which was read as `read_as`. Where the
  // file system has no hard links, `*no_links` is set and nothing is made.
  virtual Status LinkOpened(int fd, const std::string& read_as, const std::string& to,
                            bool* no_links) = 0;
  // A synced copy of the file behind `fd` under the new name `to`, with its attributes.
  virtual Status CopyInto(int fd, const std::string& to) = 0;
  // Keeps the file `from` under the new name `to` too, until the commit is done: a second
  // name (`*linked`), or where another program could then hold the name so that it could
  // not be removed again (Windows) or there are no links, the file moved there.
  virtual Status KeepAside(const std::string& from, const std::string& to, bool* linked) = 0;
  // Gives `from` the name `to` in one step, replacing what had it. kBusy where another
  // program holds one of the files open for a moment, which Windows waits out.
  virtual Status Move(const std::string& from, const std::string& to) = 0;
  // Removes the name; a name that is not there is no failure.
  virtual Status Remove(const std::string& name) = 0;
  // Whether two files hold the same bytes.
  virtual Status SameBytes(const std::string& a, const std::string& b, bool* same) = 0;
  // Interrupts (Ctrl-C, a hang-up, a termination) remove the file `name` before they end
  // the process, until KeepOnInterrupt; held, they wait until Deliver, and then end it.
  virtual void RemoveOnInterrupt(const std::string& name) = 0;
  virtual void KeepOnInterrupt() = 0;
  virtual void HoldInterrupts() = 0;
  virtual void DeliverInterrupts() = 0;
};

// The system's, for the programs.
ReplaceDisk& SystemDisk();

}  // namespace songlib

#endif  // SONGLIB_REPLACE_SYS_H_
