// A file replaced whole, beside where it stands: the one way both programs write. The new
// content goes to a temporary file in the target's directory (an unnamed one where the
// file system has them, so a run that is killed leaves nothing), is synced, and takes the
// target's name in one rename; the directory is synced after it. The target never exists
// half-written, and its name never goes missing. That rename takes away nothing but the
// file the run read: an exchange of the two names checked after it and undone where what
// came out is another's, a rename that takes only a free name, or where the file system
// has neither, a look at the name just before it.
//
// Runs in one directory take turns: each holds the directory's lock (the empty file
// .songtools-lock, which exactly those who may write the directory can open to lock;
// anything else under that name is someone's own and turns the runs to .songtools-lock-2)
// from before it makes its temporary file until the new content is on disk, and waits a
// bounded time for it. Only the holder removes the lock's file. Under the lock, a previous
// backup a killed commit kept aside is put back; a file under one of the programs' other
// names is a leftover of a killed run, which the commit removes (the prompt has named it).
//
// With a backup name, the target as it was becomes the backup in the same commit: the
// backup is made from a second name of the target (a hard link, or a synced copy where
// the file system has none, as on FAT), and the previous backup is kept under a name of
// its own until the new target has its name, so a failed commit puts it back. From the
// backup's first step to the last sync, signals wait: the commit finishes, or is undone,
// and then they end the run.
//
// The order is the types': Lock gives the locked directory, its Create the new file, whose
// Commit puts it in place. The steps sit on ReplaceDisk (replace_sys.h), one file per
// platform.
#ifndef SONGLIB_REPLACE_H_
#define SONGLIB_REPLACE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "songlib/files.h"
#include "songlib/replace_sys.h"
#include "songlib/status.h"

namespace songlib {

// The file a program replaces: `program` names its own files, `backup` (in the target's
// directory; "" for none) receives the target as it was.
struct ReplacedFile {
  std::string program;
  std::string target;
  std::string backup;
};

class LockedDirectory;
class NewFile;

// The one owner of a replacement's state: its lock and its new file, which the end of the
// object releases (the file removed where the commit did not put it in place).
// LockedDirectory and NewFile are its steps, valid while it lives.
class FileReplacement {
 public:
  explicit FileReplacement(ReplacedFile file, ReplaceDisk& disk = SystemDisk(),
                           Signals& signals = SystemSignals());
  ~FileReplacement();
  FileReplacement(FileReplacement&&) noexcept;
  FileReplacement& operator=(FileReplacement&&) noexcept;

  // The programs' own files beside the target, as paths: the new content's name (for a
  // backup-keeping replacement "<program>.tmp", as the loader has always named it), the
  // target's second name and the previous backup's.
  const std::string& temporary_path() const;
  std::vector<std::string> OwnPaths() const;

  // Before the prompt: that the target is not under the new content's name, that no file
  // under one of the programs' own names stands in the way (a directory, or another user's
  // file in a sticky directory), that the lock can be taken or waited for (a free lock
  // name, and no file there this user cannot open and no run holds), and that the target
  // and the backup may give their names away (not another user's in a sticky directory,
  // nor append-only). kWriteFailed names it.
  Status CheckOwnNames() const;
  // Before the prompt: the files under the programs' own names that the run will remove
  // as a killed run's leftovers, as paths, a kept previous backup that is no longer needed
  // and an empty file under the lock's name among them. A user's own file may have such a
  // name: the question names them.
  std::vector<std::string> LeftoversToRemove() const;

  // Waits for the directory's lock, at most kLockWaitSeconds; calls `waiting` once where
  // another run holds it, with "". kBusy names the directory, and so does kChanged where
  // the path no longer names the directory opened before the prompt (a link turned, or
  // the directory renamed and another put in its place). Later, where another program
  // holds a file the commit must move (Windows), the commit waits as long for it, and
  // calls `waiting` once with that file's path. kCannotOpen, naming the new content's
  // file, where the lock's file cannot be made (a directory the user may not write).
  using Waiting = std::function<void(const std::string& held_file)>;
  Result<LockedDirectory> Lock(const Waiting& waiting);

  struct Run;  // the state one replacement goes through

 private:
  std::unique_ptr<Run> run_;
};

class LockedDirectory {
 public:
  // A name that must still name the same file (the same device and inode, and with
  // `size_too` the same size) when the new content takes its place; the commit is refused
  // with kChanged otherwise. Watched under the target's path, it is the file read again
  // that the commit's rename may take away; unwatched, the one under the name once the
  // lock was taken.
  void Watch(std::string path, FileId id, bool size_too);

  // Clears what a killed run left, tests the backup again as before the prompt, then
  // makes the new content's file. It gets the attributes of `like_fd`, a file it is to
  // stand in for, or where that is -1 of the target it replaces, and with `copy_owner` also
  // the owner and group where they may be given. kCannotOpen where no such file can be
  // made, or the backup may not be replaced. A replacement makes one new file: a second
  // Create is refused.
  Result<NewFile> Create(int like_fd, bool copy_owner);

  // The target opened for reading through the directory the lock was taken in, as a
  // regular file: what a run reads again under the lock is what it replaces.
  OpenedFile OpenTarget();

  LockedDirectory(LockedDirectory&&) = default;
  LockedDirectory& operator=(LockedDirectory&&) = default;
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;

 private:
  friend class FileReplacement;
  explicit LockedDirectory(FileReplacement::Run* run) : run_(run) {}
  FileReplacement::Run* run_;
};

class NewFile {
 public:
  int fd() const;
  const std::string& path() const;

  // Syncs the new content, checks the watched names, makes the backup (from
  // `backup_from_fd`, the target as it was read) where one is kept, puts the new content
  // in place and syncs the directory. Any failure leaves the target and the backup as
  // they were, but kNotOnDisk: the new content has its name, the last sync failed (or,
  // on a failing disk, an exchange could not be undone). A file another program put under
  // the target's name is kChanged, and stays there. On
  // Windows, which replaces no name of an open file, `backup_from_fd` is closed on the
  // way: it stays open, on the null device. A target that another program holds open is
  // waited for as for the lock, and then refused before anything is changed.
  Status Commit(int backup_from_fd);

  // After a commit: a file of the programs' own that could not be removed (the next run
  // removes it), or after a failed one the name the previous backup is left under where
  // it could not be put back; ok where neither.
  const Status& left_behind() const;
  bool backup_left_aside() const;

  NewFile(NewFile&&) = default;
  NewFile& operator=(NewFile&&) = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

 private:
  friend class LockedDirectory;
  explicit NewFile(FileReplacement::Run* run) : run_(run) {}
  FileReplacement::Run* run_;
};

// Whether `path` may be replaced: kCannotOpen, naming it, for a directory or a file the
// user may not write (a write-protected file is not replaced behind its owner's back).
Status CheckReplaceable(const std::string& path);

}  // namespace songlib

#endif  // SONGLIB_REPLACE_H_
