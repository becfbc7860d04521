// The page's calls into the song library. Each runs one SAVE or LOAD as the programs do:
// the programs' own tests (saver/checks.h, loader/checks.h), the same question, the same
// listing and the same bytes, over the files the user chose (descriptors of web/files.js). What the
// programs print goes to the page through the console; the file made is a list of parts the page
// turns into what it offers.
#include <emscripten.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "loader/checks.h"
#include "loader/rewrite.h"
#include "loader/texts.h"
#include "saver/checks.h"
#include "saver/extract.h"
#include "saver/texts.h"
#include "songlib/codec.h"
#include "songlib/dialogue.h"
#include "songlib/songfile.h"
#include "songlib/walk.h"

namespace {

using namespace songlib;

// Whether the page is to offer the file made: the run got to its done message.
constexpr int kOffered = 1;
constexpr int kNothing = 0;

// Everything said from here on is a refusal, for the page to show as such.
EM_JS(void, WebRefusing, (), { Module.files.refusing(); });

// What a chosen file holds, as JSON, for the page to show before anything is pressed.
EM_JS(void, WebDescribed, (int fd, const char* json),
      { Module.files.described(fd, UTF8ToString(json)); });

// The done message follows: the page holds it back until the file is where it goes.
EM_JS(void, WebDone, (), { Module.files.done(); });

EM_JS(void, WebOffer, (int fd, const char* name, const char* backup),
      { Module.files.offer(fd, UTF8ToString(name), UTF8ToString(backup)); });

Console& TheConsole() {
  static Console console(TextCodec::FromLocale());
  return console;
}

// The track file: its header, then track t of the song, listed to `listener`.
Status WriteTrackFile(Input& song, const FileHeader& file_header, int t, Output& out,
                      WalkListener& listener) {
  const FormatVersion version = file_header.Version();
  TrackFileHeader header = TrackFileHeader::For(version, t);
  if (Status s = out.Write(header.bytes.data(), header.bytes.size()); !s.ok()) return s;
  return saver::ExtractTrack(song, SizesOf(version), t, out, listener);
}

// Whether two names are one file's in a folder that finds names whatever their case, as
// the user's folders on Windows and macOS do. A chosen file comes under any name, so the
// file made may be named as the song itself.
bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A failure met after the question: the listing so far stays as it was printed, and the
// message is shown as a refusal.
int Refuse(Console& console, const Status& status) {
  console.Flush();
  WebRefusing();
  ReportFailure(console, status);
  console.Flush();
  return kNothing;
}

// The end of a run: what was said reaches the page before it looks at the result.
int Finish(Console& console, int result) {
  console.Flush();
  return result;
}

// A JSON string of UTF-8 text; a control character, which DecodeCp932 never gives, is
// escaped all the same.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The tracks of a song as a walk that only looks finds them: number, name decoded as
// songinfo decodes it, and data length.
class TrackTable : public WalkListener {
 public:
  void TrackDone(int k, TrackRole /*role*/, const TrackHeader& header) override {
    if (!rows_.empty()) rows_ += ',';
    rows_ += "{\"number\":" + std::to_string(k) +
             ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
             ",\"length\":" + std::to_string(DataLength(header.Length())) + '}';
  }
  const std::string& rows() const { return rows_; }

 private:
  std::string rows_;
};

// A track file stores the track it was saved from as two digits.
constexpr size_t kTrackDigitsSize = 2;

std::string VersionText(FormatVersion version) {
  return version == FormatVersion::k1 ? "1.00" : "2.00";
}

std::string DescribeSong(Input& in, const SongFile& song) {
  const FormatVersion version = song.header.Version();
  TrackTable table;
  Status walked = WalkSong(in, SizesOf(version), kNoTarget, nullptr, table, {});
  return "{\"kind\":\"song\",\"version\":" + JsonString(VersionText(version)) +
         ",\"complete\":" + (walked.ok() ? "true" : "false") + ",\"tracks\":[" + table.rows() +
         "]}";
}

// A track file: its version, the track it was saved from, and its one track.
std::string DescribeTrackFile(Input& in) {
  TrackFile track = CheckTrackFile(in);
  const int stored = track.header.Version();
  if (track.verdict != Verdict::kGood || (stored != 1 && stored != 2))
    return "{\"kind\":\"other\"}";
  const FormatVersion version = static_cast<FormatVersion>(stored);
  TrackHeader header;
  if (!in.Seek(kTrackFileHeaderSize).ok() ||
      !ReadBlockHeader(in, SizesOf(version).track_header, header).ok())
    return "{\"kind\":\"other\"}";
  const auto* digits =
      reinterpret_cast<const char*>(track.header.bytes.data()) + kTrackFileTrackOffset;
  return "{\"kind\":\"track\",\"version\":" + JsonString(VersionText(version)) +
         ",\"from\":" + std::to_string(ParseDecimal16({digits, kTrackDigitsSize})) +
         ",\"name\":" + JsonString(DecodeCp932(header.Name())) +
         ",\"length\":" + std::to_string(DataLength(header.Length())) + '}';
}

}  // namespace

