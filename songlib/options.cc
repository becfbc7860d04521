/*
 * Handles what comes before a program's own work: start-up, the leading option, and the usage and
 * version texts. ProgramMain readies the process and the console, then calls the program's run
 * routine. AnswerOption lets TakeOption look at the first argument, prints what was asked for and
 * turns the console's state into an exit status.
 */
#include "songlib/options.h"

#include <string_view>

#include "songlib/files.h"
#include "songlib/statuses.h"

namespace songlib {

namespace {

// What the help of both writing programs ends with.
constexpr const char* kHelpTail =
    "\n"
    "環境変数:\n"
    "  LC_ALL, LC_CTYPE, LANG  表示の文字コード（Shift_JIS、UTF-8 など）。Windows\n"
    "                          では使わず、コンソールのコードページに従います\n"
    "\n"
    "  --help     この説明を表示します\n"
    "  --version  バージョンを表示します\n"
    "  --         これより後ろの引数をオプションとみなしません\n";

}  // namespace

const char* const kPackageVersion = SONGTOOLS_VERSION;

void ShowUsage(Console& console, const char* usage_format, const char* program_name) {
  console.Write(Stream::kErr, console.Format(usage_format, program_name));
  console.Say(Stream::kErr, kMsgVersionLine, kProgramVersion, kProgramDate);
}

Option TakeOption(int& argc, char**& argv) {
  if (argc < 2) return Option::kNone;
  std::string_view first = argv[1];
  if (first == "--help") return Option::kHelp;
  if (first == "--version") return Option::kVersion;
  if (first == "--") {
    argv[1] = argv[0];  // the program's name stays in front, for the usage line
    // Both parameters are references, so the caller sees the shortened line: "prog -- --help"
    // becomes "prog --help" with argc 2. The argument now in front is not examined again here.
    ++argv;
    --argc;
  }
  return Option::kNone;
}

void ShowVersion(Console& console, const char* program) {
  console.Say(Stream::kOut, "%s (songtools) %s\n", program, kPackageVersion);
}

std::optional<int> AnswerOption(Console& console, int& argc, char**& argv, const char* program,
                                const char* usage_format, const char* help) {
  switch (TakeOption(argc, argv)) {
    case Option::kNone:
      return std::nullopt;
    case Option::kHelp:
      console.Say(Stream::kOut, usage_format, argv[0]);
      console.Write(Stream::kOut, console.codec().Text(help));
      console.Write(Stream::kOut, console.codec().Text(kHelpTail));
      break;
    case Option::kVersion:
      ShowVersion(console, program);
      break;
  }
  // Help nobody received is no success.
  console.Flush();
  return console.Failed() ? kExitFailure : kExitOk;
}

int ProgramMain(int argc, char** argv, const MainRoutine& program) {
  // The arguments go by reference and may be replaced, so this precedes their use. PrepareProcess
  // comes before the console is made, so that the standard descriptors are settled by the time
  // anything is written.
  TakeArguments(argc, argv);
  PrepareProcess(program.writes_files);
  Console console(TextCodec::FromLocale());
  return program.run(console, argc, argv);
}

}  // namespace songlib
