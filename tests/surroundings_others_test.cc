// Both programs while others work in the same directory: a song replaced during the load,
// a track file rewritten or a backup changed while the prompt waits, the runs' lock held
// elsewhere or only readable, and signals in the middle of the commit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/surroundings.h"

namespace {

using namespace surroundings;

// ---- others at work in the same directory ---------------------------------------------

TEST_F(SurroundingsTest, SongReplacedDuringTheLoadStaysTheNewcomers) {
  SKIP_WITHOUT(Need::kStrace);
  const std::string newer = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 40, 6));
  for (bool backup : {true, false}) {
    const char* what = backup ? "with a backup" : "without a backup";
    Put(dir_.path());
    if (!backup) unlink((dir_ / "b.BAK").c_str());
    WriteFile(dir_ / "c.SNG", newer);
    auto expected = Snapshot(dir_.path());
    expected["b.SNG"] = expected["c.SNG"];
    expected.erase("c.SNG");
    unlink((aside_ / "trace").c_str());
    // The first sync is the new song's, once the song is read: it is held two seconds, and
    // the other song takes the song's name meanwhile.
    auto run = std::async(std::launch::async, [&] {
      return Traced(kLoad, {"inject=fsync:delay_enter=2000000:when=1"});
    });
    bool syncing =
        WaitFor([&] { return ReadFile(aside_ / "trace").find("fsync(") != std::string::npos; });
    EXPECT_TRUE(syncing) << what << ": the load never synced";
    ASSERT_EQ(rename((dir_ / "c.SNG").c_str(), (dir_ / "b.SNG").c_str()), 0);
    RunResult r = run.get();
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_TRUE(r.err.ends_with("\n=== b.SNG が処理の途中で変更されました ===\n")) << what << "\n"
                                                                                   << r.err;
    EXPECT_EQ(Changes(expected, Snapshot(dir_.path())), "") << what;
  }
}

// Another program's file put under the song's name (the track file's, for a save) while
// the commit runs is never written over: at each of the commit's steps in turn the run is
// held a second, the file there moves away and another takes its name, as an editor that
// saves by rename does it. The run ends "changed" with the newcomer under the name and
// nothing else changed.
TEST_F(SurroundingsTest, AFileThatTakesTheNameDuringTheCommitIsNeverWrittenOver) {
  SKIP_WITHOUT(Need::kStrace);
  const std::string newer = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 40, 6));
  struct Case {
    const Program& program;
    const char* call;  // held at its entry
    int nth;
    const char* what;
  } cases[] = {
      {kLoad, "linkat", 1, "the previous backup kept aside"},
      {kLoad, "linkat", 2, "the song's second name"},
      {kLoad, "fsync", 2, "the directory synced before the backup takes its name"},
      {kLoad, "fsync", 3, "the directory synced after it"},
      {kLoad, "linkat", 3, "the new song named"},
      {kLoad, "renameat2", 1, "the new song put in place"},
      {kSave, "linkat", 1, "the new track file named"},
      {kSave, "renameat2", 1, "the new track file put in place"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.program.what) + ", " + c.what;
    const std::string target = c.program.load ? "b.SNG" : "b.TR3";
    Put(dir_.path());
    auto expected = Snapshot(dir_.path());
    expected["moved"] = expected[target];
    WriteFile(aside_ / "newcomer", newer);
    expected[target] = Snapshot(aside_.path())["newcomer"];
    unlink((aside_ / "trace").c_str());
    const std::string inject =
        std::string("inject=") + c.call + ":delay_enter=1000000:when=" + std::to_string(c.nth);
    auto run = std::async(std::launch::async, [&] { return Traced(c.program, {inject}); });
    const std::string entry = std::string(" ") + c.call + "(";
    bool held = WaitFor([&] {
      const std::string trace = ReadFile(aside_ / "trace");
      int seen = 0;
      for (size_t at = trace.find(entry); at != std::string::npos; at = trace.find(entry, at + 1))
        ++seen;
      return seen >= c.nth;
    });
    EXPECT_TRUE(held) << what << ": the call was never made";
    ASSERT_EQ(rename((dir_ / target).c_str(), (dir_ / "moved").c_str()), 0) << what;
    ASSERT_EQ(rename((aside_ / "newcomer").c_str(), (dir_ / target).c_str()), 0) << what;
    RunResult r = run.get();
    EXPECT_EQ(r.status, 255) << what << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with("\n=== " + target + " が処理の途中で変更されました ===\n"))
        << what << "\n"
        << r.err;
    EXPECT_EQ(Changes(expected, Snapshot(dir_.path())), "") << what;
    unlink((dir_ / "moved").c_str());
  }
}

