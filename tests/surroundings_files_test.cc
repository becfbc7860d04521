// Both programs on songs that are no regular files, write-protected or with set-ID bits,
// with access control lists; on names that clash with the programs' own or the backup's,
// the longest names and links; with failures inside the commit, and on file systems that
// keep no modes, owners or hard links, or ignore case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/surroundings.h"

namespace {

using namespace surroundings;

// ---- what the files are ---------------------------------------------------------------

TEST_F(SurroundingsTest, SongThatIsNoRegularFileEndsTheRunAtOnce) {
  struct Kind {
    const char* label;
    std::function<void(const std::string&)> make;
  } kinds[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
      {"ソケット",
       [](const std::string& path) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, path.c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       }},
      {"ディレクトリ", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
  };
  for (const Kind& kind : kinds) {
    for (const Program* p : {&kSave, &kLoad}) {
      const std::string what = std::string(p->what) + ", " + kind.label;
      Put(dir_.path());
      unlink((dir_ / "b.SNG").c_str());
      kind.make(dir_ / "b.SNG");
      auto before = Snapshot(dir_.path());
      RunOptions options;
      options.cwd = dir_.path();
      options.input = "y\n";
      options.kill_after = 5s;
      RunResult r = RunProgram(p->path, p->args, options);
      EXPECT_NE(r.status, kKilled) << what << ": still waiting after 5 s";
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, std::string("\n=== ") + (p->load ? "受け側" : "送り側") +
                           " b.SNG は通常のファイルではありません（" + kind.label + "） ===\n")
          << what;
      EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << what;
    }
  }
}

TEST_F(SurroundingsTest, TrackFileFromAFifoLoads) {
  ASSERT_EQ(mkfifo((dir_ / "t.TR3").c_str(), 0644), 0);
  RunResult r = Shell("cat a.TR3 > t.TR3 & \"$M\" b 5 t.TR3 <<<y; s=$?; wait; exit $s");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("<< t.TR3 >>\t\t\t\t<< b.SNG >>"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(kDone)) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded());
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), song_);
  EXPECT_EQ(ListDir(dir_.path()),
            (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3", "t.TR3"}));
}

// A FIFO nobody writes to is waited for as long as a look waits for one, and said.
TEST_F(SurroundingsTest, TrackFileFromAFifoWithoutAWriterIsWaitedForABoundedTime) {
  ASSERT_EQ(mkfifo((dir_ / "t.TR3").c_str(), 0644), 0);
  auto before = Snapshot(dir_.path());
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  options.kill_after = 10s;
  RunResult r = RunProgram(kMarvoln, {"b", "5", "t.TR3"}, options);
  EXPECT_NE(r.status, kKilled) << "still waiting after 10 s";
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n=== t.TR3 からは 5 秒待ってもデータが届きません ===\n");
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

TEST_F(SurroundingsTest, WriteProtectedSongOrBackupIsRefusedBeforeTheQuestion) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run the loader as user nobody";
  // Write protection stops only others than root; the directory itself is writable, so
  // only the program can see that the file is not to be replaced.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  for (const char* name : {"b.SNG", "b.BAK"}) {
    Put(dir_.path());
    for (const std::string& file : ListDir(dir_.path()))
      ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod((dir_ / name).c_str(), 0444), 0);
    auto before = Snapshot(dir_.path());
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    RunResult r = testing_support::RunProgramAs(kNobody, kNogroup, kMarvoln, kLoad.args, options);
    EXPECT_EQ(r.status, 255) << name;
    // The song was opened and read; the backup is a file the load would open.
    if (std::string(name) == "b.SNG") {
      EXPECT_EQ(r.out, "") << name;
      EXPECT_EQ(r.err, "\n=== 受け側 b.SNG は書き込み禁止です ===\n") << name;
    } else {
      EXPECT_EQ(r.out, std::string("\n") + name + " ファイルがオープン出来ません\n") << name;
      EXPECT_EQ(r.err.find(kPrompt), std::string::npos) << name << "\n" << r.err;
    }
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << name;
  }
  // The song may be written, but its directory may not: no name there can change.
  Put(dir_.path());
  for (const std::string& file : ListDir(dir_.path()))
    ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  auto before = Snapshot(dir_.path());
  RunOptions options;
  options.cwd = dir_.path();
  options.input = "y\n";
  RunResult r = testing_support::RunProgramAs(kNobody, kNogroup, kMarvoln, kLoad.args, options);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "\nb.SNG ファイルがオープン出来ません\n");
  EXPECT_EQ(r.err.find(kPrompt), std::string::npos) << r.err;
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

