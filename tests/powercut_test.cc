// Power cuts. A save and a load run on powercut_fs, which records, after every operation
// that changes the file system, each state a power cut right then may leave on disk: the
// synced data, and the names as the directory's last sync left them with any of the name
// changes made since (see powercut_fs.cc). Each crash state is laid out in a plain
// directory, looked at, and the same command is run there once more with a yes, as a user
// would after the power came back. In every state the file being replaced is whole, as it
// was or as the run makes it, the backup is the previous backup or the song as it was, and
// every other file is as it was; the previous backup survives, under its name or aside,
// until the new song has its name; a cut after the run said 0 keeps the work. The run after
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
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "tests/scratch.h"
#include "tests/songbuilder.h"

namespace {

using songbuilder::SongPlan;
using songlib::FormatVersion;
using testing_support::CannotUnmountFuse;
using testing_support::FindProgram;
using testing_support::ListDir;
using testing_support::MountedAt;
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
    // libfuse mounts directly as root, and through fusermount3 for anyone else.
    if (getuid() != 0 && FindProgram("fusermount3").empty())
      return "a normal user mounts through fusermount3, which is missing (Debian package "
             "fuse3, which stands in for fuse, fusefat's too)";
    if (std::string why = CannotUnmountFuse(); !why.empty()) return why;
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