// The backup is made from the descriptor the song was read through, never from its name:
// what another program puts under that name while the backup's second name is made is
// never taken for the song. The call that makes that name is held a second, and another
// song takes the song's name meanwhile; the song itself is moved aside, or dropped.
TEST_F(SurroundingsTest, BackupIsTheSongAsReadWhateverTakesItsNameMeanwhile) {
  SKIP_WITHOUT(Need::kStrace);
  const std::string newer = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 40, 6));
  struct Case {
    const char* what;
    bool moved_aside;    // the song keeps a name of its own
    const char* inject;  // the first call is the previous backup's link, the second the song's
  } cases[] = {
      {"the song moved aside", true, "inject=linkat:delay_enter=1000000"},
      {"the song replaced", false, "inject=linkat:delay_enter=1000000"},
      // Where /proc cannot give the file read a name, its name is linked instead, and
      // what that name stands for by then is checked.
      {"the song moved aside, no /proc", true,
       "inject=linkat:error=ENOENT:delay_enter=1000000:when=2"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    WriteFile(dir_ / "c.SNG", newer);
    unlink((aside_ / "trace").c_str());
    auto run = std::async(std::launch::async, [&] { return Traced(kLoad, {c.inject}); });
    bool linking = WaitFor([&] {
      const std::string trace = ReadFile(aside_ / "trace");
      for (size_t at = trace.find("linkat("); at != std::string::npos;
           at = trace.find("linkat(", at + 1)) {
        if (trace.substr(at, trace.find('\n', at) - at).find(".b.SNG.marvoln-old") !=
            std::string::npos)
          return true;
      }
      return false;
    });
    EXPECT_TRUE(linking) << c.what << ": the load never made the song's second name";
    if (c.moved_aside) {
      ASSERT_EQ(rename((dir_ / "b.SNG").c_str(), (dir_ / "b.moved").c_str()), 0);
    }
    ASSERT_EQ(rename((dir_ / "c.SNG").c_str(), (dir_ / "b.SNG").c_str()), 0);
    RunResult r = run.get();
    std::vector<std::string> names = {"a.TR3", "b.BAK", "b.SNG", "b.TR3"};
    if (c.moved_aside) {
      names.push_back("b.moved");
      EXPECT_EQ(ReadFile(dir_ / "b.moved"), song_) << c.what;
    }
    EXPECT_EQ(Describe(ListDir(dir_.path())), Describe(names)) << c.what;
    if (r.status == 0) {
      EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song_) << c.what << ": the backup is not the song read";
      EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded()) << c.what;
    } else {
      EXPECT_EQ(r.status, 255) << c.what << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with("\n=== b.SNG が処理の途中で変更されました ===\n"))
          << c.what << "\n"
          << r.err;
      EXPECT_EQ(ReadFile(dir_ / "b.BAK"), kEarlierBackup) << c.what;
      EXPECT_EQ(ReadFile(dir_ / "b.SNG"), newer) << c.what;
    }
  }
}

