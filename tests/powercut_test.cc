// Power cuts. A save and a load run on powercut_fs, which records, after every operation
// that changes the file system, each state a power cut right then may leave on disk: the
// synced data, and the names as the directory's last sync left them with any of the name
// changes made since (see powercut_fs.cc). Each crash state is laid out in a plain
// directory, looked at, and the same command is run there once more with a yes, as a user
// would after the power came back. In every state the file being replaced is whole, as it
// was or as the run makes it, the backup is the previous backup or the song as it was, and
// every other file is as it was; a cut after the run said 0 keeps the work. The run after
// the cut ends 0 with the work done and nothing of the programs' own left behind.
//
// Each sync of a run is then taken away in turn (strace's injection skips that one call and
// answers 0), and some crash state must lose something: that the checks find it is what
// makes their passing mean something, and no sync the programs make is there for nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/scratch.h"
#include "tests/songbuilder.h"

namespace {

using songbuilder::SongPlan;
using songlib::FormatVersion;
using testing_support::ListDir;
using testing_support::ReadFile;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::WriteFile;

const std::string kQuildex = QUILDEX_PATH;
const std::string kMarvoln = MARVOLN_PATH;
const std::string kPowercutFs = POWERCUT_FS_PATH;
// The file the runs in one directory take turns on; the programs may leave it.
const std::string kLockName = ".songtools-lock";

// ---- the file system ------------------------------------------------------------------

// powercut_fs holding a copy of `seed` at `mountpoint`, from Start until Stop (which
// writes its crash states) or the end of the test.
class Mount {
 public:
  Mount(std::string seed, std::string states, std::string mountpoint, std::string log,
        bool hard_links)
      : hard_links_(hard_links),
        seed_(std::move(seed)),
        states_(std::move(states)),
        mountpoint_(std::move(mountpoint)),
        log_(std::move(log)) {}
  ~Mount() { Stop(); }