TEST_F(SurroundingsTest, SetIdBitsAreNotPassedOn) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to give files of others set-ID bits";
  // The file replaced belongs to nobody; the new one is written by root, and with these
  // bits it would run as whoever owns it.
  struct Case {
    const Program& program;
    const char* file;
    mode_t mode, expected;
  } cases[] = {
      {kSave, "b.TR3", 04777, 0777},
      {kSave, "b.TR3", 02750, 0750},
      {kLoad, "b.SNG", 06755, 0755},
      {kLoad, "b.SNG", 01644, 0644},
  };
  for (const Case& c : cases) {
    std::ostringstream what;
    what << c.program.what << " over " << c.file << " of mode " << std::oct << c.mode;
    Put(dir_.path());
    ASSERT_EQ(chown((dir_ / c.file).c_str(), kNobody, kNogroup), 0);
    ASSERT_EQ(chmod((dir_ / c.file).c_str(), c.mode), 0);  // after chown, which clears them
    RunResult r = Run(c.program);
    ASSERT_EQ(r.status, 0) << what.str() << "\n" << r.err;
    EXPECT_TRUE(Done(c.program)) << what.str();
    EXPECT_EQ(ModeOf(dir_ / c.file), c.expected)
        << what.str() << ": mode " << std::oct << ModeOf(dir_ / c.file);
  }
}

TEST_F(SurroundingsTest, OwnerAndGroupOfTheReplacedFileAreKept) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to replace a file of another user";
  // A user's track file saved over by root stays the user's, as the user's song does.
  for (const Program* p : {&kSave, &kLoad}) {
    const std::string file = dir_ / (p->load ? "b.SNG" : "b.TR3");
    Put(dir_.path());
    ASSERT_EQ(chown(file.c_str(), kNobody, kNogroup), 0);
    RunResult r = Run(*p);
    ASSERT_EQ(r.status, 0) << p->what << "\n" << r.err;
    EXPECT_TRUE(Done(*p)) << p->what;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << p->what;
    EXPECT_EQ(st.st_gid, kNogroup) << p->what;
  }
}

TEST_F(SurroundingsTest, AccessControlListAndExtendedAttributesAreKept) {
  const std::string setfacl = FindProgram("setfacl"), getfacl = FindProgram("getfacl");
  const std::string setfattr = FindProgram("setfattr"), getfattr = FindProgram("getfattr");
  if (setfacl.empty() || setfattr.empty())
    GTEST_SKIP() << "setfacl or setfattr is missing (Debian packages acl and attr)";
  // The mode shows rw- for the group: that is the mask, the most the list gives anyone
  // in the group class, while the file's own group may do nothing and nobody may write.
  for (const Program* p : {&kLoad, &kSave}) {
    const std::string file = dir_ / (p->load ? "b.SNG" : "b.TR3");
    Put(dir_.path());
    RunResult set = RunProgram(setfacl, {"-m", "u:nobody:rw-,g::---,m::rw-", file}, {});
    if (set.status != 0)
      GTEST_SKIP() << "the scratch directory keeps no access control lists: " << set.err;
    set = RunProgram(setfattr, {"-n", "user.note", "-v", "kept", file}, {});
    if (set.status != 0)
      GTEST_SKIP() << "the scratch directory keeps no user attributes: " << set.err;
    RunResult r = Run(*p);
    ASSERT_EQ(r.status, 0) << p->what << "\n" << r.err;
    EXPECT_TRUE(Done(*p)) << p->what;
    const std::string acl = RunProgram(getfacl, {"--omit-header", file}, {}).out;
    EXPECT_NE(acl.find("user:nobody:rw-"), std::string::npos) << p->what << "\n" << acl;
    EXPECT_NE(acl.find("group::---"), std::string::npos) << p->what << "\n" << acl;
    EXPECT_EQ(RunProgram(getfattr, {"--only-values", "-n", "user.note", file}, {}).out, "kept")
        << p->what;
  }
}

// ---- names ------------------------------------------------------------------------------

