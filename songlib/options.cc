#include "songlib/options.h"

#include <string>
#include <string_view>
#include <vector>

#include "songlib/console_sys.h"
#include "songlib/files.h"
#include "songlib/messages.h"
#include "songlib/statuses.h"

namespace songlib {

namespace {

// What the help of both writing programs ends with, after the platform's environment.
constexpr const char* kHelpOptions =
    "\n"
    "  --help     この説明を表示します\n"
    "  --version  バージョンを表示します\n"
    "  --         これより後ろの引数をオプションとして扱いません\n";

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
    ++argv;
    --argc;
  }
  return Option::kNone;
}

void ShowVersion(Console& console, const char* program) {
  console.Say(Stream::kOut, "%s (songtools) %s\n", program, kPackageVersion);
}

std::optional<int> AnswerOption(Console& console, int& argc, char**& argv, const char* program,
                                const char* usage_format, const Help& help) {
  switch (TakeOption(argc, argv)) {
    case Option::kNone:
      return std::nullopt;
    case Option::kHelp: {
      sys::PlatformHelp platform = sys::HelpOfPlatform();
      console.Say(Stream::kOut, usage_format, argv[0]);
      console.Write(Stream::kOut, console.codec().Text(help.text));
      if (platform.unconfirmed_status) {
        console.Write(Stream::kOut, console.codec().Text(help.unconfirmed));
      }
      console.Write(Stream::kOut, console.codec().Text(help.failed));
      console.Write(Stream::kOut, console.codec().Text(platform.environment));
      console.Write(Stream::kOut, console.codec().Text(kHelpOptions));
      break;
    }
    case Option::kVersion:
      ShowVersion(console, program);
      break;
  }
  // Help nobody received is no success.
  console.Flush();
  return console.Failed() ? kExitFailure : kExitOk;
}

int ProgramMain(int argc, char** argv, const MainRoutine& program) {
  // The programs that write take one file to an argument; songinfo looks at many.
  const std::vector<AmbiguousArgument> ambiguous = TakeArguments(argc, argv, program.writes_files);
  PrepareProcess(program.writes_files);
  Console console(TextCodec::FromLocale());
  // Only the user knows which of the files was meant.
  if (!ambiguous.empty()) {
    std::string matches;
    for (const std::string& name : ambiguous.front().matches) {
      if (!matches.empty()) matches += console.codec().Text("、");
      matches += console.codec().FileName(name);
    }
    return EndWith(console, Stream::kErr, kExitFailure, kMsgAmbiguous,
                   console.codec().FileName(ambiguous.front().pattern).c_str(), matches.c_str());
  }
  return program.run(console, argc, argv);
}

}  // namespace songlib
