// quildex: saves one track of a song into a track file of its own.
//
//   quildex SONG TRACK
//
// Tests the song, asks, writes SONG.TRn (SONG.TR0 for track 10) while listing every block
// of the song, and ends with status 0, 1 where the system did not confirm that the new
// track file is on disk, or 255 where a file could not be used.
#include <optional>
#include <string>

#include "saver/checks.h"
#include "saver/extract.h"
#include "saver/texts.h"
#include "songlib/dialogue.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"

namespace {

using namespace songlib;
using namespace saver::texts;
using saver::TestSong;

constexpr const char* kUsage = "\nUSAGE: %s  send.[SNG] sendTR#\n";
constexpr const char* kHelp =
    "\n"
    "曲ファイル（送り側）の 1 トラックを、トラックファイルに保存します。\n"
    "\n"
    "  send      曲ファイル。send（.SNG で終わるとき）、send.SNG、send.sng、最後に\n"
    "            昔の決まりの名前（最初の . の手前の最大 8 バイト）の順に探します\n"
    "  sendTR#   保存するトラックの番号（1 から 10）\n"
    "\n"
    "書き込むファイル:\n"
    "  send.TRn  トラック n のトラックファイル（トラック 10 は send.TR0、\n"
    "            曲ファイルが send.sng なら send.trn）。書き込む前に確認を求めます。\n"
    "            元のファイルは、新しい内容をすべてディスクに書き込んでから\n"
    "            置き換えます\n"
    "\n"
    "終了ステータス:\n"
    "  0    保存した、確認で中止した、トラック番号が範囲外、曲ファイルでない\n"
    "  1    保存したが、ディスクに書き込まれたことをシステムが確認しなかった\n"
    "  255  ファイルを開けない・読めない・書き込めない、途中で切れている、\n"
    "       対応していないバージョン。どのファイルも変わっていません\n";

// The track file's header, then the walk that lists the song and copies track t.
Status WriteTrackFile(Console& console, Input& song, const FileHeader& file_header, int t,
                      Output& out, const std::string& shown_song) {
  const FormatVersion version = file_header.Version();
  TrackFileHeader header = TrackFileHeader::For(version, t);
  Status status = out.Write(header.bytes.data(), header.bytes.size());
  if (status.ok()) {
    console.Say(Stream::kErr, kMsgRoute, shown_song.c_str(),
                console.codec().FileName(out.name()).c_str());
    ConsoleListing listing(console, ConsoleListing::Program::kSaver,
                           console.codec().FileName(out.name()));
    status = saver::ExtractTrack(song, SizesOf(version), t, out, listing);
  }
  console.Flush();
  return status;
}

// Under the lock, the file the track is written to before it takes the track file's name.
Result<NewFile> MakeTrackFile(Console& console, FileReplacement& replacement,
                              const std::string& name) {
  if (Status s = MayReplace(name); !s.ok()) return s;
  Result<LockedDirectory> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) return locked.status();
  // A track file replaced stays its owner's, as a song does.
  return locked->Create(-1, true);
}

int Run(Console& console, int argc, char** argv) {
  if (std::optional<int> end = AnswerOption(console, argc, argv, "quildex", kUsage, kHelp))
    return *end;
  if (argc < 3) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  const int t = ParseTrackNumber(argv[2]);
  SongFile song = OpenSong(argv[1]);
  if (std::optional<int> end = TestSong(console, song, t)) return *end;

  const std::string track_file_name = CompanionName(song.name, TrackExtension(t));
  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track_file = console.codec().FileName(track_file_name);
  // A track file reached through a link is replaced where it stands; the link stays.
  const std::string target = StoredName(ResolveLinks(track_file_name));
  // A track file's name that leads to the song itself would put the track in its place.
  std::optional<FileId> song_id = IdOf(song.fd), there = IdOfPath(target);
  if (song_id && there && SameFile(*song_id, *there))
    return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileIsTheSong,
                shown_track_file.c_str(), shown_song.c_str());
  FileReplacement replacement({"quildex", target, ""});
  // A link into a directory that is not there is told by the name the user knows.
  if (Status s = replacement.CheckOwnNames(); !s.ok())
    return ReportFailure(console, s.ShownAs(target, track_file_name));
  SayLeftovers(console, replacement.LeftoversToRemove());
  if (std::optional<int> end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track_file.c_str()))))
    return *end;

  Result<NewFile> track_file = MakeTrackFile(console, replacement, target);
  Status status = track_file.status();
  if (status.code() == Status::Code::kCannotOpen)
    return Fail(console, Stream::kErr, kExitFailure, kMsgCannotOpen, shown_track_file.c_str());
  if (track_file.ok()) {
    Output out(track_file->fd(), track_file_name);
    Input in(song.fd, song.name);
    status = WriteTrackFile(console, in, song.header, t, out, shown_song);
    // A listing nobody could see is a run nobody could follow: nothing is put in place.
    if (status.ok() && console.Failed()) return kExitFailure;
    if (status.ok()) status = track_file->Commit(-1);
    ReportLeftBehind(console, track_file->left_behind(), false);
  }
  if (!status.ok()) return ReportFailure(console, status.ShownAs(target, track_file_name));
  song.Close();
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return songlib::ProgramMain(argc, argv, {.run = Run, .writes_files = true});
}
