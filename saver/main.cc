// quildex: saves one track of a song into a track file of its own.
//
//   quildex SONG TRACK
//
// Tests the song, asks, writes SONG.TRn (SONG.TR0 for track 10) while listing every block
// of the song, and ends with status 0, or 255 where a file could not be used.
#include <unistd.h>

#include <clocale>
#include <string>

#include "saver/extract.h"
#include "saver/replacement_file.h"
#include "songlib/dialogue.h"
#include "songlib/songfile.h"

namespace {

using namespace songlib;

constexpr const char* kUsage = "\nUSAGE: %s  send.[SNG] sendTR#\n";
constexpr const char* kMsgSongMissing = "\n送り側ファイル %s が見つかりません\n";
constexpr const char* kMsgNotSongData = "\n=== 送り側 %s がＳＮＧデータではありません ===\n";
constexpr const char* kMsgConfirm1 = "送り側の %s ( TRACK %2d ) を、";
constexpr const char* kMsgConfirm2 = " %s にＳＡＶＥします。\n";

int Run(Console& console, int argc, char** argv) {
  if (argc < 3) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  const std::string_view argument = argv[1];
  const int t = ParseTrackNumber(argv[2]);

  // The missing song is reported before the track number is looked at.
  SongFile song = OpenSong(argument);
  if (song.fd < 0) {
    return Fail(console, Stream::kOut, kExitFailure, kMsgSongMissing, song.name.c_str());
  }
  if (t < 1 || t > kTrackCount) {
    return Fail(console, Stream::kErr, kExitOk, kMsgRange, t);
  }

  const std::string track_file_name = TrackFileName(argument, t, song.ext);
  const RunFiles files{song.name, "", track_file_name};
  Input in(song.fd);
  FileHeader file_header;
  Status status;
  switch (CheckSong(in, file_header, status)) {
    case SongVerdict::kSong:
      break;
    case SongVerdict::kNotSong:
      return Fail(console, Stream::kErr, kExitOk, kMsgNotSongData, song.name.c_str());
    case SongVerdict::kUnsupported:
      console.Write(Stream::kErr, console.codec().Text(kMsgBadVersion));
      return kExitFailure;
    case SongVerdict::kTruncated:
    case SongVerdict::kReadFailed:
      ReportFailure(console, status, files);
      return kExitFailure;
  }
  const FormatVersion version = file_header.Version();

  if (!Confirm(console, console.Format(kMsgConfirm1, song.name.c_str(), t),
               console.Format(kMsgConfirm2, track_file_name.c_str()))) {
    return kExitOk;
  }

  saver::ReplacementFile track_file;
  if (track_file.Open(track_file_name) != 0) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgCannotOpen, track_file_name.c_str());
  }
  Output out(track_file.fd());
  TrackFileHeader header = TrackFileHeader::For(version, t);
  status = out.Write(header.bytes.data(), header.bytes.size());
  if (status.ok()) {
    console.Say(Stream::kErr, kMsgRoute, song.name.c_str(), track_file_name.c_str());
    ConsoleListing listing(console, ConsoleListing::Program::kSaver, track_file_name);
    status = saver::ExtractTrack(in, SizesOf(version), t, out, listing);
  }
  if (status.ok()) status = track_file.Commit();
  if (!status.ok()) {
    ReportFailure(console, status, files);
    return kExitFailure;
  }
  close(song.fd);
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  songlib::Console console(songlib::TextCodec::FromLocale());
  return Run(console, argc, argv);
}
