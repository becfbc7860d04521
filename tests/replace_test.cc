// The file replacement over a directory held in memory, which can make any of its calls
// fail, or end the run there as a kill does or as a signal does: every call of a save and
// of a load disturbed in turn, on each kind of file system the programs meet, and held to
// the promise (replace_scenarios.h); and the cases of names that are not the programs'.
#include "songlib/replace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "songlib/replace_sys.h"
#include "tests/replace_scenarios.h"

namespace {

using namespace replace_scenarios;

using songlib::FileId;
using songlib::FileKind;
using songlib::FileReplacement;
using songlib::LockedDirectory;
using songlib::NewFile;
using songlib::ReplaceDisk;
using songlib::Result;
using songlib::Status;

constexpr Kind kKinds[] = {
    {"Linux", true, true, true, true, true},
    {"Linux without unnamed files", false, true, true, true, true},
    {"FAT", false, false, false, false, false},
    {"Windows", false, true, false, false, true},
    {"Linux without exchange", false, true, true, false, true},
};
const std::vector<Fault> kEveryFault = {Fault::kFail, Fault::kKill, Fault::kInterrupt};

class FakeDisk final : public ReplaceDisk, public songlib::Signals {
 public:
  struct File {
    std::string bytes;
    uint64_t inode;
  };
  using Names = std::map<std::string, std::shared_ptr<File>>;

  explicit FakeDisk(const Kind& kind) : kind_(kind) {}

  // ---- the test's side ----
  void Put(const std::string& name, const std::string& bytes) {
    names_[name] = std::make_shared<File>(File{bytes, ++inodes_});
  }
  void Link(const std::string& from, const std::string& to) { names_[to] = names_.at(from); }
  void MakeDirectory(const std::string& name) { directories_.insert(name); }
  void Erase(const std::string& name) { names_.erase(name); }
  void GiveToAnother(const std::string& name) { others_.insert(name); }
  const Names& names() const { return names_; }
  std::map<std::string, FileState> Files() const {
    std::map<std::string, FileState> files;
    for (const auto& [name, file] : names_) files[name] = {file->bytes, file->inode};
    return files;
  }
  const std::set<std::string>& directories() const { return directories_; }
  std::optional<std::string> Bytes(const std::string& name) const {
    auto at = names_.find(name);
    return at == names_.end() ? std::nullopt : std::optional(at->second->bytes);
  }
  bool SameFileUnder(const std::string& a, const std::string& b) const {
    return names_.count(a) && names_.count(b) && names_.at(a) == names_.at(b);
  }
  // A new process: its descriptors and its lock went with the last one.
  void NewProcess(Fault fault = Fault::kNone, int at = 0) {
    fds_.clear();
    locked_ = dead_ = pending_ = false;
    held_ = false;
    armed_.clear();
    calls_ = 0;
    fault_ = fault;
    fault_at_ = at;
  }
  int Open(const std::string& name) {
    fds_[++last_fd_] = names_.at(name);
    return last_fd_;
  }
  void Write(int fd, const std::string& bytes) {
    if (fds_.count(fd)) fds_[fd]->bytes = bytes;
  }
  // Writes that the file system takes but loses the last byte of.
  void LoseWrites() { lose_writes_ = true; }
  // Calls that fail besides the fault, by the name they are logged with.
  void AlsoFail(std::set<std::string> calls) { also_fail_ = std::move(calls); }
  int calls() const { return calls_; }
  const std::vector<std::string>& log() const { return log_; }
  void ClearLog() { log_.clear(); }
  bool dead() const { return dead_; }

