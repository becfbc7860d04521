// The file replacement, written once over ReplaceDisk: the lock, a killed run's leftovers,
// the new file, the backup and the commit with its undo.
#include "songlib/replace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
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
  Run(ReplacedFile file, ReplaceDisk& disk_in, Signals& signals_in)
      : disk(disk_in), signals(signals_in), files(std::move(file)) {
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
  // Whether the file replaced has the new content's name (a song reached through a link
  // to a file named so, or chosen in the page under it): the run would take it for a
  // killed run's file and remove it. Told apart as a directory that ignores case does.
  bool TargetIsTheTemporary() const;
  bool keeps_backup() const { return !backup.empty(); }
  // The names a killed run of this program may have left here.
  std::vector<std::string> Leftovers() const {
    return keeps_backup() ? std::vector<std::string>{temporary, second_name}
                          : std::vector<std::string>{temporary};
  }

  // The lock's name the runs in this directory take: the first that nothing or an empty
  // file has. kWriteFailed names the second where neither is free, with why.
  Result<std::string> LockName();
  // `step` again while it is kBusy, for as long as a run waits for the lock, every `pause`;
  // `waiting` once where it has to wait. kBusy where it still is then.
  Status WhileBusy(const std::function<Status()>& step, const std::function<void()>& waiting,
                   std::chrono::milliseconds pause);
  // What stands under the target's name once the run holds the lock: the file its name
  // change may take away, where the run watches no target it read again.
  void Expect();
  Status TakeLock(const FileReplacement::Waiting& waiting_for);
  // `step` again while it is kBusy, for as long as a run waits for the lock.
  Status Patiently(const std::string& path, const std::function<Status()>& step);
  Status RemoveNow(const std::string& leaf);
  Status MoveName(const std::string& from, const std::string& to);
  Status ClearLeftovers();
  Result<bool> BackupIsTheTarget(const ReplaceDisk::Entry& backup_entry);
  // Up to `n` bytes from `at`: fewer only at the end.
  Result<size_t> ReadFull(int fd, int64_t at, char* into, size_t n);
  Result<bool> SameBytes(int a, int b);
  Result<bool> SameBytes(const std::string& a, const std::string& b);
  Status CopyInto(int from_fd, const std::string& to);
  Status Create(int like_fd, bool copy_owner);
  Status CheckWatched() const;
  Status MakeSecondName(int from_fd);
  Status MakeBackup(int from_fd);
  void UndoBackup();
  Status ClearTemporaryName();
  Status Place();
  Status PutInPlace(int claimed_fd);
  Status Commit(int backup_from_fd);
  void Discard();

  ReplaceDisk& disk;
  Signals& signals;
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
  // The target as the run read it (`expected_kind` kMissing: none), which the commit's
  // name change must take away and nothing else.
  bool expected_known = false;
  FileKind expected_kind = FileKind::kMissing;
  FileId expected;
  FileReplacement::Waiting waiting;

  bool locked = false;
  int fd = -1;
  bool named = false;  // the new content has its temporary name
  enum class Kept { kNone, kLinked, kMoved } kept = Kept::kNone;  // the previous backup
  bool backup_replaced = false;  // the target's second name took the backup's name
  Status left_behind;
  bool backup_left_aside = false;
  // For the copies and comparisons where a file system has no links.
  static constexpr size_t kBufferSize = 1 << 16;
  std::unique_ptr<char[]> buffer, other_buffer;
};

bool FileReplacement::Run::TargetIsTheTemporary() const {
  return SameIgnoringCase(target, temporary);
}

// ---- the lock -----------------------------------------------------------------------------

Status FileReplacement::Run::WhileBusy(const std::function<Status()>& step,
                                       const std::function<void()>& waiting_now,
                                       std::chrono::milliseconds pause) {
  const auto give_up = disk.Now() + std::chrono::seconds(kLockWaitSeconds);
  bool told = false;
  for (;;) {
    Status s = step();
    if (s.code() != Status::Code::kBusy || disk.Now() >= give_up) return s;
    if (!told && waiting_now) waiting_now();
    told = true;
    disk.Sleep(pause);
  }
}