TEST_F(SurroundingsTest, TrackFileRewrittenWhileAskingIsTakenWholeOrRefused) {
  // The reply comes through a FIFO, written only once the track file, whose header the
  // loader has read before asking, has been rewritten in place.
  struct Case {
    const char* what;
    int32_t length;
  } cases[] = {{"longer", 5000}, {"shorter", 10}};
  for (const Case& c : cases) {
    Put(dir_.path());
    const std::string rewritten =
        songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"Rewritten", c.length, -1}, 4);
    for (const char* name : {"reply", "err"}) unlink((aside_ / name).c_str());
    ASSERT_EQ(mkfifo((aside_ / "reply").c_str(), 0600), 0);
    auto run = std::async(std::launch::async, [&] {
      return Shell("exec " + kLoad.command + " <\"$3/reply\" 2>\"$3/err\"");
    });
    int reply = -1;
    // Opened without blocking, so a run that never opens its end cannot hang the test.
    WaitFor([&] { return (reply = open((aside_ / "reply").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    ASSERT_GE(reply, 0) << c.what;
    EXPECT_TRUE(WaitFor([&] { return ReadFile(aside_ / "err").ends_with(kAskLoad); }))
        << c.what << ": never asked\n"
        << ReadFile(aside_ / "err");
    WriteFile(dir_ / "a.TR3", rewritten);
    auto before = Snapshot(dir_.path());
    EXPECT_EQ(write(reply, "y\n", 2), 2);
    close(reply);
    RunResult r = run.get();
    const bool whole_new =
        ReadFile(dir_ / "b.SNG") == songbuilder::ExpectedLoad(plan_, song_, 5, rewritten) &&
        ReadFile(dir_ / "b.BAK") == song_;
    const std::string changes = Changes(before, Snapshot(dir_.path()));
    EXPECT_TRUE((r.status == 0 && whole_new) || (r.status == 255 && changes.empty()))
        << c.what << ": status " << r.status << ", " << changes << "\n"
        << ReadFile(aside_ / "err");
  }
}

TEST_F(SurroundingsTest, LockHeldElsewhereIsWaitedForTenSecondsAtMost) {
  const std::string waiting = "\n同じディレクトリで別の処理が終わるのを待っています。\n";
  const std::string gave_up =
      "\n=== ディレクトリ . は別の処理が使用中です（10 秒待ちました） ===\n";
  struct Case {
    const char* what;
    const Program& program;
    bool released;  // after a second, or held until the run ends
  } cases[] = {
      {"load, held throughout", kLoad, false},
      {"save, held throughout", kSave, false},
      {"load, released after a second", kLoad, true},
      {"save, released after a second", kSave, true},
  };
  // The cases run side by side, each in its own directory, so the waits overlap.
  struct Running {
    std::unique_ptr<ScratchDir> dir = std::make_unique<ScratchDir>();
    Tree before;
    std::future<std::pair<RunResult, std::chrono::steady_clock::duration>> run;
  };
  std::vector<Running> runs(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Running& running = runs[i];
    Put(running.dir->path());
    int lock = HoldLock(running.dir->path());
    ASSERT_GE(lock, 0) << c.what;
    running.before = Snapshot(running.dir->path());
    running.run = std::async(std::launch::async, [&c, lock, path = running.dir->path()] {
      auto release = std::async(std::launch::async, [&c, lock] {
        if (c.released) {
          std::this_thread::sleep_for(1s);
          close(lock);
        }
      });
      RunOptions options;
      options.cwd = path;
      options.input = "y\n";
      options.kill_after = 20s;
      auto started = std::chrono::steady_clock::now();
      RunResult r = RunProgram(c.program.path, c.program.args, options);
      auto took = std::chrono::steady_clock::now() - started;
      release.get();
      if (!c.released) close(lock);
      return std::pair{r, took};
    });
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto [r, took] = runs[i].run.get();
    const std::string& dir = runs[i].dir->path();
    EXPECT_EQ(Count(r.err, waiting), 1u) << c.what << "\n" << r.err;
    EXPECT_LT(r.err.find(kStart), r.err.find(waiting)) << c.what;
    // Another run's lock is no leftover to remove.
    EXPECT_EQ(r.err.find("削除します"), std::string::npos) << c.what << "\n" << r.err;
    if (c.released) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      EXPECT_TRUE(Done(c.program, dir)) << c.what;
    } else {
      EXPECT_EQ(r.status, 255) << c.what;
      EXPECT_TRUE(r.err.ends_with(gave_up)) << c.what << "\n" << r.err;
      EXPECT_GE(took, 9s) << c.what;
      EXPECT_LT(took, 15s) << c.what;
      EXPECT_EQ(Changes(runs[i].before, Snapshot(dir)), "") << c.what;
    }
  }
}

// ---- the runs' lock, and changes and signals while a run waits or commits ------------

TEST_F(SurroundingsTest, OnlyWhoMayWriteTheDirectoryHoldsTheRuns) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  const std::string setpriv = FindProgram("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is missing (Debian package util-linux)";
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string before;  // run first, in the background where it ends in "&"
  } cases[] = {
      // The directory's flock takes no more than read access.
      {"a reader's lock on the directory", as_nobody + "flock -n . sleep 2 >/dev/null 2>&1 &"},
      // Nor may a reader open the lock's file, for reading or writing.
      {"a reader's lock on the lock's file",
       as_nobody + "flock -s .songtools-lock sleep 2 >/dev/null 2>&1 &"},
      {"the lock's file of a killed run", "touch .songtools-lock; chmod 600 .songtools-lock"},
  };
  for (const Case& c : cases) {
    for (const Program* p : {&kLoad, &kSave}) {
      Put(dir_.path());
      if (std::string(c.what).find("reader's lock on the lock") != std::string::npos)
        WriteFile(dir_ / ".songtools-lock", "");
      RunResult r = Shell(c.before + "\nsleep 0.3; " + p->command + " <<<y");
      const std::string what = std::string(p->what) + ", " + c.what;
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_EQ(r.err.find("待っています"), std::string::npos) << what << "\n" << r.err;
      EXPECT_TRUE(Done(*p)) << what << ": left " << Describe(ListDir(dir_.path()));
    }
  }
  // A directory its user may write and search but not read.
  Put(dir_.path());
  for (const std::string& file : ListDir(dir_.path()))
    ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0300), 0);
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  for (const Program* p : {&kLoad, &kSave}) {
    RunResult r = testing_support::RunProgramAs(kNobody, kNogroup, p->path, p->args, options);
    EXPECT_EQ(r.status, 0) << p->what << ", a directory without read permission\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(kDone)) << p->what;
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded());
  EXPECT_EQ(ReadFile(dir_ / "b.TR3"), songbuilder::ExpectedSave(plan_, Loaded(), 3));
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}));
}

