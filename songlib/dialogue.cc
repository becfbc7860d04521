#include "songlib/dialogue.h"

#include <cstdarg>
#include <cstring>

namespace songlib {

namespace {

// The tab rule counts the stored bytes of the name, not what the terminal shows.
constexpr size_t kShortName = 7;

bool InTrackFile(Block::Kind kind) {
  return kind == Block::Kind::kTrackFileHeader || kind == Block::Kind::kTrackFileTrack;
}

}  // namespace

int Fail(Console& console, Stream stream, int status, const char* format, ...) {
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

bool Confirm(Console& console, const std::string& sentence1, const std::string& sentence2) {
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, sentence1);
  console.Write(Stream::kErr, sentence2);
  console.Write(Stream::kErr, "\n");
  console.Write(Stream::kErr, console.codec().Text(kMsgPrompt));
  int reply = console.ReadReply();
  bool yes = reply == 'Y' || reply == 'y';
  console.Write(Stream::kErr, console.codec().Text(yes ? kMsgStart : kMsgAbort));
  return yes;
}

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

void ReportFailure(Console& console, const Status& status, const RunFiles& files) {
  Block::Kind kind = status.block().kind;
  const std::string& input = InTrackFile(kind) ? files.track_file : files.song;
  switch (status.code()) {
    case Status::Code::kTruncated:
      console.Say(Stream::kErr, kMsgTruncated, input.c_str(),
                  console.codec().Text(BlockLabel(status.block())).c_str(),
                  static_cast<long long>(status.missing()));
      break;
    case Status::Code::kReadFailed:
      console.Say(Stream::kErr, kMsgReadFailed, input.c_str(), std::strerror(status.error()));
      break;
    case Status::Code::kWriteFailed:
      console.Say(Stream::kErr, kMsgWriteFailed, files.output.c_str(),
                  std::strerror(status.error()));
      break;
    case Status::Code::kOk:
      break;
  }
}

std::string ConsoleListing::NameColumn(const TrackHeader& header) const {
  std::string_view name = header.Name();
  std::string column = console_.codec().Name(name);
  if (name.size() < kShortName) column += '\t';
  return column;
}

void ConsoleListing::SongHeaderBegin() { console_.Write(stream_, " Song header\t"); }

void ConsoleListing::SongHeaderDone(const SongHeader& header) {
  console_.Say(stream_, "\t%6ld Byte", static_cast<long>(header.Length()));
}

void ConsoleListing::TrackBegin(int k, TrackRole role) {
  // Tracks the saver lists up to its target carry the blank before the name in this
  // piece; the others carry it with the name.
  bool blank_here = role == TrackRole::kBefore ||
                    (role == TrackRole::kTarget && program_ == Program::kSaver);
  console_.Say(stream_, blank_here ? "%c Track %2d " : "%c Track %2d", '\n', k);
}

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
      if (program_ == Program::kSaver) {
        console_.Say(stream_, "%s\t%6ld Byte     ->  %s", name.c_str(), length,
                     track_file_name_.c_str());
      } else {
        console_.Say(stream_, " %s\t%6ld Byte", name.c_str(), length);
      }
      break;
  }
}

void ConsoleListing::TrackLoaded(const TrackHeader& header) {
  std::string name = console_.codec().Name(header.Name());
  console_.Say(stream_, "  <-  %s  ", track_file_name_.c_str());
  console_.Say(stream_, " %s ", name.c_str());
  console_.Say(stream_, "%6ld Byte", static_cast<long>(header.Length()));
}

}  // namespace songlib
