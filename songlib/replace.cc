// The file replacement, written once over ReplaceDisk: the lock, a killed run's leftovers,
// the new file, the backup and the commit with its undo.
#include "songlib/replace.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "songlib/names.h"

namespace songlib {

namespace {

// The lock runs in one directory take turns on. A directory that stands under its name
// (made by hand, or left by some other tool) turns the runs to the second name, all alike.
constexpr const char* kLockName = ".songtools-lock";
constexpr const char* kLockNameBesideADirectory = ".songtools-lock-2";

}  // namespace

struct FileReplacement::Run {
  Run(ReplacedFile file, ReplaceDisk& disk_in) : disk(disk_in), files(std::move(file)) {
    dir = std::string(DirectoryOf(files.target));
    target = std::string(LastComponent(files.target));
    if (!files.backup.empty()) {
      backup = std::string(LastComponent(files.backup));
      temporary = files.program + ".tmp";
      second_name = HiddenName(target, files.program, "old");
      kept_backup = HiddenName(target, files.program, "keep");
    } else {
      temporary = HiddenName(target, files.program, "tmp");
    }
    temporary_path = dir + temporary;
  }
  ~Run() { Discard(); }

  std::string Path(const std::string& leaf) const { return dir + leaf; }
  bool keeps_backup() const { return !backup.empty(); }
  // The names a killed run of this program may have left here.
  std::vector<std::string> Leftovers() const {
    return keeps_backup() ? std::vector<std::string>{temporary, second_name}
                          : std::vector<std::string>{temporary};
  }

  Status TakeLock(const FileReplacement::Waiting& waiting_for);
  // `step` again while it is kBusy, for as long as a run waits for the lock.
  Status Patiently(const std::string& path, const std::function<Status()>& step);
  Status RemoveNow(const std::string& leaf);
  Status ClearLeftovers();
  Status BackupIsTheTarget(const ReplaceDisk::Entry& backup_entry, bool* is);
  Status Create(int like_fd, bool copy_owner);
  Status CheckWatched() const;
  Status MakeSecondName(int from_fd);
  Status MakeBackup(int from_fd);
  void UndoBackup();
  Status PutInPlace(int claimed_fd);
  Status Commit(int backup_from_fd);
  void Discard();

  ReplaceDisk& disk;
  ReplacedFile files;
  std::string dir;  // with its separator, "" for the current one
  std::string target, backup, temporary, second_name, kept_backup, lock_name;
  std::string temporary_path;
  struct Watched {
    std::string path;
    FileId id;
    bool size_too;
  };
  std::vector<Watched> watched;
  FileReplacement::Waiting waiting;