Result<std::string> FileReplacement::Run::LockName() {
  // Nothing or an empty file under a lock's name may be the runs' lock; a directory, a
  // link, a socket or a file with content is someone else's, and the runs turn to the
  // second name, all alike. A file the run replaces is the user's whatever its name.
  FileKind in_the_way = FileKind::kMissing;
  for (const char* name : {kLockName, kLockNameBesideADirectory}) {
    if (name == target || name == backup) {
      in_the_way = FileKind::kRegular;
      continue;
    }
    Result<ReplaceDisk::Entry> e = disk.Look(name);
    if (!e.ok()) return Status(e.status()).In(Path(name));
    if (e->kind == FileKind::kMissing || (e->kind == FileKind::kRegular && e->id.size == 0))
      return std::string(name);
    in_the_way = e->kind;
  }
  // Both taken: the second is the one in the way of the turn.
  return Status::WriteFailed(in_the_way == FileKind::kDirectory ? EISDIR : EEXIST)
      .In(Path(kLockNameBesideADirectory));
}

void FileReplacement::Run::Expect() {
  if (expected_known) return;
  Result<ReplaceDisk::Entry> e = disk.Look(target);
  if (!e.ok()) return;
  expected_known = true;
  expected_kind = e->kind;
  expected = e->id;
}

Status FileReplacement::Run::TakeLock(const FileReplacement::Waiting& waiting_for) {
  waiting = waiting_for;
  if (Status s = disk.OpenDirectory(dir); !s.ok()) return s.In(files.target);
  Result<std::string> name = LockName();
  if (!name.ok()) return name.status();
  lock_name = *name;
  Status s = WhileBusy(
      [&] {
        // A signal while the lock's file is made and locked would leave it behind.
        HeldSignals held(signals);
        return disk.TryLock(lock_name);
      },
      [&] {
        if (waiting) waiting("");
      },
      std::chrono::milliseconds(50));
  if (s.code() == Status::Code::kBusy) return s.In(dir.empty() ? "." : dir);
  // Where the lock's file cannot be made, neither can the new content's.
  if (s.code() == Status::Code::kCannotOpen) return s.In(temporary_path);
  if (!s.ok()) return s.In(Path(lock_name));
  locked = true;
  // What the runs before this one left is what this one replaces, unless it watches the
  // file it read again.
  Expect();
  // Under the lock, the directory asked about must still be the one its path names: what
  // is read again and written is then where the user sees it.
  if (Status same = disk.SameDirectory(); !same.ok()) return same.In(dir.empty() ? "." : dir);
  return {};
}

Status FileReplacement::Run::Patiently(const std::string& path,
                                       const std::function<Status()>& step) {
  Status s = WhileBusy(
      step,
      [&] {
        if (waiting) waiting(path);
      },
      std::chrono::milliseconds(20));
  // Held still: another program has it open.
  if (s.code() == Status::Code::kBusy) return Status::HeldOpen().In(path);
  return s;
}

// Removes `leaf` and makes sure its name is free: kBusy where it stays, as Windows keeps the
// name of a file removed while another program holds it open (sharing its removal) until
// that program closes it, and may deny access to it meanwhile.
Status FileReplacement::Run::RemoveNow(const std::string& leaf) {
  if (Status s = disk.Remove(leaf); !s.ok()) return s;
  // The removal is what counts: a look that fails otherwise tells nothing against it.
  Result<ReplaceDisk::Entry> e = disk.Look(leaf);
  if (!e.ok()) return e.status().error() == EACCES ? Status::Busy() : Status();
  return e->kind == FileKind::kMissing ? Status() : Status::Busy();
}

// ---- what a killed run left ---------------------------------------------------------------

// Whether the backup is the target's own file: a commit was killed once the target's second
// name had taken the backup's name, and before the new content took the target's. The
// previous backup it kept aside is then the only one there is.
Result<bool> FileReplacement::Run::BackupIsTheTarget(const ReplaceDisk::Entry& backup_entry) {
  Result<ReplaceDisk::Entry> target_entry = disk.Look(target);
  if (!target_entry.ok()) return Status(target_entry.status()).In(files.target);
  if (backup_entry.kind != FileKind::kRegular || target_entry->kind != FileKind::kRegular)
    return false;
  if (SameFile(backup_entry.id, target_entry->id)) return true;
  // Without hard links the backup was made a copy.
  if (backup_entry.id.size != target_entry->id.size) return false;
  Result<bool> same = SameBytes(backup, target);
  if (!same.ok()) return Status(same.status()).In(files.backup);
  return same;
}

