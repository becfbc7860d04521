// The parts of the test helpers that make POSIX calls.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/fdbytes.h"
#include "tests/scratch.h"

namespace testing_support {

namespace {

// In the child: the program with its arguments, or status 127 where it cannot be run.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args) {
  // execv wants mutable pointers ended by a null one. The casts only satisfy its signature; the
  // strings still belong to program and args, which outlive the call.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails. The child is a copy of the test process, so exit() would run
  // the test's exit handlers and flush its buffered output a second time.
  _exit(127);
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both lead to /tmp. mkdtemp overwrites the six X's in place, so it
  // needs a writable string.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/songtest-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link counts as existing even where its target is
  // gone.
  return lstat(path.c_str(), &st) == 0;
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // The empty result keeps status -1, which no finished run can give.
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Once the streams are duplicated, the originals must go: a child still holding in_pipe[1]
    // would never see the end of its own input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // This comes before the exec, so a relative program path is resolved from cwd, not from the
    // test's directory.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    setenv("LC_ALL", options.locale.c_str(), 1);
    // Zero is a real limit; only a negative value means none. Soft and hard limits are set alike.
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);  // as a shell with a limit set would leave it: writes fail
    }
    Exec(program, args);
  }
  // The parent gives up the child's ends. With out_pipe[1] or err_pipe[1] still open here, reads
  // would never reach end of file and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The answer is small; a program that does not read it must not block the test.
  signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) (void)!write(in_pipe[1], options.input.data(), options.input.size());
  close(in_pipe[1]);

  RunResult result;
  // Both pipes are watched together: draining one to its end first could leave the program blocked
  // on the other, full one.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  using Clock = std::chrono::steady_clock;
  const bool to_kill = options.kill_after.count() >= 0;
  // The deadline is fixed once, so output arriving in between does not extend it; each round waits
  // only for what is left.
  const Clock::time_point deadline = Clock::now() + options.kill_after;
  bool killed = false;
  while (open_count > 0) {
    timespec wait{};
    timespec* timeout = nullptr;
    if (to_kill && !killed) {
      // A deadline already past would give a negative timeout, which ppoll rejects; zero makes it
      // return at once.
      auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      // For 1500000 microseconds left, ns is 1500000000, split into 1 second and 500000000
      // nanoseconds.
      wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      timeout = &wait;
    }
    int ready = ppoll(fds, 2, timeout, nullptr);
    if (ready < 0) break;
    // Only a wait with a timeout can return 0. After the kill the loop goes on without one,
    // collecting what the program wrote before it died.
    if (ready == 0) {
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup may come without POLLIN and must still be read to find the end of file. A
      // finished slot holds -1, which ppoll ignores.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A run killed by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

bool HasLocale(const std::string& name) {
  // A null name only asks for the current locale. The answer is copied because the next setlocale
  // call may overwrite it.
  std::string old = std::setlocale(LC_ALL, nullptr);
  bool ok = std::setlocale(LC_ALL, name.c_str()) != nullptr;
  std::setlocale(LC_ALL, old.c_str());
  return ok;
}

RunResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program,
                       const std::vector<std::string>& args, const RunOptions& options) {
  // Memory files stand in for the streams: the run is short and says little, and nothing
  // has to be read while it runs.
  fdbytes::Descriptor in(fdbytes::FileWith(options.input)), out(fdbytes::FileWith("")),
      err(fdbytes::FileWith(""));
  if (in.fd() < 0 || out.fd() < 0 || err.fd() < 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in.fd(), 0);
    dup2(out.fd(), 1);
    dup2(err.fd(), 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    setenv("LC_ALL", options.locale.c_str(), 1);
    // The program is opened while the run is still root's: the user may not be able to
    // reach it (a build under /root, mode 0700), but may run it once it is open.
    int program_fd = open(program.c_str(), O_PATH | O_CLOEXEC);
    // The groups go first: once the user is given up, they can no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0 ||
        setuid(static_cast<uid_t>(uid)) != 0)
      _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // fexecve returns only on failure; the reason then goes to standard error, where the test
    // finds it in result.err.
    if (program_fd >= 0) fexecve(program_fd, argv.data(), environ);
    std::string why = "cannot run " + program + " as user " + std::to_string(uid) + ": " +
                      std::strerror(errno) + "\n";
    (void)!write(2, why.data(), why.size());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = out.Contents();
  result.err = err.Contents();
  return result;
}

std::string Convert(const std::string& utf8, const std::string& codeset) {
  iconv_t cd = iconv_open(codeset.c_str(), "UTF-8");
  // iconv_open signals failure with -1, not with null.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv cannot convert UTF-8 to " << codeset;
    return "";
  }
  // Sized so that one call is enough: a kana of 3 UTF-8 bytes gets 28 bytes of room and takes 2 in
  // CP932, leaving out_left at 26 and a result of 2 bytes.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* put = out.data();
  size_t out_left = out.size();
  if (iconv(cd, &in, &in_left, &put, &out_left) == static_cast<size_t>(-1))
    ADD_FAILURE() << "not all of this converts to " << codeset << ": " << utf8;
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  // The system directories come last, so a program on the PATH wins over one of the same name
  // there.
  std::istringstream dirs(std::string(path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = dir + "/" + name;
    // An empty PATH entry, which a shell reads as the current directory, is skipped.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

const std::string& StracePath() {
  // Searched for once per process; a later change of PATH has no effect.
  static const std::string path = FindProgram("strace");
  return path;
}

bool MountedAt(const std::string& path) {
  const std::filesystem::path given(path);
  // The table lists resolved paths, so links in the parent are resolved, while the last name is
  // kept as given. A bare name has an empty parent and is taken from the current directory.
  std::string parent = given.parent_path();
  if (char* resolved = realpath(parent.empty() ? "." : parent.c_str(), nullptr)) {
    parent = resolved;
    std::free(resolved);
  }
  // A parent of "/" is dropped so that "mnt" gives "/mnt", not "//mnt".
  const std::string where = (parent == "/" ? "" : parent) + "/" + given.filename().string();
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    // The fifth field is the mount point, its spaces, tabs, line feeds and backslashes
    // written as three octal digits after a backslash.
    std::istringstream fields(line);
    std::string field;
    // Each read replaces the last, leaving the fifth field.
    for (int i = 0; i < 5; ++i) fields >> field;
    std::string mount_point;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        // "\040" is octal for 32, a space, so "/a\040b" becomes "/a b". The step of 3 and the
        // loop's own pass over the escape.
        mount_point += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        mount_point += field[i];
      }
    }
    if (mount_point == where) return true;
  }
  return false;
}

std::string CannotUnmountFuse() {
  if (access("/proc/self/mountinfo", R_OK) != 0)
    return "the mount table (/proc/self/mountinfo) cannot be read, so a test could not see "
           "its mount gone: mount /proc";
  // Root passes even without /etc/mtab, since it needs no fusermount.
  if (getuid() == 0 || access("/etc/mtab", R_OK) == 0) return "";
  return "a normal user's fusermount cannot unmount where /etc/mtab is missing, and the mount "
         "would outlive the test; as root, ln -s ../proc/self/mounts /etc/mtab (or run the "
         "tests as root)";
}

std::string Missing(Need need) {
  // Every need but strace is taken as met on POSIX systems.
  if (need != Need::kStrace) return "";
  // Finding strace is not enough, since tracing may be forbidden, so a trial run traces /bin/true.
  // It happens once per process, and the answer is kept for later calls.
  static const std::string why = [] {
    if (StracePath().empty()) return std::string("strace is not installed (Debian package strace)");
    RunResult r = RunProgram(StracePath(), {"-o", "/dev/null", "/bin/true"}, {});
    return r.status == 0 ? std::string()
                         : "strace cannot trace here (is ptrace allowed?): " + r.err;
  }();
  return why;
}

}  // namespace testing_support