TEST_F(SurroundingsTest, TrackFileThatIsAFileTheLoadWritesIsRefused) {
  struct Case {
    const char* what;
    std::string track_file;  // as given
    std::string written;     // a track file written under this name first
    std::string clash;       // the file it is, as the program names it; "" for the same name
  } cases[] = {
      {"the loader's temporary name", "marvoln.tmp", "marvoln.tmp", ""},
      {"the backup", "b.BAK", "b.BAK", ""},
      {"a kept backup's name", ".b.SNG.marvoln-keep", ".b.SNG.marvoln-keep", ""},
      {"the backup by another path", "./b.BAK", "b.BAK", "b.BAK"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    if (!c.written.empty()) WriteFile(dir_ / c.written, track_file_);
    auto before = Snapshot(dir_.path());
    RunResult r = Run({c.what, true, kMarvoln, {"b", "6", c.track_file}, ""});
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    const std::string is = c.clash.empty() ? "はこの処理で書き換えるファイルです"
                                           : "は " + c.clash + " と同じファイルです";
    EXPECT_EQ(r.err, "\n=== トラックデータ " + c.track_file + " " + is + " ===\n") << c.what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
  // A second name is no clash in itself, not even the backup's: only the name b.BAK is
  // replaced, and the track file keeps its own.
  for (const char* second : {"x.TR3", "b.BAK"}) {
    Put(dir_.path());
    unlink((dir_ / second).c_str());
    ASSERT_EQ(link((dir_ / "a.TR3").c_str(), (dir_ / second).c_str()), 0);
    RunResult r = Run({"second name", true, kMarvoln, {"b", "5", "a.TR3"}, ""});
    EXPECT_EQ(r.status, 0) << second << "\n" << r.err;
    EXPECT_TRUE(ReadFile(dir_ / "b.SNG") == Loaded()) << second;
    EXPECT_TRUE(ReadFile(dir_ / "a.TR3") == track_file_) << second;
    EXPECT_TRUE(ReadFile(dir_ / "b.BAK") == song_) << second;
  }
}

TEST_F(SurroundingsTest, SongsWithTheLongestNamesAreSavedAndLoaded) {
  // The programs' own names beside them would be longer than a name may be (255 bytes):
  // they are cut short.
  for (size_t length : {size_t{250}, size_t{255}}) {
    const std::string stem = "曲" + std::string(length - 4 - 3, 'l');
    const std::string what = std::to_string(length) + " bytes";
    Put(dir_.path());
    unlink((dir_ / "b.TR3").c_str());
    WriteFile(dir_ / (stem + ".SNG"), song_);
    RunResult save = Run({"save", false, kQuildex, {stem, "3"}, ""});
    ASSERT_EQ(save.status, 0) << what << "\n" << save.out << save.err;
    EXPECT_EQ(ReadFile(dir_ / (stem + ".TR3")), songbuilder::ExpectedSave(plan_, song_, 3)) << what;
    // The second load keeps the first one's backup aside until it has made its own.
    for (const std::string& backup : {song_, Loaded()}) {
      RunResult load = Run({"load", true, kMarvoln, {stem, "5", "a.TR3"}, ""});
      ASSERT_EQ(load.status, 0) << what << "\n" << load.out << load.err;
      EXPECT_EQ(ReadFile(dir_ / (stem + ".SNG")), Loaded()) << what;
      EXPECT_TRUE(ReadFile(dir_ / (stem + ".BAK")) == backup) << what;
    }
    EXPECT_EQ(ListDir(dir_.path()),
              (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", stem + ".BAK", stem + ".SNG",
                                        stem + ".TR3"}))
        << what;
  }
}

TEST_F(SurroundingsTest, UserFilesUnderTheFormerTemporaryNamesSurvive) {
  // The programs' own files have names no user gives: .b.TR3.quildex-tmp,
  // .b.SNG.marvoln-old, .b.SNG.marvoln-keep.
  WriteFile(dir_ / ".quildex.tmp", "a user's notes");
  WriteFile(dir_ / "marvoln.old", "a user's old song");
  auto theirs = [&] {
    return ReadFile(dir_ / ".quildex.tmp") == "a user's notes" &&
           ReadFile(dir_ / "marvoln.old") == "a user's old song";
  };
  RunResult save = Run(kSave);
  EXPECT_EQ(save.status, 0) << save.err;
  EXPECT_TRUE(theirs()) << "after the save";
  RunResult load = Run(kLoad);
  EXPECT_EQ(load.status, 0) << load.err;
  EXPECT_TRUE(theirs()) << "after the load";
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), Loaded());
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{".quildex.tmp", "a.TR3", "b.BAK",
                                                            "b.SNG", "b.TR3", "marvoln.old"}));
}

