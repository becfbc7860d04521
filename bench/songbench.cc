// songbench: times quildex and marvoln side by side with the system's own copy.
//
//   songbench [-r ROUNDS] [-k] WORKDIR
//
// Builds its songs in WORKDIR, which should be on the file system being measured, runs
// every program and its yardstick in turn, round after round, and prints the median of
// each, their ratios and the peak resident memory, then checks them against the targets.
// WORKDIR is removed at the end, also when a run fails or the bench is interrupted, unless
// -k is given. Exits 1 when a target is missed, 2 when the bench could not run.
//
// Each run starts from the same files, set up untimed and settled with sync(); the page
// cache stays warm. Times are wall-clock from the first fork to the last wait, so a
// yardstick of several commands (`cp A B && sync B`) pays for each of them, but no shell.
// Peak memory is the child's ru_maxrss from wait4. That also covers the copy of the driver
// the child starts as, so the driver keeps its own memory small: the songs are built in a
// child process of their own.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "tests/songbuilder.h"

namespace {

namespace fs = std::filesystem;
using songbuilder::SongPlan;
using songlib::FormatVersion;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;
constexpr int64_t kScaleSizes[] = {kMiB, 16 * kMiB, 256 * kMiB, kGiB};

// The work directory, removed when the bench stops early; empty with -k.
std::string cleanup_dir;
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "songbench: %s\n", what.c_str());
  std::error_code ignored;
  if (!cleanup_dir.empty()) fs::remove_all(cleanup_dir, ignored);
  std::exit(2);
}

void CatchInterrupts(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Waits for a child, through interruptions, and ends the bench where one came.
pid_t WaitFor(pid_t pid, int* status, struct rusage* usage) {
  pid_t got;
  while ((got = wait4(pid, status, 0, usage)) < 0 && errno == EINTR) {
  }
  if (got != pid) Die("wait4 failed");
  if (interrupted) Die("interrupted");
  return got;
}

// A size in whole units, rounded: the songs are made to within a few bytes of theirs.
std::string SizeLabel(int64_t bytes) {
  for (auto [unit, name] : {std::pair{kGiB, " GiB"}, {kMiB, " MiB"}, {kKiB, " KiB"}}) {
    if (bytes >= unit - unit / 64) return std::to_string((bytes + unit / 2) / unit) + name;
  }
  return std::to_string(bytes) + " bytes";
}

// --- The files ------------------------------------------------------------------------

// A song of about `size` bytes: ten tracks of equal length, or, with `last_track` set,
// that long a track 10 behind nine tracks sharing the rest.
SongPlan SongOfSize(int64_t size, int64_t last_track, uint32_t seed) {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 0, seed);
  const int64_t frame = songbuilder::SongSize(plan);
  const int shared = last_track > 0 ? songformat::kTracks - 1 : songformat::kTracks;
  const int64_t each = std::max<int64_t>(size - frame - last_track, 0) / shared;
  for (int k = 0; k < shared; ++k)
    plan.tracks[static_cast<size_t>(k)].length += static_cast<int32_t>(each);
  if (last_track > 0)
    plan.tracks[songformat::kTracks - 1].length = static_cast<int32_t>(last_track);
  return plan;
}

// Song names are short: the programs cut a name to eight bytes.
std::string SongName(char kind, int64_t size) {
  char name[24];
  std::snprintf(name, sizeof name, "%c%lldm", kind, static_cast<long long>(size / kMiB));
  return name;
}
std::string LoadSong(int64_t size) { return SongName('l', size) + ".SNG"; }
std::string SaveSong(int64_t size) { return SongName('s', size); }
constexpr const char* kSmallSong = "small.SNG";
constexpr const char* kBigTrackFile = "big.TR0";  // a 1 MiB track
constexpr const char* kSmallTrackFile = "small.TR1";

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    Die("cannot write " + path);
}

void WriteSongOrDie(const std::string& path, const SongPlan& plan) {
  if (!songbuilder::WriteSong(path, plan)) Die("cannot write " + path);
}

