// A run's directory is taken once: the song's directory, named by a path through a link or
// a directory another program renames while the prompt waits, is either the directory the
// path names under the lock, its song read and tested again there, or the run refuses with
// 255 and changes nothing anywhere.
#include <gtest/gtest.h>

#include <string>

#include "tests/endtoend.h"

namespace {

using namespace testing_support;

class DirectoryTest : public ::testing::Test {
 protected:
  DirectoryTest() {
    // Two directories with songs of their own, told apart by their tracks' lengths.
    first_plan_ = songbuilder::DemoSong(FormatVersion::k1, 30, 5);
    second_plan_ = songbuilder::DemoSong(FormatVersion::k1, 40, 7);
    first_song_ = songbuilder::BuildSong(first_plan_);
    second_song_ = songbuilder::BuildSong(second_plan_);
    track_file_ = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"Drums", 56, -1});
  }

  void Put(const std::string& dir, const std::string& song) const {
    WriteFile(dir + "/b.SNG", song);
    WriteFile(dir + "/b.BAK", "the backup of an earlier run");
    WriteFile(dir + "/b.TR3", "the track file of an earlier run");
  }

  // The program under bash in the scratch directory; the reply is given once the prompt
  // is on the screen and `change` has been made.
  RunResult AnswerAfter(const std::string& change, const std::string& program) {
    RunOptions options;
    options.cwd = dir_.path();
    const std::string script = "{ until grep -q '入力して' err 2>/dev/null; do sleep 0.02; done; " +
                               change + "; echo y; } | " + program +
                               " 2>err; status=$?; cat err >&2; exit $status";
    return RunProgram("/bin/bash", {"-c", script, "bash", kMarvoln, kQuildex}, options);
  }

  ScratchDir dir_;
  SongPlan first_plan_, second_plan_;
  std::string first_song_, second_song_, track_file_;
};

TEST_F(DirectoryTest, DirectorySwitchedDuringThePromptIsWrittenAsNamedOrRefused) {
  struct Case {
    const char* what;
    const char* setup;   // makes v1 and v2; "current" names v1
    const char* change;  // made while the prompt waits: "current" names what was v2
  } cases[] = {
      {"link turned", "ln -s v1 current", "ln -sfn v2 t && mv -T t current"},
      {"directory renamed, another in its place", "mv v1 current",
       "mv current v1 && mv v2 current"},
  };
  struct Run {
    const char* what;
    bool load;
    const char* command;
  } runs[] = {{"load", true, "\"$1\" current/b 5 a.TR3"}, {"save", false, "\"$2\" current/b 3"}};
  for (const Case& c : cases) {
    for (const Run& run : runs) {
      const std::string name = std::string(c.what) + ", " + run.what;
      for (const std::string& entry : ListDir(dir_.path()))
        std::filesystem::remove_all(dir_ / entry);
      std::filesystem::create_directory(dir_ / "v1");
      std::filesystem::create_directory(dir_ / "v2");
      Put(dir_ / "v1", first_song_);
      Put(dir_ / "v2", second_song_);
      WriteFile(dir_ / "a.TR3", track_file_);
      RunOptions in_dir;
      in_dir.cwd = dir_.path();
      ASSERT_EQ(RunProgram("/bin/sh", {"-c", c.setup}, in_dir).status, 0) << name;
      const Tree first_before =
          Snapshot(dir_ / (std::string(c.setup).starts_with("ln") ? "v1" : "current"));
      const Tree second_before = Snapshot(dir_ / "v2");

      RunResult r = AnswerAfter(c.change, run.command);
      // After the change, v1 is the directory that was asked about and "current" the one
      // the path names.
      const Tree first_after = Snapshot(dir_ / "v1");
      const Tree named_after = Snapshot(dir_ / "current");
      EXPECT_EQ(Changes(first_before, first_after), "") << name << "\n" << r.err;
      if (r.status == 255) {
        EXPECT_EQ(Changes(second_before, named_after), "") << name << "\n" << r.err;
        EXPECT_NE(r.err.find("が処理の途中で変更されました"), std::string::npos) << name << "\n"
                                                                                 << r.err;
        continue;
      }
      ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
      if (run.load) {
        EXPECT_TRUE(ReadFile(dir_ / "current/b.SNG") ==
                    songbuilder::ExpectedLoad(second_plan_, second_song_, 5, track_file_))
            << name;
        EXPECT_TRUE(ReadFile(dir_ / "current/b.BAK") == second_song_) << name;
      } else {
        EXPECT_TRUE(ReadFile(dir_ / "current/b.TR3") ==
                    songbuilder::ExpectedSave(second_plan_, second_song_, 3))
            << name;
      }
    }
  }
}

}  // namespace
