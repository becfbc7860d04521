// Test helpers: scratch directories, whole-file reads and writes, and running a program
// as a user would, with its arguments, locale and answer, capturing everything it says.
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

// As RunProgram, but as the given user and group with no supplementary groups, for what
// root may do and other users may not; only root can use it. Standard input is a file
// holding options.input; the file size limit and kill_after do not apply.
RunResult RunProgramAs(unsigned uid, unsigned gid, const std::string& program,
                       const std::vector<std::string>& args, const RunOptions& options);

}  // namespace testing_support

#endif  // TESTS_SCRATCH_H_
