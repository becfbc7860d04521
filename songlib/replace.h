// A file replaced whole, beside where it stands: the one way both programs write. The new
// content goes to a temporary file in the target's directory (an unnamed one where the
// file system has them, so a run that is killed leaves nothing), is synced, and takes the
// target's name in one rename; the directory is synced after it. The target never exists
// half-written, and its name never goes missing.
//
// Runs in one directory take turns: each holds the directory's lock from before it makes
// its temporary file until the new content is on disk, and waits a bounded time for it.
// Under the lock, a temporary file of the programs' is a leftover of a killed run.
//
// With a backup name, the target as it was becomes the backup in the same commit: the
// backup is made from a second name of the target (a hard link, or a synced copy where
// the file system has none, as on FAT), and the previous backup is kept under a name of
// its own until the new target has its name, so a failed commit puts it back.
//
// One file per platform implements this; the programs see only this interface.
#ifndef SONGLIB_REPLACE_H_
#define SONGLIB_REPLACE_H_

#include <functional>
#include <string>
#include <vector>

#include "songlib/files.h"
#include "songlib/status.h"

namespace songlib {

// How long a run waits for another run in the same directory.
inline constexpr int kLockWaitSeconds = 10;

struct ReplacementNames {
  std::string target;     // the file to replace, as a path
  std::string temporary;  // in the target's directory: the new content's name before the rename
  std::string shown;      // how failures of the new content name it to the user
  // Only for a replacement that keeps a backup: its path, and the names (in the target's
  // directory) of the target's second name and of the previous backup while it is kept.
  std::string backup;
  std::string second_name;
  std::string kept_backup;
};

class FileReplacement {
 public:
  explicit FileReplacement(ReplacementNames names);
  ~FileReplacement();  // discards whatever was not committed and releases the lock
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Waits for the directory's lock, at most kLockWaitSeconds; calls `waiting` once where
  // another run holds it. kBusy names the directory.
  Status Lock(const std::function<void()>& waiting);

  // Under the lock: clears what a killed run left, then makes the new content's file. It
  // gets the permission bits (never set-user-ID, set-group-ID or sticky) of `like_fd`, a
  // file it is to stand in for, or where that is -1 of the target it replaces, and with
  // `copy_owner` also the owner and group where they may be given; both where the file
  // system keeps them. kCannotOpen where no such file can be made.
  Status Create(int like_fd, bool copy_owner);
  int fd() const { return fd_; }
  const std::string& temporary_path() const { return temporary_path_; }

  // A name that must still name the same file (the same device and inode, and with
  // `size_too` the same size) when the new content takes its place; the commit is refused
  // with kChanged otherwise.
  void Watch(std::string path, FileId id, bool size_too);

  // Syncs the new content, checks the watched names, makes the backup (from
  // `backup_from_fd`, the target as it was read) where one is kept, puts the new content
  // in place and syncs the directory. Any failure leaves the target and the backup as
  // they were, but kNotOnDisk: the new content has its name, the last sync failed. On
  // Windows, which replaces no name of an open file, `backup_from_fd` is let go of on the
  // way: it stays open, on the null device.
  Status Commit(int backup_from_fd);

 private:
  struct Watched {
    std::string path;
    FileId id;
    bool size_too;
  };
  enum class Kept { kNone, kLinked, kRenamed };

  // kChanged where a watched name no longer names the file it named.
  Status CheckWatched() const;
  Status ClearLeftovers();
  Status GiveName();
  Status MakeBackup(int from_fd);
  Status MakeSecondName(int from_fd);
  void UndoBackup();
  void Discard();

  ReplacementNames names_;
  std::string target_leaf_, backup_leaf_;
  std::string directory_;  // as the user sees it, for kBusy
  std::string temporary_path_;
  std::vector<Watched> watched_;
  int dir_fd_ = -1;
  int fd_ = -1;
  bool named_ = false;            // the new content has its temporary name
  Kept kept_ = Kept::kNone;       // what became of the previous backup
  bool backup_replaced_ = false;  // the target's second name took the backup's name
};

// Whether `path` may be replaced: kCannotOpen, naming it, for a directory or a file the
// user may not write (a write-protected file is not replaced behind its owner's back).
Status MayReplace(const std::string& path);

}  // namespace songlib

#endif  // SONGLIB_REPLACE_H_
