// marvoln: loads the track held in a track file into one track position of a song.
//
//   marvoln SONG TRACK TRACKFILE
//
// Tests the song and the track file, insists that they are of one format version, asks,
// writes the new song beside the old one while listing every block, and then keeps the
// previous song as SONG.BAK. Ends with status 0, 1 where the system did not confirm that
// the new song is on disk, or 255 where a file could not be used.
#include <optional>
#include <string>
#include <vector>

#include "loader/checks.h"
#include "loader/rewrite.h"
#include "loader/texts.h"
#include "songlib/dialogue.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"

namespace {

using namespace songlib;
using namespace loader::texts;
using loader::kSongTexts;
using loader::TestFound;
using loader::TestInputs;

constexpr const char* kUsage = "\nUSAGE: %s  rec.[SNG] recTR# send.TRn \n";
// Ours.
constexpr const char* kHelp =
    "\n"
    "トラックファイルのトラックを、曲ファイル（受け側）の 1 トラックに読み込みます。\n"
    "\n"
    "  rec       曲ファイル。rec（.SNG で終わるとき）、rec.SNG、rec.sng、最後に\n"
    "            昔の決まりの名前（最初の . の手前の最大 8 バイト）の順に探します\n"
    "  recTR#    読み込む先のトラックの番号（1 から 10）\n"
    "  send.TRn  quildex で保存したトラックファイル。入力された名前のまま開きます。\n"
    "            曲ファイルと同じバージョンのものに限ります\n"
    "\n"
    "書き込むファイル:\n"
    "  rec.SNG   新しい曲ファイル。書き込む前に確認を求めます。新しい曲ファイルを\n"
    "            すべてディスクに書き込んでから、元の曲ファイルと名前を入れ替えます\n"
    "  rec.BAK   元の曲ファイル（曲ファイルが rec.sng なら rec.bak）。\n"
    "            前のバックアップは削除します\n"
    "\n"
    "終了ステータス:\n"
    "  0    読み込んだ、確認で中止した、トラック番号が範囲外、\n"
    "       曲ファイルやトラックファイルでない\n"
    "  1    置き換えて元の曲ファイルを rec.BAK に残したが、ディスクに\n"
    "       書き込まれたことをシステムが確認しなかった\n"
    "  255  ファイルを開けない・読めない・書き込めない、途中で切れている、\n"
    "       対応していないバージョンか、バージョンが違う。\n"
    "       どのファイルも変わっていません\n";
constexpr const char* kMsgTrackFileIsOurs =
    "\n=== トラックデータ %s は %s と同じファイルです ===\n";
// Where the track file is named just as the file the load writes: no "same as itself".
constexpr const char* kMsgTrackFileIsWritten =
    "\n=== トラックデータ %s はこの処理で書き換えるファイルです ===\n";

// The status to end with, where a test ends the run; nothing where the run goes on.
using Ending = std::optional<int>;

// The file the load replaces and the backup beside it: beside the file the song is,
// where the song's name is a link to it. A backup there already keeps the case its
// directory stores.
ReplacedFile Replaced(const SongFile& song) {
  return {"marvoln", song.target, StoredName(CompanionName(song.target, "BAK"))};
}

// What the load may not write over: the track file must be none of the files the load
// replaces or keeps, and a write-protected song or backup stays as it is.
Ending TestSurroundings(Console& console, const SongFile& song, const TrackFile& track) {
  std::optional<FileId> track_id = IdOf(track.fd);
  const ReplacedFile replaced = Replaced(song);
  // A song reached through a link to a file named like a backup would be its own backup:
  // the song as it was would be lost.
  if (StoredName(replaced.backup) == replaced.target)
    return Fail(console, Stream::kErr, kExitFailure, kMsgBackupIsTheSong,
                console.codec().FileName(replaced.backup).c_str(),
                console.codec().FileName(song.name).c_str());
  std::vector<std::string> files = FileReplacement(replaced).OwnPaths();
  files.insert(files.begin(), {replaced.target, replaced.backup});
  for (const std::string& ours : files) {
    std::optional<FileId> id = ours == replaced.target ? IdOf(song.fd) : IdOfPath(ours);
    // The backup's name alone is replaced: a track file with another name besides keeps it.
    if (ours == replaced.backup && track_id && track_id->links > 1) continue;
    if (id && track_id && SameFile(*id, *track_id)) {
      const std::string shown = ours == replaced.target ? song.name : ours;
      if (shown == track.name)
        return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileIsWritten,
                    console.codec().FileName(track.name).c_str());
      return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileIsOurs,
                  console.codec().FileName(track.name).c_str(),
                  console.codec().FileName(shown).c_str());
    }
  }
  // A write-protected song or backup is not replaced behind its owner's back.
  for (const std::string& file : {replaced.target, replaced.backup}) {
    if (Status s = MayReplace(file); !s.ok()) {
      const bool song_itself = file == replaced.target;
      const std::string shown = song_itself ? song.name : file;
      // The song was opened and read: "cannot open" would not be true of it.
      if (song_itself && WriteProtected(file))
        return Fail(console, Stream::kErr, kExitFailure, kMsgSongWriteProtected,
                    console.codec().FileName(shown).c_str());
      return Fail(console, Stream::kOut, kExitFailure, kMsgCannotOpen,
                  console.codec().FileName(shown).c_str());
    }
  }
  return std::nullopt;
}