TEST_F(SurroundingsTest, AnotherUsersFileUnderAnOwnNameIsNamedBeforeTheQuestion) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  // A sticky directory every user may write, as /tmp: nobody may remove root's files.
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  struct Case {
    const Program& program;
    const char* name;
  } cases[] = {
      {kLoad, ".b.SNG.marvoln-old"},
      {kLoad, ".b.SNG.marvoln-keep"},
      {kLoad, "marvoln.tmp"},
      {kSave, ".b.TR3.quildex-tmp"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    for (const std::string& file : ListDir(dir_.path()))
      ASSERT_EQ(chown((dir_ / file).c_str(), kNobody, kNogroup), 0);
    WriteFile(dir_ / c.name, "root's");
    auto before = Snapshot(dir_.path());
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    RunResult r =
        testing_support::RunProgramAs(kNobody, kNogroup, c.program.path, c.program.args, options);
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.err.find(kPrompt), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string("\n") + c.name +
                                " ファイルに書き込めません（Operation not permitted）\n"))
        << c.name << "\n"
        << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.name;
  }
}

// A file whose name the run could not give away is refused before the prompt, and
// nothing is left beside it: another user's song, backup or track file in a sticky
// directory, and an append-only song, backup or directory.
TEST_F(SurroundingsTest, ANameThatCannotBeGivenAwayIsRefusedBeforeTheQuestion) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as user nobody";
  const std::string chattr = FindProgram("chattr");
  struct Case {
    const Program& program;
    const char* what;
    const char* named;        // the file the message names
    const char* append_only;  // what chattr +a marks, or nullptr for root's 0666 file
  } cases[] = {
      {kLoad, "another user's song", "b.SNG", nullptr},
      {kLoad, "another user's backup", "b.BAK", nullptr},
      {kSave, "another user's track file", "b.TR3", nullptr},
      {kLoad, "an append-only song", "b.SNG", "b.SNG"},
      {kLoad, "an append-only backup", "b.BAK", "b.BAK"},
      {kLoad, "an append-only directory", "b.SNG", "."},
      {kSave, "an append-only track file", "b.TR3", "b.TR3"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    for (const std::string& file : ListDir(dir_.path())) {
      // The named file stays root's, and every user may write it.
      const bool roots = c.append_only == nullptr && file == c.named;
      ASSERT_EQ(chown((dir_ / file).c_str(), roots ? 0 : kNobody, roots ? 0 : kNogroup), 0);
      ASSERT_EQ(chmod((dir_ / file).c_str(), 0666), 0);
    }
    // Sticky and every user's, as /tmp; for the append-only cases the directory is nobody's.
    ASSERT_EQ(chmod(dir_.path().c_str(), c.append_only ? 0755 : 01777), 0);
    if (c.append_only) {
      ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNogroup), 0);
      if (chattr.empty() || RunProgram(chattr, {"+a", dir_ / c.append_only}, {}).status != 0) {
        ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
        std::cout << "[  SKIPPED ] " << c.what << ": no append-only files here\n";
        continue;
      }
    }
    auto before = Snapshot(dir_.path());
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    RunResult r =
        testing_support::RunProgramAs(kNobody, kNogroup, c.program.path, c.program.args, options);
    if (c.append_only) RunProgram(chattr, {"-a", dir_ / c.append_only}, {});
    ASSERT_EQ(chown(dir_.path().c_str(), 0, 0), 0);
    EXPECT_EQ(r.status, 255) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err.find(kPrompt), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(std::string("\n") + c.named +
                                " ファイルに書き込めません（Operation not permitted）\n"))
        << c.what << "\n"
        << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
}

// ---- failures inside the commit, and file systems that keep less ----------------------

// The last rename of a traced run that gave a file the name `target`, as an injection
// that makes it fail: strace counts each call's runs from 1 for its when=.
std::string FailLastRenameOnto(const std::string& log, const std::string& target,
                               const std::string& error) {
  std::string inject;
  std::map<std::string, int> seen;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of("0123456789 ");
    size_t paren = line.find('(');
    if (start == std::string::npos || paren == std::string::npos) continue;
    std::string name = line.substr(start, paren - start);
    if (name != "rename" && name != "renameat" && name != "renameat2") continue;
    int nth = ++seen[name];
    std::vector<std::string> quoted;
    for (size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 1)) {
      size_t end = line.find('"', at + 1);
      quoted.push_back(line.substr(at + 1, end - at - 1));
      at = end;
    }
    if (quoted.size() >= 2 && quoted[1] == target)
      inject = "inject=" + name + ":error=" + error + ":when=" + std::to_string(nth);
  }
  return inject;
}

