// The promise of the file replacement, as runs disturbed at each of their calls: any of
// them failed, or the run ended there as a kill ends it (nothing more reaches the
// directory) or as a signal does (at once where signals are not blocked, else when they
// are delivered). A failed run leaves the target and the backup as they were; a killed
// one leaves a state that the next run completes, and that no failure of that next run
// can cost a file; a file another program puts under the target's name is never lost.
//
// Written once over any disk a test can fill and disturb: the directory in memory of
// replace_test.cc, and the page's own (page_disk_test.cc). A Disk is a ReplaceDisk and the
// Signals it holds, and besides, for the test's side:
//   Put(name, bytes), Link(from, to), Move(from, to), Bytes(name), Files() (name to bytes
//   and file number), NewProcess(fault, at) (a new run, disturbed at call `at`), Open(name)
//   (a descriptor of the file), Write(fd, bytes) (the new content), calls() and log() (the
//   calls counted, by name), meanwhile_ and meanwhile_at_ (another program's step before a
//   call); and a copy is a second directory as the first is now.
#ifndef TESTS_REPLACE_SCENARIOS_H_
#define TESTS_REPLACE_SCENARIOS_H_

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "songlib/replace.h"

namespace replace_scenarios {

using songlib::FileId;
using songlib::FileReplacement;
using songlib::LockedDirectory;
using songlib::NewFile;
using songlib::Result;
using songlib::Status;

// What the directory's file system can do.
struct Kind {
  const char* what;
  bool unnamed;       // temporary files without a name (Linux)
  bool links;         // hard links (not FAT)
  bool keep_by_link;  // the previous backup kept as a second name (Linux), or moved (Windows)
  bool exchange;      // two names exchanged in one step (renameat2 on Linux)
  bool if_free;       // a name given only where it is free
};
enum class Fault { kNone, kFail, kKill, kInterrupt };

// What a name holds, as Files() tells it.
struct FileState {
  std::string bytes;
  uint64_t number;
};

// The file a run writes its new content under before it takes the target's name.
inline std::string TemporaryOf(bool load, const std::string& target) {
  return load ? "marvoln.tmp" : "." + target + ".quildex-tmp";
}

// What one run ended with.
struct Ending {
  Status status;
  Status left_behind;
};

// One run of a program, as its main drives the replacement: a load (with a backup) writes
// `content` over b.SNG, a save over b.TR3.
template <class Disk>
Ending RunOnce(Disk& disk, bool load, const std::string& content, Fault fault = Fault::kNone,
               int at = 0) {
  disk.NewProcess(fault, at);
  const std::string target = load ? "b.SNG" : "b.TR3";
  FileReplacement replacement({load ? "marvoln" : "quildex", target, load ? "b.BAK" : ""}, disk,
                              disk);
  Ending end;
  if (Status s = replacement.CheckOwnNames(); !s.ok()) return {s, {}};
  const int read = load ? disk.Open(target) : -1;
  Result<LockedDirectory> locked = replacement.Lock(nullptr);
  if (!locked.ok()) return {locked.status(), {}};
  // The song read again under the lock, as a load watches it.
  if (load) {
    Result<FileId> id = disk.IdOf(read);
    if (!id.ok()) return {id.status(), {}};
    locked->Watch(target, *id, false);
  }
  Result<NewFile> file = locked->Create(read, load);
  if (!file.ok()) return {file.status(), {}};
  disk.Write(file->fd(), content);
  end.status = file->Commit(read);
  end.left_behind = file->left_behind();
  return end;
}

// The names a directory holds beside the user's files.
template <class Disk>
std::set<std::string> Others(const Disk& disk, const std::set<std::string>& users) {
  std::set<std::string> others;
  for (const auto& [name, _] : disk.Files())
    if (!users.count(name)) others.insert(name);
  return others;
}

template <class Disk>
std::string Describe(const Disk& disk) {
  std::string out;
  for (const auto& [name, file] : disk.Files())
    out += (out.empty() ? "" : ", ") + name + "=" + file.bytes + "#" + std::to_string(file.number);
  return out;
}

// Contents: the song and its backup before, the new song; the track file before and after.
inline const std::string kSong = "song", kBackup = "previous backup", kNewSong = "new song";
inline const std::string kTrackFile = "track file", kNewTrackFile = "new track file";
inline const std::set<std::string> kLoadFiles = {"b.SNG", "b.BAK"};
inline const std::set<std::string> kOwnLoadNames = {"marvoln.tmp", ".b.SNG.marvoln-old",
                                                    ".b.SNG.marvoln-keep"};

template <class Disk>
void PutLoad(Disk& disk) {
  disk.Put("b.SNG", kSong);
  disk.Put("b.BAK", kBackup);
}

// The song and the backup a directory holds, as a user counts them: a killed commit may
// have left the previous backup kept aside, where the backup's name is empty or holds the
// song again.
struct Versions {
  std::optional<std::string> song, backup;
  bool operator==(const Versions&) const = default;
};
template <class Disk>
Versions VersionsIn(const Disk& disk) {
  Versions v{disk.Bytes("b.SNG"), disk.Bytes("b.BAK")};
  auto kept = disk.Bytes(".b.SNG.marvoln-keep");
  if (kept && (!v.backup || v.backup == v.song)) v.backup = kept;
  return v;
}

// Whether no version is lost by a load of `new_song` into a directory that held `then`: the
// versions as then or as after the load, and nothing but the programs' own names beside
// them.
template <class Disk>
bool LoadStateIsWhole(const Disk& disk, const Versions& then, const std::string& new_song,
                      std::string* why) {
  *why = Describe(disk);
  for (const std::string& name : Others(disk, kLoadFiles))
    if (!kOwnLoadNames.count(name)) return false;
  Versions now = VersionsIn(disk);
  return now == then || now == Versions{new_song, then.song};
}

// Every call of a load disturbed in turn, from a backup of its own or, with `linked`, a
// backup that is a second name of the song (a rename between the two does nothing).
template <class Disk>
void DisturbEveryCallOfALoad(const Kind& kind, bool linked, const std::vector<Fault>& faults) {
  const std::string earlier = linked ? kSong : kBackup;
  auto put = [&](Disk& disk) {
    PutLoad(disk);
    if (linked) disk.Link("b.SNG", "b.BAK");
  };
  Disk plain(kind);
  put(plain);
  Ending clean = RunOnce(plain, true, kNewSong);
  ASSERT_TRUE(clean.status.ok());
  ASSERT_EQ(Describe(plain).find("marvoln"), std::string::npos) << Describe(plain);
  ASSERT_EQ(plain.Bytes("b.SNG"), kNewSong);
  ASSERT_EQ(plain.Bytes("b.BAK"), kSong);
  const int calls = plain.calls();
  ASSERT_GE(calls, 15);
  std::string why;

  for (int at = 1; at <= calls; ++at) {
    for (Fault fault : faults) {
      Disk disk(kind);
      put(disk);
      Ending end = RunOnce(disk, true, kNewSong, fault, at);
      const std::string call = plain.log()[static_cast<size_t>(at - 1)];
      const std::string how = std::string(kind.what) + (linked ? ", backup linked" : "") + ", " +
                              (fault == Fault::kFail   ? "failed"
                               : fault == Fault::kKill ? "killed"
                                                       : "interrupted") +
                              " at call " + std::to_string(at) + " (" + call + ")";
      const bool done = disk.Bytes("b.SNG") == kNewSong && disk.Bytes("b.BAK") == kSong;
      if (fault == Fault::kFail) {
        if (end.status.ok() || end.status.code() == Status::Code::kNotOnDisk) {
          EXPECT_TRUE(done) << how << ": " << Describe(disk);
          // A file of its own that could not be removed is named.
          std::set<std::string> left = Others(disk, kLoadFiles);
          EXPECT_EQ(left.size(), end.left_behind.ok() ? 0u : 1u) << how << ": " << Describe(disk);
          if (!left.empty()) {
            EXPECT_EQ(end.left_behind.file(), *left.begin()) << how;
          }
        } else {
          EXPECT_EQ(disk.Bytes("b.SNG"), kSong) << how << ": " << Describe(disk);
          EXPECT_EQ(disk.Bytes("b.BAK"), earlier) << how << ": " << Describe(disk);
          EXPECT_EQ(Others(disk, kLoadFiles), std::set<std::string>{}) << how;
        }
        continue;
      }
      if (fault == Fault::kInterrupt) {
        // Held through the commit: the work is done or not begun, and nothing is left.
        EXPECT_TRUE(done || (disk.Bytes("b.SNG") == kSong && disk.Bytes("b.BAK") == earlier))
            << how << ": " << Describe(disk);
        EXPECT_EQ(Others(disk, kLoadFiles), std::set<std::string>{}) << how;
      }
      EXPECT_TRUE(LoadStateIsWhole(disk, {kSong, earlier}, kNewSong, &why))
          << how << ": left " << why;
      const Versions then = VersionsIn(disk);

      // No failure of the next run may cost a version.
      for (int next_at = 1;; ++next_at) {
        Disk next(disk);
        Ending r = RunOnce(next, true, kNewSong, Fault::kFail, next_at);
        if (next_at > next.calls()) break;
        EXPECT_TRUE(LoadStateIsWhole(next, then, kNewSong, &why))
            << how << ", then the next run failed at call " << next_at << " (" << next.log().back()
            << "): left " << why;
      }
      // And the next run completes: the song it found is the backup.
      Ending next = RunOnce(disk, true, kNewSong);
      EXPECT_TRUE(next.status.ok()) << how << ", the next run";
      EXPECT_EQ(disk.Bytes("b.SNG"), kNewSong) << how << ", the next run: " << Describe(disk);
      EXPECT_EQ(disk.Bytes("b.BAK"), then.song) << how << ", the next run: " << Describe(disk);
      EXPECT_EQ(Others(disk, kLoadFiles), std::set<std::string>{})
          << how << ", the next run: " << Describe(disk);
    }
  }
}

// Every call of a save disturbed in turn: the track file is the old or the new one, whole.
template <class Disk>
void DisturbEveryCallOfASave(const Kind& kind, const std::vector<Fault>& faults) {
  Disk plain(kind);
  plain.Put("b.TR3", kTrackFile);
  ASSERT_TRUE(RunOnce(plain, false, kNewTrackFile).status.ok());
  ASSERT_EQ(plain.Bytes("b.TR3"), kNewTrackFile);
  for (int at = 1; at <= plain.calls(); ++at) {
    for (Fault fault : faults) {
      Disk disk(kind);
      disk.Put("b.TR3", kTrackFile);
      Ending end = RunOnce(disk, false, kNewTrackFile, fault, at);
      const std::string how =
          std::string(kind.what) + ", fault " + std::to_string(static_cast<int>(fault)) +
          " at call " + std::to_string(at) + " (" + plain.log()[static_cast<size_t>(at - 1)] + ")";
      auto now = disk.Bytes("b.TR3");
      if (fault == Fault::kFail && !end.status.ok() &&
          end.status.code() != Status::Code::kNotOnDisk) {
        EXPECT_EQ(now, kTrackFile) << how;
      } else {
        EXPECT_TRUE(now == kTrackFile || now == kNewTrackFile) << how;
      }
      if (fault != Fault::kKill) {
        // The old track file where its removal failed, and named.
        std::set<std::string> left = Others(disk, {"b.TR3"});
        EXPECT_EQ(left.size(), end.left_behind.ok() ? 0u : 1u) << how << ": " << Describe(disk);
        if (!left.empty()) {
          EXPECT_EQ(end.left_behind.file(), *left.begin()) << how;
        }
      }
      ASSERT_TRUE(RunOnce(disk, false, kNewTrackFile).status.ok()) << how << ", the next run";
      EXPECT_EQ(disk.Bytes("b.TR3"), kNewTrackFile) << how;
      EXPECT_EQ(Others(disk, {"b.TR3"}), std::set<std::string>{}) << how << ": " << Describe(disk);
    }
  }
}

// Whether some name holds `bytes`.
template <class Disk>
bool Somewhere(const Disk& disk, const std::string& bytes) {
  for (const auto& [name, file] : disk.Files())
    if (file.bytes == bytes) return true;
  return false;
}

// Another program puts a file of its own under the target's name at any moment of a run
// (an editor saving by rename: the file there moved away, a new one in its place, or
// where there was none a new one): it is never lost. The run ends "changed" with it
// under its name and nothing else changed, or puts its own in and leaves it where it
// went. Only where the file system can neither exchange names nor give one only while it
// is free (FAT) does a file that comes between the last look and the rename go.
template <class Disk>
void KeepEveryNewcomer(const Kind& kind) {
  struct Scenario {
    const char* what;
    bool load, there;
  } scenarios[] = {{"a load", true, true},
                   {"a save over a track file", false, true},
                   {"a save of a new track file", false, false}};
  const std::string kNewcomer = "someone else's";
  for (const Scenario& sc : scenarios) {
    const std::string target = sc.load ? "b.SNG" : "b.TR3";
    const std::string content = sc.load ? kNewSong : kNewTrackFile;
    auto prepare = [&](Disk& disk) {
      if (sc.load) PutLoad(disk);
      if (!sc.load && sc.there) disk.Put("b.TR3", kTrackFile);
    };
    Disk plain(kind);
    prepare(plain);
    ASSERT_TRUE(RunOnce(plain, sc.load, content).status.ok()) << sc.what;
    // What came before the run looked at the name under the lock is what it reads (a
    // load) or replaces (a save).
    size_t looked = 0;
    while (plain.log()[looked].rfind("TryLock", 0) != 0) ++looked;
    while (plain.log()[looked] != "Look " + target) ++looked;
    for (int at = static_cast<int>(looked) + 2; at <= plain.calls(); ++at) {
      const std::string call = plain.log()[static_cast<size_t>(at - 1)];
      const std::string how = std::string(kind.what) + ", " + sc.what +
                              ", a file came before call " + std::to_string(at) + " (" + call + ")";
      Disk disk(kind);
      prepare(disk);
      disk.meanwhile_at_ = at;
      disk.meanwhile_ = [&](Disk& d) {
        if (d.Bytes(target)) d.Move(target, "moved");
        d.Put(target, kNewcomer);
      };
      Ending end = RunOnce(disk, sc.load, content);
      const bool window =
          !kind.exchange && call == "Move " + TemporaryOf(sc.load, target) + " " + target;
      if (window) continue;
      EXPECT_TRUE(Somewhere(disk, kNewcomer)) << how << ": " << Describe(disk);
      if (end.status.ok() || end.status.code() == Status::Code::kNotOnDisk) {
        EXPECT_TRUE(Somewhere(disk, content)) << how << ": " << Describe(disk);
        continue;
      }
      EXPECT_EQ(end.status.code(), Status::Code::kChanged) << how << ": " << Describe(disk);
      EXPECT_EQ(end.status.file(), target) << how;
      EXPECT_EQ(disk.Bytes(target), kNewcomer) << how << ": " << Describe(disk);
      EXPECT_FALSE(Somewhere(disk, content)) << how << ": " << Describe(disk);
      if (sc.load) {
        EXPECT_EQ(disk.Bytes("b.BAK"), kBackup) << how << ": " << Describe(disk);
      }
      std::set<std::string> users = {target, "moved", "b.BAK"};
      EXPECT_EQ(Others(disk, users), std::set<std::string>{}) << how << ": " << Describe(disk);
    }
  }
}

// "LinuxWithoutUnnamedFiles": each word of the kind's description, capitalised.
inline std::string KindName(const ::testing::TestParamInfo<Kind>& param) {
  std::string name;
  bool word_start = true;
  for (const char* c = param.param.what; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (std::isalnum(byte)) name += word_start ? static_cast<char>(std::toupper(byte)) : *c;
    word_start = !std::isalnum(byte);
  }
  return name;
}

// The kind as a failure shows the parameter, rather than its bytes.
inline void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.what; }

}  // namespace replace_scenarios

#endif  // TESTS_REPLACE_SCENARIOS_H_