extern "C" {

// SAVE: track `track_text` of the song `song_fd` (the user's file `song_name`) into the
// file being made `out_fd`, which is offered as the saver names it.
EMSCRIPTEN_KEEPALIVE int SaveTrack(int song_fd, const char* song_name, const char* track_text,
                                   int out_fd) {
  Console& console = TheConsole();
  const int t = ParseTrackNumber(track_text);
  const std::string shown_song = console.codec().FileName(song_name);
  Input in(song_fd, song_name);
  const SongFile song = CheckSong(in);
  if (saver::TestSong(console, song, t)) return Finish(console, kNothing);

  const std::string track_file_name = CompanionName(song_name, TrackExtension(t));
  const std::string shown_track_file = console.codec().FileName(track_file_name);
  if (SameName(track_file_name, song_name)) {
    Fail(console, Stream::kErr, kExitFailure, saver::texts::kMsgTrackFileIsTheSong,
         shown_track_file.c_str(), shown_song.c_str());
    return Finish(console, kNothing);
  }
  if (Unconfirmed(Confirm(console,
                          console.Format(saver::texts::kMsgConfirm1, shown_song.c_str(), t),
                          console.Format(saver::texts::kMsgConfirm2, shown_track_file.c_str()))))
    return Finish(console, kNothing);

  Output out(out_fd, track_file_name);
  console.Say(Stream::kErr, kMsgRoute, shown_song.c_str(), shown_track_file.c_str());
  ConsoleListing listing(console, ConsoleListing::Program::kSaver, shown_track_file);
  Status status = WriteTrackFile(in, song.header, t, out, listing);
  if (!status.ok()) return Refuse(console, status);
  console.Flush();
  WebDone();
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  WebOffer(out_fd, track_file_name.c_str(), "");
  return Finish(console, kOffered);
}

// The track file SAVE would make from track `track_text` of a second song, made without
// a question or a listing, for a LOAD straight from that song. The song is tested as SAVE
// tests it.
EMSCRIPTEN_KEEPALIVE int TakeTrack(int song_fd, const char* song_name, const char* track_text,
                                   int out_fd) {
  Console& console = TheConsole();
  const int t = ParseTrackNumber(track_text);
  Input in(song_fd, song_name);
  const SongFile song = CheckSong(in);
  if (saver::TestSong(console, song, t)) return Finish(console, kNothing);
  const std::string track_file_name = CompanionName(song_name, TrackExtension(t));
  Output out(out_fd, track_file_name);
  WalkListener quiet;
  Status status = WriteTrackFile(in, song.header, t, out, quiet);
  if (!status.ok()) return Refuse(console, status);
  WebOffer(out_fd, track_file_name.c_str(), "");
  return Finish(console, kOffered);
}

// LOAD: the track file `track_fd` (`track_name`) into track `track_text` of the song
// `song_fd`; the new song is made in `out_fd` and offered under the song's name, the
// song as it was under its backup's.
EMSCRIPTEN_KEEPALIVE int LoadTrack(int song_fd, const char* song_name, const char* track_text,
                                   int track_fd, const char* track_name, int out_fd) {
  Console& console = TheConsole();
  const int t = ParseTrackNumber(track_text);
  const std::string shown_song = console.codec().FileName(song_name);
  const std::string shown_track_file = console.codec().FileName(track_name);
  Input song_in(song_fd, song_name), track_in(track_fd, track_name);
  const SongFile song = CheckSong(song_in);
  TrackFile track = CheckTrackFile(track_in);
  if (loader::TestInputs(console, song, track, t)) return Finish(console, kNothing);
  const std::string backup_name = CompanionName(song_name, "BAK");
  if (SameName(backup_name, song_name)) {
    Fail(console, Stream::kErr, kExitFailure, loader::texts::kMsgBackupIsTheSong,
         console.codec().FileName(backup_name).c_str(), shown_song.c_str());
    return Finish(console, kNothing);
  }
  if (Unconfirmed(Confirm(console,
                          console.Format(loader::texts::kMsgConfirm1, shown_song.c_str(), t),
                          console.Format(loader::texts::kMsgConfirm2, shown_track_file.c_str()))))
    return Finish(console, kNothing);

  Output out(out_fd, song_name);
  console.Say(Stream::kErr, kMsgRoute, shown_track_file.c_str(), shown_song.c_str());
  ConsoleListing listing(console, ConsoleListing::Program::kLoader, shown_track_file);
  Status status =
      loader::WriteNewSong(song_in, song.header, track_in, track.new_header, t, out, listing);
  if (!status.ok()) return Refuse(console, status);
  console.Flush();
  WebDone();
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  WebOffer(out_fd, song_name, backup_name.c_str());
  return Finish(console, kOffered);
}

// Whether a file the user chose as the track data begins as a song does, so that the page
// asks which of its tracks to take.
EMSCRIPTEN_KEEPALIVE int IsSong(int fd) {
  Input in(fd);
  const SongFile song = CheckSong(in);
  return song.verdict != Verdict::kNotData && song.status.code() != Status::Code::kReadFailed;
}

// What the file `fd` holds, told to the page (WebDescribed): a song's version and its
// tracks, a track file's version and track, or neither. Only headers are read.
EMSCRIPTEN_KEEPALIVE void DescribeFile(int fd) {
  Input in(fd);
  const SongFile song = CheckSong(in);
  if (song.verdict == Verdict::kGood) {
    WebDescribed(fd, DescribeSong(in, song).c_str());
    return;
  }
  if (!in.Seek(0).ok()) {
    WebDescribed(fd, "{\"kind\":\"other\"}");
    return;
  }
  WebDescribed(fd, DescribeTrackFile(in).c_str());
}

// A file made that could not be written where the user keeps it, for the reason the
// browser gave (the name of its DOMException).
EMSCRIPTEN_KEEPALIVE void ReportWriteFailure(const char* name, const char* why) {
  std::string_view reason = why;
  int error = reason == "QuotaExceededError" ? ENOSPC
              : reason == "NotAllowedError"  ? EACCES
              : reason == "NotFoundError"    ? ENOENT
                                             : EIO;
  Refuse(TheConsole(), Status::WriteFailed(error).In(name));
}

}  // extern "C"