// What took the lock's name and is no lock (a link, a socket) is not the runs' and stays,
// and the runs take the second name.
TEST_F(SurroundingsTest, WhatTookTheLocksNameStopsNoOwnersRun) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  const std::string lock = dir_ / ".songtools-lock";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool stays;
  } cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(symlink("/nonexistent", lock.c_str()), 0); }, true},
      {"a socket",
       [&] {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(lock.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, lock.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       true},
  };
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  for (const Case& c : cases) {
    for (const Program* p : {&kLoad, &kSave}) {
      const std::string what = std::string(p->what) + ", " + c.what;
      Put(dir_.path());
      for (const std::string& file : ListDir(dir_.path()))
        ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
      ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNogroup), 0);
      c.make();
      RunResult r = testing_support::RunProgramAs(kNobody, kNogroup, p->path, p->args, options);
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(kDone)) << what << "\n" << r.err;
      struct stat st;
      EXPECT_EQ(lstat(lock.c_str(), &st) == 0, c.stays) << what;
      std::filesystem::remove(lock);
      EXPECT_TRUE(Done(*p)) << what << ": left " << Describe(ListDir(dir_.path()));
    }
  }
  ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
}

// Where the lock cannot be taken, the run says so before the prompt, naming the file in
// the way and why, and changes nothing: a lock file this user may not open and that no run
// holds (an older run's private file, root's or of mode 000, or another user's empty file
// in a sticky directory), or both of the lock's names taken. Never removed on a guess that
// nobody holds it: only the run that holds a lock removes its file.
TEST_F(SurroundingsTest, ALockThatCannotBeTakenIsNamedBeforeThePrompt) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  struct Case {
    const char* what;
    const char* before;
    bool as_nobody;
    const char* named;
    const char* reason;
  } cases[] = {
      {"root's lock file of a killed run",
       "touch .songtools-lock; chmod 600 .songtools-lock; chown 65534:65534 . a.* b.*", true,
       ".songtools-lock", "Permission denied"},
      {"a lock file of mode 000",
       "touch .songtools-lock; chmod 000 .songtools-lock; chown 65534:65534 . a.* b.* "
       ".songtools-lock",
       true, ".songtools-lock", "Permission denied"},
      {"root's empty file in a sticky directory",
       "chmod 1777 .; touch .songtools-lock; chown 65534:65534 a.* b.*", true, ".songtools-lock",
       "Permission denied"},
      {"both names directories", "mkdir .songtools-lock .songtools-lock-2", false,
       ".songtools-lock-2", "Is a directory"},
      {"a file with content and a FIFO", "echo mine > .songtools-lock; mkfifo .songtools-lock-2",
       false, ".songtools-lock-2", "File exists"},
  };
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  for (const Case& c : cases) {
    for (const Program* p : {&kLoad, &kSave}) {
      const std::string what = std::string(p->what) + ", " + c.what;
      Put(dir_.path());
      ASSERT_EQ(Shell(c.before).status, 0) << what;
      auto before = Snapshot(dir_.path());
      RunResult r =
          c.as_nobody ? testing_support::RunProgramAs(kNobody, kNogroup, p->path, p->args, options)
                      : Run(*p);
      EXPECT_EQ(r.status, 255) << what << "\n" << r.err;
      EXPECT_EQ(r.err.find(kPrompt), std::string::npos) << what << "\n" << r.err;
      // A file nobody holds and this user cannot open waits for someone who may remove it.
      const std::string advice =
          c.as_nobody ? "このユーザーが開けないロックのファイルで、使っている処理はありません。"
                        "持ち主か管理者に削除を依頼してください。\n"
                      : "";
      EXPECT_TRUE(r.err.ends_with("\n" + std::string(c.named) + " ファイルに書き込めません（" +
                                  c.reason + "）\n" + advice))
          << what << "\n"
          << r.err;
      EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << what;
      ASSERT_EQ(Shell("chmod 755 .; chown 0:0 .; rm -rf .songtools-lock .songtools-lock-2").status,
                0);
    }
  }
}