  // ---- the replacement's side ----
  Status OpenDirectory(const std::string&) override { return Enter("OpenDirectory"); }
  Status SameDirectory() override { return Enter("SameDirectory"); }
  Status TryLock(const std::string& name) override {
    if (Status s = Enter("TryLock " + name); !s.ok()) return s;
    if (directories_.count(name)) return Status::WriteFailed(EISDIR);
    if (lock_elsewhere_) return Status::Busy();
    locked_ = true;
    return {};
  }
  void Unlock() override {
    Enter("Unlock");
    locked_ = false;
  }
  Result<Entry> Look(const std::string& name) override {
    if (Status s = Enter("Look " + name); !s.ok()) return s;
    Entry e;
    if (directories_.count(name)) {
      e.kind = FileKind::kDirectory;
    } else if (names_.count(name)) {
      e = {FileKind::kRegular, FileIdOf(*names_[name])};
    }
    return e;
  }
  Result<FileId> IdOf(int fd) override {
    if (Status s = Enter("IdOf"); !s.ok()) return s;
    return FileIdOf(*fds_.at(fd));
  }
  songlib::OpenedFile OpenRegular(const std::string& name) override {
    songlib::OpenedFile opened;
    if (Status s = Enter("OpenRegular " + name); !s.ok()) {
      opened.status = s;
    } else if (names_.count(name)) {
      opened.kind = FileKind::kRegular;
      opened.fd = Open(name);
    } else {
      opened.status = Status::Missing(ENOENT);
    }
    return opened;
  }
  Result<FileId> IdOfPath(const std::string& path) override {
    if (Status s = Enter("IdOfPath " + path); !s.ok()) return s;
    if (!names_.count(path)) return Status::ReadFailed(ENOENT);
    return FileIdOf(*names_.at(path));
  }
  Status MayReplace(const std::string& name) override {
    if (Status s = Enter("MayReplace " + name); !s.ok()) return s;
    return directories_.count(name) ? Status::WriteFailed(EISDIR) : Status();
  }
  Status MayRemove(const std::string& name) override {
    if (Status s = Enter("MayRemove " + name); !s.ok()) return s;
    return others_.count(name) ? Status::WriteFailed(EPERM) : Status();
  }
  Result<int> Claim(const std::string& name, int read_fd) override {
    if (Status s = Enter("Claim " + name); !s.ok()) return s;
    return read_fd;
  }
  void Unclaim(int) override { Enter("Unclaim"); }
  Result<Temporary> CreateTemporary(const std::string& name, bool) override {
    if (Status s = Enter("CreateTemporary " + name); !s.ok()) return s;
    if (!kind_.unnamed && Exists(name)) return Status::WriteFailed(EEXIST);
    auto file = std::make_shared<File>(File{"", ++inodes_});
    Temporary t{++last_fd_, !kind_.unnamed};
    fds_[t.fd] = file;
    if (t.named) names_[name] = file;
    return t;
  }
  Status GiveName(int fd, const std::string& name) override {
    if (Status s = Enter("GiveName " + name); !s.ok()) return s;
    if (Exists(name)) return Status::WriteFailed(EEXIST);
    names_[name] = fds_.at(fd);
    return {};
  }
  Status CarryAttributes(int, const std::string&, int, bool) override {
    return Enter("CarryAttributes");
  }
  Status Sync(int) override { return Enter("Sync"); }
  Status Close(int fd) override {
    fds_.erase(fd);
    return Enter("Close");
  }
  Status SyncDirectory() override { return Enter("SyncDirectory"); }
  Result<int> CreateNamed(const std::string& name) override {
    if (Status s = Enter("CreateNamed " + name); !s.ok()) return s;
    if (Exists(name)) return Status::WriteFailed(EEXIST);
    names_[name] = std::make_shared<File>(File{"", ++inodes_});
    fds_[++last_fd_] = names_[name];
    return last_fd_;
  }
  Result<int> OpenToRead(const std::string& name) override {
    if (Status s = Enter("OpenToRead " + name); !s.ok()) return s;
    if (!names_.count(name)) return Status::ReadFailed(ENOENT);
    return Open(name);
  }
  Result<size_t> ReadAt(int fd, int64_t offset, char* buffer, size_t n) override {
    if (Status s = Enter("ReadAt"); !s.ok()) return Status::ReadFailed(s.error());
    const std::string& bytes = fds_.at(fd)->bytes;
    if (static_cast<size_t>(offset) >= bytes.size()) return size_t{0};
    return bytes.copy(buffer, n, static_cast<size_t>(offset));
  }
  Status Write(int fd, const char* data, size_t n) override {
    if (Status s = Enter("Write"); !s.ok()) return s;
    fds_.at(fd)->bytes.append(data, lose_writes_ && n > 0 ? n - 1 : n);
    return {};
  }
  Result<bool> LinkOpened(int fd, const std::string&, const std::string& to) override {
    if (Status s = Enter("LinkOpened " + to); !s.ok()) return s;
    if (!kind_.links) return false;
    if (Exists(to)) return Status::WriteFailed(EEXIST);
    names_[to] = fds_.at(fd);
    return true;
  }
  Result<bool> KeepAside(const std::string& from, const std::string& to) override {
    if (!(kind_.keep_by_link && kind_.links)) {
      if (Status s = Move(from, to); !s.ok()) return s;
      return false;
    }
    if (Status s = Enter("KeepAside " + to); !s.ok()) return s;
    if (Exists(to) || !names_.count(from)) return Status::WriteFailed(EEXIST);
    names_[to] = names_[from];
    return true;
  }
  Result<bool> Rename(const std::string& from, const std::string& to, Renaming how) override {
    if (how == Renaming::kExchanging) {
      if (!kind_.exchange) return false;
      if (Status s = Enter("Exchange " + from + " " + to); !s.ok()) return s;
      if (!names_.count(from) || !names_.count(to)) return Status::WriteFailed(ENOENT);
      std::swap(names_[from], names_[to]);
      return true;
    }
    if (how == Renaming::kIfFree) {
      if (!kind_.if_free) return false;
      if (Status s = Enter("MoveIfFree " + from + " " + to); !s.ok()) return s;
      if (Exists(to)) return Status::WriteFailed(EEXIST);
    } else if (Status s = Enter("Move " + from + " " + to); !s.ok()) {
      return s;
    }
    if (!names_.count(from) || directories_.count(to)) return Status::WriteFailed(ENOENT);
    // As rename(): two names of one file stay as they are.
    if (names_.count(to) && names_[to] == names_[from]) return true;
    names_[to] = names_[from];
    names_.erase(from);
    return true;
  }
  Status Lockable(const std::string& name) override {
    if (Status s = Enter("Lockable " + name); !s.ok()) return s;
    if (lock_elsewhere_) return Status::Busy();
    return others_.count(name) ? Status::WriteFailed(EACCES) : Status();
  }
  std::chrono::steady_clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::milliseconds pause) override {
    now_ += pause;
    slept_ += pause;
  }
  std::chrono::milliseconds slept() const { return slept_; }
  Status Remove(const std::string& name) override {
    if (Status s = Enter("Remove " + name); !s.ok()) return s;
    if (directories_.count(name)) return Status::WriteFailed(EISDIR);
    names_.erase(name);
    return {};
  }
  void RemoveOnSignal(const std::string& name) override {
    if (Enter(name.empty() ? "KeepOnSignal" : "RemoveOnSignal").ok()) armed_ = name;
  }
  void Block() override {
    if (Enter("HoldSignals").ok()) held_ = true;
  }
  void Unblock() override {
    if (!Enter("ReleaseSignals").ok()) return;
    held_ = false;
    if (pending_) Die(true);
  }