  // Unmounts; true where the crash states were written and the mount is gone. Signalled,
  // the file system writes its states and unmounts itself, but ends the same where its
  // unmount was refused: the mount table tells, and a mount left there fails the test.
  bool Stop() {
    if (pid_ < 0) return false;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (kill(pid_, 0) == 0) {  // hung: never leave a mount behind
      Detach();
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (MountedAt(mountpoint_)) {
      Detach();
      ADD_FAILURE() << "powercut_fs stayed mounted at " << mountpoint_
                    << (MountedAt(mountpoint_) ? ", and still is" : " until detached lazily");
      return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  void Detach() {
    if (getuid() == 0)
      umount2(mountpoint_.c_str(), MNT_DETACH);
    else
      RunProgram(FindProgram("fusermount3"), {"-u", "-z", mountpoint_}, {});
  }

  bool hard_links_;
  std::string seed_, states_, mountpoint_, log_;
  pid_t pid_ = -1;
};

// A mount left behind outlives the test, and a normal user may not be able to remove it.
TEST(PowerCutTest, AStoppedFileSystemLeavesNoMountBehind) {
  ScratchDir scratch;
  const std::string seed = scratch / "seed", mountpoint = scratch / "mnt";
  mkdir(seed.c_str(), 0755);
  mkdir(mountpoint.c_str(), 0755);
  Mount mount(seed, scratch / "states", mountpoint, scratch / "powercut_fs.log", true);
  if (std::string why = mount.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(MountedAt(mountpoint));
  EXPECT_TRUE(mount.Stop()) << ReadFile(scratch / "powercut_fs.log");
  EXPECT_FALSE(MountedAt(mountpoint));
}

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
  Files before;        // the directory before the run
  std::string target;  // the file the run replaces
  std::string done;    // the target once the run is done
  std::string backup;  // where a load keeps the target as it was; "" for a save
  // A previous backup that a killed run kept aside under this name, the backup's name
  // empty: the run puts it back first.
  std::string kept = "";
  bool hard_links = true;  // false: on a file system without them, as FAT
  // Run as user nobody in a directory they may write and search but not read, which
  // cannot be opened to be synced: its file system is synced instead (traced runs only).
  bool unreadable = false;
};

// What the state has lost or has wrong, "" where nothing.
std::string CheckCrashState(const Scenario& s, const Files& after, bool run_ended) {
  std::ostringstream wrong;
  auto has = [&](const std::string& name, const std::string& bytes) {
    return after.count(name) && after.at(name).bytes == bytes;
  };
  for (const auto& [name, file] : s.before) {
    if (name == s.target || name == s.backup || name == s.kept) continue;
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
    // while the new one is made, and the next run puts it back from there. One that a killed
    // run kept aside is the previous one, whatever the backup's name holds.
    const bool had_backup = s.before.count(s.backup) > 0 || !s.kept.empty();
    const std::string previous = !s.kept.empty()            ? s.before.at(s.kept).bytes
                                 : s.before.count(s.backup) ? s.before.at(s.backup).bytes
                                                            : "";
    bool aside = false;
    for (const auto& [name, file] : after)
      aside = aside || (name != s.backup && file.bytes == previous);
    const bool whole = has(s.backup, old) || (had_backup && has(s.backup, previous)) ||
                       (!after.count(s.backup) && (!had_backup || aside));
    if (is_done && !has(s.backup, old))
      wrong << s.backup << " is not the song as it was; ";
    else if (!whole)
      wrong << s.backup << " is neither the previous backup nor the song as it was; ";
    // Until the new song has its name, the previous backup is all the user has of what
    // came before the song as it was: the song and its backup both holding that song is
    // neither before nor after the run.
    else if (had_backup && !is_done && !has(s.backup, previous) && !aside)
      wrong << "the previous backup is lost before the load is done; ";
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
    if (name != s.target && name != s.backup && name != s.kept && !has(name, file.bytes))
      wrong << name << " is lost or changed after the run; ";
  }
  for (const std::string& name : ListDir(dir)) {
    if ((!s.before.count(name) || name == s.kept) && name != s.target && name != s.backup &&
        name != kLockName)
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
  Scenario after_kill = first_load;
  after_kill.name = "load after a killed one kept the previous backup aside";
  after_kill.kept = ".second.SNG.marvoln-keep";
  after_kill.before[after_kill.kept] = Mode(earlier);
  scenarios.push_back(after_kill);
  // Killed once the song's second name had taken the backup's name.
  after_kill.name = "load after a killed one gave the backup's name to the song";
  after_kill.before["second.BAK"] = Mode(second);
  scenarios.push_back(after_kill);
  after_kill.name += ", without hard links";
  after_kill.hard_links = false;
  scenarios.push_back(after_kill);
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

// The first sync of a run that starts by putting a kept previous backup back: a cut before
// it leaves that backup aside, where the next run finds it, and the directory's sync once
// the backup is kept aside again, before its name is given away, puts the put-back on disk
// too. No crash state tells it from its absence.
bool PutsBackTheKeptBackup(const Scenario& s, size_t sync) { return !s.kept.empty() && sync == 0; }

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
      if (PutsBackTheKeptBackup(s, i)) continue;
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

// ---- the path with unnamed files, from a trace of the real calls ----------------------
//
// powercut_fs offers no unnamed temporary files (libfuse 3.14 has no way to), so on the
// path every ext4, xfs, btrfs and tmpfs run takes the crash states come from the run's
// own calls instead: it runs in a plain directory under strace, and the calls that name,
// write and sync files are played again on a model with powercut_fs's rules. A file's
// data is on disk once it is synced after its last write (else it comes back empty); the
// directory's names once it is synced, syncfs syncing everything; before, any of the name
// changes made since may have reached the disk. The bytes a new file holds are those its
// last name holds once the run is done.

// One call as strace writes it: its name, its arguments and what it returned.
struct TracedCall {
  std::string name;
  std::vector<std::string> args;
  long result = -1;
};

std::vector<TracedCall> ReadTrace(const std::string& path) {
  std::vector<TracedCall> calls;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    // A call strace skipped (an injected return) did not reach the file system.
    if (line.find("(INJECTED)") != std::string::npos) continue;
    // "close(3)                                = 0": strace pads before the result.
    size_t open = line.find('(');
    size_t result = line.rfind(" = ");
    if (open == std::string::npos || result == std::string::npos || result < open) continue;
    size_t equals = line.find_last_not_of(' ', result);
    if (equals == std::string::npos || line[equals] != ')') continue;
    TracedCall call;
    call.name = line.substr(0, open);
    call.result = std::strtol(line.c_str() + result + 3, nullptr, 10);
    std::string arg;
    bool quoted = false;
    for (size_t i = open + 1; i < equals; ++i) {
      char c = line[i];
      if (c == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
      if (c == ',' && !quoted) {
        call.args.push_back(arg);
        arg.clear();
        while (i + 1 < equals && line[i + 1] == ' ') ++i;
        continue;
      }
      arg += c;
    }
    call.args.push_back(arg);
    for (std::string& a : call.args)
      if (a.size() >= 2 && a.front() == '"' && a.back() == '"') a = a.substr(1, a.size() - 2);
    calls.push_back(call);
  }
  return calls;
}

class TraceModel {
 public:
  // `before`: the directory's files as the run starts, all on disk.
  explicit TraceModel(const Files& before) {
    for (const auto& [name, file] : before) {
      nodes_.push_back({true, true, file.bytes, file.mode});
      now_[name] = on_disk_[name] = nodes_.size() - 1;
    }
  }

  // Plays the run's calls; after each that changes what a cut may leave, its states.
  void Play(const std::vector<TracedCall>& calls) {
    for (const TracedCall& c : calls) {
      if (c.result < 0) continue;
      if (Apply(c)) Record(c.name + "(" + (c.args.empty() ? "" : c.args[0]) + ")");
    }
  }

  // The bytes and mode of every new file, from where its last name left it.
  void Finish(const std::string& dir) {
    for (const auto& [name, node] : now_) {
      if (nodes_[node].before) continue;
      struct stat st;
      if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      nodes_[node].bytes = ReadFile(dir + "/" + name);
      nodes_[node].mode = st.st_mode & 07777;
    }
  }

  struct State {
    std::string what;
    std::map<std::string, size_t> names;
    std::set<size_t> synced;  // new files whose data was on disk then
    bool last;
  };
  const std::vector<State>& states() const { return states_; }
  std::vector<std::string> syncs() const { return syncs_; }

  Files FilesOf(const State& state) const {
    Files files;
    for (const auto& [name, node] : state.names) {
      const Node& n = nodes_[node];
      files[name] = {n.before || state.synced.count(node) ? n.bytes : "", n.mode};
    }
    return files;
  }

 private:
  struct Node {
    bool before, synced;
    std::string bytes;
    mode_t mode;
  };
  using Change = std::vector<std::pair<std::string, std::optional<size_t>>>;

  static bool Leaf(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos;
  }
  size_t New() {
    nodes_.push_back({false, false, "", 0600});
    return nodes_.size() - 1;
  }
  void ChangeNames(Change change) {
    for (const auto& [name, node] : change) {
      if (node)
        now_[name] = *node;
      else
        now_.erase(name);
    }
    unsynced_.push_back(std::move(change));
  }
  void SyncNames() {
    on_disk_ = now_;
    unsynced_.clear();
  }
  std::optional<size_t> NodeOf(const std::string& dirfd, const std::string& name) const {
    if (name.starts_with("/proc/self/fd/")) {
      auto at = fds_.find(std::stoi(name.substr(14)));
      if (at != fds_.end()) return at->second;
    }
    if (name.empty() && dirfd != "AT_FDCWD") {
      auto at = fds_.find(std::stoi(dirfd));
      if (at != fds_.end()) return at->second;
    }
    auto at = now_.find(name);
    if (Leaf(name) && at != now_.end()) return at->second;
    return std::nullopt;
  }

  // Whether the call changed what a cut may leave.
  bool Apply(const TracedCall& c) {
    const auto& a = c.args;
    auto fd = [&](size_t i) { return i < a.size() ? std::atoi(a[i].c_str()) : -1; };
    if (c.name == "openat" && a.size() >= 3) {
      const std::string& name = a[1];
      const std::string& flags = a[2];
      if (flags.find("O_DIRECTORY") != std::string::npos || name == ".") {
        if (flags.find("O_TMPFILE") != std::string::npos) {
          fds_[static_cast<int>(c.result)] = New();
          return false;
        }
        directories_.insert(static_cast<int>(c.result));
        return false;
      }
      if (!Leaf(name)) return false;
      if (!now_.count(name) && flags.find("O_CREAT") != std::string::npos) {
        size_t node = New();
        ChangeNames({{name, node}});
        fds_[static_cast<int>(c.result)] = node;
        return true;
      }
      if (now_.count(name)) fds_[static_cast<int>(c.result)] = now_[name];
      return false;
    }
    if (c.name == "close") {
      fds_.erase(fd(0));
      directories_.erase(fd(0));
      return false;
    }
    if (c.name == "write" || c.name == "pwrite64" || c.name == "ftruncate" ||
        c.name == "copy_file_range") {
      const int out = c.name == "copy_file_range" ? fd(2) : fd(0);
      auto at = fds_.find(out);
      if (at != fds_.end()) nodes_[at->second].synced = false;
      return false;
    }
    if (c.name == "fsync" || c.name == "fdatasync") {
      syncs_.push_back(c.name + "(" + a[0] + ")");
      if (directories_.count(fd(0))) {
        SyncNames();
      } else if (auto at = fds_.find(fd(0)); at != fds_.end()) {
        nodes_[at->second].synced = true;
      }
      return true;
    }
    if (c.name == "syncfs") {
      syncs_.push_back("syncfs(" + a[0] + ")");
      SyncNames();
      for (Node& n : nodes_) n.synced = true;
      return true;
    }
    if (c.name == "linkat" && a.size() >= 4 && Leaf(a[3])) {
      std::optional<size_t> node = NodeOf(a[0], a[1]);
      if (!node) return false;
      ChangeNames({{a[3], *node}});
      return true;
    }
    if ((c.name == "renameat" || c.name == "renameat2") && a.size() >= 4 && Leaf(a[1]) &&
        Leaf(a[3]) && now_.count(a[1])) {
      if (now_.count(a[3]) && now_[a[3]] == now_[a[1]]) return false;
      ChangeNames({{a[1], std::nullopt}, {a[3], now_[a[1]]}});
      return true;
    }
    if (c.name == "unlinkat" && a.size() >= 2 && Leaf(a[1]) && now_.count(a[1])) {
      ChangeNames({{a[1], std::nullopt}});
      return true;
    }
    return false;
  }

  // Every set of the unsynced changes that may have reached the disk, up to 2^10.
  void Record(const std::string& what) {
    const size_t n = std::min<size_t>(unsynced_.size(), 10);
    const size_t first = unsynced_.size() - n;
    std::set<size_t> synced;
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].synced) synced.insert(i);
    for (size_t mask = 0; mask < (size_t{1} << n); ++mask) {
      std::map<std::string, size_t> names = on_disk_;
      for (size_t i = 0; i < unsynced_.size(); ++i) {
        if (i >= first && !(mask & (size_t{1} << (i - first)))) continue;
        for (const auto& [name, node] : unsynced_[i]) {
          if (node)
            names[name] = *node;
          else
            names.erase(name);
        }
      }
      states_.push_back({what, names, synced, false});
    }
  }

 public:
  void MarkLast() {
    Record("the end of the run");
    // Only the states after the last call are those of a run that has ended.
    const size_t n = size_t{1} << std::min<size_t>(unsynced_.size(), 10);
    for (size_t i = states_.size() - n; i < states_.size(); ++i) states_[i].last = true;
  }

 private:
  std::vector<Node> nodes_;
  std::map<std::string, size_t> now_, on_disk_;
  std::vector<Change> unsynced_;
  std::map<int, size_t> fds_;
  std::set<int> directories_;
  std::vector<State> states_;
  std::vector<std::string> syncs_;
};

const char* const kTracedCalls =
    "trace=openat,close,write,pwrite64,ftruncate,copy_file_range,fsync,fdatasync,syncfs,linkat,"
    "renameat,renameat2,unlinkat";

// The scenario's run in a plain directory under strace, with `injections`, and every
// crash state its calls may leave checked.
Outcome TraceAndCut(const Scenario& s, const std::vector<std::string>& injections = {}) {
  Outcome outcome;
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    outcome.skipped = "strace is not installed (Debian package strace)";
    return outcome;
  }
  ScratchDir dir, log;
  for (const auto& [name, file] : s.before) {
    WriteFile(dir / name, file.bytes);
    chmod((dir / name).c_str(), file.mode);
    if (s.unreadable) chown((dir / name).c_str(), 65534, 65534);
  }
  std::vector<std::string> args = {"-o", log / "trace", "-qq", "-E", "ASAN_OPTIONS=detect_leaks=0",
                                   "-e", kTracedCalls};
  if (s.unreadable) {
    chown(dir.path().c_str(), 65534, 65534);
    chmod(dir.path().c_str(), 0300);
    args.insert(args.end(), {"-u", "nobody"});
  }
  for (const std::string& inject : injections) args.insert(args.end(), {"-e", inject});
  std::string program = s.program;
  if (s.unreadable) {
    // The user may not reach the build (a clone under /root, mode 0700): a copy they may run.
    program = log / std::filesystem::path(s.program).filename().string();
    std::filesystem::copy_file(s.program, program);
    chmod(program.c_str(), 0755);
    chmod(log.path().c_str(), 0711);
  }
  args.push_back(program);
  args.insert(args.end(), s.args.begin(), s.args.end());
  RunResult r = RunProgram(strace, args, {.cwd = dir.path(), .input = "y\n"});
  EXPECT_EQ(r.status, 0) << s.name << ": " << r.err;
  chmod(dir.path().c_str(), 0755);
  std::vector<TracedCall> calls = ReadTrace(log / "trace");
  bool unnamed = false;
  for (const TracedCall& c : calls)
    unnamed = unnamed || (c.args.size() > 2 && c.args[2].find("O_TMPFILE") != std::string::npos);
  if (!unnamed) {
    outcome.skipped = "this file system has no unnamed temporary files";
    return outcome;
  }
  TraceModel model(s.before);
  model.Play(calls);
  model.MarkLast();
  model.Finish(dir.path());
  outcome.syncs = model.syncs();
  outcome.states = model.states().size();
  std::set<std::string> checked;
  for (const TraceModel::State& state : model.states()) {
    Files crashed = model.FilesOf(state);
    std::string key = state.last ? "ended" : "";
    for (const auto& [name, file] : crashed) key += name + "=" + file.bytes + ";";
    if (!checked.insert(key).second) continue;
    ScratchDir again;
    for (const auto& [name, file] : crashed) {
      WriteFile(again / name, file.bytes);
      chmod((again / name).c_str(), file.mode);
    }
    std::string wrong = CheckCrashState(s, crashed, state.last);
    if (wrong.empty()) wrong = CheckRecovery(s, again.path(), crashed);
    if (!wrong.empty()) outcome.failures.push_back("cut after " + state.what + ": " + wrong);
  }
  outcome.distinct = checked.size();
  return outcome;
}

// The scenarios with hard links, which every file system with unnamed files has, and as
// root each again in a directory that cannot be read.
std::vector<Scenario> UnnamedFilesScenarios() {
  std::vector<Scenario> scenarios;
  for (Scenario s : Scenarios()) {
    if (!s.hard_links) continue;
    scenarios.push_back(s);
    if (getuid() != 0) continue;
    s.name += ", in a directory that cannot be read";
    s.unreadable = true;
    scenarios.push_back(s);
  }
  return scenarios;
}

TEST(PowerCutTest, EveryCrashStateOfTheUnnamedFilesPathRecovers) {
  for (const Scenario& s : UnnamedFilesScenarios()) {
    Outcome o = TraceAndCut(s);
    if (!o.skipped.empty()) GTEST_SKIP() << o.skipped;
    std::cout << s.name << ", unnamed files: " << o.states << " crash states (" << o.distinct
              << " distinct), "
              << (o.failures.empty() ? "every one recovers"
                                     : std::to_string(o.failures.size()) + " lose something")
              << "\n";
    EXPECT_TRUE(o.failures.empty()) << s.name << ":" << Summary(o.failures);
  }
}

// As EverySyncIsNeeded, on the path with unnamed files.
TEST(PowerCutTest, EverySyncOfTheUnnamedFilesPathIsNeeded) {
  for (const Scenario& s : UnnamedFilesScenarios()) {
    Outcome whole = TraceAndCut(s);
    if (!whole.skipped.empty()) GTEST_SKIP() << whole.skipped;
    ASSERT_FALSE(whole.syncs.empty()) << s.name;
    std::map<std::string, int> nth;
    for (size_t i = 0; i < whole.syncs.size(); ++i) {
      const std::string& sync = whole.syncs[i];
      const std::string call = sync.substr(0, sync.find('('));
      const std::string skip = "inject=" + call + ":retval=0:when=" + std::to_string(++nth[call]);
      // Where the directory's sync is its file system's, that sync holds every file's data
      // too, and a file's own sync before it may be redundant.
      if (s.unreadable && call != "syncfs") continue;
      if (PutsBackTheKeptBackup(s, i)) continue;
      Outcome o = TraceAndCut(s, {skip});
      const std::string without = s.name + ", unnamed files, without sync " +
                                  std::to_string(i + 1) + " of " +
                                  std::to_string(whole.syncs.size()) + ", " + sync;
      std::cout << without << ": " << o.failures.size() << " of " << o.distinct
                << " crash states lose something\n";
      EXPECT_FALSE(o.failures.empty()) << without;
    }
  }
}

}  // namespace