// In a sticky directory, a lock file that another user's killed run left is every user's
// to take, and stays where it cannot be removed: it stops no run after the prompt.
TEST_F(SurroundingsTest, AnotherUsersLockFileInAStickyDirectoryStopsNoRun) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  for (const Program* p : {&kLoad, &kSave}) {
    Put(dir_.path());
    ASSERT_EQ(Shell("chmod 1777 .; chown 65534:65534 a.* b.*").status, 0);
    // Left by a run of root's that was killed while it held the lock.
    int held = HoldLock(dir_.path());
    ASSERT_GE(held, 0);
    // As a run gives it: read and write for all who may write the directory, here everyone.
    ASSERT_EQ(fchmod(held, 0606), 0);
    close(held);
    RunResult r = testing_support::RunProgramAs(kNobody, kNogroup, p->path, p->args, options);
    EXPECT_EQ(r.status, 0) << p->what << "\n" << r.err;
    // Root's, which nobody may remove here.
    EXPECT_EQ(unlink((dir_ / ".songtools-lock").c_str()), 0) << p->what;
    EXPECT_TRUE(Done(*p)) << p->what << ": left " << Describe(ListDir(dir_.path()));
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
}

// A lock file the system would not lock is not left behind, and the message names it.
TEST_F(SurroundingsTest, ALockFileThatCannotBeLockedIsNotLeft) {
  SKIP_WITHOUT(Need::kStrace);
  for (const Program* p : {&kLoad, &kSave}) {
    Put(dir_.path());
    auto before = Snapshot(dir_.path());
    RunResult r = Traced(*p, {"trace=fcntl", "inject=fcntl:error=ENOLCK"});
    EXPECT_EQ(r.status, 255) << p->what << "\n" << r.err;
    EXPECT_TRUE(
        r.err.ends_with("\n.songtools-lock ファイルに書き込めません（No locks available）\n"))
        << p->what << "\n"
        << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << p->what;
  }
}

