// Both programs with standard streams closed, shared with a file of the run or impossible
// to write, with replies that run on or never end, and under a file size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/surroundings.h"

namespace {

using namespace surroundings;

// ---- standard streams -----------------------------------------------------------------

TEST_F(SurroundingsTest, ClosedStandardInputIsADecline) {
  struct Case {
    const char* what;
    const Program& program;
    std::string redirections;
    std::string err;  // "" where standard error is closed too
  } cases[] = {
      {"load", kLoad, "<&-", kAskLoad + kAbort},
      {"save", kSave, "<&-", kAskSave + kAbort},
      {"load, every stream closed", kLoad, "<&- >&- 2>&-", ""},
      {"save, every stream closed", kSave, "<&- >&- 2>&-", ""},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    auto before = Snapshot(dir_.path());
    RunResult r = Shell(c.program.command + " " + c.redirections);
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.err, c.err) << c.what;
    } else {
      // The question may count as unshown; either way nothing is written.
      EXPECT_TRUE(r.status == 0 || r.status == 255) << c.what << ": status " << r.status;
    }
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
}

TEST_F(SurroundingsTest, ClosedConsoleStreamsNeverBecomeAFileOfTheRun) {
  for (const Program* p : {&kLoad, &kSave}) {
    for (std::string redirections : {">&-", "2>&-", ">&- 2>&-"}) {
      const std::string what = std::string(p->what) + " " + redirections;
      Put(dir_.path());
      auto before = Snapshot(dir_.path());
      RunResult r = Shell(p->command + " " + redirections + " <<<y");
      EXPECT_EQ(ReadFile(dir_ / "b.SNG"), p->load && r.status == 0 ? Loaded() : song_) << what;
      const std::string changes = Changes(before, Snapshot(dir_.path()));
      EXPECT_TRUE((r.status == 0 && Done(*p)) || (r.status == 255 && changes.empty()))
          << what << ": status " << r.status << ", " << changes;
    }
  }
}

TEST_F(SurroundingsTest, StandardInputThatIsAFileOfTheRunIsRefused) {
  struct Case {
    const char* what;
    std::string script;
    std::string named;
  } cases[] = {
      {"the track file from a pipe that also brings the reply",
       "printf 'y\\n' | cat - a.TR3 | \"$M\" b 5 /dev/stdin", "/dev/stdin"},
      {"the track file as the reply", "\"$M\" b 5 a.TR3 < a.TR3", "a.TR3"},
      {"the song as the loader's reply", "\"$M\" b 5 a.TR3 < b.SNG", "b.SNG"},
      {"the song as the saver's reply", "\"$Q\" b 3 < b.SNG", "b.SNG"},
  };
  for (const Case& c : cases) {
    Put(dir_.path());
    auto before = Snapshot(dir_.path());
    RunResult r = Shell(c.script);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "\n=== " + c.named + " は標準入力と同じファイルです ===\n") << c.what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << c.what;
  }
}

TEST_F(SurroundingsTest, ReplyIsOneLineAndTheRestIsLeftForTheNextReader) {
  WriteFile(aside_ / "answers", "y\nextra");
  for (const Program* p : {&kLoad, &kSave}) {
    const std::string group = "{ " + p->command + "; s=$?; cat; exit $s; }";
    struct Case {
      const char* what;
      std::string script;
    } cases[] = {
        {"from a file", group + " < \"$3/answers\""},
        {"from a pipe", "printf 'y\\nextra' | " + group},
    };
    for (const Case& c : cases) {
      Put(dir_.path());
      RunResult r = Shell(c.script);
      EXPECT_EQ(r.status, 0) << p->what << " " << c.what << "\n" << r.err;
      EXPECT_EQ(r.out, "extra") << p->what << " " << c.what;
      EXPECT_TRUE(Done(*p)) << p->what << " " << c.what;
    }
  }
}