// Writes every file the runs need. Songs are streamed to disk; nothing big is held.
void BuildFiles() {
  uint32_t seed = 1;
  for (int64_t size : kScaleSizes) {
    WriteSongOrDie(LoadSong(size), SongOfSize(size, 0, seed++));
    WriteSongOrDie(SaveSong(size) + ".SNG", SongOfSize(size, kMiB, seed++));
  }
  WriteSongOrDie(kSmallSong, SongOfSize(10 * kKiB, 0, seed++));
  // Named 新曲 and 小品, in CP932 as the old program stored names.
  WriteFile(kBigTrackFile,
            songbuilder::BuildTrackFile(FormatVersion::k1, 10, {"\x90\x56\x8b\xc8", kMiB, -1}));
  WriteFile(kSmallTrackFile,
            songbuilder::BuildTrackFile(FormatVersion::k1, 1, {"\x8f\xac\x95\x69", 1000, -1}));
}

// In a child process, so the driver's own memory stays as small as when it started.
void BuildFilesApart() {
  pid_t pid = fork();
  if (pid < 0) Die("fork failed");
  if (pid == 0) {
    CatchInterrupts(SIG_DFL);
    cleanup_dir.clear();
    BuildFiles();
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  WaitFor(pid, &status, nullptr);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("building the songs failed");
  sync();
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) Die("cannot stat " + path);
  return st.st_size;
}

void Remove(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) Die("cannot remove " + path);
}

// The song a loader works on is a second name of a pristine one: the loader only reads
// it and renames it away, so the pristine song is never copied between runs.
void LinkAs(const std::string& pristine, const std::string& path) {
  Remove(path);
  if (link(pristine.c_str(), path.c_str()) != 0) Die("cannot link " + path);
}

// --- Running and timing ---------------------------------------------------------------

struct Sample {
  double seconds;
  long rss_kib;
};

// One thing timed: commands run one after another as `a && b`, each with "y\n" on its
// standard input, after `prepare` has set the files up.
struct Job {
  std::string label;
  std::vector<std::vector<std::string>> commands;
  std::function<void()> prepare;
  std::vector<Sample> samples;
};

class Runner {
 public:
  explicit Runner(int log_fd) : log_fd_(log_fd) {}

  Sample Run(const Job& job) {
    if (interrupted) Die("interrupted");
    job.prepare();
    if (ftruncate(log_fd_, 0) != 0 || lseek(log_fd_, 0, SEEK_SET) != 0) Die("log file");
    sync();
    Sample sample{0, 0};
    auto start = std::chrono::steady_clock::now();
    for (const auto& argv : job.commands)
      sample.rss_kib = std::max(sample.rss_kib, Exec(job, argv));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sample.seconds = took.count();
    return sample;
  }

 private:
  long Exec(const Job& job, const std::vector<std::string>& argv) {
    int in[2];
    if (pipe(in) != 0 || write(in[1], "y\n", 2) != 2) Die("pipe failed");
    close(in[1]);
    pid_t pid = fork();
    if (pid < 0) Die("fork failed");
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      dup2(in[0], 0);
      dup2(log_fd_, 1);
      dup2(log_fd_, 2);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    int status = 0;
    struct rusage usage {};
    WaitFor(pid, &status, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "songbench: %s: %s failed (status %d); its output:\n", job.label.c_str(),
                   argv[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      lseek(log_fd_, 0, SEEK_SET);
      char buffer[4096];
      ssize_t got;
      while ((got = read(log_fd_, buffer, sizeof buffer)) > 0)
        (void)!write(2, buffer, static_cast<size_t>(got));
      Die("stopped");
    }
    return usage.ru_maxrss;
  }

  int log_fd_;
};

// Runs the jobs of a group in turn, one warm-up each and then `rounds` rounds, starting
// each round one job further on, so no job always follows the same one.
void RunGroup(Runner& runner, std::vector<Job*> jobs, int rounds) {
  for (Job* job : jobs) runner.Run(*job);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < jobs.size(); ++i) {
      Job& job = *jobs[(i + static_cast<size_t>(r)) % jobs.size()];
      job.samples.push_back(runner.Run(job));
    }
  }
}

// --- Figures --------------------------------------------------------------------------

double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  double at = q * static_cast<double>(v.size() - 1);
  size_t lo = static_cast<size_t>(at);
  size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

std::vector<double> Times(const Job& job) {
  std::vector<double> t;
  for (const Sample& s : job.samples) t.push_back(s.seconds);
  return t;
}

