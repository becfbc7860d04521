/*
 * Carries the dialogue around a program's own work: start-up, options, the prompt, messages for
 * failures and the track listing. ProgramMain settles the arguments and the process, opens the
 * console and hands over to the program's routine. Steps that may end the run return an optional
 * status, where nothing means go on and a value is the exit status. The console converts only
 * formats, so names and labels put into them are converted here first.
 */
#include "songlib/dialogue.h"

#include <cstdarg>
#include <cstring>

#include "songlib/console_sys.h"
#include "songlib/names.h"

namespace songlib {

namespace {

// The tab rule counts the stored bytes of the name, not what the terminal shows.
constexpr size_t kShortName = 7;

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

// The message is only buffered: it leaves with a later flush or, at the latest, when the console
// is destroyed. The status is passed through unchanged, even if the message is later refused.
int EndWith(Console& console, Stream stream, int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  console.VSay(stream, format, args);
  va_end(args);
  return status;
}

void ShowUsage(Console& console, const char* usage_format, const char* program_name) {
  console.Write(Stream::kErr, console.Format(usage_format, program_name));
  console.Say(Stream::kErr, kMsgVersionLine, kProgramVersion, kProgramDate);
}

// Looks at argv[1] alone. --help and --version leave the arguments as they are, while "--" moves
// argv on by one: "prog -- --help" becomes "prog --help" with argc 2, and since nothing is looked
// up again, --help is then an ordinary argument.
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
                                const char* usage_format, const char* help) {
  switch (TakeOption(argc, argv)) {
    case Option::kNone:
      return std::nullopt;
    case Option::kHelp:
      console.Say(Stream::kOut, usage_format, argv[0]);
      // Written and not formatted, so a percent sign in the help needs no doubling.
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

// Both sentences are written as they are, so the caller must give them in the console's encoding,
// as Console::Format returns them.
Reply Confirm(Console& console, const std::string& sentence1, const std::string& sentence2) {
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, sentence1);
  console.Write(Stream::kErr, sentence2);
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, console.codec().Text(kMsgPrompt));
  console.Flush();
  // The flush before this brings a refused prompt to light. Failed() also remembers earlier errors
  // on either stream, so the question is not answered for a user who may have missed part of what
  // came before it.
  if (console.Failed()) return Reply::kUnseen;
  int reply = console.ReadReply();
  // Closed input gives -1 and so counts as a no, as an empty line does.
  bool yes = reply == 'Y' || reply == 'y';
  console.Write(Stream::kErr, console.codec().Text(yes ? kMsgStart : kMsgAbort));
  console.Flush();
  return yes ? Reply::kYes : Reply::kNo;
}

std::optional<int> Unconfirmed(Reply reply) {
  switch (reply) {
    case Reply::kYes:
      return std::nullopt;
    case Reply::kNo:
      return kExitOk;
    case Reply::kUnseen:
      break;
  }
  return kExitFailure;
}

void SayWaiting(Console& console, const std::string& held_file) {
  if (held_file.empty())
    console.Say(Stream::kErr, kMsgWaiting, sys::DirectoryWord());
  else
    console.Say(Stream::kErr, kMsgWaitingForFile, console.codec().FileName(held_file).c_str());
  // Without this the text would sit in the buffer while the program waits.
  console.Flush();
}

// The label is UTF-8, so it goes through the codec's Text before it is put into a message. Kinds
// without a word of their own share the last one.
std::string KindLabel(FileKind kind) {
  switch (kind) {
    case FileKind::kDirectory:
      return sys::DirectoryWord();
    case FileKind::kFifo:
      return "FIFO";
    case FileKind::kSocket:
      return "ソケット";
    case FileKind::kDevice:
      return "デバイス";
    case FileKind::kRegular:
    case FileKind::kMissing:
    case FileKind::kOther:
      break;
  }
  return "特殊なファイル";
}

// In UTF-8 as KindLabel's result is; a track's block carries its number, so track 3 reads "Track
// 3".
std::string BlockLabel(Block block) {
  switch (block.kind) {
    case Block::Kind::kFileHeader:
      return "ファイルヘッダ";
    case Block::Kind::kSongHeader:
      return "Song header";
    case Block::Kind::kTrack:
      return "Track " + std::to_string(block.track);
    case Block::Kind::kTrackFileHeader:
      return "ヘッダ";
    case Block::Kind::kTrackFileTrack:
      return "トラックデータ";
    case Block::Kind::kNone:
      break;
  }
  return "";
}

int ReportFailure(Console& console, const Status& status, Stream cannot_open_on) {
  // Kept in a variable because `file` points into it until the message is printed.
  const std::string shown = console.codec().FileName(status.file());
  const char* file = shown.c_str();
  const char* reason = std::strerror(status.error());
  switch (status.code()) {
    case Status::Code::kTruncated:
      console.Say(Stream::kErr, kMsgTruncated, file,
                  console.codec().Text(BlockLabel(status.block())).c_str(),
                  static_cast<long long>(status.missing()));
      break;
    case Status::Code::kReadFailed:
      console.Say(Stream::kErr, kMsgReadFailed, file, reason);
      break;
    case Status::Code::kWriteFailed:
      console.Say(Stream::kErr, kMsgWriteFailed, file, reason);
      break;
    case Status::Code::kCannotOpen:
      console.Say(cannot_open_on, kMsgCannotOpen, file);
      break;
    case Status::Code::kChanged:
      console.Say(Stream::kErr, kMsgChanged, file);
      break;
    case Status::Code::kBusy:
      console.Say(Stream::kErr, kMsgBusy, sys::DirectoryWord(), file, kLockWaitSeconds);
      break;
    case Status::Code::kNotOnDisk:
      // The work is done but not confirmed: 255 would say that no file changed, 0 that
      // the change is on disk. The system tells of a failed sync once, so no retry here
      // could prove it.
      console.Say(Stream::kErr, kMsgNotOnDisk, file, reason);
      return kExitNotOnDisk;
    case Status::Code::kMissing:
      console.Say(Stream::kErr, kMsgMissing, file);
      break;
    case Status::Code::kHeldOpen:
      console.Say(Stream::kErr, kMsgHeldOpen, file);
      break;
    case Status::Code::kNotRegular:
      console.Say(Stream::kErr, kMsgNotRegularFile, file,
                  console.codec().Text(KindLabel(status.kind())).c_str());
      break;
    // Nothing failed, so there is no message and the run may end with 0.
    case Status::Code::kOk:
      return kExitOk;
  }
  return kExitFailure;
}

// Verdicts with a text of their own return from the switch. kBroken leaves it, and ReportFailure
// chooses the message and exit status from the status found.
std::optional<int> ReportFound(Console& console, const Found& found, const FoundTexts& texts) {
  const std::string shown = console.codec().FileName(found.name);
  const char* file = shown.c_str();
  switch (found.verdict) {
    case Verdict::kGood:
      return std::nullopt;
    case Verdict::kMissing:
      return EndWith(console, texts.missing_on, kExitFailure, texts.missing, file);
    case Verdict::kNotRegular:
      return EndWith(console, Stream::kErr, kExitFailure,
                     texts.not_regular ? texts.not_regular : kMsgNotRegularFile, file,
                     console.codec().Text(KindLabel(found.status.kind())).c_str());
    case Verdict::kCannotOpen:
      // Not the system's "Permission denied": the user can do something about it.
      if (found.status.code() == Status::Code::kHeldOpen)
        return ReportFailure(console, found.status);
      if (texts.cannot_open)
        return EndWith(console, Stream::kErr, kExitFailure, texts.cannot_open, file);
      // There, but not to be read: with the system's reason, never as missing.
      return EndWith(console, Stream::kErr, kExitFailure, kMsgReadFailed, file,
                     std::strerror(found.status.error()));
    case Verdict::kIsStandardInput:
      return EndWith(console, Stream::kErr, kExitFailure, kMsgSameAsInput, file);
    case Verdict::kNotData:
      // Ends the run with 0, while an unsupported version below ends it with 255.
      return EndWith(console, Stream::kErr, kExitOk, texts.not_data, file);
    case Verdict::kUnsupported:
      // Converted here because it is passed as an argument; the console would convert only the
      // "%s".
      return EndWith(console, Stream::kErr, kExitFailure, "%s",
                     console.codec().Text(kMsgBadVersion).c_str());
    case Verdict::kBroken:
      break;
  }
  return ReportFailure(console, found.status);
}

int ProgramMain(int argc, char** argv, const MainRoutine& program) {
  // The programs that write take one file to an argument; songinfo looks at many.
  const std::vector<AmbiguousArgument> ambiguous = TakeArguments(argc, argv, program.writes_files);
  PrepareProcess(program.writes_files);
  Console console(TextCodec::FromLocale());
  // Only the user knows which of the files was meant.
  if (!ambiguous.empty()) {
    // Only the first ambiguous argument is reported, its matches joined as in "a、b". Each name is
    // converted by itself, since the whole list goes in as one argument.
    std::string matches;
    for (const std::string& name : ambiguous.front().matches) {
      if (!matches.empty()) matches += console.codec().Text("、");
      matches += console.codec().FileName(name);
    }
    return EndWith(console, Stream::kErr, kExitFailure, kMsgAmbiguous,
                   console.codec().FileName(ambiguous.front().pattern).c_str(), matches.c_str());
  }
  // The console's last flush comes in its destructor, after this status is fixed. A routine whose
  // status must tell of lost output has to flush and check before it returns, as AnswerOption
  // does.
  return program.run(console, argc, argv);
}

void SayLeftovers(Console& console, const std::vector<std::string>& files) {
  for (const std::string& file : files)
    console.Say(Stream::kErr, kMsgLeftover, console.codec().FileName(file).c_str());
}

void SayBackupKeptAside(Console& console, const std::string& song, bool restores_it) {
  // Beside the file the song's links lead to, under the loader's name for it.
  const std::string target = ResolveLinks(song);
  const std::string kept = std::string(DirectoryOf(target)) + HiddenName(target, "marvoln", "keep");
  if (!IdOfPath(kept).ok()) return;
  const std::string backup = StoredName(CompanionName(target, "BAK"));
  Result<FileId> there = IdOfPath(backup);
  // Speaks only where the backup's own name is known to be free. If a file is there, or the lookup
  // failed for a reason other than kMissing, nothing is said, because the message would claim more
  // than is known.
  if (there.ok() || there.status().code() != Status::Code::kMissing) return;
  const std::string shown = console.codec().FileName(kept);
  if (restores_it) {
    console.Say(Stream::kErr, kMsgBackupToRestore, shown.c_str(),
                console.codec().FileName(backup).c_str());
  } else {
    console.Say(Stream::kErr, kMsgBackupAside, shown.c_str());
  }
}

void ReportLeftBehind(Console& console, const Status& left, bool backup_aside) {
  if (left.ok()) return;
  const std::string file = console.codec().FileName(left.file());
  if (backup_aside) {
    console.Say(Stream::kErr, kMsgBackupAside, file.c_str());
  } else {
    const bool held = left.code() == Status::Code::kHeldOpen;
    // The converted reason is a temporary whose characters last until this whole statement ends.
    // Moving its c_str() into a variable beforehand would leave a dangling pointer.
    console.Say(
        Stream::kErr, kMsgLeftBehind, file.c_str(),
        held ? console.codec().Text(kMsgReasonHeldOpen).c_str() : std::strerror(left.error()));
  }
}

std::string ConsoleListing::NameColumn(const TrackHeader& header) const {
  std::string_view name = header.Name();
  std::string column = console_.codec().Name(name);
  // A stored name of six bytes gets the tab and one of seven does not. Three two-byte CP932
  // characters count as six, even where they take nine bytes in UTF-8.
  if (name.size() < kShortName) column += '\t';
  return column;
}

void ConsoleListing::SongHeaderBegin() {
  // Shows what was said before the header's block is worked on. The header's own entry stays
  // buffered until a later flush, such as the one in TrackBegin.
  if (live_) console_.Flush();
  console_.Write(stream_, " Song header\t");
}

void ConsoleListing::SongHeaderDone(const SongHeader& header) {
  console_.Say(stream_, "\t%6ld Byte", static_cast<long>(header.Length()));
}

void ConsoleListing::TrackBegin(int k, TrackRole role) {
  // Tracks the saver lists up to its target carry the blank before the name in this
  // piece; the others carry it with the name.
  bool blank_here =
      role == TrackRole::kBefore || (role == TrackRole::kTarget && program_ == Program::kSaver);
  // The entry before this one is complete: its block is done.
  if (live_) console_.Flush();
  // The line feed comes before the entry and not after it, so TrackDone and TrackLoaded can go on
  // with the same line. After the last entry the line is still open, and the next text has to
  // begin with a line feed.
  console_.Say(stream_, blank_here ? "%c Track %2d " : "%c Track %2d", '\n', k);
}

// Completes the line TrackBegin opened, and the two must agree on the role. For track 3, kBefore
// gives " Track  3 " and then the name, kAfter gives " Track  3" and then a blank and the name:
// the same bytes on the line, cut at another place.
void ConsoleListing::TrackDone(int /*k*/, TrackRole role, const TrackHeader& header) {
  long length = header.Length();
  std::string name = NameColumn(header);
  switch (role) {
    case TrackRole::kBefore:
      console_.Say(stream_, "%s\t%6ld Byte   ", name.c_str(), length);
      break;
    case TrackRole::kAfter:
      console_.Say(stream_, " %s\t%6ld Byte   ", name.c_str(), length);
      break;
    case TrackRole::kTarget:
      // The saver's entry ends with an arrow to the track file. The loader's stops after the
      // length, leaving the line for TrackLoaded to finish.
      if (program_ == Program::kSaver) {
        console_.Say(stream_, "%s\t%6ld Byte     ->  %s", name.c_str(), length,
                     track_file_name_.c_str());
      } else {
        console_.Say(stream_, " %s\t%6ld Byte", name.c_str(), length);
      }
      break;
  }
}

// Adds the arrow from the track file, then the name and length in the given header, without
// NameColumn's tab. The track file's name is printed as held, so the listing must be constructed
// with it in the console's encoding.
void ConsoleListing::TrackLoaded(const TrackHeader& header) {
  std::string name = console_.codec().Name(header.Name());
  console_.Say(stream_, "  <-  %s  ", track_file_name_.c_str());
  console_.Say(stream_, " %s ", name.c_str());
  console_.Say(stream_, "%6ld Byte", static_cast<long>(header.Length()));
}

}  // namespace songlib