// Under the lock, after the question: the song opened again and both files tested again,
// so that what is written comes from one reading of each, the newest. A song put in place
// while the question was open is held to the same tests as the one asked about.
Ending ReadAgain(Console& console, SongFile& song, TrackFile& track, const FileId& asked_about) {
  // The file the question was about, also where the song's name is a link that another
  // program has turned elsewhere since; the messages keep the name the question showed.
  const std::string name = song.name;
  song = ReopenSong(song.target);
  song.name = name;
  if (!song.opened()) return ReportFound(console, song, kSongTexts);
  std::optional<FileId> now = IdOf(song.fd);
  const bool replaced = !now || !SameFile(asked_about, *now);
  // A track file from a pipe is read once; its header is behind us.
  Input track_in(track.fd, track.name);
  if (track_in.Seek(0).ok()) track = CheckTrackFile(track_in);
  if (Ending end = TestFound(console, song, track)) return end;
  return replaced ? TestSurroundings(console, song, track) : Ending();
}

// Under the lock, the song and a regular track file as they are now, tested again.
Ending LockAndReadAgain(Console& console, SongFile& song, TrackFile& track,
                        const FileId& asked_about, LockedDirectory& new_song) {
  if (Ending end = ReadAgain(console, song, track, asked_about)) return end;
  // What is replaced and what is read must be what this run read, up to the commit.
  new_song.Watch(song.target, IdOf(song.fd).value_or(FileId{}), false);
  std::optional<FileId> track_id = IdOf(track.fd);
  if (track_id && track_id->regular) new_song.Watch(track.name, *track_id, true);
  return std::nullopt;
}

// The new song into the replacement's file, listed block by block.
Status WriteNewSong(Console& console, const SongFile& song, TrackFile& track, int t,
                    NewFile& new_song) {
  const std::string shown_track = console.codec().FileName(track.name);
  console.Say(Stream::kErr, kMsgRoute, shown_track.c_str(),
              console.codec().FileName(song.name).c_str());
  Input song_in(song.fd, song.name), track_in(track.fd, track.name);
  Output out(new_song.fd(), new_song.path());
  ConsoleListing listing(console, ConsoleListing::Program::kLoader, shown_track);
  Status status =
      loader::WriteNewSong(song_in, song.header, track_in, track.new_header, t, out, listing);
  console.Flush();
  return status;
}

int Run(Console& console, int argc, char** argv) {
  if (std::optional<int> end = AnswerOption(console, argc, argv, "marvoln", kUsage, kHelp))
    return *end;
  if (argc < 4) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  const int t = ParseTrackNumber(argv[2]);
  SongFile song = OpenSong(argv[1]);
  // Opened only once the song is found: a missing song is reported first.
  TrackFile track = song.opened() ? OpenTrackFile(argv[3]) : TrackFile();
  if (Ending end = TestInputs(console, song, track, t)) return *end;
  if (Ending end = TestSurroundings(console, song, track)) return *end;
  FileReplacement replacement(Replaced(song));
  if (Status s = replacement.CheckOwnNames(); !s.ok()) return ReportFailure(console, s);
  SayLeftovers(console, replacement.LeftoversToRemove());
  // The song is read afresh under the lock. Held open while the user answers and the lock
  // is waited for, it would keep another run from replacing it, as Windows replaces no
  // name of an open file.
  const FileId asked_about = IdOf(song.fd).value_or(FileId{});
  song.Close();

  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track = console.codec().FileName(track.name);
  if (Ending end = Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                                       console.Format(kMsgConfirm2, shown_track.c_str()))))
    return *end;
  Result<LockedDirectory> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) {
    Status failed = locked.status();
    return ReportFailure(console, failed.ShownAs(song.target, song.name), Stream::kOut);
  }
  if (Ending end = LockAndReadAgain(console, song, track, asked_about, *locked)) return *end;
  Result<NewFile> new_song = locked->Create(song.fd, true);
  if (!new_song.ok()) return ReportFailure(console, new_song.status(), Stream::kOut);
  Status status = WriteNewSong(console, song, track, t, *new_song);
  // A listing nobody could see is a run nobody could follow: nothing is put in place.
  if (status.ok() && console.Failed()) return kExitFailure;
  if (status.ok()) status = new_song->Commit(song.fd);
  // A previous backup that could not be put back is named after what failed.
  const int end =
      status.ok() ? kExitOk : ReportFailure(console, status.ShownAs(song.target, song.name));
  ReportLeftBehind(console, new_song->left_behind(), new_song->backup_left_aside());
  if (!status.ok()) return end;
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return songlib::ProgramMain(argc, argv, {.run = Run, .writes_files = true});
}