double Median(const Job& job) { return Quantile(Times(job), 0.5); }

long PeakRss(const Job& job) {
  long peak = 0;
  for (const Sample& s : job.samples) peak = std::max(peak, s.rss_kib);
  return peak;
}

// The ratio of a to b taken round by round, where they ran side by side.
std::vector<double> PairRatios(const Job& a, const Job& b) {
  std::vector<double> r;
  for (size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i)
    r.push_back(a.samples[i].seconds / b.samples[i].seconds);
  return r;
}

double PairRatio(const Job& a, const Job& b) { return Quantile(PairRatios(a, b), 0.5); }

std::string Ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, seconds < 0.1 ? "%.2f ms" : "%.0f ms", seconds * 1000);
  return text;
}

// A line of a table: a job, and the job its ratio is taken to, if any.
struct Row {
  const Job* job;
  const Job* against;
};

void PrintTable(const char* title, const std::vector<Row>& rows) {
  std::printf("\n%s\n", title);
  std::printf("  %-34s %10s %21s %7s %12s\n", "", "median", "quartiles", "ratio", "peak RSS");
  for (const Row& row : rows) {
    std::vector<double> t = Times(*row.job);
    std::string quartiles = Ms(Quantile(t, 0.25)) + " .. " + Ms(Quantile(t, 0.75));
    char ratio[16] = "";
    if (row.against) std::snprintf(ratio, sizeof ratio, "%.2f", PairRatio(*row.job, *row.against));
    std::printf("  %-34s %10s %21s %7s %8ld KiB\n", row.job->label.c_str(),
                Ms(Median(*row.job)).c_str(), quartiles.c_str(), ratio, PeakRss(*row.job));
  }
  std::fflush(stdout);
}

class Verdicts {
 public:
  void Check(bool ok, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    std::printf("  %s  ", ok ? "pass" : "MISS");
    std::vprintf(format, args);
    std::printf("\n");
    va_end(args);
    all_ok_ = all_ok_ && ok;
  }
  bool all_ok() const { return all_ok_; }

 private:
  bool all_ok_ = true;
};

// --- The machine ----------------------------------------------------------------------

// The type of the file system holding `dir`, from the mount table: the longest mount
// point that is a prefix of it.
std::string FileSystemOf(const std::string& dir) {
  std::string type = "unknown", best;
  FILE* mounts = std::fopen("/proc/self/mounts", "r");
  if (!mounts) return type;
  char device[4096], point[4096], fs_type[256];
  while (std::fscanf(mounts, "%4095s %4095s %255s %*[^\n]", device, point, fs_type) == 3) {
    std::string p = point;
    bool under = dir.compare(0, p.size(), p) == 0 &&
                 (p == "/" || dir.size() == p.size() || dir[p.size()] == '/');
    if (under && p.size() >= best.size()) {
      best = p;
      type = fs_type;
    }
  }
  std::fclose(mounts);
  return type;
}

void PrintMachine(const std::string& work, int rounds) {
  struct utsname u {};
  uname(&u);
  std::printf("Machine: %ld CPUs online, kernel %s, %s file system; %d rounds\n",
              sysconf(_SC_NPROCESSORS_ONLN), u.release, FileSystemOf(work).c_str(), rounds);
}

// --- The cases ------------------------------------------------------------------------

struct Programs {
  std::string quildex, marvoln;
};

// marvoln loading `track_file` into track `t` of a song linked from `pristine`.
Job LoadJob(const Programs& p, const std::string& pristine, const std::string& track_file,
            const char* t) {
  return {"marvoln: " + SizeLabel(FileSize(pristine)) + " song",
          {{p.marvoln, "song", t, track_file}},
          [pristine] {
            Remove("song.BAK");
            Remove("marvoln.tmp");
            LinkAs(pristine, "song.SNG");
          },
          {}};
}

// What a user could run instead of the loader: copy, sync, rename over the song.
Job CopyOverJob(const std::string& pristine) {
  return {"cp, sync, mv: " + SizeLabel(FileSize(pristine)) + " song",
          {{"cp", "song.SNG", "tmp"}, {"sync", "tmp"}, {"mv", "tmp", "song.SNG"}},
          [pristine] {
            Remove("tmp");
            LinkAs(pristine, "song.SNG");
          },
          {}};
}

