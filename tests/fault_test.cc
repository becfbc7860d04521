// Faults from outside the programs. Every call of a save and of a load that changes a file
// or puts it on disk is made to fail in turn, and the run is killed at each of them
// (strace's fault injection: the programs are run as built); loads of a large song are
// killed at random moments. A run that fails (255) leaves every file exactly as it was,
// the backup too, and nothing beside them; the one exception is a run whose file has
// taken its place when only the sync of the directory failed, which says so and leaves
// the work done. A status of 0 after a yes means the work is done. An interrupt (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) waits for the commit: the run leaves the files as they were or
// done, and nothing beside them. A killed run may leave either, and a few stale files under
// the programs' own names, which the next run clears: where the backup's name holds the
// song again or nothing, the previous backup is the one the commit kept aside, and the next
// run puts it back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "tests/endtoend.h"

namespace {

using namespace testing_support;

constexpr int kKilled = 128 + SIGKILL;
// The runs' lock, a file of the programs' own in every directory they write in.
const std::string kLockFile = ".songtools-lock";

// The calls that create, change, sync, lock or remove files, and the reads between them.
const char* const kFaultCalls =
    "open,openat,creat,read,write,pwrite64,copy_file_range,fsync,fdatasync,close,link,linkat,"
    "rename,renameat,renameat2,unlink,unlinkat,flock,fchmod,fchown,fchmodat,fchownat,"
    "fgetxattr,flistxattr,fsetxattr,fstat,newfstatat";
// A long run of one call (the writes of a large block) is sampled evenly down to this.
constexpr size_t kMostPerCall = 12;

// ---- strace ---------------------------------------------------------------------------

// One call of a traced run: its name, which call of that name it was (from 1, as strace
// counts for its injections) and the line strace logged.
struct Call {
  std::string name;
  int nth;
  std::string line;
};

std::vector<Call> ReadCalls(const std::string& log) {
  std::vector<Call> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    // Following forks (which --seccomp-bpf needs), strace puts the process id first.
    size_t digits = line.find_first_not_of("0123456789");
    if (digits != std::string::npos && digits > 0 && line[digits] == ' ')
      line = line.substr(line.find_first_not_of(' ', digits));
    size_t paren = line.find('(');
    if (paren == std::string::npos || line.starts_with("---") || line.starts_with("+++")) continue;
    std::string name = line.substr(0, paren);
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

// The path an open names, or "" for other calls.
std::string OpenedPath(const Call& call) {
  if (call.name != "openat" && call.name != "open" && call.name != "creat") return "";
  size_t quote = call.line.find('"');
  if (quote == std::string::npos) return "";
  return call.line.substr(quote + 1, call.line.find('"', quote + 1) - quote - 1);
}

// The number a call returned, or its first argument; -1 where it is none.
int Returned(const Call& call) {
  size_t at = call.line.rfind(" = ");
  return at == std::string::npos ? -1 : std::atoi(call.line.c_str() + at + 3);
}
int FirstArgument(const Call& call) {
  const char* p = call.line.c_str() + call.name.size() + 1;
  return *p >= '0' && *p <= '9' ? std::atoi(p) : -1;
}

// The calls worth a fault: from the program's first look at the song on, those on the
// files it opens by name and on its console. Not the libraries and locale files it opens
// by absolute path, nor the sanitizer runtime's own descriptors; and not the calls the
// scenario's own injections already take (strace keeps one injection a call).
std::vector<Call> FaultPoints(const std::vector<Call>& calls, const std::set<std::string>& taken,
                              const std::set<std::string>& only) {
  static const std::set<std::string> kOnDescriptor = {
      "read",   "write",  "pwrite64", "copy_file_range", "fsync",      "fdatasync", "close",
      "fchmod", "fchown", "flock",    "fgetxattr",       "flistxattr", "fsetxattr"};
  std::map<std::string, std::vector<Call>> by_name;
  std::set<int> ours = {0, 1, 2};
  bool started = false;
  for (const Call& c : calls) {
    std::string path = OpenedPath(c);
    bool by_name_here = !path.empty() && path[0] != '/';
    started = started || by_name_here;
    if (!started || (!path.empty() && !by_name_here)) continue;
    if (kOnDescriptor.count(c.name) && !ours.count(FirstArgument(c))) continue;
    if (by_name_here && Returned(c) >= 0) ours.insert(Returned(c));
    if (c.name == "close") ours.erase(FirstArgument(c));
    if (taken.count(c.name) || (!only.empty() && !only.count(c.name))) continue;
    by_name[c.name].push_back(c);
  }
  std::vector<Call> points;
  for (auto& [name, list] : by_name) {
    size_t n = list.size();
    size_t keep = std::min(n, kMostPerCall);
    for (size_t i = 0; i < keep; ++i)
      points.push_back(list[keep == 1 ? 0 : i * (n - 1) / (keep - 1)]);
  }
  return points;
}

// ---- what a run may leave --------------------------------------------------------------

// The files a run may change, by name; std::nullopt for a file that is not there.
using State = std::map<std::string, std::optional<std::string>>;

struct Scenario {
  std::string what;
  std::map<std::string, std::string> labels;  // contents by what they are, for messages
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // written afresh before each run
  // What a killed run may leave: the first is the state before it, which is also all that
  // a failed run may leave; the last is the done one.
  std::vector<State> whole;
  // What a run that completes leaves, from a given state.
  std::function<State(const State&)> next;
  // The file the run puts in place, as a failure after that names it; the backup, and the
  // name its previous version is kept under during a commit.
  std::string replaced;
  std::string backup, kept;
  // How many files of its own a killed run may leave for the next one to remove, and the
  // names they may have: names no user gives.
  int stale_files = 1;
  std::set<std::string> own_names;
  // Injections every run of the scenario carries, from the calls of a plain run: how a
  // file system without some feature looks to the program.
  std::function<std::vector<std::string>(const std::vector<Call>&)> setting;
  // Where set, only these calls get faults: those the setting changes the course of.
  std::set<std::string> only;
};

State Observe(const std::string& dir, const State& like) {
  State now;
  for (const auto& [name, _] : like) {
    if (testing_support::Exists(dir + "/" + name))
      now[name] = ReadFile(dir + "/" + name);
    else
      now[name] = std::nullopt;
  }
  return now;
}

// The state as the user counts the versions after a kill: where the backup's name holds
// the song again, or nothing, and the previous backup is kept aside, that is the backup.
State Versions(const std::string& dir, const Scenario& s) {
  State now = Observe(dir, s.whole.back());
  if (s.kept.empty() || !testing_support::Exists(dir + "/" + s.kept)) return now;
  if (!now[s.backup] || now[s.backup] == now[s.replaced])
    now[s.backup] = ReadFile(dir + "/" + s.kept);
  return now;
}

// Names in a directory beside the `known` files, and how many of them are files of their
// own rather than a second name of one of those.
struct Leftovers {
  std::vector<std::string> names;
  int own_files = 0;
};

Leftovers FindLeftovers(const std::string& dir, const std::set<std::string>& known) {
  std::set<ino_t> known_files;
  for (const std::string& name : known) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0) known_files.insert(st.st_ino);
  }
  Leftovers left;
  for (const std::string& name : ListDir(dir)) {
    if (known.count(name)) continue;
    left.names.push_back(name);
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0 || !known_files.count(st.st_ino))
      ++left.own_files;
  }
  return left;
}

