// songinfo: shows what song files and track files hold, and whether they are whole.
//
//   songinfo [--tsv] FILE...
//
// Lists each file as the saver lists a song, reading only headers: data blocks are passed
// by seeking. Writes no file and asks nothing. Ends with status 0 when every file was
// whole and of a known kind, else 1.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "songinfo/examine.h"
#include "songinfo/tsv.h"
#include "songlib/files.h"
#include "songlib/listing.h"
#include "songlib/messages.h"
#include "songlib/names.h"
#include "songlib/options.h"

namespace {

using namespace songlib;
using songinfo::Identity;

constexpr int kExitProblem = 1;

constexpr const char* kHelpText =
    "使い方: %s [--tsv] ファイル...\n"
    "Usage: %s [--tsv] FILE...\n"
    "\n"
    "曲ファイル（NAME.SNG）とトラックファイル（NAME.TRn）の中身を、quildex と同じ\n"
    "一覧で表示します。ファイルには何も書き込みません。\n"
    "Lists what song files (NAME.SNG) and track files (NAME.TRn) hold, as quildex\n"
    "lists a song. Nothing is written.\n"
    "\n"
    "ファイルが無ければ、quildex や marvoln と同じく曲ファイルの名前とみなして、\n"
    "NAME.SNG（無ければ NAME.sng）を表示します。\n"
    "A FILE that does not exist names a song as for quildex and marvoln:\n"
    "NAME.SNG, or NAME.sng where only that exists.\n"
    "\n"
    "      --tsv      ブロックごとにタブ区切りの 1 行を表示（名前は UTF-8）:\n"
    "                 one tab-separated row per block, names in UTF-8:\n"
    "                 file block position name length offset\n"
    "      --help     この説明を表示して終了 / show this help and exit\n"
    "      --version  バージョンを表示して終了 / show the version and exit\n"
    "\n"
    "終了ステータス / Exit status:\n"
    "  0  どのファイルも完全で、種類も分かった / every file whole, of a known kind\n"
    "  1  それ以外 / otherwise\n";
constexpr const char* kVersionText =
    "songinfo (songtools) %s\n"
    "曲ファイルとトラックファイルを読んで一覧にします。ファイルには書き込みません。\n";

constexpr const char* kMsgSong = "<< %s >>\tＳＮＧデータ  バージョン %s%s\n\n";
constexpr const char* kMsgTrackFile =
    "<< %s >>\tトラックデータ  バージョン %s ( TRACK %2d から )%s\n";
constexpr const char* kMsgSize = "\t%lld Byte";
constexpr const char* kMsgMissingBoth = "\n%s も %s も見つかりません\n";
constexpr const char* kMsgNotSongData =
    "\n=== %s はＳＮＧデータでもトラックデータでもありません ===\n";
constexpr const char* kMsgBadSongVersion =
    "\n=== %s のＳＮＧデータのバージョン %s が正しくありません ===\n";
constexpr const char* kMsgBadTrackVersion =
    "\n=== %s のトラックデータのバージョン %s が正しくありません ===\n";
constexpr const char* kMsgTrailing =
    "\n=== %s の %s の後ろに %lld バイトの余分なデータがあります ===\n";
constexpr const char* kMsgNoFile = "%s: ファイルを指定してください\n";
constexpr const char* kMsgBadOption = "%s: オプション %s は使えません\n";
constexpr const char* kMsgTryHelp = "詳しくは '%s --help' を実行してください。\n";
constexpr const char* kMsgOutputFailed = "%s: 標準出力に書き込めません（%s）\n";
constexpr const char* kMsgOutputClosed = "%s: 標準出力が閉じられています\n";

// Only the missing name is songinfo's own to tell (both names it looked for, Show); the
// rest is said as the other two say it.
constexpr FoundTexts kFoundTexts = {.missing = kMsgMissing,
                                    .missing_on = Stream::kErr,
                                    .not_regular = nullptr,
                                    .cannot_open = nullptr,
                                    .not_data = kMsgNotSongData};

class Report {
 public:
  Report(Console& console, bool tsv) : console_(console), tsv_(tsv) {}

  // Lists one file and reports each problem found in it. Returns whether it was whole
  // and of a known kind.
  bool Show(const std::string& argument);

 private:
  // `name` as the messages show it; `found` as the system gave it.
  bool ShowOpened(const std::string& name, const std::string& found, int fd);
  // The problem that ends the look at a file before its blocks, where there is one.
  bool RefuseKind(const std::string& name, const Identity& id);
  void KindLine(const std::string& name, const Identity& id, const Input& in);

