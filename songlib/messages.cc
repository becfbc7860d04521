/*
 * Turns the outcome of a run into one message and the status the program ends with. What the first
 * step finds goes through ReportFound, which either lets the run go on or picks a text, and passes
 * what is left to ReportFailure, where a Status code selects message and exit status. Names go
 * through the console's codec before they are printed, as do the labels for kinds and blocks. The
 * remaining functions only print and leave the exit status alone.
 */
#include "songlib/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "songlib/console_sys.h"

namespace songlib {

// Hands `status` back untouched, so that a caller can print and return in one statement. The
// arguments have to match `format`, since they are passed on as a va_list.
int EndWith(Console& console, Stream stream, int status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  console.VSay(stream, format, args);
  va_end(args);
  return status;
}

void SayWaiting(Console& console, const std::string& held_file) {
  if (held_file.empty())
    console.Say(Stream::kErr, kMsgWaiting, sys::DirectoryWord());
  else
    console.Say(Stream::kErr, kMsgWaitingForFile, console.codec().FileName(held_file).c_str());
  // The caller is about to block, and text still in the buffer would show only after the wait it
  // announces.
  console.Flush();
}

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
  // Also reached for kRegular and kMissing, so that a label is never empty.
  return "特殊なファイル";
}

// The labels come back in UTF-8, and the caller converts them. Block headers carry the words the
// listing prints, so track 3 reads "Track 3" in both.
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
  // `file` points into this string, which therefore has to live until the function returns.
  const std::string shown = console.codec().FileName(status.file());
  const char* file = shown.c_str();
  const char* reason = std::strerror(status.error());
  switch (status.code()) {
    case Status::Code::kTruncated:
      // The converted label is a temporary that lasts until the end of the whole call, so its
      // c_str() stays valid while Say formats it. The cast matches the %lld in the text.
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
      // The one message whose stream the caller chooses; the others go to standard error.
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
    case Status::Code::kOk:
      // Success prints nothing, so a caller may pass on any final status without testing it first.
      return kExitOk;
  }
  return kExitFailure;
}

// An empty result means go on; any number is the status to end with, its message already printed.
// The fields of `texts` are format strings, so each has to take the arguments given here.
std::optional<int> ReportFound(Console& console, const Found& found, const FoundTexts& texts) {
  const std::string shown = console.codec().FileName(found.name);
  const char* file = shown.c_str();
  switch (found.verdict) {
    case Verdict::kGood:
      return std::nullopt;
    case Verdict::kMissing:
      // A name the system keeps no file under is not missing: it cannot be there.
      if (found.status.error() == ENAMETOOLONG)
        return EndWith(console, texts.missing_on, kExitFailure, kMsgNameTooLong, file,
                       std::strerror(ENAMETOOLONG));
      return EndWith(console, texts.missing_on, kExitFailure, texts.missing, file);
    case Verdict::kNotRegular:
      // Both the program's own text and the shared one receive the name and then the kind, in that
      // order.
      return EndWith(console, Stream::kErr, kExitFailure,
                     texts.not_regular ? texts.not_regular : kMsgNotRegularFile, file,
                     console.codec().Text(KindLabel(found.status.kind())).c_str());
    // The tests run from the most specific cause to the least: held open, timed out, the program's
    // own text, then the system's reason. With `texts.cannot_open` tested earlier, the first two
    // would be hidden behind it.
    case Verdict::kCannotOpen:
      // Not the system's "Permission denied": the user can do something about it.
      if (found.status.code() == Status::Code::kHeldOpen)
        return ReportFailure(console, found.status);
      // A FIFO that nothing came through while it was waited for.
      if (found.status.error() == ETIMEDOUT)
        return EndWith(console, Stream::kErr, kExitFailure, kMsgNothingCame, file,
                       kFifoWaitSeconds);
      if (texts.cannot_open)
        return EndWith(console, Stream::kErr, kExitFailure, texts.cannot_open, file);
      // There, but not to be read: with the system's reason, never as missing.
      return EndWith(console, Stream::kErr, kExitFailure, kMsgReadFailed, file,
                     std::strerror(found.status.error()));
    case Verdict::kIsStandardInput:
      return EndWith(console, Stream::kErr, kExitFailure, kMsgSameAsInput, file);
    // Ends with kExitOk although the message goes to standard error: a file that holds no data of
    // the expected sort does not count as a failure.
    case Verdict::kNotData:
      return EndWith(console, Stream::kErr, kExitOk, texts.not_data, file);
    case Verdict::kUnsupported:
      return EndWith(console, Stream::kErr, kExitFailure, "%s",
                     console.codec().Text(kMsgBadVersion).c_str());
    // The verdict alone does not say what broke, so the status decides, for instance between a
    // truncated file and a failed read.
    case Verdict::kBroken:
      break;
  }
  return ReportFailure(console, found.status);
}

// Only announces the files; nothing is removed here.
void SayLeftovers(Console& console, const std::vector<std::string>& files) {
  for (const std::string& file : files)
    console.Say(Stream::kErr, kMsgLeftover, console.codec().FileName(file).c_str());
}

void ReportLeftBehind(Console& console, const Status& left, bool backup_aside) {
  if (left.ok()) return;
  const std::string file = console.codec().FileName(left.file());
  // An aside backup is told without a reason, even where `left` carries one.
  if (backup_aside) {
    console.Say(Stream::kErr, kMsgBackupAside, file.c_str());
  } else {
    const bool held = left.code() == Status::Code::kHeldOpen;
    // A file held open gets the library's own text, which needs converting, in place of
    // strerror's. The converted string is a temporary, so it is built inside the call: a pointer
    // to it saved beforehand would dangle.
    console.Say(
        Stream::kErr, kMsgLeftBehind, file.c_str(),
        held ? console.codec().Text(kMsgReasonHeldOpen).c_str() : std::strerror(left.error()));
  }
}

}  // namespace songlib