std::string Describe(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// A state as "b.SNG: the new song, b.BAK: absent", with contents named by their labels.
std::string Describe(const State& state, const Scenario& s) {
  std::string out;
  for (const auto& [name, bytes] : state) {
    std::string what = !bytes ? "absent" : std::to_string(bytes->size()) + " other bytes";
    for (const auto& [label, content] : s.labels)
      if (bytes && *bytes == content) what = label;
    out += (out.empty() ? "" : ", ") + name + ": " + what;
  }
  return out;
}

std::set<std::string> Known(const Scenario& s) {
  std::set<std::string> names;
  for (const auto& [name, _] : s.files) names.insert(name);
  for (const auto& [name, _] : s.whole.back()) names.insert(name);
  return names;
}

void PutFiles(const std::string& dir, const Scenario& s) {
  for (const std::string& name : ListDir(dir)) unlink((dir + "/" + name).c_str());
  for (const auto& [name, bytes] : s.files) WriteFile(dir + "/" + name, bytes);
}

// How a run was disturbed.
struct Fault {
  bool killed;
  bool interrupted;
  bool console;     // a write to the console failed, so the done message may be what is lost
  std::string how;  // for every failure
};

// Whether a failed run's last words are that `file` took its place and only the sync of
// the directory failed: the work is then done, though perhaps not yet on disk.
bool ReplacedButNotSynced(const std::string& err, const std::string& file) {
  const std::string said =
      "\n" + file + " は置き換えましたが、まだディスクに書き込まれていない可能性があります（";
  size_t at = err.rfind(said);
  return at != std::string::npos && err.ends_with("）\n") &&
         err.find('\n', at + said.size()) == err.size() - 1;
}

// Checks one run against the promise.
void ExpectKept(const std::string& dir, const Scenario& s, const RunResult& r, const Fault& f) {
  const std::string& how = f.how;
  const State& before = s.whole.front();
  const State& done = s.whole.back();
  State now = Observe(dir, done);
  Leftovers left = FindLeftovers(dir, Known(s));
  if (f.interrupted) {
    EXPECT_EQ(r.status, 128 + SIGINT) << how << "\n" << r.err;
    EXPECT_TRUE(now == before || now == done) << how << ": left " << Describe(now, s);
    EXPECT_EQ(left.names, std::vector<std::string>{}) << how;
    return;
  }
  if (f.killed) {
    now = Versions(dir, s);
    auto among = [&now](const std::vector<State>& states) {
      return std::find(states.begin(), states.end(), now) != states.end();
    };
    EXPECT_TRUE(among(s.whole)) << how << ": left " << Describe(now, s);
    EXPECT_EQ(r.status, kKilled) << how;
    EXPECT_LE(left.own_files, s.stale_files) << how << ": left " << Describe(left.names);
    for (const std::string& name : left.names)
      EXPECT_TRUE(s.own_names.count(name))
          << how << ": left " << name << ", which is no name of the program's own";
    return;
  }
  EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255)
      << how << ": status " << r.status << "\n"
      << r.err;
  // The one thing a run that is done may leave: a file of its own whose removal was the
  // call that failed; the next run removes it.
  const bool removal_failed = f.how.find(" at unlinkat(") != std::string::npos;
  for (const std::string& name : left.names) {
    EXPECT_TRUE(r.status != 255 && removal_failed && s.own_names.count(name))
        << how << ": left " << name << "\n"
        << r.err;
  }
  if (r.status == 0 && r.err.ends_with(kAbort)) {
    // A reply that cannot be read is no yes: the run stops before it writes anything.
    EXPECT_TRUE(now == before) << how << ": stopped, but left " << Describe(now, s);
  } else if (r.status == 0) {
    // 0 is done and on disk: a sync the system refused is never told with it.
    EXPECT_TRUE(now == done) << how << ": status 0, but left " << Describe(now, s);
    EXPECT_TRUE(f.console || r.err.ends_with(kDone)) << how << "\n" << r.err;
  } else if (r.status == 1) {
    EXPECT_TRUE(now == done) << how << ": status 1, but left " << Describe(now, s);
    EXPECT_TRUE(ReplacedButNotSynced(r.err, s.replaced)) << how << "\n" << r.err;
  } else {
    EXPECT_EQ(r.err.find(kDone), std::string::npos) << how;
    EXPECT_TRUE(now == before) << how << ": failed, but left " << Describe(now, s) << "\n" << r.err;
  }
}

class FaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // LeakSanitizer cannot look at a process that is being traced.
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  }
  void SetUp() override { SKIP_WITHOUT(Need::kStrace); }

  RunResult Traced(const Scenario& s, const std::vector<std::string>& injections) {
    std::vector<std::string> args = {"-o", log_ / "trace", "-qq", "-e",
                                     std::string("trace=") + kFaultCalls};
    bool signals = false;
    for (const std::string& inject : injections) {
      args.push_back("-e");
      args.push_back("inject=" + inject);
      signals = signals || inject.find(":signal=") != std::string::npos;
    }
    // A seccomp filter stops the program only at the traced calls, which keeps the runs
    // quick; strace 6.1 delivers no injected signal through it, though.
    if (!signals) args.insert(args.begin(), {"--seccomp-bpf", "-f"});
    args.push_back("--");
    args.push_back(s.program);
    args.insert(args.end(), s.args.begin(), s.args.end());
    return RunProgram(StracePath(), args, Options());
  }
  RunOptions Options() const {
    RunOptions options;
    options.cwd = dir_.path();
    options.input = "y\n";
    return options;
  }

  // Runs the scenario plainly, then once with each fault at each of its calls.
  void FailEveryCall(const Scenario& s) {
    PutFiles(dir_.path(), s);
    RunResult plain = Traced(s, {});
    ASSERT_EQ(plain.status, 0) << s.what << "\n" << plain.err;
    std::vector<std::string> setting =
        s.setting ? s.setting(ReadCalls(log_ / "trace")) : std::vector<std::string>{};
    PutFiles(dir_.path(), s);
    RunResult set = Traced(s, setting);
    ASSERT_EQ(set.status, 0) << s.what << ": the run without faults fails\n" << set.err;
    ASSERT_TRUE(Observe(dir_.path(), s.whole.back()) == s.whole.back()) << s.what;
    std::set<std::string> taken;
    for (const std::string& inject : setting) taken.insert(inject.substr(0, inject.find(':')));
    std::vector<Call> points = FaultPoints(ReadCalls(log_ / "trace"), taken, s.only);
    ASSERT_GE(points.size(), 4u) << s.what << ": too few calls traced\n"
                                 << ReadFile(log_ / "trace");

    for (const Call& call : points) {
      std::vector<std::string> faults = {"error=EIO", "signal=KILL", "signal=INT"};
      if (call.name != "read") faults.push_back("error=ENOSPC");
      for (const std::string& fault : faults) {
        const Fault f{fault == "signal=KILL", fault == "signal=INT",
                      call.name == "write" && FirstArgument(call) <= 2,
                      s.what + ", " + fault + " at " + call.line};
        const std::string& how = f.how;
        std::vector<std::string> injections = setting;
        injections.push_back(call.name + ":" + fault + ":when=" + std::to_string(call.nth));
        PutFiles(dir_.path(), s);
        RunResult r = Traced(s, injections);
        ExpectKept(dir_.path(), s, r, f);
        if (!f.killed) continue;
        // The next run clears what the killed one left, and does the work.
        State expected = s.next(Versions(dir_.path(), s));
        RunResult next = RunProgram(s.program, s.args, Options());
        EXPECT_EQ(next.status, 0) << how << ", the next run:\n" << next.err;
        State now = Observe(dir_.path(), s.whole.back());
        EXPECT_TRUE(now == expected) << how << ", the next run left " << Describe(now, s);
        EXPECT_EQ(FindLeftovers(dir_.path(), Known(s)).names, std::vector<std::string>{})
            << how << ", the next run";
      }
    }
  }

  ScratchDir dir_, log_;
};