  bool lock_elsewhere_ = false;
  // What another program does just before the call `meanwhile_at_` (from 1).
  std::function<void(FakeDisk&)> meanwhile_;
  int meanwhile_at_ = 0;

 private:
  static FileId FileIdOf(const File& f) {
    return {1, f.inode, static_cast<int64_t>(f.bytes.size()), true};
  }
  bool Exists(const std::string& name) const {
    return names_.count(name) || directories_.count(name);
  }
  // The process ends; an interrupt's handler removes the named temporary file first.
  void Die(bool handler) {
    if (handler && !armed_.empty()) names_.erase(armed_);
    dead_ = true;
  }
  // Counts the call and applies the fault due at it; a dead process changes nothing.
  Status Enter(const std::string& call) {
    if (dead_) return Status::WriteFailed(EIO);
    ++calls_;
    log_.push_back(call);
    // Another program's step, just before this call.
    if (calls_ == meanwhile_at_ && meanwhile_) meanwhile_(*this);
    if (also_fail_.count(call)) return Status::WriteFailed(EIO);
    if (calls_ != fault_at_) return {};
    switch (fault_) {
      case Fault::kNone:
        return {};
      case Fault::kFail:
        return Status::WriteFailed(EIO);
      case Fault::kKill:
        Die(false);
        return Status::WriteFailed(EIO);
      case Fault::kInterrupt:
        if (held_) {
          pending_ = true;
          return {};
        }
        Die(true);
        return Status::WriteFailed(EIO);
    }
    return {};
  }

  Kind kind_;
  Names names_;
  std::set<std::string> directories_, others_;
  std::map<int, std::shared_ptr<File>> fds_;
  uint64_t inodes_ = 0;
  int last_fd_ = 2;
  bool locked_ = false, dead_ = false, pending_ = false, lose_writes_ = false;
  bool held_ = false;
  std::string armed_;
  int calls_ = 0, fault_at_ = 0;
  Fault fault_ = Fault::kNone;
  std::set<std::string> also_fail_;
  std::vector<std::string> log_;
  std::chrono::steady_clock::time_point now_{};
  std::chrono::milliseconds slept_{0};
};

class ReplaceTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ReplaceTest, EveryCallOfALoadFailingOrCutOffKeepsEveryVersion) {
  DisturbEveryCallOfALoad<FakeDisk>(GetParam(), false, kEveryFault);
  if (GetParam().links) DisturbEveryCallOfALoad<FakeDisk>(GetParam(), true, kEveryFault);
}

TEST_P(ReplaceTest, EveryCallOfASaveFailingOrCutOffKeepsTheTrackFileWhole) {
  DisturbEveryCallOfASave<FakeDisk>(GetParam(), kEveryFault);
}

TEST_P(ReplaceTest, AFileThatComesMeanwhileUnderTheTargetsNameIsKept) {
  KeepEveryNewcomer<FakeDisk>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, ReplaceTest, ::testing::ValuesIn(kKinds), KindName);

// What stands under the programs' own names or the backup's, made by someone else, is
// never removed nor taken for a file of the programs'.
TEST(ReplaceNamesTest, WhatIsNotOursIsNamedAndLeftAlone) {
  struct Case {
    const char* what;
    const char* name;
    bool directory;       // else another user's file
    bool made_meanwhile;  // after the prompt, so that only the lock's tests see it
    Status::Code code;
    const char* named;
  } cases[] = {
      {"another's file as the song's second name", ".b.SNG.marvoln-old", false, false,
       Status::Code::kWriteFailed, ".b.SNG.marvoln-old"},
      {"another's file as the kept backup", ".b.SNG.marvoln-keep", false, false,
       Status::Code::kWriteFailed, ".b.SNG.marvoln-keep"},
      {"another's file as the new song", "marvoln.tmp", false, false, Status::Code::kWriteFailed,
       "marvoln.tmp"},
      {"a directory as the kept backup", ".b.SNG.marvoln-keep", true, false,
       Status::Code::kWriteFailed, ".b.SNG.marvoln-keep"},
      {"a directory as the kept backup, made meanwhile", ".b.SNG.marvoln-keep", true, true,
       Status::Code::kWriteFailed, ".b.SNG.marvoln-keep"},
      {"a directory as the second name, made meanwhile", ".b.SNG.marvoln-old", true, true,
       Status::Code::kWriteFailed, ".b.SNG.marvoln-old"},
      {"a directory as the backup, made meanwhile", "b.BAK", true, true, Status::Code::kCannotOpen,
       "b.BAK"},
  };
  for (const Case& c : cases) {
    FakeDisk disk(kKinds[0]);
    PutLoad(disk);
    auto place = [&] {
      if (c.directory) {
        disk.Erase(c.name);  // as a user does it: the file goes, a directory takes its name
        disk.MakeDirectory(c.name);
      } else {
        disk.Put(c.name, "theirs");
        disk.GiveToAnother(c.name);
      }
    };
    disk.NewProcess();
    FileReplacement replacement({"marvoln", "b.SNG", "b.BAK"}, disk, disk);
    if (!c.made_meanwhile) {
      place();
      Status s = replacement.CheckOwnNames();
      EXPECT_EQ(s.code(), c.code) << c.what;
      EXPECT_EQ(s.file(), c.named) << c.what;
      EXPECT_NE(s.error(), 0) << c.what;
      if (!c.directory) continue;  // the lock's tests are the sticky directory's, which asks
    } else {
      ASSERT_TRUE(replacement.CheckOwnNames().ok()) << c.what;
      place();
    }
    const int song = disk.Open("b.SNG");
    Result<LockedDirectory> locked = replacement.Lock(nullptr);
    ASSERT_TRUE(locked.ok()) << c.what;
    Result<NewFile> file = locked->Create(song, true);
    ASSERT_FALSE(file.ok()) << c.what;
    EXPECT_EQ(file.status().code(), c.code) << c.what;
    EXPECT_EQ(file.status().file(), c.named) << c.what;
    EXPECT_TRUE(disk.directories().count(c.name)) << c.what;
    EXPECT_EQ(disk.Bytes("b.SNG"), kSong) << c.what;
  }
}