  Console& console_;
  bool tsv_;
  bool listed_ = false;  // whether a file's listing is on standard output already
};

bool Report::Show(const std::string& argument) {
  Found file = songinfo::OpenNamed(argument);
  const std::string shown = console_.codec().FileName(file.name);
  switch (file.verdict) {
    case Verdict::kGood:
      break;
    case Verdict::kMissing: {
      std::string song = console_.codec().FileName(MissingSongName(argument));
      std::string typed = console_.codec().FileName(argument);
      if (song == typed) {
        console_.Say(Stream::kErr, kMsgMissing, typed.c_str());
      } else {
        console_.Say(Stream::kErr, kMsgMissingBoth, typed.c_str(), song.c_str());
      }
      return false;
    }
    default:
      // What stands there, the system's reason, or that nothing came through a FIFO while
      // songinfo waited; songinfo ends with its own status.
      ReportFound(console_, file, kFoundTexts);
      return false;
  }
  bool whole = ShowOpened(shown, file.name, file.fd);
  file.Close();
  return whole;
}

bool Report::ShowOpened(const std::string& name, const std::string& found, int fd) {
  Input in(fd, name);
  const Identity id = songinfo::Identify(in);
  if (RefuseKind(name, id)) return false;

  KindLine(name, id, in);
  songinfo::Ending ending;
  if (tsv_) {
    songinfo::TsvListing listing(console_, found, id.track_file);
    ending = songinfo::WalkBlocks(in, id, listing);
  } else {
    ConsoleListing listing(console_, ConsoleListing::Program::kSaver, "", Stream::kOut);
    ending = songinfo::WalkBlocks(in, id, listing);
    console_.Write(Stream::kOut, "\n");  // the last entry has no line end of its own
  }
  if (!ending.status.ok()) {
    ReportFailure(console_, ending.status);
    return false;
  }
  if (ending.trailing > 0) {
    Block last = id.track_file ? Block{Block::Kind::kTrackFileTrack, 0}
                               : Block{Block::Kind::kTrack, kTrackCount};
    console_.Say(Stream::kErr, kMsgTrailing, name.c_str(),
                 console_.codec().Text(BlockLabel(last)).c_str(),
                 static_cast<long long>(ending.trailing));
    return false;
  }
  return true;
}

bool Report::RefuseKind(const std::string& name, const Identity& id) {
  switch (id.verdict) {
    case Verdict::kGood:
      return false;
    case Verdict::kNotData:
      console_.Say(Stream::kErr, kMsgNotSongData, name.c_str());
      return true;
    case Verdict::kUnsupported:
      console_.Say(Stream::kErr, id.track_file ? kMsgBadTrackVersion : kMsgBadSongVersion,
                   name.c_str(), console_.codec().Name(id.VersionText()).c_str());
      return true;
    default:
      ReportFailure(console_, id.status);
      return true;
  }
}

void Report::KindLine(const std::string& name, const Identity& id, const Input& in) {
  if (tsv_) return;
  if (listed_) console_.Write(Stream::kOut, "\n");
  listed_ = true;
  std::string size =
      in.sized() ? console_.Format(kMsgSize, static_cast<long long>(in.size())) : std::string();
  std::string version = console_.codec().Name(id.VersionText());
  if (id.track_file) {
    console_.Say(Stream::kOut, kMsgTrackFile, name.c_str(), version.c_str(), id.SavedFrom(),
                 size.c_str());
  } else {
    console_.Say(Stream::kOut, kMsgSong, name.c_str(), version.c_str(), size.c_str());
  }
}

enum class Option { kTsv, kHelp, kVersion, kUnknown };

// A long option, or an unambiguous beginning of one, as GNU tools take them. None takes
// a value.
Option ParseOption(std::string_view arg) {
  static constexpr std::pair<std::string_view, Option> kOptions[] = {
      {"--tsv", Option::kTsv}, {"--help", Option::kHelp}, {"--version", Option::kVersion}};
  Option found = Option::kUnknown;
  int matches = 0;
  for (const auto& [name, option] : kOptions) {
    if (arg.size() > 2 && name.starts_with(arg)) {
      found = option;
      ++matches;
    }
  }
  return matches == 1 ? found : Option::kUnknown;
}

int Run(Console& console, int argc, char** argv) {
  const char* program = argv[0];
  bool tsv = false;
  std::vector<std::string> files;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    switch (ParseOption(arg)) {
      case Option::kTsv:
        tsv = true;
        break;
      case Option::kHelp:
        console.Say(Stream::kOut, kHelpText, program, program);
        return kExitOk;
      case Option::kVersion:
        console.Say(Stream::kOut, kVersionText, kPackageVersion);
        return kExitOk;
      case Option::kUnknown:
        console.Say(Stream::kErr, kMsgBadOption, program, argv[i]);
        console.Say(Stream::kErr, kMsgTryHelp, program);
        return kExitProblem;
    }
  }
  if (files.empty()) {
    console.Say(Stream::kErr, kMsgNoFile, program);
    console.Say(Stream::kErr, kMsgTryHelp, program);
    return kExitProblem;
  }

  Report report(console, tsv);
  if (tsv) console.WriteUtf8(Stream::kOut, songinfo::kTsvHeading);
  bool all_whole = true;
  for (const std::string& file : files) all_whole = report.Show(file) && all_whole;

  return all_whole ? kExitOk : kExitProblem;
}

// What standard output lost, the listing or the help, must not end in success.
int RunAndCheckOutput(Console& console, int argc, char** argv) {
  int status = Run(console, argc, argv);
  console.Flush();
  if (int err = console.WriteError(Stream::kOut)) {
    // A descriptor that takes no writes at all was closed by whoever started the program
    // (the start-up keeps a closed one so), not full.
    if (err == EBADF)
      console.Say(Stream::kErr, kMsgOutputClosed, argv[0]);
    else
      console.Say(Stream::kErr, kMsgOutputFailed, argv[0], std::strerror(err));
    return kExitProblem;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return songlib::ProgramMain(argc, argv, {.run = RunAndCheckOutput, .writes_files = false});
}