Job SaveJob(const Programs& p, const std::string& song, const char* t, const std::string& made,
            const std::string& label) {
  return {label, {{p.quildex, song, t}}, [made] { Remove(made); }, {}};
}

Job CopyJob(const std::string& from, bool durable) {
  std::vector<std::vector<std::string>> commands{{"cp", from, "copy"}};
  if (durable) commands.push_back({"sync", "copy"});
  std::string label = (durable ? "cp, sync: " : "cp: ") + SizeLabel(FileSize(from)) + " file";
  return {label, commands, [] { Remove("copy"); }, {}};
}

// Every job, by case. The jobs of one group run side by side.
struct Cases {
  std::vector<Job> loads, copies;  // cases 1 and 5: by song size, each with its copy
  std::vector<Job> saves;          // cases 2 and 5: by song size; the first holds only it
  Job copy_track;
  Job small_save, small_load, small_copy_sync, small_copy;  // cases 3 and 4
};

Cases MakeCases(const Programs& programs) {
  Cases c;
  for (int64_t size : kScaleSizes) {
    c.loads.push_back(LoadJob(programs, LoadSong(size), kBigTrackFile, "5"));
    c.copies.push_back(CopyOverJob(LoadSong(size)));
    const std::string song = SaveSong(size);
    const std::string behind = size == kMiB ? "nothing" : SizeLabel(size - kMiB);
    c.saves.push_back(
        SaveJob(programs, song, "10", song + ".TR0", "quildex: track 10 behind " + behind));
  }
  c.copy_track = CopyJob(kBigTrackFile, true);
  c.small_save = SaveJob(programs, "small", "3", "small.TR3",
                         "quildex: " + SizeLabel(FileSize(kSmallSong)) + " song");
  c.small_load = LoadJob(programs, kSmallSong, kSmallTrackFile, "3");
  c.small_copy_sync = CopyJob(kSmallSong, true);
  c.small_copy = CopyJob(kSmallSong, false);
  return c;
}

void RunCases(Runner& runner, Cases& c, int rounds) {
  std::vector<Job*> group;
  for (size_t i = 0; i < c.loads.size(); ++i) {
    group.push_back(&c.loads[i]);
    group.push_back(&c.copies[i]);
  }
  std::printf("Loading a 1 MiB track into songs of ten equal tracks ...\n");
  std::fflush(stdout);
  RunGroup(runner, group, rounds);

  group.clear();
  for (Job& job : c.saves) group.push_back(&job);
  group.push_back(&c.copy_track);
  std::printf("Saving a 1 MiB track 10 ...\n");
  std::fflush(stdout);
  RunGroup(runner, group, rounds * 3);  // short runs, and a narrow target

  std::printf("Saving from and loading into a 10 KiB song ...\n");
  std::fflush(stdout);
  RunGroup(runner, {&c.small_save, &c.small_load, &c.small_copy_sync, &c.small_copy}, rounds * 3);
}

void PrintCases(const Cases& c) {
  std::printf(
      "\nRatios are medians of the round-by-round ratios to the yardstick below them;"
      "\n`cp, sync, mv` is `cp SONG tmp && sync tmp && mv tmp SONG`.\n");
  std::vector<Row> rows;
  for (size_t i = 0; i < c.loads.size(); ++i) {
    rows.push_back({&c.loads[i], &c.copies[i]});
    rows.push_back({&c.copies[i], nullptr});
  }
  PrintTable("Load a 1 MiB track into track 5", rows);
  rows.clear();
  for (const Job& job : c.saves) rows.push_back({&job, &c.copy_track});
  rows.push_back({&c.copy_track, nullptr});
  PrintTable("Save track 10 (1 MiB)", rows);
  PrintTable("Save track 3 from, and load a 1000-byte track into, a 10 KiB song",
             {{&c.small_save, &c.small_copy},
              {&c.small_load, &c.small_copy},
              {&c.small_copy_sync, &c.small_copy},
              {&c.small_copy, nullptr}});
}

