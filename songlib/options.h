// The command line of the writing programs: their options, the usage and version lines,
// and the main routine every program starts from.
#ifndef SONGLIB_OPTIONS_H_
#define SONGLIB_OPTIONS_H_

#include <optional>

#include "songlib/console.h"

namespace songlib {

inline constexpr const char* kProgramVersion = "1.00";
inline constexpr const char* kProgramDate = "91/09/30";
inline constexpr const char* kMsgVersionLine = "( Version %s  DATE:%s )\n";

// The package's version, which all three programs show: "1.0.0".
extern const char* const kPackageVersion;

// The usage line (the program's format, with its name as invoked), then the version line.
void ShowUsage(Console& console, const char* usage_format, const char* program_name);

// The options of the writing programs, recognised only as the first argument; "--"
// there ends them and is dropped, so a song named "--help" can still be given.
enum class Option { kNone, kHelp, kVersion };
Option TakeOption(int& argc, char**& argv);
// "quildex (songtools) 1.0.0": the program, the package and its version.
void ShowVersion(Console& console, const char* program);
// Answers --help (the usage line, `help`, then what both programs' help says of the
// environment and the options) or --version on standard output. Returns the status to
// end with, or nothing where no option was given.
std::optional<int> AnswerOption(Console& console, int& argc, char**& argv, const char* program,
                                const char* usage_format, const char* help);

// How a program runs: its main sequence, given the console, and whether it writes files.
struct MainRoutine {
  int (*run)(Console& console, int argc, char** argv);
  bool writes_files;
};
// What every program's main() does: takes the command line, distrusts the surroundings,
// opens the console in the user's encoding and runs the program.
int ProgramMain(int argc, char** argv, const MainRoutine& program);

}  // namespace songlib

#endif  // SONGLIB_OPTIONS_H_