// The nth of the first call of `name` whose line holds `text`, as an injection setting.
std::function<std::vector<std::string>(const std::vector<Call>&)> FailFirst(std::string name,
                                                                            std::string text,
                                                                            std::string error) {
  return [=](const std::vector<Call>& calls) {
    for (const Call& c : calls)
      if (c.name == name && c.line.find(text) != std::string::npos)
        return std::vector<std::string>{name + ":error=" + error +
                                        ":when=" + std::to_string(c.nth)};
    ADD_FAILURE() << "no " << name << " with " << text;
    return std::vector<std::string>{};
  };
}

std::function<std::vector<std::string>(const std::vector<Call>&)> FailAll(std::string name,
                                                                          std::string error) {
  return
      [=](const std::vector<Call>&) { return std::vector<std::string>{name + ":error=" + error}; };
}

// A song of a few hundred KiB and the save of its track 3 over an earlier track file.
Scenario Save(std::string what) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 30000, 3);
  std::string song = songbuilder::BuildSong(plan);
  std::string earlier = songbuilder::BuildTrackFile(FormatVersion::k1, 3, {"Earlier", 500, -1});
  std::string saved = songbuilder::ExpectedSave(plan, song, 3);
  Scenario s;
  s.what = std::move(what);
  s.program = kQuildex;
  s.args = {"b", "3"};
  s.files = {{"b.SNG", song}, {"b.TR3", earlier}};
  s.labels = {
      {"the song", song}, {"the earlier track file", earlier}, {"the new track file", saved}};
  s.whole = {{{"b.SNG", song}, {"b.TR3", earlier}}, {{"b.SNG", song}, {"b.TR3", saved}}};
  s.next = [done = s.whole.back()](const State&) { return done; };
  s.replaced = "b.TR3";
  // The new track file's name before it takes the track file's.
  s.own_names = {".b.TR3.quildex-tmp", kLockFile};
  s.stale_files = 2;
  return s;
}