TEST_F(SurroundingsTest, InputWithoutLineEndsIsOneReplyAndNoWait) {
  // No line ever ends: the reply is the first line's worth, a NUL, so no yes.
  for (const Program* p : {&kLoad, &kSave}) {
    Put(dir_.path());
    auto before = Snapshot(dir_.path());
    RunResult r = Shell("timeout 20 " + p->command + " </dev/zero");
    EXPECT_EQ(r.status, 0) << p->what << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(kAbort)) << p->what << "\n" << r.err;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << p->what;
  }
}

TEST_F(SurroundingsTest, QuestionThatCannotBeShownWritesNothing) {
  // A pipe whose reader has gone before the run starts, and SIGPIPE at its default, as a
  // shell leaves it: the first write is the question's, and it must fail, not kill.
  const std::string readerless = "mkfifo \"$3/p\"; (exec <\"$3/p\") & exec 3>\"$3/p\"; wait $!; ";
  for (const Program* p : {&kLoad, &kSave}) {
    struct Case {
      const char* what;
      std::string script;
    } cases[] = {
        {"standard error on a full disk", p->command + " 2>/dev/full <<<y"},
        {"standard error into a pipe nobody reads",
         readerless + "env --default-signal=PIPE " + p->command + " 2>&3 <<<y"},
    };
    for (const Case& c : cases) {
      Put(dir_.path());
      unlink((aside_ / "p").c_str());
      auto before = Snapshot(dir_.path());
      RunResult r = Shell(c.script);
      EXPECT_EQ(r.status, 255) << p->what << ", " << c.what;
      EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << p->what << ", " << c.what;
    }
  }
}

TEST_F(SurroundingsTest, ConsoleClosedWhileWorkingIsNoKill) {
  // head takes the question and goes; the reply comes later, so every write after it
  // meets a pipe without a reader.
  for (const Program* p : {&kLoad, &kSave}) {
    for (int round = 0; round < 3; ++round) {
      Put(dir_.path());
      auto before = Snapshot(dir_.path());
      RunResult r = Shell("{ sleep 0.3; echo y; } | env --default-signal=PIPE " + p->command +
                          " 2>&1 | head -c 10 >/dev/null; exit \"${PIPESTATUS[1]}\"");
      EXPECT_NE(r.status, kPipeKilled) << p->what << ": killed by SIGPIPE";
      const std::string changes = Changes(before, Snapshot(dir_.path()));
      EXPECT_TRUE((r.status == 0 && Done(*p)) || (r.status == 255 && changes.empty()))
          << p->what << ": status " << r.status << ", " << changes;
    }
  }
}

// ---- limits ---------------------------------------------------------------------------

TEST_F(SurroundingsTest, FileSizeLimitFailsTheRunAndChangesNothing) {
  // bash's ulimit leaves SIGXFSZ at its default, which kills a program that does not
  // take it on itself.
  plan_ = songbuilder::DemoSong(FormatVersion::k1, 60000, 5);  // 600 KB, tracks over 50 KiB
  song_ = songbuilder::BuildSong(plan_);
  for (const Program* p : {&kLoad, &kSave}) {
    Put(dir_.path());
    auto before = Snapshot(dir_.path());
    RunResult r = Shell("ulimit -f 50; " + p->command + " <<<y");
    EXPECT_EQ(r.status, 255) << p->what;
    EXPECT_TRUE(r.err.ends_with(kTooLarge + "\n")) << p->what << "\n" << r.err;
    EXPECT_EQ(r.err.find(kDone), std::string::npos) << p->what;
    EXPECT_EQ(Changes(before, Snapshot(dir_.path())), "") << p->what;
  }
}

TEST_F(SurroundingsTest, HelpAndVersionToAClosedOutputFailAsToAFullOne) {
  for (const std::string option : {"--help", "--version"}) {
    for (const char* program : {"\"$Q\"", "\"$M\""}) {
      const std::string what = std::string(program) + " " + option;
      RunResult full = Shell(std::string(program) + " " + option + " >/dev/full");
      RunResult closed = Shell(std::string(program) + " " + option + " >&-");
      EXPECT_EQ(full.status, 255) << what;
      EXPECT_EQ(closed.status, full.status) << what;
    }
  }
}

}  // namespace