// A file under a name of the programs' own is taken for what an interrupted run left and
// removed, but only once the prompt has named it: a user's own marvoln.tmp too.
// So is a previous backup a killed commit kept aside, where the backup's name holds
// another, and an empty file under the lock's name, which goes with the lock.
TEST_F(SurroundingsTest, AFileUnderAnOwnNameIsNamedBeforeItIsRemoved) {
  struct Case {
    const Program& program;
    const char* name;
    const char* content;
  } cases[] = {
      {kLoad, "marvoln.tmp", "the user's own"},
      {kLoad, ".b.SNG.marvoln-old", "the user's own"},
      {kSave, ".b.TR3.quildex-tmp", "the user's own"},
      {kLoad, ".b.SNG.marvoln-keep", "the user's own"},
      {kLoad, ".songtools-lock", ""},
      {kSave, ".songtools-lock", ""},
  };
  for (const Case& c : cases) {
    for (const char* reply : {"n\n", "y\n"}) {
      const std::string what = std::string(c.name) + ", " + reply;
      Put(dir_.path());
      WriteFile(dir_ / c.name, c.content);
      auto before = Snapshot(dir_.path());
      RunResult r = Run(c.program, reply);
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      const size_t named = r.err.find(std::string("\n") + c.name +
                                      " は中断された処理が残したファイルとして削除します。\n");
      EXPECT_NE(named, std::string::npos) << what << "\n" << r.err;
      EXPECT_LT(named, r.err.find(kPrompt)) << what << "\n" << r.err;
      if (reply[0] == 'n') {
        EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << what;
      } else {
        EXPECT_TRUE(Done(c.program)) << what << ": left " << Describe(ListDir(dir_.path()));
      }
    }
  }
}

// A file under the new content's name that stood there before the run is removed only as
// the commit begins: a run that ends before it, after the prompt, leaves it as it was.
TEST_F(SurroundingsTest, AFileUnderAnOwnNameOutlivesARunThatFailsBeforeItsCommit) {
  SKIP_WITHOUT(Need::kStrace);
  for (const Program* p : {&kLoad, &kSave}) {
    const std::string name = p->load ? "marvoln.tmp" : ".b.TR3.quildex-tmp";
    Put(dir_.path());
    WriteFile(dir_ / name, "the user's own");
    auto before = Snapshot(dir_.path());
    // The new content's sync, its first.
    RunResult r = Traced(*p, {"inject=fsync:error=EIO:when=1"});
    EXPECT_EQ(r.status, 255) << p->what << "\n" << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << p->what;
  }
}