bool CheckTargets(const Cases& c) {
  Verdicts v;
  std::printf("\nTargets\n");
  const Job& load_1g = c.loads.back();
  const Job& save_1g = c.saves.back();
  const Job& save_alone = c.saves.front();
  double r = PairRatio(load_1g, c.copies.back());
  v.Check(r <= 1.10, "1. load into 1 GiB song / cp, sync, mv: %.2f (at most 1.10)", r);
  r = PairRatio(save_1g, c.copy_track);
  v.Check(r <= 3.0, "2. save from behind 1 GiB / cp, sync of 1 MiB: %.2f (at most 3)", r);
  r = PairRatio(save_1g, save_alone);
  v.Check(r >= 0.9 && r <= 1.1,
          "2. save from behind 1 GiB / from a song of only that track: %.2f (0.90 to 1.10)", r);
  r = PairRatio(c.small_save, c.small_copy);
  v.Check(r <= 1.3, "3. save from 10 KiB song / cp: %.2f (at most 1.3)", r);
  r = PairRatio(c.small_load, c.small_copy);
  v.Check(r <= 1.3, "3. load into 10 KiB song / cp: %.2f (at most 1.3)", r);
  for (auto [what, big, small] :
       {std::tuple{"load", &load_1g, &c.small_load}, {"save", &save_1g, &c.small_save}}) {
    long big_kib = PeakRss(*big), small_kib = PeakRss(*small);
    v.Check(static_cast<double>(big_kib) <= 1.10 * static_cast<double>(small_kib) && big_kib < 4096,
            "4. %s peak RSS: 1 GiB song %ld KiB, 10 KiB song %ld KiB (within 10 %%, under "
            "4096 KiB)",
            what, big_kib, small_kib);
  }
  // Cost that grows faster than the song would show as a ratio to the copy of the same
  // song that rises with the size. The time per byte is judged against the copy's: the
  // disk's flush of a large file need not be flat in the size either.
  for (size_t i = 0; i < c.loads.size(); ++i) {
    const double bytes = static_cast<double>(kScaleSizes[i]);
    r = PairRatio(c.loads[i], c.copies[i]);
    v.Check(r <= 1.10,
            "5. load into %s song: %.2f ns a byte, cp %.2f ns a byte; ratio %.2f "
            "(at most 1.10)",
            SizeLabel(kScaleSizes[i]).c_str(), Median(c.loads[i]) / bytes * 1e9,
            Median(c.copies[i]) / bytes * 1e9, r);
  }
  for (size_t i = 1; i < c.saves.size(); ++i) {
    r = PairRatio(c.saves[i], save_alone);
    v.Check(r >= 0.9 && r <= 1.1, "5. save behind %s / behind nothing: %.2f (0.90 to 1.10)",
            SizeLabel(kScaleSizes[i] - kMiB).c_str(), r);
  }
  return v.all_ok();
}

int Bench(const Programs& programs, const std::string& work, int rounds) {
  PrintMachine(work, rounds);
  std::printf("Building the songs in %s ...\n", work.c_str());
  std::fflush(stdout);
  BuildFilesApart();
  int log_fd = open("run.log", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) Die("cannot open run.log");
  Runner runner(log_fd);
  Cases cases = MakeCases(programs);
  RunCases(runner, cases, rounds);
  close(log_fd);
  PrintCases(cases);
  return CheckTargets(cases) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 11;
  bool keep = false;
  int opt;
  while ((opt = getopt(argc, argv, "r:k")) != -1) {
    if (opt == 'r') {
      rounds = std::max(1, std::atoi(optarg));
    } else if (opt == 'k') {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: songbench [-r ROUNDS] [-k] WORKDIR\n");
      return 2;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "usage: songbench [-r ROUNDS] [-k] WORKDIR\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[optind]);
  const Programs programs{QUILDEX_PATH, MARVOLN_PATH};
  // The programs talk in the locale; one every system has keeps the runs alike.
  setenv("LC_ALL", "C.UTF-8", 1);
  fs::remove_all(work);
  fs::create_directories(work);
  if (!keep) cleanup_dir = work.string();
  CatchInterrupts(OnInterrupt);
  if (chdir(work.c_str()) != 0) Die("cannot enter " + work.string());
  int result = Bench(programs, fs::canonical(work).string(), rounds);
  if (chdir("/") != 0) Die("cannot leave " + work.string());
  if (!keep) fs::remove_all(work);
  return result;
}