  // "" once mounted, else why not.
  std::string Start() {
    if (access("/dev/fuse", R_OK | W_OK) != 0)
      return "FUSE is not open to this user: /dev/fuse is missing or may not be opened";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<const char*> argv = {kPowercutFs.c_str()};
    if (!hard_links_) argv.push_back("--no-hard-links");
    argv.insert(argv.end(), {seed_.c_str(), states_.c_str(), mountpoint_.c_str(), nullptr});
    int spawned = posix_spawn(&pid_, kPowercutFs.c_str(), &actions, nullptr,
                              const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "cannot start " + kPowercutFs;
    struct stat outside;
    stat((mountpoint_ + "/..").c_str(), &outside);
    for (int i = 0; i < 500; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "the mount was refused (the test mounts as root, or through fusermount3): " +
               ReadFile(log_);
      }
      struct stat inside;
      if (stat(mountpoint_.c_str(), &inside) == 0 && inside.st_dev != outside.st_dev) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "the file system did not appear in 5 s: " + ReadFile(log_);
  }

  // Unmounts; true where the crash states were written.
  bool Stop() {
    if (pid_ < 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid_, 0) == 0) {  // hung: never leave a mount behind
      umount2(mountpoint_.c_str(), MNT_DETACH);
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  bool hard_links_;
  std::string seed_, states_, mountpoint_, log_;
  pid_t pid_ = -1;
};

// ---- crash states ---------------------------------------------------------------------

struct CrashState {
  int operation;         // how many operations had been made; 0 before the first
  std::string what;      // the operation just made
  std::string survived;  // which name changes not synced reached the disk, and which not
  std::string contents;  // the entries, as powercut_fs writes them
};

std::vector<CrashState> ReadStates(const std::string& path) {
  std::vector<CrashState> states;
  std::string all = ReadFile(path);
  size_t at = 0;
  auto line = [&] {
    size_t end = all.find('\n', at);
    std::string text = all.substr(at, end - at);
    at = end == std::string::npos ? all.size() : end + 1;
    return text;
  };
  while (at < all.size()) {
    std::istringstream head(line());
    CrashState s;
    std::string word;
    head >> word >> s.operation;
    std::getline(head >> std::ws, s.what);
    s.survived = line();
    size_t begin = at;
    for (std::string entry = line(); entry != "end" && at < all.size(); entry = line()) {
      std::istringstream fields(entry);
      std::string type, id, mode;
      size_t size = 0;
      fields >> type >> id >> mode >> size;
      if (type == "file") at += size;
    }
    s.contents = all.substr(begin, at - begin);
    states.push_back(s);
  }
  return states;
}

// Lays the state out in `dir`, hard links as hard links.
void Materialise(const CrashState& state, const std::string& dir) {
  std::map<std::string, std::string> by_id;
  std::istringstream in(state.contents);
  for (std::string entry; std::getline(in, entry) && entry != "end";) {
    std::istringstream fields(entry);
    std::string type, id, mode, path;
    fields >> type;
    if (type == "dir") {
      fields >> mode >> std::ws;
      std::getline(fields, path);
      mkdir((dir + "/" + path).c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
    } else if (type == "link") {
      fields >> id >> std::ws;
      std::getline(fields, path);
      link(by_id[id].c_str(), (dir + "/" + path).c_str());
    } else {
      size_t size;
      fields >> id >> mode >> size >> std::ws;
      std::getline(fields, path);
      std::string bytes(size, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(size));
      by_id[id] = dir + "/" + path;
      WriteFile(by_id[id], bytes);
      chmod(by_id[id].c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
    }
  }
}

// ---- what must hold -------------------------------------------------------------------

struct File {
  std::string bytes;
  mode_t mode;
};
using Files = std::map<std::string, File>;

Files ReadFiles(const std::string& dir) {
  Files files;
  for (const std::string& name : ListDir(dir)) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files[name] = {ReadFile(dir + "/" + name), st.st_mode & 07777};
  }
  return files;
}

struct Scenario {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  Files before;            // the directory before the run
  std::string target;      // the file the run replaces
  std::string done;        // the target once the run is done
  std::string backup;      // where a load keeps the target as it was; "" for a save
  bool hard_links = true;  // false: on a file system without them, as FAT
};

// What the state has lost or has wrong, "" where nothing.
std::string CheckCrashState(const Scenario& s, const Files& after, bool run_ended) {
  std::ostringstream wrong;
  auto has = [&](const std::string& name, const std::string& bytes) {
    return after.count(name) && after.at(name).bytes == bytes;
  };
  for (const auto& [name, file] : s.before) {
    if (name == s.target || name == s.backup) continue;
    if (!has(name, file.bytes)) wrong << name << " is lost or changed; ";
  }
  const bool had_target = s.before.count(s.target) > 0;
  const std::string old = had_target ? s.before.at(s.target).bytes : "";
  const bool is_done = has(s.target, s.done);
  const bool is_old = had_target ? has(s.target, old) : !after.count(s.target);
  if (!is_done && !is_old) {
    wrong << s.target
          << (after.count(s.target) ? " is neither as it was nor as it is made" : " has gone")
          << "; ";
  } else if (had_target && after.count(s.target) &&
             after.at(s.target).mode != s.before.at(s.target).mode) {
    wrong << s.target << " has lost its mode; ";
  }
  if (run_ended && !is_done) wrong << "the run ended 0 but " << s.target << " is not done; ";
  if (!s.backup.empty()) {
    // The backup is the previous one until the load has made it the song as it was; a
    // first load has none before. Without hard links the previous backup is moved aside
    // while the new one is made, and the next run puts it back from there.
    const bool had_backup = s.before.count(s.backup) > 0;
    const std::string previous = had_backup ? s.before.at(s.backup).bytes : "";
    bool aside = false;
    for (const auto& [name, file] : after)
      aside = aside || (name != s.backup && file.bytes == previous);
    const bool whole = has(s.backup, old) || (had_backup && has(s.backup, previous)) ||
                       (!after.count(s.backup) && (!had_backup || aside));
    if (is_done && !has(s.backup, old))
      wrong << s.backup << " is not the song as it was; ";
    else if (!whole)
      wrong << s.backup << " is neither the previous backup nor the song as it was; ";
  }
  return wrong.str();
}

// Runs the command once more in the crash state; what went wrong, "" where nothing.
std::string CheckRecovery(const Scenario& s, const std::string& dir, const Files& crashed) {
  RunResult r = RunProgram(s.program, s.args, {.cwd = dir, .input = "y\n"});
  if (r.status != 0)
    return "the run after the cut ended " + std::to_string(r.status) + ": " + r.err;
  Files after = ReadFiles(dir);
  std::ostringstream wrong;
  auto has = [&](const std::string& name, const std::string& bytes) {
    return after.count(name) && after.at(name).bytes == bytes;
  };
  if (!has(s.target, s.done)) wrong << s.target << " is not done after the run; ";
  if (!s.backup.empty()) {
    struct stat song, backup;
    if (!has(s.backup, crashed.at(s.target).bytes))
      wrong << s.backup << " is not the song the run found; ";
    else if (stat((dir + "/" + s.target).c_str(), &song) == 0 &&
             stat((dir + "/" + s.backup).c_str(), &backup) == 0 && song.st_ino == backup.st_ino)
      wrong << s.backup << " is a second name of the song; ";
  }
  for (const auto& [name, file] : s.before) {
    if (name != s.target && name != s.backup && !has(name, file.bytes))
      wrong << name << " is lost or changed after the run; ";
  }
  for (const std::string& name : ListDir(dir)) {
    if (!s.before.count(name) && name != s.target && name != s.backup && name != kLockName)
      wrong << name << " is left behind; ";
  }
  return wrong.str();
}

struct Outcome {
  std::string skipped;  // why the run could not be made, or ""
  int operations = 0;
  size_t states = 0, distinct = 0;
  std::vector<std::string> failures;  // one line for each crash state that loses something
  std::vector<std::string> syncs;     // the run's fsync and fdatasync calls, in order
};

// The scenario's run on powercut_fs, `wrapper` (such as strace) in front of the program,
// and every crash state it has checked.
Outcome RunAndCut(const Scenario& s, const std::vector<std::string>& wrapper = {}) {
  Outcome outcome;
  ScratchDir scratch;
  const std::string seed = scratch / "seed", mountpoint = scratch / "mnt";
  mkdir(seed.c_str(), 0755);
  mkdir(mountpoint.c_str(), 0755);
  for (const auto& [name, file] : s.before) {
    WriteFile(seed + "/" + name, file.bytes);
    chmod((seed + "/" + name).c_str(), file.mode);
  }
  {
    Mount mount(seed, scratch / "states", mountpoint, scratch / "powercut_fs.log", s.hard_links);
    if (std::string why = mount.Start(); !why.empty()) {
      outcome.skipped = why;
      return outcome;
    }
    std::vector<std::string> command = wrapper;
    command.push_back(s.program);
    command.insert(command.end(), s.args.begin(), s.args.end());
    RunResult r = RunProgram(command[0], {command.begin() + 1, command.end()},
                             {.cwd = mountpoint, .input = "y\n"});
    EXPECT_EQ(r.status, 0) << s.name << ": " << r.err;
    EXPECT_TRUE(mount.Stop()) << s.name << ": " << ReadFile(scratch / "powercut_fs.log");
  }
  std::vector<CrashState> states = ReadStates(scratch / "states");
  outcome.states = states.size();
  if (states.empty()) return outcome;
  outcome.operations = states.back().operation;
  // Many operations change nothing on disk: each distinct state is checked once.
  std::set<std::string> checked, distinct;
  int last_operation = -1;
  for (const CrashState& state : states) {
    const bool run_ended = state.operation == outcome.operations;
    distinct.insert(state.contents);
    const bool sync = state.what.starts_with("fsync(") || state.what.starts_with("fdatasync(");
    if (sync && state.operation != last_operation) outcome.syncs.push_back(state.what);
    last_operation = state.operation;
    if (!checked.insert(state.contents + (run_ended ? "ended" : "")).second) continue;
    ScratchDir dir;
    Materialise(state, dir.path());
    Files crashed = ReadFiles(dir.path());
    std::string wrong = CheckCrashState(s, crashed, run_ended);
    if (wrong.empty()) wrong = CheckRecovery(s, dir.path(), crashed);
    if (!wrong.empty())
      outcome.failures.push_back("cut after operation " + std::to_string(state.operation) + " " +
                                 state.what + " (" + state.survived + "): " + wrong);
  }
  outcome.distinct = distinct.size();
  return outcome;
}

// ---- the runs -------------------------------------------------------------------------

File Mode(std::string bytes, mode_t mode = 0640) { return {std::move(bytes), mode}; }

std::vector<Scenario> Scenarios() {
  SongPlan first_plan = songbuilder::DemoSong(FormatVersion::k1, 600, 3);
  SongPlan second_plan = songbuilder::DemoSong(FormatVersion::k1, 300, 5);
  std::string first = songbuilder::BuildSong(first_plan);
  std::string second = songbuilder::BuildSong(second_plan);
  std::string earlier = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 100, 9));
  std::string old_track = songbuilder::BuildTrackFile(FormatVersion::k1, 4, {"Earlier", 200, -1});
  std::string track = songbuilder::ExpectedSave(first_plan, first, 4);
  std::string loaded = songbuilder::ExpectedLoad(second_plan, second, 6, track);
  const Files others = {{"first.SNG", Mode(first)}, {"notes.txt", Mode("mine\n", 0600)}};

  std::vector<Scenario> scenarios;
  Scenario save{"save over a track file", kQuildex, {"first", "4"}, others, "first.TR4", track, ""};
  save.before["first.TR4"] = Mode(old_track);
  scenarios.push_back(save);
  scenarios.push_back({"first save", kQuildex, {"first", "4"}, others, "first.TR4", track, ""});
  Scenario load{"load", kMarvoln,    {"second", "6", "first.TR4"}, others, "second.SNG",
                loaded, "second.BAK"};
  load.before["first.TR4"] = Mode(track);
  load.before["second.SNG"] = Mode(second);
  Scenario first_load = load;
  first_load.name = "first load";
  load.before["second.BAK"] = Mode(earlier);
  scenarios.push_back(load);
  scenarios.push_back(first_load);
  load.name = "load without hard links";
  load.hard_links = false;
  scenarios.push_back(load);
  return scenarios;
}

std::string Summary(const std::vector<std::string>& failures) {
  std::string text;
  for (const std::string& f : failures) text += "\n  " + f;
  return text;
}

TEST(PowerCutTest, EveryCrashStateOfASaveAndOfALoadRecovers) {
  for (const Scenario& s : Scenarios()) {
    Outcome o = RunAndCut(s);
    if (!o.skipped.empty()) GTEST_SKIP() << o.skipped;
    ASSERT_GT(o.states, 0u) << s.name;
    std::cout << s.name << ": " << o.operations << " operations, " << o.states << " crash states ("
              << o.distinct << " distinct), "
              << (o.failures.empty() ? "every one recovers"
                                     : std::to_string(o.failures.size()) + " lose something")
              << "\n";
    EXPECT_TRUE(o.failures.empty()) << s.name << ":" << Summary(o.failures);
  }
}

// Without any one of its syncs, a run loses something in some crash state.
TEST(PowerCutTest, EverySyncIsNeeded) {
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed (Debian package strace)";
  if (RunProgram(strace, {"-o", "/dev/null", "/bin/true"}, {}).status != 0)
    GTEST_SKIP() << "strace cannot trace here (is ptrace allowed?)";
  for (const Scenario& s : Scenarios()) {
    Outcome whole = RunAndCut(s);
    if (!whole.skipped.empty()) GTEST_SKIP() << whole.skipped;
    ASSERT_FALSE(whole.syncs.empty()) << s.name;
    std::map<std::string, int> nth;  // strace counts each call by its name
    for (size_t i = 0; i < whole.syncs.size(); ++i) {
      const std::string& sync = whole.syncs[i];
      const std::string call = sync.substr(0, sync.find('('));
      const std::string skip = "inject=" + call + ":retval=0:when=" + std::to_string(++nth[call]);
      // The lock file holds nothing of the user's.
      if (sync.find(kLockName) != std::string::npos) continue;
      // A sanitizer build's leak check cannot run under ptrace.
      Outcome o = RunAndCut(
          s, {strace, "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", skip});
      const std::string without = s.name + " without sync " + std::to_string(i + 1) + " of " +
                                  std::to_string(whole.syncs.size()) + ", " + sync;
      std::cout << without << ": " << o.failures.size() << " of " << o.distinct
                << " crash states lose something\n";
      EXPECT_FALSE(o.failures.empty()) << without;
    }
  }
}

}  // namespace