Result<size_t> FileReplacement::Run::ReadFull(int from, int64_t at, char* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<size_t> r = disk.ReadAt(from, at + static_cast<int64_t>(got), into + got, n - got);
    if (!r.ok()) return r.status();
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Result<bool> FileReplacement::Run::SameBytes(int a, int b) {
  if (!buffer) buffer.reset(new char[kBufferSize]);
  if (!other_buffer) other_buffer.reset(new char[kBufferSize]);
  for (int64_t at = 0;;) {
    Result<size_t> na = ReadFull(a, at, buffer.get(), kBufferSize);
    if (!na.ok()) return na.status();
    Result<size_t> nb = ReadFull(b, at, other_buffer.get(), kBufferSize);
    if (!nb.ok()) return nb.status();
    if (*na != *nb || std::memcmp(buffer.get(), other_buffer.get(), *na) != 0) return false;
    if (*na < kBufferSize) return true;
    at += static_cast<int64_t>(*na);
  }
}

Result<bool> FileReplacement::Run::SameBytes(const std::string& a, const std::string& b) {
  Result<int> fa = disk.OpenToRead(a);
  if (!fa.ok()) return fa.status();
  Result<int> fb = disk.OpenToRead(b);
  if (!fb.ok()) {
    disk.Close(*fa);
    return fb.status();
  }
  Result<bool> same = SameBytes(*fa, *fb);
  disk.Close(*fa);
  disk.Close(*fb);
  return same;
}

// A rename between two names of one file does nothing, and would leave `from` behind: there
// the extra name goes instead.
Status FileReplacement::Run::MoveName(const std::string& from, const std::string& to) {
  Result<ReplaceDisk::Entry> a = disk.Look(from);
  if (!a.ok()) return a.status();
  Result<ReplaceDisk::Entry> b = disk.Look(to);
  if (!b.ok()) return b.status();
  if (a->kind == FileKind::kRegular && b->kind == FileKind::kRegular && SameFile(a->id, b->id))
    return disk.Remove(from);
  return disk.Move(from, to);
}

// What a killed run left that stands in the way now. The files under the new content's
// name and the target's second name wait for the commit, which replaces them: a run that
// ends before it leaves them as they were.
Status FileReplacement::Run::ClearLeftovers() {
  for (const std::string& leftover : Leftovers()) {
    Result<ReplaceDisk::Entry> e = disk.Look(leftover);
    if (!e.ok()) return Status(e.status()).In(Path(leftover));
    // Never ours: a directory is no file a run leaves. Where the new content's name is
    // one, no such file can be made.
    if (e->kind == FileKind::kDirectory) {
      return leftover == temporary ? Status::CannotOpen(EISDIR).In(temporary_path)
                                   : Status::WriteFailed(EISDIR).In(Path(leftover));
    }
  }
  if (!keeps_backup()) return {};
  Result<ReplaceDisk::Entry> kept_entry = disk.Look(kept_backup);
  if (!kept_entry.ok()) return Status(kept_entry.status()).In(Path(kept_backup));
  if (kept_entry->kind == FileKind::kMissing) return {};
  if (kept_entry->kind == FileKind::kDirectory)
    return Status::WriteFailed(EISDIR).In(Path(kept_backup));
  // A previous backup that a killed commit kept aside: back in place where the backup's
  // name is empty or holds only the song, else no longer needed.
  Result<ReplaceDisk::Entry> backup_entry = disk.Look(backup);
  if (!backup_entry.ok()) return Status(backup_entry.status()).In(files.backup);
  Result<bool> only_the_target = BackupIsTheTarget(*backup_entry);
  if (!only_the_target.ok()) return only_the_target.status();
  // One that another program still holds is waited for, naming it: its name is needed.
  Status s = backup_entry->kind == FileKind::kMissing || *only_the_target
                 ? MoveName(kept_backup, backup)
                 : Patiently(Path(kept_backup), [&] { return RemoveNow(kept_backup); });
  if (!s.ok()) return s.In(Path(kept_backup));
  return disk.SyncDirectory().In(Path(kept_backup));
}

// ---- the new file -------------------------------------------------------------------------

Status FileReplacement::Run::Create(int like_fd, bool copy_owner) {
  // One new file to a replacement: a second would be left open and unnamed.
  if (fd >= 0 || named) return Status::CannotOpen(EEXIST).In(temporary_path);
  if (TargetIsTheTemporary()) return Status::WriteFailed(EEXIST).In(temporary_path);
  if (Status s = ClearLeftovers(); !s.ok()) return s;
  // The backup as before the prompt: what stands there now may have come meanwhile.
  if (keeps_backup()) {
    if (!disk.MayReplace(backup).ok()) return Status::CannotOpen(0).In(files.backup);
  }
  Result<ReplaceDisk::Entry> existing = disk.Look(target);
  if (!existing.ok()) return Status::CannotOpen(existing.status().error()).In(temporary_path);
  const bool stand_in = like_fd >= 0 || existing->kind != FileKind::kMissing;
  Status made;
  {
    // A signal between the file's making and the handler's knowing of it would leave it.
    HeldSignals held(signals);
    Result<ReplaceDisk::Temporary> temporary_file = disk.CreateTemporary(temporary, stand_in);
    // A file the new content must be made under the name of: a killed run's, which the
    // prompt named.
    if (!temporary_file.ok() && temporary_file.status().error() == EEXIST) {
      Result<ReplaceDisk::Entry> e = disk.Look(temporary);
      if (e.ok() && e->kind != FileKind::kMissing && e->kind != FileKind::kDirectory &&
          disk.Remove(temporary).ok())
        temporary_file = disk.CreateTemporary(temporary, stand_in);
    }
    made = temporary_file.status();
    if (temporary_file.ok()) {
      fd = temporary_file->fd;
      named = temporary_file->named;
      if (named) disk.RemoveOnSignal(temporary);
    }
  }
  if (!made.ok()) return Status::CannotOpen(made.error()).In(temporary_path);
  if (Status s = disk.CarryAttributes(like_fd, target, fd, copy_owner); !s.ok())
    return Status::CannotOpen(s.error()).In(temporary_path);
  return {};
}

// ---- the commit ---------------------------------------------------------------------------

Status FileReplacement::Run::CheckWatched() const {
  for (const Watched& w : watched) {
    Result<FileId> now = disk.IdOfPath(w.path);
    if (!now.ok() || !SameFile(*now, w.id) || (w.size_too && now->size != w.id.size))
      return Status::Changed().In(w.path);
  }
  return {};
}

Status FileReplacement::Run::CopyInto(int from_fd, const std::string& to) {
  Result<int> out = disk.CreateNamed(to);
  if (!out.ok()) return Status(out.status()).In(Path(to));
  if (!buffer) buffer.reset(new char[kBufferSize]);
  Status s = disk.CarryAttributes(from_fd, "", *out, false).In(Path(to));
  int64_t copied = 0;
  while (s.ok()) {
    Result<size_t> n = disk.ReadAt(from_fd, copied, buffer.get(), kBufferSize);
    if (!n.ok()) s = Status::ReadFailed(n.status().error()).In(files.target);
    if (!n.ok() || *n == 0) break;
    s = disk.Write(*out, buffer.get(), *n).In(Path(to));
    copied += static_cast<int64_t>(*n);
  }
  // The backup must hold the song as it was read: all of it, which a size the system
  // cannot tell leaves unknown, and each byte as it is there.
  if (s.ok()) {
    Result<FileId> read = disk.IdOf(from_fd);
    if (!read.ok()) s = Status::ReadFailed(read.status().error()).In(files.target);
    if (s.ok() && read->size != copied) s = Status::Changed().In(files.target);
  }
  if (s.ok()) s = disk.Sync(*out).In(Path(to));
  if (Status closed = disk.Close(*out); s.ok()) s = closed.In(Path(to));
  if (!s.ok()) return s;
  // Read back as a later reader finds it, opened anew: a FUSE file system (fusefat) can
  // answer a read on the descriptor that wrote with bytes that are not the file's.
  Result<int> copy = disk.OpenToRead(to);
  if (!copy.ok()) return Status::ReadFailed(copy.status().error()).In(Path(to));
  Result<bool> same = SameBytes(from_fd, *copy);
  disk.Close(*copy);
  if (!same.ok()) return Status::ReadFailed(same.status().error()).In(Path(to));
  if (!*same) return Status::WriteFailed(EIO).In(Path(to));
  return {};
}

Status FileReplacement::Run::MakeSecondName(int from_fd) {
  // One a killed commit left, of the file that was read, is that file's second name.
  Result<ReplaceDisk::Entry> left = disk.Look(second_name);
  if (!left.ok()) return Status(left.status()).In(Path(second_name));
  if (left->kind == FileKind::kRegular) {
    Result<FileId> read = disk.IdOf(from_fd);
    if (!read.ok()) return Status(read.status()).In(files.target);
    if (SameFile(left->id, *read)) return {};
  }
  // Anything else a killed run left there (the prompt named it) makes way.
  if (left->kind != FileKind::kMissing) {
    if (Status s = disk.Remove(second_name); !s.ok()) return s.In(Path(second_name));
  }
  Result<bool> linked = disk.LinkOpened(from_fd, target, second_name);
  if (!linked.ok() && linked.status().code() == Status::Code::kChanged)
    return Status(linked.status()).In(files.target);
  if (!linked.ok()) return Status(linked.status()).In(Path(second_name));
  if (*linked) return {};
  // Without hard links the second name is a copy, synced before it is used.
  return CopyInto(from_fd, second_name);
}

Status FileReplacement::Run::MakeBackup(int from_fd) {
  // The previous backup stays under a name of its own until the new target has its name.
  Result<ReplaceDisk::Entry> previous = disk.Look(backup);
  if (!previous.ok()) return Status(previous.status()).In(files.backup);
  if (previous->kind == FileKind::kDirectory) return Status::CannotOpen(EISDIR).In(files.backup);
  if (previous->kind != FileKind::kMissing) {
    bool linked = false;
    Status s = Patiently(files.backup, [&] {
      Result<bool> kept_by_link = disk.KeepAside(backup, kept_backup);
      if (kept_by_link.ok()) linked = *kept_by_link;
      return kept_by_link.status();
    });
    if (!s.ok()) return s.In(Path(kept_backup));
    kept = linked ? Kept::kLinked : Kept::kMoved;
  }
  if (Status s = MakeSecondName(from_fd); !s.ok()) return s;
  // The previous backup's other name must be on disk before the backup's name is given
  // away: a cut could otherwise keep the rename below and lose the link or move above.
  if (kept != Kept::kNone) {
    if (Status s = disk.SyncDirectory(); !s.ok()) return s.In(Path(kept_backup));
  }
  if (Status s = Patiently(files.backup, [&] { return MoveName(second_name, backup); }); !s.ok())
    return s.In(files.backup);
  backup_replaced = true;
  return disk.SyncDirectory().In(files.backup);
}

void FileReplacement::Run::UndoBackup() {
  disk.Remove(second_name);
  if (kept != Kept::kNone && (backup_replaced || kept == Kept::kMoved)) {
    if (!Patiently(files.backup, [&] { return MoveName(kept_backup, backup); }).ok()) {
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

Status FileReplacement::Run::ClearTemporaryName() {
  Result<ReplaceDisk::Entry> e = disk.Look(temporary);
  if (!e.ok()) return Status(e.status()).In(temporary_path);
  if (e->kind == FileKind::kMissing) return {};
  if (e->kind == FileKind::kDirectory) return Status::CannotOpen(EISDIR).In(temporary_path);
  return disk.Remove(temporary).In(temporary_path);
}

// The new content takes the target's name, and nothing but the file the run read loses
// it. Where the file system exchanges two names in one step, the exchange comes first and
// the check after it: what came out under the new content's name is the file read, or
// the exchange is undone, and whatever another program put there meanwhile is back under
// its name. Where nothing stood, the name is given only while it is free. Where the file
// system can do neither (FAT through FUSE), the name is looked at immediately before it
// is replaced, with nothing between the two but the refused exchange.
Status FileReplacement::Run::Place() {
  for (const Watched& w : watched) {
    if (w.path == files.target) continue;
    Result<FileId> now = disk.IdOfPath(w.path);
    if (!now.ok() || !SameFile(*now, w.id) || (w.size_too && now->size != w.id.size))
      return Status::Changed().In(w.path);
  }
  auto still_expected = [&]() -> Status {
    Result<ReplaceDisk::Entry> e = disk.Look(target);
    if (!e.ok()) return Status(e.status()).In(files.target);
    if (e->kind != expected_kind || (e->kind != FileKind::kMissing && !SameFile(e->id, expected)))
      return Status::Changed().In(files.target);
    return {};
  };
  using Renaming = ReplaceDisk::Renaming;
  auto rename = [&](Renaming how) -> Result<bool> {
    Result<bool> done = false;
    Status s = Patiently(files.target, [&] {
      done = disk.Rename(temporary, target, how);
      return done.status();
    });
    if (!s.ok()) return s;
    return done;
  };
  if (expected_kind == FileKind::kMissing) {
    Result<bool> given = rename(Renaming::kIfFree);
    if (!given.ok() && given.status().error() == EEXIST) return Status::Changed().In(files.target);
    if (!given.ok()) return Status(given.status()).In(files.target);
    if (*given) return {};
    if (Status s = still_expected(); !s.ok()) return s;
    return Status(rename(Renaming::kReplacing).status()).In(files.target);
  }
  Result<bool> exchanged = rename(Renaming::kExchanging);
  // No file is left under the target's name: another program moved it away.
  if (!exchanged.ok() && exchanged.status().error() == ENOENT)
    return Status::Changed().In(files.target);
  if (!exchanged.ok()) return Status(exchanged.status()).In(files.target);
  if (!*exchanged) {
    if (Status s = still_expected(); !s.ok()) return s;
    return Status(rename(Renaming::kReplacing).status()).In(files.target);
  }
  Result<ReplaceDisk::Entry> out = disk.Look(temporary);
  if (out.ok() && out->kind == expected_kind && SameFile(out->id, expected)) {
    // The target as it was: its other name, where one is kept, is the backup.
    named = false;
    disk.KeepOnSignal();
    if (Status removed = disk.Remove(temporary); !removed.ok())
      left_behind = removed.In(temporary_path);
    return {};
  }
  // Another program's file: back under its name, and the new content out of the way.
  Result<bool> back = disk.Rename(temporary, target, Renaming::kExchanging);
  if (back.ok() && *back) return Status::Changed().In(files.target);
  // Not undone, which only a failing disk does: the new content is in place and what
  // came stays under the new content's name, which the next run's prompt names.
  named = false;
  disk.KeepOnSignal();
  return Status::NotOnDisk(back.ok() ? EIO : back.status().error()).In(files.target);
}

// From the backup's first step to the last sync: what signals wait for. `claimed_fd`
// reads the target as it was, or is -1.
Status FileReplacement::Run::PutInPlace(int claimed_fd) {
  Status s;
  // A killed run's file under the new content's name, where the new content has none yet.
  if (!named) s = ClearTemporaryName();
  if (s.ok() && keeps_backup()) s = MakeBackup(claimed_fd);
  // The new content gets a name only now, so a run killed before has left no file of
  // its size behind.
  if (s.ok() && !named) {
    s = disk.GiveName(fd, temporary).In(temporary_path);
    if (s.ok()) {
      named = true;
      disk.RemoveOnSignal(temporary);
    }
  }
  if (s.ok()) {
    s = disk.Close(fd).In(temporary_path);
    fd = -1;
  }
  disk.Unclaim(claimed_fd);
  // The slow steps are behind: the directory's syncs and, without links, the backup's copy
  // and its check. The name change and its check come last.
  if (s.ok()) s = Place();
  if (!s.ok() && s.code() != Status::Code::kNotOnDisk) {
    UndoBackup();
    return s;
  }
  const Status placed = s;
  named = false;
  disk.KeepOnSignal();
  Status synced = disk.SyncDirectory();
  // The previous backup has served once the new target's name is on disk; where it cannot
  // be removed now, the next run does.
  if (kept != Kept::kNone) {
    Status removed = RemoveNow(kept_backup);
    if (removed.code() == Status::Code::kBusy) removed = Status::HeldOpen();
    if (!removed.ok()) left_behind = removed.In(Path(kept_backup));
    kept = Kept::kNone;
  }
  if (!placed.ok()) return placed;
  if (!synced.ok()) return Status::NotOnDisk(synced.error()).In(files.target);
  return {};
}

Status FileReplacement::Run::Commit(int backup_from_fd) {
  if (Status s = disk.Sync(fd); !s.ok()) return s.In(temporary_path);
  // Found before anything is changed where it can be; the name change checks again.
  if (Status s = CheckWatched(); !s.ok()) return s;
  // A target held open elsewhere, where that keeps its name from being given away, is found
  // before anything is changed.
  Result<int> claimed_fd = -1;
  Status claimed = Patiently(files.target, [&] {
    claimed_fd = disk.Claim(target, backup_from_fd);
    return claimed_fd.status();
  });
  if (!claimed.ok()) return claimed.In(files.target);
  HeldSignals held(signals);
  return PutInPlace(*claimed_fd);
}

void FileReplacement::Run::Discard() {
  if (fd >= 0) disk.Close(fd);
  fd = -1;
  if (named) {
    disk.Remove(temporary);
    disk.KeepOnSignal();
    named = false;
  }
  if (locked) {
    // The lock's file goes as the lock is let go, not twice.
    HeldSignals held(signals);
    disk.Unlock();
  }
  locked = false;
}

// ---- the interface ------------------------------------------------------------------------

FileReplacement::FileReplacement(ReplacedFile file, ReplaceDisk& disk, Signals& signals)
    : run_(std::make_unique<Run>(std::move(file), disk, signals)) {}
FileReplacement::~FileReplacement() = default;
FileReplacement::FileReplacement(FileReplacement&&) noexcept = default;
FileReplacement& FileReplacement::operator=(FileReplacement&&) noexcept = default;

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
  // The file replaced cannot also be the run's own: its new content needs that name.
  if (run.TargetIsTheTemporary()) return Status::WriteFailed(EEXIST).In(run.temporary_path);
  if (Status s = run.disk.OpenDirectory(run.dir); !s.ok()) return s.In(run.files.target);
  std::vector<std::string> names = run.Leftovers();
  if (run.keeps_backup()) names.push_back(run.kept_backup);
  for (const std::string& name : names) {
    Result<ReplaceDisk::Entry> e = run.disk.Look(name);
    if (!e.ok()) return Status(e.status()).In(run.Path(name));
    // A directory under the new content's name is a file that cannot be made, as ever.
    if (e->kind == FileKind::kMissing || (e->kind == FileKind::kDirectory && name == run.temporary))
      continue;
    if (e->kind == FileKind::kDirectory) return Status::WriteFailed(EISDIR).In(run.Path(name));
    if (Status s = run.disk.MayRemove(name); !s.ok()) return s.In(run.Path(name));
  }
  // The lock must be one the runs can take: a name free for it, and a file there that
  // this user can open or that a run holds.
  Result<std::string> lock = run.LockName();
  if (!lock.ok()) return lock.status();
  // A file there that nobody holds and this user may not open waits for whoever may remove
  // it: the message says so.
  if (Status s = run.disk.Lockable(*lock); !s.ok() && s.code() != Status::Code::kBusy) {
    if (s.code() == Status::Code::kWriteFailed && (s.error() == EACCES || s.error() == EPERM))
      return Status::LockInTheWay(s.error()).In(run.Path(*lock));
    return s.In(run.Path(*lock));
  }
  // Replacing a name removes the file that had it: in a sticky directory only its owner
  // may, and an append-only or immutable file or directory lets nobody. Found after the
  // question, it would leave a second name of that file behind.
  std::vector<std::pair<std::string, std::string>> replaced = {{run.target, run.files.target}};
  if (run.keeps_backup()) replaced.emplace_back(run.backup, run.files.backup);
  for (const auto& [name, path] : replaced) {
    Result<ReplaceDisk::Entry> e = run.disk.Look(name);
    if (!e.ok()) return Status(e.status()).In(path);
    if (e->kind == FileKind::kMissing || e->kind == FileKind::kDirectory) continue;
    // A write-protected file is the programs' own test to tell, in their own words.
    if (!run.disk.MayReplace(name).ok()) continue;
    if (Status s = run.disk.MayRemove(name); !s.ok()) return s.In(path);
  }
  return {};
}

std::vector<std::string> FileReplacement::LeftoversToRemove() const {
  Run& run = *run_;
  std::vector<std::string> found;
  if (run.TargetIsTheTemporary() || !run.disk.OpenDirectory(run.dir).ok()) return found;
  Result<ReplaceDisk::Entry> target = run.disk.Look(run.target);
  for (const std::string& name : run.Leftovers()) {
    Result<ReplaceDisk::Entry> e = run.disk.Look(name);
    if (!e.ok() || e->kind == FileKind::kMissing || e->kind == FileKind::kDirectory) continue;
    // The song's second name, which serves again, is kept.
    if (name == run.second_name && target.ok() && target->kind == FileKind::kRegular &&
        SameFile(e->id, target->id))
      continue;
    found.push_back(run.Path(name));
  }
  // A previous backup a killed commit kept aside, where the backup's name holds another.
  if (run.keeps_backup()) {
    Result<ReplaceDisk::Entry> kept = run.disk.Look(run.kept_backup);
    Result<ReplaceDisk::Entry> backup = run.disk.Look(run.backup);
    if (kept.ok() && kept->kind != FileKind::kMissing && kept->kind != FileKind::kDirectory &&
        backup.ok() && backup->kind != FileKind::kMissing) {
      Result<bool> only_the_target = run.BackupIsTheTarget(*backup);
      if (only_the_target.ok() && !*only_the_target) found.push_back(run.Path(run.kept_backup));
    }
  }
  // An empty file under the lock's name that no run holds now: the run that takes it
  // removes it as it lets go.
  Result<std::string> lock = run.LockName();
  if (lock.ok()) {
    Result<ReplaceDisk::Entry> e = run.disk.Look(*lock);
    if (e.ok() && e->kind == FileKind::kRegular && run.disk.MayRemove(*lock).ok() &&
        run.disk.Lockable(*lock).ok())
      found.push_back(run.Path(*lock));
  }
  return found;
}

Result<LockedDirectory> FileReplacement::Lock(const Waiting& waiting) {
  if (Status s = run_->TakeLock(waiting); !s.ok()) return s;
  return LockedDirectory(run_.get());
}

void LockedDirectory::Watch(std::string path, FileId id, bool size_too) {
  // The target read again: what its name change may take away.
  if (path == run_->files.target) {
    run_->expected_known = true;
    run_->expected_kind = FileKind::kRegular;
    run_->expected = id;
  }
  run_->watched.push_back({std::move(path), id, size_too});
}

Result<NewFile> LockedDirectory::Create(int like_fd, bool copy_owner) {
  if (Status s = run_->Create(like_fd, copy_owner); !s.ok()) return s;
  return NewFile(run_);
}

OpenedFile LockedDirectory::OpenTarget() {
  OpenedFile opened = run_->disk.OpenRegular(run_->target);
  opened.status.In(run_->files.target);
  return opened;
}

int NewFile::fd() const { return run_->fd; }
const std::string& NewFile::path() const { return run_->temporary_path; }
Status NewFile::Commit(int backup_from_fd) { return run_->Commit(backup_from_fd); }
const Status& NewFile::left_behind() const { return run_->left_behind; }
bool NewFile::backup_left_aside() const { return run_->backup_left_aside; }

Status CheckReplaceable(const std::string& path) { return WriteAccess(path); }

void ReplaceDisk::Sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

}  // namespace songlib