// Two users who may write one directory, through its access list or as a sticky
// directory lets everyone, keep each other out: whichever runs first makes the lock's file
// one the other may open for writing, and the other waits on its lock and then reads what
// the first wrote. The first is held two seconds in its commit (at the new content's sync),
// the second starts meanwhile.
TEST_F(SurroundingsTest, TwoUsersOfOneDirectoryTakeTurns) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  SKIP_WITHOUT(Need::kStrace);
  const std::string setfacl = FindProgram("setfacl");
  if (setfacl.empty()) GTEST_SKIP() << "setfacl is missing (Debian package acl)";
  struct Case {
    const char* what;
    const char* directory;  // made so
    bool nobody_first;
  } cases[] = {
      {"an access list, root first", "chmod 755 .; setfacl -m u:nobody:rwx .", false},
      {"an access list, nobody first", "chmod 755 .; setfacl -m u:nobody:rwx .", true},
      {"a sticky directory, root first", "chmod 1777 .", false},
      {"a sticky directory, nobody first", "chmod 1777 .", true},
  };
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  for (const Case& c : cases) {
    for (const Program* p : {&kLoad, &kSave}) {
      const std::string what = std::string(p->what) + ", " + c.what;
      Put(dir_.path());
      ASSERT_EQ(Shell(std::string("chown 65534:65534 a.* b.*; ") + c.directory).status, 0) << what;
      unlink((aside_ / "trace").c_str());
      std::vector<std::string> first = {"-f",
                                        "-o",
                                        aside_ / "trace",
                                        "-E",
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        "-e",
                                        "inject=fsync:delay_enter=2000000:when=1"};
      std::string program = p->path;
      if (c.nobody_first) {
        first.insert(first.end(), {"-u", "nobody"});
        // The user may not reach the build (a clone under /root, mode 0700): a copy they may
        // run.
        program = aside_ / std::filesystem::path(p->path).filename().string();
        std::filesystem::copy_file(p->path, program,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(program.c_str(), 0755);
        chmod(aside_.path().c_str(), 0711);
      }
      first.push_back(program);
      first.insert(first.end(), p->args.begin(), p->args.end());
      auto run =
          std::async(std::launch::async, [&] { return RunProgram(StracePath(), first, options); });
      ASSERT_TRUE(WaitFor([&] {
        return ReadFile(aside_ / "trace").find(" fsync(") != std::string::npos;
      })) << what;
      // Under the first's lock: the other may open its file for writing.
      RunResult writable =
          c.nobody_first ? RunProgram("/usr/bin/test", {"-w", dir_ / ".songtools-lock"}, {})
                         : testing_support::RunProgramAs(kNobody, kNogroup, "/usr/bin/test",
                                                         {"-w", dir_ / ".songtools-lock"}, {});
      EXPECT_EQ(writable.status, 0) << what;
      RunResult second = c.nobody_first ? RunProgram(p->path, p->args, options)
                                        : testing_support::RunProgramAs(kNobody, kNogroup, p->path,
                                                                        p->args, options);
      RunResult r = run.get();
      EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
      EXPECT_EQ(second.status, 0) << what << "\n" << second.err;
      EXPECT_NE(second.err.find("待っています"), std::string::npos) << what << "\n" << second.err;
      // The second read what the first wrote: the load's backup is the first's song.
      if (p->load) {
        EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded()) << what;
        EXPECT_EQ(ReadFile(dir_ / "b.BAK"), Loaded()) << what;
      } else {
        EXPECT_TRUE(Done(*p)) << what << ": left " << Describe(ListDir(dir_.path()));
      }
      EXPECT_EQ(ListDir(dir_.path()),
                (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}))
          << what;
      ASSERT_EQ(Shell("chmod 755 .; setfacl -b .").status, 0);
    }
  }
}

// A file the user gave never becomes the runs' lock, nor is removed as one: a track file
// named like the lock, or a track file saved through a link to that name.
TEST_F(SurroundingsTest, AUsersFileNamedLikeTheLockIsKept) {
  struct Case {
    const char* what;
    const char* script;
    const char* kept;  // the file and what it must hold: "track" or "saved"
  } cases[] = {
      {"a track file named like the lock", "cp a.TR3 .songtools-lock; \"$M\" b 5 .songtools-lock",
       "track"},
      {"a track file saved through a link to the lock's name",
       "ln -s .songtools-lock b.TR3; \"$Q\" b 3", "saved"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    std::filesystem::remove(dir_ / "b.TR3");
    RunResult r = Shell(c.script, "y\n");
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    ASSERT_TRUE(testing_support::Exists(dir_ / ".songtools-lock")) << c.what;
    EXPECT_EQ(ReadFile(dir_ / ".songtools-lock"), std::string(c.kept) == "track"
                                                      ? track_file_
                                                      : songbuilder::ExpectedSave(plan_, song_, 3))
        << c.what;
    if (std::string(c.kept) == "track") {
      EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded()) << c.what;
    }
  }
}