  bool locked = false;
  int fd = -1;
  bool named = false;  // the new content has its temporary name
  enum class Kept { kNone, kLinked, kMoved } kept = Kept::kNone;  // the previous backup
  bool backup_replaced = false;  // the target's second name took the backup's name
  Status left_behind;
  bool backup_left_aside = false;
};

// ---- the lock -----------------------------------------------------------------------------

Status FileReplacement::Run::TakeLock(const FileReplacement::Waiting& waiting_for) {
  waiting = waiting_for;
  if (Status s = disk.OpenDirectory(dir); !s.ok()) return s.In(files.target);
  ReplaceDisk::Entry lock;
  if (Status s = disk.Look(kLockName, &lock); !s.ok()) return s.In(Path(kLockName));
  lock_name = lock.kind == FileKind::kDirectory ? kLockNameBesideADirectory : kLockName;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  bool told = false;
  for (;;) {
    Status s = disk.TryLock(lock_name);
    if (s.ok()) break;
    // Where the lock's file cannot be made, neither can the new content's.
    if (s.code() != Status::Code::kBusy) return Status::CannotOpen(s.error()).In(temporary_path);
    if (!told && waiting) waiting("");
    told = true;
    if (Clock::now() >= give_up) return Status::Busy().In(dir.empty() ? "." : dir);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  locked = true;
  // Under the lock, the directory asked about must still be the one its path names: what
  // is read again and written is then where the user sees it.
  if (Status s = disk.SameDirectory(); !s.ok()) return s.In(dir.empty() ? "." : dir);
  return {};
}

Status FileReplacement::Run::Patiently(const std::string& path,
                                       const std::function<Status()>& step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(kLockWaitSeconds);
  bool told = false;
  for (;;) {
    Status s = step();
    if (s.code() != Status::Code::kBusy) return s;
    if (Clock::now() >= give_up) return Status::HeldOpen().In(path);
    if (!told && waiting) waiting(path);
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Removes `leaf` and makes sure its name is free: kBusy where it stays, as Windows keeps the
// name of a file removed while another program holds it open (sharing its removal) until
// that program closes it, and may deny access to it meanwhile.
Status FileReplacement::Run::RemoveNow(const std::string& leaf) {
  if (Status s = disk.Remove(leaf); !s.ok()) return s;
  ReplaceDisk::Entry e;
  // The removal is what counts: a look that fails otherwise tells nothing against it.
  Status looked = disk.Look(leaf, &e);
  if (!looked.ok()) return looked.error() == EACCES ? Status::Busy() : Status();
  return e.kind == FileKind::kMissing ? Status() : Status::Busy();
}

// ---- what a killed run left ---------------------------------------------------------------

// Whether the backup is the target's own file: a commit was killed once the target's second
// name had taken the backup's name, and before the new content took the target's. The
// previous backup it kept aside is then the only one there is.
Status FileReplacement::Run::BackupIsTheTarget(const ReplaceDisk::Entry& backup_entry, bool* is) {
  *is = false;
  ReplaceDisk::Entry target_entry;
  if (Status s = disk.Look(target, &target_entry); !s.ok()) return s.In(files.target);
  if (backup_entry.kind != FileKind::kRegular || target_entry.kind != FileKind::kRegular) return {};
  *is = SameFile(backup_entry.id, target_entry.id);
  // Without hard links the backup was made a copy.
  if (*is || backup_entry.id.size != target_entry.id.size) return {};
  return disk.SameBytes(backup, target, is).In(files.backup);
}

Status FileReplacement::Run::ClearLeftovers() {
  for (const std::string& leftover : Leftovers()) {
    ReplaceDisk::Entry e;
    if (Status s = disk.Look(leftover, &e); !s.ok()) return s.In(Path(leftover));
    if (e.kind == FileKind::kMissing) continue;
    // Never ours: a directory is no file a run leaves. Where the new content's name is
    // one, no such file can be made.
    if (e.kind == FileKind::kDirectory) {
      return leftover == temporary ? Status::CannotOpen(EISDIR).In(temporary_path)
                                   : Status::WriteFailed(EISDIR).In(Path(leftover));
    }
    // The target's second name, which a killed commit made: it serves again. Windows
    // would keep the name of an open file it removed until the file is closed.
    if (leftover == second_name && e.kind == FileKind::kRegular) {
      ReplaceDisk::Entry target_entry;
      if (Status s = disk.Look(target, &target_entry); !s.ok()) return s.In(files.target);
      if (target_entry.kind == FileKind::kRegular && SameFile(e.id, target_entry.id)) continue;
    }
    if (Status s = disk.Remove(leftover); !s.ok()) return s.In(Path(leftover));
  }
  if (!keeps_backup()) return {};
  ReplaceDisk::Entry kept_entry;
  if (Status s = disk.Look(kept_backup, &kept_entry); !s.ok()) return s.In(Path(kept_backup));
  if (kept_entry.kind == FileKind::kMissing) return {};
  if (kept_entry.kind == FileKind::kDirectory)
    return Status::WriteFailed(EISDIR).In(Path(kept_backup));
  // A previous backup that a killed commit kept aside: back in place where the backup's
  // name is empty or holds only the song, else no longer needed.
  ReplaceDisk::Entry backup_entry;
  if (Status s = disk.Look(backup, &backup_entry); !s.ok()) return s.In(files.backup);
  bool only_the_target = false;
  if (Status s = BackupIsTheTarget(backup_entry, &only_the_target); !s.ok()) return s;
  // One that another program still holds is waited for, naming it: its name is needed.
  Status s = backup_entry.kind == FileKind::kMissing || only_the_target
                 ? disk.Move(kept_backup, backup)
                 : Patiently(Path(kept_backup), [&] { return RemoveNow(kept_backup); });
  if (!s.ok()) return s.In(Path(kept_backup));
  return disk.SyncDirectory().In(Path(kept_backup));
}

// ---- the new file -------------------------------------------------------------------------

Status FileReplacement::Run::Create(int like_fd, bool copy_owner) {
  if (Status s = ClearLeftovers(); !s.ok()) return s;
  // The backup as before the question: what stands there now may have come meanwhile.
  if (keeps_backup()) {
    if (!disk.MayReplace(backup).ok()) return Status::CannotOpen(0).In(files.backup);
  }
  ReplaceDisk::Entry existing;
  if (Status s = disk.Look(target, &existing); !s.ok())
    return Status::CannotOpen(s.error()).In(temporary_path);
  const bool stand_in = like_fd >= 0 || existing.kind != FileKind::kMissing;
  // An interrupt between the file's making and the handler's knowing of it would leave it.
  disk.HoldInterrupts();
  Status made = disk.CreateTemporary(temporary, stand_in, &fd, &named);
  if (made.ok() && named) disk.RemoveOnInterrupt(temporary);
  disk.DeliverInterrupts();
  if (!made.ok()) return Status::CannotOpen(made.error()).In(temporary_path);
  if (Status s = disk.CarryAttributes(like_fd, target, fd, copy_owner); !s.ok())
    return Status::CannotOpen(s.error()).In(temporary_path);
  return {};
}

// ---- the commit ---------------------------------------------------------------------------

Status FileReplacement::Run::CheckWatched() const {
  for (const Watched& w : watched) {
    Result<FileId> now = IdOfPath(w.path);
    if (!now.ok() || !SameFile(*now, w.id) || (w.size_too && now->size != w.id.size))
      return Status::Changed().In(w.path);
  }
  return {};
}

Status FileReplacement::Run::MakeSecondName(int from_fd) {
  // One a killed commit left, of the file that was read, is that file's second name.
  ReplaceDisk::Entry left;
  FileId read;
  if (Status s = disk.Look(second_name, &left); !s.ok()) return s.In(Path(second_name));
  if (left.kind == FileKind::kRegular) {
    if (Status s = disk.Identity(from_fd, &read); !s.ok()) return s.In(files.target);
    if (SameFile(left.id, read)) return {};
    if (Status s = disk.Remove(second_name); !s.ok()) return s.In(Path(second_name));
  }
  bool no_links = false;
  Status s = disk.LinkOpened(from_fd, target, second_name, &no_links);
  if (s.ok() || !no_links) return s.In(Path(second_name));
  // Without hard links the second name is a copy, synced before it is used: of the file
  // read, which a failed read names.
  s = disk.CopyInto(from_fd, second_name);
  return s.In(s.code() == Status::Code::kReadFailed ? files.target : Path(second_name));
}

Status FileReplacement::Run::MakeBackup(int from_fd) {
  // The previous backup stays under a name of its own until the new target has its name.
  ReplaceDisk::Entry previous;
  if (Status s = disk.Look(backup, &previous); !s.ok()) return s.In(files.backup);
  if (previous.kind == FileKind::kDirectory) return Status::CannotOpen(EISDIR).In(files.backup);
  if (previous.kind != FileKind::kMissing) {
    bool linked = false;
    Status s =
        Patiently(files.backup, [&] { return disk.KeepAside(backup, kept_backup, &linked); });
    if (!s.ok()) return s.In(Path(kept_backup));
    kept = linked ? Kept::kLinked : Kept::kMoved;
  }
  if (Status s = MakeSecondName(from_fd); !s.ok()) return s;
  if (Status s = Patiently(files.backup, [&] { return disk.Move(second_name, backup); }); !s.ok())
    return s.In(files.backup);
  backup_replaced = true;
  // Where the backup already was the target, the rename changes nothing and leaves the
  // second name behind.
  disk.Remove(second_name);
  return disk.SyncDirectory().In(files.backup);
}

void FileReplacement::Run::UndoBackup() {
  disk.Remove(second_name);
  if (kept != Kept::kNone && (backup_replaced || kept == Kept::kMoved)) {
    if (!Patiently(files.backup, [&] { return disk.Move(kept_backup, backup); }).ok()) {
      // Not lost: the next run puts it back, and the user is told where it is.
      left_behind = Status::WriteFailed(0).In(Path(kept_backup));
      backup_left_aside = true;
    }
  } else if (kept == Kept::kLinked) {
    disk.Remove(kept_backup);
  } else if (backup_replaced) {
    disk.Remove(backup);  // there was none before
  }
  kept = Kept::kNone;
  backup_replaced = false;
  disk.SyncDirectory();
}

// From the backup's first step to the last sync: what interrupts wait for. `claimed_fd`
// reads the target as it was, or is -1.
Status FileReplacement::Run::PutInPlace(int claimed_fd) {
  Status s;
  if (keeps_backup()) s = MakeBackup(claimed_fd);
  // The new content gets a name only now, so a run killed before has left no file of
  // its size behind.
  if (s.ok() && !named) {
    s = disk.GiveName(fd, temporary).In(temporary_path);
    if (s.ok()) {
      named = true;
      disk.RemoveOnInterrupt(temporary);
    }
  }
  if (s.ok()) {
    s = disk.Close(fd).In(temporary_path);
    fd = -1;
  }
  disk.Unclaim(claimed_fd);
  if (!s.ok()) {
    UndoBackup();
    return s;
  }
  if (Status moved = Patiently(files.target, [&] { return disk.Move(temporary, target); });
      !moved.ok()) {
    UndoBackup();
    return moved.In(files.target);
  }
  named = false;
  disk.KeepOnInterrupt();
  Status synced = disk.SyncDirectory();
  // The previous backup has served once the new target's name is on disk; where it cannot
  // be removed now, the next run does.
  if (kept != Kept::kNone) {
    Status removed = RemoveNow(kept_backup);
    if (removed.code() == Status::Code::kBusy) removed = Status::HeldOpen();
    if (!removed.ok()) left_behind = removed.In(Path(kept_backup));
    kept = Kept::kNone;
  }
  if (!synced.ok()) return Status::NotOnDisk(synced.error()).In(files.target);
  return {};
}

Status FileReplacement::Run::Commit(int backup_from_fd) {
  if (Status s = disk.Sync(fd); !s.ok()) return s.In(temporary_path);
  if (Status s = CheckWatched(); !s.ok()) return s;
  // A target held open elsewhere, where that keeps its name from being given away, is found
  // before anything is changed.
  int claimed_fd = -1;
  Status claimed =
      Patiently(files.target, [&] { return disk.Claim(target, backup_from_fd, &claimed_fd); });
  if (!claimed.ok()) return claimed.In(files.target);
  disk.HoldInterrupts();
  Status s = PutInPlace(claimed_fd);
  disk.DeliverInterrupts();
  return s;
}

void FileReplacement::Run::Discard() {
  if (fd >= 0) disk.Close(fd);
  fd = -1;
  if (named) {
    disk.Remove(temporary);
    disk.KeepOnInterrupt();
    named = false;
  }
  if (locked) disk.Unlock();
  locked = false;
}

// ---- the interface ------------------------------------------------------------------------

FileReplacement::FileReplacement(ReplacedFile file, ReplaceDisk& disk)
    : run_(std::make_shared<Run>(std::move(file), disk)) {}

const std::string& FileReplacement::temporary_path() const { return run_->temporary_path; }

std::vector<std::string> FileReplacement::OwnPaths() const {
  std::vector<std::string> paths = {run_->temporary_path};
  if (run_->keeps_backup()) {
    paths.push_back(run_->Path(run_->second_name));
    paths.push_back(run_->Path(run_->kept_backup));
  }
  return paths;
}

Status FileReplacement::CheckOwnNames() const {
  Run& run = *run_;
  if (Status s = run.disk.OpenDirectory(run.dir); !s.ok()) return s.In(run.files.target);
  std::vector<std::string> names = run.Leftovers();
  if (run.keeps_backup()) names.push_back(run.kept_backup);
  for (const std::string& name : names) {
    ReplaceDisk::Entry e;
    if (Status s = run.disk.Look(name, &e); !s.ok()) return s.In(run.Path(name));
    // A directory under the new content's name is a file that cannot be made, as ever.
    if (e.kind == FileKind::kMissing || (e.kind == FileKind::kDirectory && name == run.temporary))
      continue;
    if (e.kind == FileKind::kDirectory) return Status::WriteFailed(EISDIR).In(run.Path(name));
    if (Status s = run.disk.MayRemove(name); !s.ok()) return s.In(run.Path(name));
  }
  return {};
}

Result<LockedDirectory> FileReplacement::Lock(const Waiting& waiting) {
  if (Status s = run_->TakeLock(waiting); !s.ok()) return s;
  return LockedDirectory(run_);
}

void LockedDirectory::Watch(std::string path, FileId id, bool size_too) {
  run_->watched.push_back({std::move(path), id, size_too});
}

Result<NewFile> LockedDirectory::Create(int like_fd, bool copy_owner) {
  if (Status s = run_->Create(like_fd, copy_owner); !s.ok()) return s;
  return NewFile(run_);
}

OpenedFile LockedDirectory::OpenTarget() {
  OpenedFile opened = run_->disk.OpenToRead(run_->target);
  opened.status.In(run_->files.target);
  return opened;
}

int NewFile::fd() const { return run_->fd; }
const std::string& NewFile::path() const { return run_->temporary_path; }
Status NewFile::Commit(int backup_from_fd) { return run_->Commit(backup_from_fd); }
const Status& NewFile::left_behind() const { return run_->left_behind; }
bool NewFile::backup_left_aside() const { return run_->backup_left_aside; }

}  // namespace songlib