// A target under the new content's own name (a song reached through a link to a file
// named so) is the user's, not a killed run's: refused before the prompt, and by Create
// where a caller did not ask, whatever the case of its letters. Nothing is removed.
TEST(ReplaceNamesTest, ATargetUnderTheNewContentsNameIsRefusedAndKept) {
  for (const char* target : {"marvoln.tmp", "MARVOLN.TMP"}) {
    FakeDisk disk(kKinds[0]);
    disk.Put(target, kSong);
    disk.NewProcess();
    FileReplacement replacement({"marvoln", target, "marvoln.BAK"}, disk, disk);
    Status s = replacement.CheckOwnNames();
    EXPECT_EQ(s.code(), Status::Code::kWriteFailed) << target;
    EXPECT_EQ(s.file(), "marvoln.tmp") << target;
    EXPECT_TRUE(replacement.LeftoversToRemove().empty()) << target;
    const int song = disk.Open(target);
    Result<LockedDirectory> locked = replacement.Lock(nullptr);
    ASSERT_TRUE(locked.ok()) << target;
    EXPECT_FALSE(locked->Create(song, true).ok()) << target;
    EXPECT_EQ(disk.Bytes(target), kSong) << target;
    EXPECT_EQ(disk.Files().size(), 1u) << Describe(disk);
  }
}

// Where the undo cannot put the previous backup back, the run says where it is, and the
// next run puts it back.
TEST(ReplaceUndoTest, APreviousBackupThatCannotBePutBackIsNamed) {
  for (const Kind& kind : kKinds) {
    FakeDisk disk(kind);
    PutLoad(disk);
    disk.AlsoFail(
        {"Move marvoln.tmp b.SNG", "Exchange marvoln.tmp b.SNG", "Move .b.SNG.marvoln-keep b.BAK"});
    disk.NewProcess();
    FileReplacement replacement({"marvoln", "b.SNG", "b.BAK"}, disk, disk);
    const int song = disk.Open("b.SNG");
    Result<LockedDirectory> locked = replacement.Lock(nullptr);
    ASSERT_TRUE(locked.ok());
    Result<NewFile> file = locked->Create(song, true);
    ASSERT_TRUE(file.ok());
    disk.Write(file->fd(), kNewSong);
    EXPECT_FALSE(file->Commit(song).ok()) << kind.what;
    EXPECT_TRUE(file->backup_left_aside()) << kind.what;
    EXPECT_EQ(file->left_behind().file(), ".b.SNG.marvoln-keep") << kind.what;
    EXPECT_EQ(disk.Bytes(".b.SNG.marvoln-keep"), kBackup) << kind.what;
    EXPECT_EQ(disk.Bytes("b.SNG"), kSong) << kind.what;
    disk.AlsoFail({});
    ASSERT_TRUE(RunOnce(disk, true, kNewSong).status.ok()) << kind.what;
    EXPECT_EQ(disk.Bytes("b.BAK"), kSong) << kind.what;
    EXPECT_EQ(Others(disk, kLoadFiles), std::set<std::string>{}) << kind.what;
  }
}

// What stands under the lock's name and is not a lock (a directory, a file with content)
// turns the runs to the second name and is left as it is; where both are taken, the
// refusal names the second, which is in the way of the turn, before the prompt.
TEST(ReplaceNamesTest, WhatIsNotALockUnderItsNameTurnsTheRunsToAnother) {
  struct Case {
    const char* what;
    bool first_directory, second_directory, first_file;
    bool ok;
  } cases[] = {
      {"a directory", true, false, false, true},
      {"a file with content", false, false, true, true},
      {"directories under both names", true, true, false, false},
  };
  for (const Case& c : cases) {
    FakeDisk disk(kKinds[3]);
    PutLoad(disk);
    if (c.first_directory) disk.MakeDirectory(".songtools-lock");
    if (c.second_directory) disk.MakeDirectory(".songtools-lock-2");
    if (c.first_file) disk.Put(".songtools-lock", "the user's");
    Ending end = RunOnce(disk, true, kNewSong);
    EXPECT_EQ(end.status.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(disk.Bytes("b.SNG"), kNewSong) << c.what;
    } else {
      EXPECT_EQ(end.status.file(), ".songtools-lock-2") << c.what;
      EXPECT_EQ(end.status.error(), EISDIR) << c.what;
      EXPECT_EQ(disk.Bytes("b.SNG"), kSong) << c.what;
    }
    if (c.first_file) {
      EXPECT_EQ(disk.Bytes(".songtools-lock"), "the user's") << c.what;
    }
  }
}

}  // namespace