TEST_F(SurroundingsTest, BackupChangedDuringTheQuestionIsTestedAgain) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run the loader as user nobody";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  struct Case {
    const char* what;
    const char* change;  // made while the prompt waits
  } cases[] = {
      {"a directory with a user's file", "rm b.BAK; mkdir b.BAK; echo theirs > b.BAK/notes"},
      {"write-protected", "chmod 444 b.BAK"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    for (const std::string& file : ListDir(dir_.path()))
      ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
    // The reply is given once the prompt is on the screen and the backup has changed.
    RunResult r = Shell(std::string("{ until grep -q '入力して' \"$3/err\" 2>/dev/null; do sleep "
                                    "0.02; done; ") +
                        c.change +
                        "; echo y; } | setpriv --reuid=65534 --regid=65534 --clear-groups \"$M\" "
                        "b 5 a.TR3 2>\"$3/err\"");
    const std::string err = ReadFile(aside_ / "err");
    EXPECT_EQ(r.status, 255) << c.what << "\n" << err;
    EXPECT_EQ(r.out, "\nb.BAK ファイルがオープン出来ません\n") << c.what << "\n" << err;
    EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song_) << c.what;
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}))
        << c.what;
    const bool directory = std::string(c.change).find("mkdir") != std::string::npos;
    EXPECT_EQ(ReadFile(dir_ / (directory ? "b.BAK/notes" : "b.BAK")),
              directory ? "theirs\n" : kEarlierBackup)
        << c.what;
    unlink((aside_ / "err").c_str());
  }
}

// After the "y" the song and the track file are read again under the lock: one that
// another program has made something else meanwhile, or cut short, ends the run as one
// that changed nothing, never as done.
TEST_F(SurroundingsTest, SourcesNoLongerWholeAfterTheAnswerAreChanged) {
  struct Case {
    const char* what;
    const Program& program;
    const char* change;  // made while the prompt waits
    const char* named;   // the file the message names
  } cases[] = {
      {"song overwritten by a track file", kLoad, "cp a.TR3 b.SNG", "b.SNG"},
      {"song cut short", kLoad, "truncate -s -9 b.SNG", "b.SNG"},
      {"track file emptied", kLoad, ": > a.TR3", "a.TR3"},
      {"track file cut short", kLoad, "truncate -s -9 a.TR3", "a.TR3"},
      {"track file no longer one", kLoad, "echo plain text > a.TR3", "a.TR3"},
      {"saved song overwritten by a track file", kSave, "cp a.TR3 b.SNG", "b.SNG"},
      {"saved song emptied", kSave, ": > b.SNG", "b.SNG"},
      {"saved song cut short", kSave, "truncate -s -9 b.SNG", "b.SNG"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    const std::string earlier = ReadFile(dir_ / "b.TR3");
    RunResult r = Shell(std::string("{ until grep -q '入力して' \"$3/err\" 2>/dev/null; do sleep "
                                    "0.02; done; ") +
                        c.change + "; echo y; } | " + c.program.command + " 2>\"$3/err\"");
    const std::string err = ReadFile(aside_ / "err");
    EXPECT_EQ(r.status, 255) << c.what << "\n" << err;
    EXPECT_TRUE(
        err.ends_with(std::string("\n=== ") + c.named + " が処理の途中で変更されました ===\n"))
        << c.what << "\n"
        << err;
    EXPECT_EQ(ReadFile(dir_ / "b.BAK"), kEarlierBackup) << c.what;
    EXPECT_EQ(ReadFile(dir_ / "b.TR3"), earlier) << c.what;
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}))
        << c.what;
    unlink((aside_ / "err").c_str());
  }
}

TEST_F(SurroundingsTest, InterruptsWaitUntilTheCommitIsDone) {
  SKIP_WITHOUT(Need::kStrace);
  // The second sync is the directory's once the backup is made: the commit is half-way.
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"}) {
    Put(dir_.path());
    RunResult r = Traced(kLoad, {std::string("inject=fsync:signal=") + signal + ":when=2"});
    EXPECT_GT(r.status, 128) << signal << "\n" << r.err;
    EXPECT_TRUE(Done(kLoad)) << signal << ": left " << Describe(ListDir(dir_.path()));
  }
}

}  // namespace
