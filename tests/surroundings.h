// What the tests of both programs in a hostile world share: a song, its backup, a track
// file to load and one that a save replaces, the two programs at their everyday work, and
// ways to run them as a user does, most through a shell, which sets up the descriptors, and
// through strace where a moment inside a run has to be chosen.
#ifndef TESTS_SURROUNDINGS_H_
#define TESTS_SURROUNDINGS_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/endtoend.h"

namespace surroundings {

using namespace testing_support;
using namespace std::chrono_literals;

inline const std::string kAskLoad = AskLoad("b.SNG", 5, "a.TR3");
inline const std::string kAskSave = AskSave("b.SNG", 3, "b.TR3");
inline const std::string kTooLarge = "ファイルに書き込めません（File too large）";
inline const std::string kEarlierBackup = "the backup of an earlier run";
inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNogroup = 65534;
inline constexpr int kKilled = 128 + SIGKILL;
inline constexpr int kPipeKilled = 128 + SIGPIPE;

inline std::string Describe(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

inline size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Waits up to `limit` for `ready`, looking every few milliseconds.
inline bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 15s) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
    if (ready()) return true;
  return ready();
}

// The runs' lock in `dir`, as another run holds it: a write lock on the directory's
// .songtools-lock. Close the descriptor to let go.
inline int HoldLock(const std::string& dir) {
  // Close-on-exec, or the program itself would keep the lock's open file alive.
  int fd = open((dir + "/.songtools-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One of the two programs at its everyday work in the fixture's directory: the load of
// a.TR3 into track 5 and the save of track 3.
struct Program {
  const char* what;
  bool load;
  std::string path;
  std::vector<std::string> args;
  std::string command;  // the same run as a shell runs it, "$M" and "$Q" the programs
};
inline const Program kLoad{"load", true, kMarvoln, {"b", "5", "a.TR3"}, "\"$M\" b 5 a.TR3"};
inline const Program kSave{"save", false, kQuildex, {"b", "3"}, "\"$Q\" b 3"};

class SurroundingsTest : public ::testing::Test {
 protected:
  SurroundingsTest() {
    plan_ = songbuilder::DemoSong(FormatVersion::k1, 30, 5);
    // The song header's length is 121, a "y": a program that takes its reply from the song
    // (which it opened as descriptor 0 where standard input was closed) reads a yes.
    plan_.song_data_length = 121;
    song_ = songbuilder::BuildSong(plan_);
    track_file_ = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {Cp932("ドラム"), 56, -1});
    earlier_track_file_ = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"Earlier", 20, -1}, 9);
    Put(dir_.path());
  }

  // The song, its backup, a track file to load and one that a save replaces.
  void Put(const std::string& dir) const {
    for (const std::string& name : ListDir(dir)) std::filesystem::remove_all(dir + "/" + name);
    WriteFile(dir + "/b.SNG", song_);
    WriteFile(dir + "/b.BAK", kEarlierBackup);
    WriteFile(dir + "/a.TR3", track_file_);
    WriteFile(dir + "/b.TR3", earlier_track_file_);
  }
  std::string Loaded() const { return songbuilder::ExpectedLoad(plan_, song_, 5, track_file_); }
  // Whether the program's work is there, and nothing beside it.
  bool Done(const Program& p, const std::string& dir) const {
    bool files = p.load ? ReadFile(dir + "/b.SNG") == Loaded() && ReadFile(dir + "/b.BAK") == song_
                        : ReadFile(dir + "/b.TR3") == songbuilder::ExpectedSave(plan_, song_, 3);
    return files && ListDir(dir) == std::vector<std::string>{"a.TR3", "b.BAK", "b.SNG", "b.TR3"};
  }
  bool Done(const Program& p) const { return Done(p, dir_.path()); }

  // Runs a bash script in the directory; "$M" and "$Q" are the programs, "$3" the aside
  // directory, for files that must not be counted among the directory's.
  RunResult Shell(const std::string& script, const std::string& input = "") {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = input;
    return RunProgram(
        "/bin/bash",
        {"-c", "M=\"$1\" Q=\"$2\"; " + script, "bash", kMarvoln, kQuildex, aside_.path()}, options);
  }
  RunResult Run(const Program& p, const std::string& input = "y\n") {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = input;
    return RunProgram(p.path, p.args, options);
  }
  // The program under strace with these injections, its calls logged to aside/trace.
  RunResult Traced(const Program& p, const std::vector<std::string>& injections,
                   const std::string& input = "y\n") {
    std::vector<std::string> args = {"-f", "-o", aside_ / "trace", "-E",
                                     "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& inject : injections) args.insert(args.end(), {"-e", inject});
    args.push_back(p.path);
    args.insert(args.end(), p.args.begin(), p.args.end());
    RunOptions options;
    options.cwd = dir_.path();
    options.input = input;
    return RunProgram(StracePath(), args, options);
  }

  ScratchDir dir_, aside_;
  SongPlan plan_;
  std::string song_, track_file_, earlier_track_file_;
};

}  // namespace surroundings

#endif  // TESTS_SURROUNDINGS_H_
