// Test helpers: scratch directories, whole-file reads and writes, running a program as a
// user would, with its arguments, locale and answer, capturing everything it says, and
// what the system running the tests offers them. The end-to-end tests take these and the
// rest they share from tests/endtoend.h.
#ifndef TESTS_SCRATCH_H_
#define TESTS_SCRATCH_H_

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);  // "" where it cannot be read
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;
  std::string locale = "C.UTF-8";  // LC_ALL for the run
  std::string input;               // standard input; closed after it
  long file_size_limit = -1;       // RLIMIT_FSIZE in bytes where set
  // Where set, the run is killed (SIGKILL) this long after it started, if still running.
  std::chrono::microseconds kill_after{-1};
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options);

// Whether the locale can be had, from the system or from LOCPATH (where the tests' own
// Shift_JIS locale is, made in the build tree by the make_locale.ja_JP.SJIS test).
bool HasLocale(const std::string& name);

// UTF-8 text as the given codeset ("CP932", "EUC-JP", ...), for expected output.
std::string Convert(const std::string& utf8, const std::string& codeset);
inline std::string Cp932(const std::string& utf8) { return Convert(utf8, "CP932"); }

// What a test may need that not every system the tests run on offers.
enum class Need {
  kStrace,           // strace, allowed to trace the programs
  kPosixModes,       // permission bits and a umask
  kFileSizeLimit,    // a limit on the size of the files a run writes
  kRawByteNames,     // file names of any bytes, such as Shift_JIS ones
  kControlsInNames,  // control characters and tabs in file names
  kDevFull,          // /dev/full, and a POSIX shell to send output there
  kNamesInOwnBytes,  // file names held in their own bytes, which the old rule counts
  kSymbolicLinks,    // symbolic links, which the programs follow to the song
};

// "" where this system offers `need`, else why not, for the test to skip saying so.
std::string Missing(Need need);

// A test that cannot run here skips, saying why.
#define SKIP_WITHOUT(need)                                                             \
  if (const std::string why_not = ::testing_support::Missing(::testing_support::need); \
      !why_not.empty())                                                                \
  GTEST_SKIP() << why_not

// A program of the system's by its name, searched for on the PATH and in /usr/sbin and
// /sbin; "" where there is none.
std::string FindProgram(const std::string& name);
// strace, wherever it is; "" where it is not installed.
const std::string& StracePath();

// Whether `path` is a mount point in this process's mount table (/proc/self/mountinfo).
// Linux only. The path itself is never looked at: the mount of a file system whose
// process has gone no longer answers.
bool MountedAt(const std::string& path);

// "" where this user can take away again a FUSE mount it makes, else why not and what would
// let it. Linux only. Root unmounts directly; a normal user through fusermount (or
// fusermount3), which removes only a mount that /etc/mtab says is the user's: where that
// file is missing, as on a minimal system, even the lazy unmount fails, and the mount stays
// until root removes it.
std::string CannotUnmountFuse();

// As RunProgram, but as the given user and group with no supplementary groups, for what
// root may do and other users may not; only root can use it. Standard input is a file
// holding options.input; the file size limit and kill_after do not apply.
RunResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program,
                       const std::vector<std::string>& args, const RunOptions& options);

}  // namespace testing_support

#endif  // TESTS_SCRATCH_H_