// The commit puts nothing in place where a watched name no longer names the file the run
// read, or holds another size; and where the copy that stands in for a link (FAT) does
// not hold what the song holds, or the song's size cannot be told.
TEST(ReplaceCommitTest, ARefusedCommitLeavesSongAndBackupAsTheyWere) {
  struct Case {
    const char* what;
    Status::Code code;
    std::function<void(FakeDisk&, LockedDirectory&, int song)> meanwhile;
  } cases[] = {
      {"the watched track file replaced", Status::Code::kChanged,
       [](FakeDisk& disk, LockedDirectory& locked, int) {
         locked.Watch("a.TR3", *disk.IdOfPath("a.TR3"), false);
         disk.Put("a.TR3", "another track");
       }},
      {"the watched track file grown", Status::Code::kChanged,
       [](FakeDisk& disk, LockedDirectory& locked, int) {
         locked.Watch("a.TR3", *disk.IdOfPath("a.TR3"), true);
         disk.Write(disk.Open("a.TR3"), "track, and more");
       }},
      {"a copy that loses bytes", Status::Code::kWriteFailed,
       [](FakeDisk& disk, LockedDirectory&, int) { disk.LoseWrites(); }},
      {"a song whose size cannot be told", Status::Code::kReadFailed,
       [](FakeDisk& disk, LockedDirectory&, int) { disk.AlsoFail({"IdOf"}); }},
  };
  for (const Case& c : cases) {
    FakeDisk disk(kKinds[2]);  // FAT: the backup is a copy
    PutLoad(disk);
    disk.Put("a.TR3", "track");
    disk.NewProcess();
    FileReplacement replacement({"marvoln", "b.SNG", "b.BAK"}, disk, disk);
    const int song = disk.Open("b.SNG");
    Result<LockedDirectory> locked = replacement.Lock(nullptr);
    ASSERT_TRUE(locked.ok()) << c.what;
    Result<NewFile> file = locked->Create(song, true);
    ASSERT_TRUE(file.ok()) << c.what;
    disk.Write(file->fd(), kNewSong);
    c.meanwhile(disk, *locked, song);
    Status s = file->Commit(song);
    EXPECT_EQ(s.code(), c.code) << c.what << ": " << Describe(disk);
    EXPECT_EQ(disk.Bytes("b.SNG"), kSong) << c.what;
    EXPECT_EQ(disk.Bytes("b.BAK"), kBackup) << c.what;
    EXPECT_EQ(Others(disk, {"b.SNG", "b.BAK", "a.TR3", "marvoln.tmp"}), std::set<std::string>{})
        << c.what << ": " << Describe(disk);
  }
}

// One replacement makes one new file: a second Create would leave the first open.
TEST(ReplaceCommitTest, ASecondCreateIsRefused) {
  FakeDisk disk(kKinds[0]);
  PutLoad(disk);
  disk.NewProcess();
  FileReplacement replacement({"marvoln", "b.SNG", "b.BAK"}, disk, disk);
  Result<LockedDirectory> locked = replacement.Lock(nullptr);
  ASSERT_TRUE(locked.ok());
  ASSERT_TRUE(locked->Create(-1, false).ok());
  EXPECT_FALSE(locked->Create(-1, false).ok());
}

// A run waits for another's lock by the disk's clock, so a test of the wait takes no time:
// ten seconds of it, told once, and then the directory is named as busy.
TEST(ReplaceLockTest, ALockHeldElsewhereIsWaitedForByTheDisksClock) {
  FakeDisk disk(kKinds[0]);
  PutLoad(disk);
  disk.lock_elsewhere_ = true;
  disk.NewProcess();
  FileReplacement replacement({"marvoln", "b.SNG", "b.BAK"}, disk, disk);
  int told = 0;
  const auto started = std::chrono::steady_clock::now();
  Result<LockedDirectory> locked = replacement.Lock([&](const std::string& held) {
    EXPECT_EQ(held, "");
    ++told;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.status().code(), Status::Code::kBusy);
  EXPECT_EQ(told, 1);
  EXPECT_GE(disk.slept(), std::chrono::seconds(songlib::kLockWaitSeconds));
  EXPECT_LT(disk.slept(), std::chrono::seconds(songlib::kLockWaitSeconds + 1));
  EXPECT_EQ(disk.Bytes("b.SNG"), kSong);
}