// The nth call of the traced run's openat with `flag`, as an injection that fails it.
std::string FailOpenWith(const std::string& log, const std::string& flag,
                         const std::string& error) {
  std::istringstream lines(ReadFile(log));
  int nth = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" openat(") == std::string::npos && !line.starts_with("openat(")) continue;
    ++nth;
    if (line.find(flag) != std::string::npos)
      return "inject=openat:error=" + error + ":when=" + std::to_string(nth);
  }
  return "";
}

TEST_F(SurroundingsTest, FailedFinalRenameLeavesSongAndBackupAsTheyWere) {
  SKIP_WITHOUT(Need::kStrace);
  struct Case {
    const char* what;
    std::vector<std::string> setting;
    bool linked;  // the backup a second name of the song, which a rename leaves as it is
  } cases[] = {
      {"with hard links", {}, false},
      {"without hard links", {"inject=linkat:error=EPERM"}, false},
      {"the backup a second name of the song", {}, true},
  };
  for (Case c : cases) {
    auto put = [&] {
      Put(dir_.path());
      if (!c.linked) return;
      std::filesystem::remove(dir_ / "b.BAK");
      ASSERT_EQ(link((dir_ / "b.SNG").c_str(), (dir_ / "b.BAK").c_str()), 0);
    };
    // A file system without hard links (FAT) has no unnamed temporary files either.
    if (!c.setting.empty()) {
      put();
      ASSERT_EQ(Traced(kLoad, {}).status, 0) << c.what;
      c.setting.push_back(FailOpenWith(aside_ / "trace", "O_TMPFILE", "EOPNOTSUPP"));
    }
    // A plain run tells which rename gives the new song the song's name: the last one onto it.
    put();
    ASSERT_EQ(Traced(kLoad, c.setting).status, 0) << c.what;
    std::string inject = FailLastRenameOnto(aside_ / "trace", "b.SNG", "EPERM");
    ASSERT_NE(inject, "") << c.what << ": no rename onto b.SNG\n" << ReadFile(aside_ / "trace");
    put();
    auto before = Snapshot(dir_.path());
    std::vector<std::string> injections = c.setting;
    injections.push_back(inject);
    RunResult r = Traced(kLoad, injections);
    EXPECT_EQ(r.status, 255) << c.what << ", " << inject;
    EXPECT_TRUE(r.err.ends_with("（Operation not permitted）\n")) << c.what << "\n" << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what << ", " << inject;
    // Nothing is left that would stop the next run.
    RunResult next = Run(kLoad);
    EXPECT_EQ(next.status, 0) << c.what << ", the next run\n" << next.err;
    EXPECT_TRUE(Done(kLoad)) << c.what << ": left " << Describe(ListDir(dir_.path()));
  }
}

TEST_F(SurroundingsTest, ModesAndOwnersAreKeptWhereTheFileSystemCan) {
  SKIP_WITHOUT(Need::kStrace);
  // FAT through FUSE answers both with ENOSYS; an owner that is not ours to give is EPERM.
  struct Case {
    const char* what;
    std::vector<std::string> injections;
  } cases[] = {
      {"no modes", {"inject=fchmod,fchmodat:error=ENOSYS"}},
      {"owners not ours to give", {"inject=fchown,fchownat:error=EPERM"}},
      {"neither, as on FAT",
       {"inject=fchmod,fchmodat:error=ENOSYS", "inject=fchown,fchownat:error=ENOSYS"}},
  };
  for (const Case& c : cases) {
    for (const Program* p : {&kLoad, &kSave}) {
      Put(dir_.path());
      RunResult r = Traced(*p, c.injections);
      EXPECT_EQ(r.status, 0) << p->what << ", " << c.what << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(kDone)) << p->what << ", " << c.what;
      EXPECT_TRUE(Done(*p)) << p->what << ", " << c.what;
    }
  }
}