// The load of a track file into track 4 of such a song, which has a backup already.
Scenario Load(std::string what) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 30000, 5);
  std::string song = songbuilder::BuildSong(plan);
  std::string earlier = songbuilder::BuildSong(songbuilder::DemoSong(FormatVersion::k1, 100, 9));
  std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 3, {Cp932("ドラム"), 40000, -1});
  std::string loaded = songbuilder::ExpectedLoad(plan, song, 4, track_file);
  Scenario s;
  s.what = std::move(what);
  s.program = kMarvoln;
  s.args = {"b", "4", "a.TR3"};
  s.files = {{"b.SNG", song}, {"b.BAK", earlier}, {"a.TR3", track_file}};
  s.labels = {{"the song", song},
              {"the earlier backup", earlier},
              {"the track file", track_file},
              {"the new song", loaded}};
  auto state = [track_file](std::optional<std::string> sng, std::optional<std::string> bak) {
    return State{{"b.SNG", sng}, {"b.BAK", bak}, {"a.TR3", track_file}};
  };
  s.whole = {state(song, earlier), state(loaded, song)};
  // Loading the same track again gives the same song.
  s.next = [=](const State& before) { return state(loaded, before.at("b.SNG")); };
  s.replaced = "b.SNG";
  s.backup = "b.BAK";
  s.kept = ".b.SNG.marvoln-keep";
  // The new song's name where it cannot be unnamed (or once it is named to be renamed), the
  // song's second name, and the previous backup kept until the commit is on disk.
  s.own_names = {"marvoln.tmp", ".b.SNG.marvoln-old", ".b.SNG.marvoln-keep", kLockFile};
  // Killed as the new song takes its name: the new song under its temporary name, the
  // previous backup still kept aside, and the lock's file.
  s.stale_files = 3;
  return s;
}

// The same run where the kernel copies nothing, so that every block goes through the
// buffer in runs of reads and writes.
Scenario ThroughTheBuffer(Scenario s) {
  s.what += " through the buffer";
  s.setting = FailAll("copy_file_range", "EXDEV");
  s.only = {"read", "write"};
  return s;
}

TEST_F(FaultTest, SaveKeepsEveryFileWholeWhereverItFails) {
  FailEveryCall(Save("save"));
  FailEveryCall(ThroughTheBuffer(Save("save")));
}

TEST_F(FaultTest, SaveWithoutUnnamedFilesKeepsEveryFileWhole) {
  Scenario s = Save("save without unnamed files");
  s.setting = FailFirst("openat", "O_TMPFILE", "EOPNOTSUPP");
  s.only = {"write", "fsync", "close", "renameat", "unlinkat"};
  FailEveryCall(s);
}

TEST_F(FaultTest, LoadKeepsEveryFileWholeWhereverItFails) {
  FailEveryCall(Load("load"));
  FailEveryCall(ThroughTheBuffer(Load("load")));
}

TEST_F(FaultTest, LoadWithoutUnnamedFilesKeepsEveryFileWhole) {
  Scenario s = Load("load without unnamed files");
  s.setting = FailFirst("openat", "O_TMPFILE", "EOPNOTSUPP");
  s.only = {"write", "fsync", "close", "linkat", "renameat", "unlinkat"};
  FailEveryCall(s);
}

TEST_F(FaultTest, LoadWithoutHardLinksKeepsEveryFileWhole) {
  // The song's second name is then a copy of it, made before the backup is replaced; a
  // run killed while it copies leaves that copy beside the previous backup it keeps and
  // the new song.
  // Without a link the backup cannot be replaced in one step: a run killed between moving
  // the previous backup aside and putting the copy in its place leaves no backup, which
  // the next run restores.
  Scenario s = Load("load without hard links");
  s.stale_files = 4;  // the new song, the previous backup kept aside, the copy, the lock
  // Such a file system (FAT) has no unnamed temporary files either.
  s.setting = [](const std::vector<Call>& calls) {
    std::vector<std::string> setting = FailFirst("openat", "O_TMPFILE", "EOPNOTSUPP")(calls);
    for (const std::string& inject : FailAll("linkat", "EPERM")(calls)) setting.push_back(inject);
    return setting;
  };
  // A size the copy cannot learn (fstat failing inside it) is a read failure, never an
  // empty copy made the backup.
  s.only = {"openat", "read",     "write",    "copy_file_range", "fsync",
            "close",  "renameat", "unlinkat", "fstat",           "newfstatat"};
  FailEveryCall(s);
}

}  // namespace