// A FAT image mounted through FUSE, unmounted at the end.
class FatMount {
 public:
  // Where the machine cannot mount one, `unavailable()` says why.
  explicit FatMount(const ScratchDir& scratch) {
    const std::string mkfs = FindProgram("mkfs.vfat"), fusefat = FindProgram("fusefat");
    fusermount_ = FindProgram("fusermount");
    if (mkfs.empty())
      why_ = "mkfs.vfat is missing (Debian package dosfstools)";
    else if (fusefat.empty())
      why_ = "fusefat is missing (Debian package fusefat)";
    else if (fusermount_.empty())
      why_ = "fusermount is missing (Debian package fuse)";
    else if (access("/dev/fuse", R_OK | W_OK) != 0)
      why_ = "/dev/fuse cannot be opened here";
    if (!why_.empty()) return;
    const std::string image = scratch / "fat.img";
    path_ = scratch / "fat";
    int fd = open(image.c_str(), O_CREAT | O_WRONLY, 0600);
    bool sized = fd >= 0 && ftruncate(fd, 32 << 20) == 0;
    if (fd >= 0) close(fd);
    RunResult made = RunProgram(mkfs, {image}, {});
    if (!sized || made.status != 0 || mkdir(path_.c_str(), 0755) != 0) {
      why_ = "no FAT image could be made: " + made.err;
      return;
    }
    RunResult mounted = RunProgram(fusefat, {"-o", "rw+", image, path_}, {});
    if (mounted.status != 0) {
      why_ = "mounting through FUSE is not permitted here: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  // A mount left behind outlives the test and its scratch directory. The unmount fails
  // where a file there is still open, and a user's fusermount fails where the system keeps
  // no /etc/mtab: the mount is then detached lazily, which is said; where even that fails,
  // the test fails.
  ~FatMount() {
    if (!mounted_) return;
    RunResult unmounted = RunProgram(fusermount_, {"-u", path_}, {});
    if (unmounted.status == 0) return;
    RunResult lazily = RunProgram(fusermount_, {"-u", "-z", path_}, {});
    if (lazily.status == 0) {
      std::cerr << unmounted.err << "The FAT image at " << path_
                << " was unmounted lazily instead (fusermount -u -z).\n";
      return;
    }
    ADD_FAILURE() << "the FAT image stays mounted at " << path_
                  << ": fusermount -u: " << unmounted.err << "fusermount -u -z: " << lazily.err;
  }
  const std::string& unavailable() const { return why_; }
  const std::string& path() const { return path_; }

  // A run there, answered yes, with time for FUSE.
  RunOptions Confirmed() const {
    RunOptions options;
    options.cwd = path_;
    options.input = "y\n";
    options.kill_after = 60s;
    return options;
  }

  // What the directory holds once the runs' files are closed: until the file system hears
  // of it, FUSE keeps a file renamed over while still open under a hidden name.
  std::vector<std::string> Settled() const {
    WaitFor(
        [&] {
          for (const std::string& name : ListDir(path_))
            if (name.starts_with(".fuse_hidden")) return false;
          return true;
        },
        5s);
    return ListDir(path_);
  }

 private:
  std::string why_, path_, fusermount_;
  bool mounted_ = false;
};

TEST_F(SurroundingsTest, FatImageIsUnmountedAlsoWhileAFileThereIsOpen) {
  int held = -1;
  {
    FatMount fat(aside_);
    if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
    WriteFile(fat.path() + "/held", "held");
    held = open((fat.path() + "/held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
  }
  // No longer a mount point: the directory is on the scratch directory's file system.
  struct stat mount_point, scratch;
  ASSERT_EQ(stat((aside_ / "fat").c_str(), &mount_point), 0);
  ASSERT_EQ(stat(aside_.path().c_str(), &scratch), 0);
  EXPECT_EQ(mount_point.st_dev, scratch.st_dev);
  close(held);
}

TEST_F(SurroundingsTest, SaveAndLoadOnAFatFileSystem) {
  FatMount fat(aside_);
  if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
  Put(fat.path());
  for (const Program* p : {&kSave, &kLoad}) {
    RunResult r = RunProgram(p->path, p->args, fat.Confirmed());
    EXPECT_EQ(r.status, 0) << p->what << "\n" << r.out << r.err;
    const std::vector<std::string> left = fat.Settled();
    EXPECT_TRUE(Done(*p, fat.path())) << p->what << ": left " << Describe(left);
  }
}

TEST_F(SurroundingsTest, SongOnAFileSystemThatIgnoresCaseKeepsTheCaseItIsStoredIn) {
  FatMount fat(aside_);
  if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
  WriteFile(fat.path() + "/Song.sng", song_);
  WriteFile(fat.path() + "/a.TR3", track_file_);
  RunResult load = RunProgram(kMarvoln, {"song", "5", "a.TR3"}, fat.Confirmed());
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_NE(load.err.find("<< a.TR3 >>\t\t\t\t<< Song.sng >>"), std::string::npos) << load.err;
  RunResult save = RunProgram(kQuildex, {"SONG", "3"}, fat.Confirmed());
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(fat.Settled(), (std::vector<std::string>{"Song.bak", "Song.sng", "Song.tr3", "a.TR3"}));
  EXPECT_EQ(ReadFile(fat.path() + "/Song.sng"), Loaded());
  EXPECT_EQ(ReadFile(fat.path() + "/Song.bak"), song_);
}

TEST_F(SurroundingsTest, BackupOnAFileSystemThatIgnoresCaseKeepsTheCaseItIsStoredIn) {
  FatMount fat(aside_);
  if (!fat.unavailable().empty()) GTEST_SKIP() << fat.unavailable();
  WriteFile(fat.path() + "/Song.sng", song_);
  WriteFile(fat.path() + "/SONG.BAK", kEarlierBackup);
  WriteFile(fat.path() + "/a.TR3", track_file_);
  RunResult load = RunProgram(kMarvoln, {"song", "5", "a.TR3"}, fat.Confirmed());
  ASSERT_EQ(load.status, 0) << load.err;
  EXPECT_EQ(fat.Settled(), (std::vector<std::string>{"SONG.BAK", "Song.sng", "a.TR3"}));
  EXPECT_EQ(ReadFile(fat.path() + "/SONG.BAK"), song_);
}

TEST_F(SurroundingsTest, SongAndTrackFileThroughLinksStayLinks) {
  const std::string songs = aside_ / "songs";
  ASSERT_EQ(mkdir(songs.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the directory, target
  } cases[] = {
      {"one relative link", {{"b.SNG", songs + "/../songs/real.SNG"}}},
      {"a chain, relative at its end",
       {{"b.SNG", "c.SNG"}, {"c.SNG", songs + "/d.SNG"}, {"d", "real.SNG"}}},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    std::filesystem::remove_all(songs);
    ASSERT_EQ(mkdir(songs.c_str(), 0755), 0);
    WriteFile(songs + "/real.SNG", song_);
    WriteFile(songs + "/real.BAK", kEarlierBackup);
    unlink((dir_ / "b.SNG").c_str());
    unlink((dir_ / "b.BAK").c_str());
    for (const auto& [name, target] : c.links) {
      // "d" stands in the songs' directory; the others beside the run.
      const std::string at = name == "d" ? songs + "/d.SNG" : dir_ / name;
      ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << c.what;
    }
    RunResult r = Run(kLoad);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(kAskLoad), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("<< a.TR3 >>\t\t\t\t<< b.SNG >>"), std::string::npos) << c.what;
    struct stat st;
    ASSERT_EQ(lstat((dir_ / "b.SNG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link was replaced";
    EXPECT_EQ(ReadFile(songs + "/real.SNG"), Loaded()) << c.what;
    EXPECT_EQ(ReadFile(songs + "/real.BAK"), song_) << c.what;
    std::vector<std::string> beside = {"a.TR3", "b.SNG", "b.TR3"};
    for (const auto& [name, target] : c.links)
      if (name == "c.SNG") beside.push_back(name);
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(ListDir(dir_.path()), beside) << c.what;
    std::vector<std::string> there = {"real.BAK", "real.SNG"};
    if (c.links.size() > 1) there.insert(there.begin(), "d.SNG");
    EXPECT_EQ(ListDir(songs), there) << c.what;
  }

  // The saver replaces the file its track file's name leads to.
  Put(dir_.path());
  WriteFile(songs + "/kept.TR3", earlier_track_file_);
  unlink((dir_ / "b.TR3").c_str());
  ASSERT_EQ(symlink((songs + "/kept.TR3").c_str(), (dir_ / "b.TR3").c_str()), 0);
  RunResult save = Run(kSave);
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_NE(save.err.find("<< b.SNG >>\t\t\t\t<< b.TR3 >>"), std::string::npos) << save.err;
  struct stat st;
  ASSERT_EQ(lstat((dir_ / "b.TR3").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the track file's link was replaced";
  EXPECT_EQ(ReadFile(songs + "/kept.TR3"), songbuilder::ExpectedSave(plan_, song_, 3));

  // A link into a directory that is not there is told by the name the user gave.
  Put(dir_.path());
  unlink((dir_ / "b.TR3").c_str());
  ASSERT_EQ(symlink((songs + "/gone/kept.TR3").c_str(), (dir_ / "b.TR3").c_str()), 0);
  auto before = Snapshot(dir_.path());
  RunResult dangling = Run(kSave);
  EXPECT_EQ(dangling.status, 255);
  EXPECT_EQ(dangling.err, "\nb.TR3 ファイルに書き込めません（No such file or directory）\n");
  EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "");
}

// A link can make the file a run writes the very file it keeps: the run is refused before
// the prompt, and nothing changes.
TEST_F(SurroundingsTest, LinkThatMakesTheOutputTheSongItselfIsRefused) {
  struct Case {
    const char* what;
    const Program& program;
    std::string script;  // run in the directory before the program
    std::string err;
  } cases[] = {
      {"the saver's track file a link to the song", kSave, "rm b.TR3; ln -s b.SNG b.TR3",
       "\n=== b.TR3 は b.SNG と同じファイルです ===\n"},
      {"the track file a link to a link to the song", kSave,
       "rm b.TR3; ln -s \"$3/x\" b.TR3; ln -s \"$PWD/b.SNG\" \"$3/x\"",
       "\n=== b.TR3 は b.SNG と同じファイルです ===\n"},
      // Its backup's name would be its own.
      {"the song a link to a file named like a backup", kLoad,
       "mv b.SNG \"$3/c.BAK\"; ln -s \"$3/c.BAK\" b.SNG",
       "\n=== " + (aside_ / "c.BAK") + " は b.SNG と同じファイルです ===\n"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    for (const std::string& name : ListDir(aside_.path()))
      std::filesystem::remove_all(aside_ / name);
    ASSERT_EQ(Shell(c.script).status, 0) << c.what;
    auto before = Snapshot(dir_.path()), aside = Snapshot(aside_.path());
    RunResult r = Shell(c.program.command, "y\n");
    EXPECT_EQ(r.status, 255) << c.what << "\n" << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
    EXPECT_EQ(Changes(aside, Snapshot(aside_.path())), "") << c.what;
  }
}

TEST_F(SurroundingsTest, LinkAnotherUserPutInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
  // A directory such as /tmp, where another user's link names the track file a save makes.
  const std::string shared = dir_ / "shared", victim = aside_ / "notes";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  WriteFile(shared + "/b.SNG", song_);
  WriteFile(victim, "kept");
  ASSERT_EQ(symlink(victim.c_str(), (shared + "/b.TR3").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/b.TR3").c_str(), 65534, 65534), 0);
  RunOptions options;
  options.cwd = shared;
  options.input = "y\n";
  RunResult r = RunProgram(kQuildex, {"b", "3"}, options);
  EXPECT_EQ(ReadFile(victim), "kept") << r.err;
  // The save writes the name it showed, or nothing.
  if (r.status == 0)
    EXPECT_EQ(ReadFile(shared + "/b.TR3"), songbuilder::ExpectedSave(plan_, song_, 3));
  else
    EXPECT_EQ(r.status, 255) << r.err;
}

TEST_F(SurroundingsTest, SongThatCannotBeOpenedAgainIsNotCalledMissing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors, which this test takes away";
#endif
  // Six descriptors: the three streams, the track file, the directory and its lock. The song,
  // closed while the prompt waits, cannot be opened again.
  // Whatever else the shell was given is closed first, the reply in place.
  RunResult r = Shell(
      "exec <<<y; for fd in $(ls /proc/$$/fd); do ((fd > 2)) && eval \"exec $fd>&-\"; done; "
      "ulimit -n 6; exec " +
      kLoad.command);
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.err.find("見つかりません"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nb.SNG ファイルが読めません（Too many open files）\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / "b.SNG"), song_);
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), kEarlierBackup);
}

TEST_F(SurroundingsTest, OwnFileThatCouldNotBeRemovedIsNamedAndRemovedNextTime) {
  SKIP_WITHOUT(Need::kStrace);
  ASSERT_EQ(Traced(kLoad, {}).status, 0);
  // The removal of the previous backup, kept aside until the new song had its name.
  int nth = 0, unlinks = 0;
  std::istringstream lines(ReadFile(aside_ / "trace"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("unlinkat(") == std::string::npos) continue;
    ++unlinks;
    if (line.find(".b.SNG.marvoln-keep") != std::string::npos) nth = unlinks;
  }
  ASSERT_GT(nth, 0) << ReadFile(aside_ / "trace");
  Put(dir_.path());
  RunResult r = Traced(kLoad, {"inject=unlinkat:error=EIO:when=" + std::to_string(nth)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(
      r.err.ends_with("\n.b.SNG.marvoln-keep を削除できませんでした（Input/output "
                      "error）。次の処理で削除します。\n" +
                      kDone))
      << r.err;
  EXPECT_EQ(ReadFile(dir_ / ".b.SNG.marvoln-keep"), kEarlierBackup);
  RunResult next = Run(kLoad);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(ReadFile(dir_ / "b.BAK"), Loaded());
  EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"}));
}

}  // namespace