// Kills that fall anywhere in the load of a song of some tens of MiB: while it starts,
// copies, syncs or renames. No strace here; the moments are spread over a whole run.
TEST(KilledLoadTest, LargeSongKilledAtRandomMoments) {
  ScratchDir dir;
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 2500000, 8);  // 25 MB
  ASSERT_TRUE(songbuilder::WriteSong(dir / "big.SNG", plan));
  const std::string song = ReadFile(dir / "big.SNG");
  const std::string earlier = "an earlier backup";
  const std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 1, {"New", 700000, -1});
  WriteFile(dir / "n.TR1", track_file);
  const std::string loaded = songbuilder::ExpectedLoad(plan, song, 6, track_file);
  RunOptions options;
  options.cwd = dir.path();
  options.input = "y\n";
  const std::vector<std::string> args = {"big", "6", "n.TR1"};
  const std::vector<std::string> files = {"big.BAK", "big.SNG", "n.TR1"};
  const std::set<std::string> own_names = {"marvoln.tmp", ".big.SNG.marvoln-old",
                                           ".big.SNG.marvoln-keep", kLockFile};

  // How long a whole load takes here, so that the kills fall inside one.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(kMarvoln, args, options).status, 0);
  auto whole_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(ReadFile(dir / "big.SNG"), loaded);

  std::mt19937 random(20260101);
  // A few fall after the end, where the run must have done all of its work.
  std::uniform_int_distribution<int64_t> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run * 5 / 4).count());
  for (int kill = 0; kill < 16; ++kill) {
    WriteFile(dir / "big.SNG", song);
    WriteFile(dir / "big.BAK", earlier);
    options.kill_after = std::chrono::microseconds(moment(random));
    const std::string how = "killed after " + std::to_string(options.kill_after.count()) + " µs";
    RunResult r = RunProgram(kMarvoln, args, options);
    const std::string now = ReadFile(dir / "big.SNG");
    std::string backup = ReadFile(dir / "big.BAK");
    // Killed inside the commit, the backup's name may hold the song again: the previous
    // backup is then the one kept aside.
    if (testing_support::Exists(dir / ".big.SNG.marvoln-keep") && backup == now)
      backup = ReadFile(dir / ".big.SNG.marvoln-keep");
    EXPECT_TRUE(r.status == kKilled || r.status == 0) << how << ": status " << r.status;
    EXPECT_TRUE((now == song && backup == earlier) || (now == loaded && backup == song))
        << how << ": song " << now.size() << " bytes, backup " << backup.size() << " bytes";
    EXPECT_TRUE(r.status != 0 || now == loaded) << how << ": status 0, but the old song";
    Leftovers left = FindLeftovers(dir.path(), {files.begin(), files.end()});
    // At most the lock's file and the previous backup kept aside; killed between the new
    // song's naming and its rename, that new song under its temporary name too.
    EXPECT_LE(left.own_files, 3) << how << ": left " << Describe(left.names);
    if (left.own_files == 3) {
      EXPECT_EQ(ReadFile(dir / "marvoln.tmp"), loaded) << how << ": left " << Describe(left.names);
    }
    // The new song has no name until it is complete: a kill while it is written leaves
    // nothing of its size behind, only the programs' own small files.
    for (const std::string& name : left.names) {
      EXPECT_TRUE(own_names.count(name)) << how << ": left " << name;
      const std::string left_bytes = ReadFile(dir / name);
      EXPECT_TRUE(left_bytes.size() < (1u << 20) || left_bytes == loaded || left_bytes == song)
          << how << ": left " << name << " of " << left_bytes.size() << " bytes";
    }

    // The next run clears what is left and does the work.
    options.kill_after = std::chrono::microseconds(-1);
    RunResult next = RunProgram(kMarvoln, args, options);
    EXPECT_EQ(next.status, 0) << how << ", the next run:\n" << next.err;
    EXPECT_TRUE(ReadFile(dir / "big.SNG") == loaded && ReadFile(dir / "big.BAK") == now)
        << how << ", the next run";
    EXPECT_EQ(ListDir(dir.path()), files) << how << ", the next run";
  }
}
