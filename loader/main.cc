// marvoln: loads the track held in a track file into one track position of a song.
//
//   marvoln SONG TRACK TRACKFILE
//
// Tests the song and the track file, insists that they are of one format version, asks,
// writes the new song beside the old one while listing every block, and then keeps the
// previous song as SONG.BAK. Ends with status 0, or 255 where a file could not be used.
#include <optional>
#include <string>

#include "loader/rewrite.h"
#include "songlib/dialogue.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"

namespace {

using namespace songlib;

constexpr const char* kUsage = "\nUSAGE: %s  rec.[SNG] recTR# send.TRn \n";
constexpr const char* kMsgSongMissing = "\n受け側ファイル %s が見つかりません\n";
constexpr const char* kMsgTrackFileUnreadable = "\nトラックデータ %s がオープン出来ません\n";
constexpr const char* kMsgNotTrackFile =
    "\n=== ﾄﾗｯｸﾃﾞｰﾀ %s は QUILDEXで作成されたデータではありません ===\n";
constexpr const char* kMsgNotSongData = "\n=== 受け側 %s がＳＮＧデータではありません ===\n";
constexpr const char* kMsgVersionsDiffer1 = "\n%s と %s の、";
constexpr const char* kMsgVersionsDiffer2 = "ＳＮＧデータのバージョンが同じではありません。\n";
constexpr const char* kMsgVersionOf = "%s ファイルのＳＮＧバージョンは %d です。\n";
constexpr const char* kMsgConfirm1 = "受け側の %s ( TRACK %2d ) に、";
constexpr const char* kMsgConfirm2 = " %s をＬＯＡＤします。\n";
// Ours.
constexpr const char* kHelp =
    "\n"
    "トラックファイルのトラックを、曲ファイル（受け側）の 1 トラックに入れ替えます。\n"
    "\n"
    "  rec       曲ファイル。rec そのもの（.SNG で終わるとき）、rec.SNG、rec.sng、\n"
    "            最後に昔の決まり（最初の . までの 8 バイト）の名前の順に探します。\n"
    "  recTR#    入れ替えるトラックの番号（1 から 10）。\n"
    "  send.TRn  quildex が保存したトラックファイル。名前は入力のとおりに使います。\n"
    "            曲と同じバージョンのものに限ります。\n"
    "\n"
    "書き込むファイル:\n"
    "  rec.SNG   新しい曲。書く前に確認を求めます。新しい曲がすべてディスクに書かれて\n"
    "            から、元の曲と名前を入れ替えます。\n"
    "  rec.BAK   元の曲（曲が rec.sng なら rec.bak）。前のバックアップは消えます。\n"
    "\n"
    "終了ステータス:\n"
    "  0    入れ替えた、確認で中止した、トラック番号が範囲外、曲やトラックファイルでない\n"
    "  255  ファイルが開けない・読めない・書けない、途中で終わっている、バージョンが\n"
    "       正しくないか違う。どのファイルも変わっていません\n"
    "\n"
    "環境変数:\n"
    "  LC_ALL, LC_CTYPE, LANG  表示の文字コード（Shift_JIS、UTF-8 など）。Windows では\n"
    "                          使わず、コンソールのコードページに従います\n"
    "\n"
    "  --help     この説明を表示します\n"
    "  --version  バージョンを表示します\n"
    "  --         これより後の引数をオプションとみなしません\n";
constexpr const char* kMsgNotRegular = "\n=== 受け側 %s は通常のファイルではありません（%s） ===\n";
constexpr const char* kMsgTrackFileIsOurs =
    "\n=== トラックデータ %s は %s と同じファイルです ===\n";

// The status to end with, where a test ends the run; nothing where the run goes on.
using Ending = std::optional<int>;

// Everything a load reads and writes.
struct Load {
  int t = 0;
  SongFile song;
  std::string backup_name, track_file_name;
  std::string shown_song, shown_track_file;  // as messages show them
  std::optional<FileId> asked_about;         // the song the question was about
  bool song_replaced = false;  // another song took the song's name while the question was open
  OpenedFile track;
  FileHeader file_header;
  TrackFileHeader track_file_header;
  TrackHeader new_header;
  ReplacedFile Replaced() const { return {"marvoln", song.name, backup_name}; }
};

// The track file's tests: its magic, and that it holds the new track's length.
Ending TestTrackFile(Console& console, Load& load, Input& in) {
  Status status;
  switch (CheckTrackFile(in, load.track_file_header, load.new_header, status)) {
    case TrackFileVerdict::kTrackFile:
      return std::nullopt;
    case TrackFileVerdict::kNotTrackFile:
      return Fail(console, Stream::kErr, kExitOk, kMsgNotTrackFile, load.shown_track_file.c_str());
    case TrackFileVerdict::kTruncated:
    case TrackFileVerdict::kReadFailed:
      break;
  }
  return ReportFailure(console, status);
}

// The song's tests, and that its version is the track file's.
Ending TestSong(Console& console, Load& load, Input& in) {
  const char* song = load.shown_song.c_str();
  Status status;
  switch (CheckSong(in, load.file_header, status)) {
    case SongVerdict::kSong:
      break;
    case SongVerdict::kNotSong:
      return Fail(console, Stream::kErr, kExitOk, kMsgNotSongData, song);
    case SongVerdict::kUnsupported:
      return Fail(console, Stream::kErr, kExitFailure, "%s",
                  console.codec().Text(kMsgBadVersion).c_str());
    case SongVerdict::kTruncated:
    case SongVerdict::kReadFailed:
      return ReportFailure(console, status);
  }
  int song_version = static_cast<int>(load.file_header.Version());
  int track_file_version = load.track_file_header.Version();
  if (song_version == track_file_version) return std::nullopt;
  const char* track_file = load.shown_track_file.c_str();
  console.Say(Stream::kErr, kMsgVersionsDiffer1, song, track_file);
  console.Write(Stream::kErr, console.codec().Text(kMsgVersionsDiffer2));
  console.Say(Stream::kErr, kMsgVersionOf, song, song_version);
  return Fail(console, Stream::kErr, kExitFailure, kMsgVersionOf, track_file, track_file_version);
}

// Standard input is where the reply comes from: a file read from it too would give the
// reply, or lose its first bytes to it. Tested before either file is read.
Ending TestInputIsNoFile(Console& console, const Load& load) {
  std::optional<FileId> input = IdOf(kStandardInput);
  std::optional<FileId> song = IdOf(load.song.fd), track = IdOf(load.track.fd);
  for (auto [id, name] : {std::pair{song, &load.shown_song}, {track, &load.shown_track_file}}) {
    if (input && id && SameFile(*input, *id))
      return Fail(console, Stream::kErr, kExitFailure, kMsgSameAsInput, name->c_str());
  }
  return std::nullopt;
}

// The track file's tests and the song's; before the question also that both hold every
// block they declare (`measure`: afterwards the walk checks each block before it passes
// it on). A track file read `from_start` is tested; one from a pipe, read once, stands
// behind its header and is checked as it is read.
Ending TestContents(Console& console, Load& load, bool from_start, bool measure) {
  Input track_in(load.track.fd, load.track_file_name);
  if (from_start) {
    if (Ending end = TestTrackFile(console, load, track_in)) return end;
  }
  Input song_in(load.song.fd, load.song.name);
  if (Ending end = TestSong(console, load, song_in)) return end;
  if (!measure) return std::nullopt;
  const FormatSizes sizes = SizesOf(load.file_header.Version());
  Status whole = MeasureSong(song_in, sizes);
  if (whole.ok() && from_start)
    whole = MeasureTrackBlock(track_in, sizes, load.new_header.Length());
  return whole.ok() ? Ending() : ReportFailure(console, whole);
}

// Opening both files and every test before the question, in their order.
Ending TestInputs(Console& console, Load& load) {
  const char* song = load.shown_song.c_str();
  const char* track_file = load.shown_track_file.c_str();
  if (load.song.fd < 0 && load.song.kind != FileKind::kMissing &&
      load.song.kind != FileKind::kRegular) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgNotRegular, song,
                console.codec().Text(KindLabel(load.song.kind)).c_str());
  }
  if (load.song.fd < 0) return Fail(console, Stream::kErr, kExitFailure, kMsgSongMissing, song);
  load.track = OpenForReading(load.track_file_name, false);
  if (load.track.fd < 0)
    return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileUnreadable, track_file);
  if (load.t < 1 || load.t > kTrackCount)
    return Fail(console, Stream::kErr, kExitOk, kMsgRange, load.t);
  if (Ending end = TestInputIsNoFile(console, load)) return end;
  return TestContents(console, load, true, true);
}

// What the load may not write over: the track file must be none of the files the load
// replaces or keeps, and a write-protected song or backup stays as it is.
Ending TestSurroundings(Console& console, const Load& load) {
  std::optional<FileId> song = IdOf(load.song.fd), track = IdOf(load.track.fd);
  std::vector<std::string> files = FileReplacement(load.Replaced()).OwnPaths();
  files.insert(files.begin(), {load.song.name, load.backup_name});
  for (const std::string& ours : files) {
    std::optional<FileId> id = ours == load.song.name ? song : IdOfPath(ours);
    if (id && track && SameFile(*id, *track)) {
      return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileIsOurs,
                  load.shown_track_file.c_str(), console.codec().FileName(ours).c_str());
    }
  }
  // A write-protected song or backup is not replaced behind its owner's back.
  for (const std::string& replaced : {load.song.name, load.backup_name}) {
    if (Status s = MayReplace(replaced); !s.ok())
      return Fail(console, Stream::kOut, kExitFailure, kMsgCannotOpen,
                  console.codec().FileName(replaced).c_str());
  }
  return std::nullopt;
}

// Under the lock, after the question: the song opened again and both files tested again,
// so that what is written comes from one reading of each, the newest.
Ending ReadAgain(Console& console, Load& load) {
  CloseFile(load.song.fd);
  OpenedFile song = OpenForReading(load.song.name, true);
  load.song.fd = song.fd;
  load.song.kind = song.kind;
  std::optional<FileId> now = IdOf(song.fd);
  load.song_replaced = !load.asked_about || !now || !SameFile(*load.asked_about, *now);
  if (song.fd < 0) {
    return song.kind == FileKind::kMissing || song.kind == FileKind::kRegular
               ? Fail(console, Stream::kErr, kExitFailure, kMsgSongMissing, load.shown_song.c_str())
               : Fail(console, Stream::kErr, kExitFailure, kMsgNotRegular, load.shown_song.c_str(),
                      console.codec().Text(KindLabel(song.kind)).c_str());
  }
  // A track file from a pipe is read once; its header is behind us.
  Input track_in(load.track.fd, load.track_file_name);
  return TestContents(console, load, track_in.Seek(0), false);
}

// Under the lock, the song and a regular track file as they are now, tested again.
Ending LockAndReadAgain(Console& console, Load& load, LockedDirectory& new_song) {
  if (Ending end = ReadAgain(console, load)) return end;
  // A song put in place while the question was open is held to the same tests.
  if (load.song_replaced) {
    if (Ending end = TestInputIsNoFile(console, load)) return end;
    if (Ending end = TestSurroundings(console, load)) return end;
  }
  // What is replaced and what is read must be what this run read, up to the commit.
  new_song.Watch(load.song.name, IdOf(load.song.fd).value_or(FileId{}), false);
  std::optional<FileId> track = IdOf(load.track.fd);
  if (track && track->regular) new_song.Watch(load.track_file_name, *track, true);
  return std::nullopt;
}

// The new song into the replacement's file, listed block by block.
Status WriteNewSong(Console& console, Load& load, NewFile& new_song) {
  console.Say(Stream::kErr, kMsgRoute, load.shown_track_file.c_str(), load.shown_song.c_str());
  Input song_in(load.song.fd, load.song.name), track_in(load.track.fd, load.track_file_name);
  Output out(new_song.fd(), new_song.path());
  ConsoleListing listing(console, ConsoleListing::Program::kLoader, load.shown_track_file);
  Status status = loader::WriteNewSong(song_in, load.file_header, track_in, load.new_header, load.t,
                                       out, listing);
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
  Load load;
  load.t = ParseTrackNumber(argv[2]);
  load.song = OpenSong(argv[1]);
  load.backup_name = CompanionName(load.song.name, "BAK");
  load.track_file_name = argv[3];
  load.shown_song = console.codec().FileName(load.song.name);
  load.shown_track_file = console.codec().FileName(load.track_file_name);
  if (Ending end = TestInputs(console, load)) return *end;
  if (Ending end = TestSurroundings(console, load)) return *end;
  FileReplacement replacement(load.Replaced());
  if (Status s = replacement.CheckOwnNames(); !s.ok()) return ReportFailure(console, s);
  // The song is read afresh under the lock. Held open while the user answers and the lock
  // is waited for, it would keep another run from replacing it, as Windows replaces no
  // name of an open file.
  load.asked_about = IdOf(load.song.fd);
  CloseFile(load.song.fd);
  load.song.fd = -1;

  if (std::optional<int> end = Unconfirmed(
          Confirm(console, console.Format(kMsgConfirm1, load.shown_song.c_str(), load.t),
                  console.Format(kMsgConfirm2, load.shown_track_file.c_str()))))
    return *end;
  Result<LockedDirectory> locked =
      replacement.Lock([&](const std::string& held) { SayWaiting(console, held); });
  if (!locked.ok()) return ReportFailure(console, locked.status(), Stream::kOut);
  if (Ending end = LockAndReadAgain(console, load, *locked)) return *end;
  Result<NewFile> new_song = locked->Create(load.song.fd, true);
  if (!new_song.ok()) return ReportFailure(console, new_song.status(), Stream::kOut);
  Status status = WriteNewSong(console, load, *new_song);
  // A listing nobody could see is a run nobody could follow: nothing is put in place.
  if (status.ok() && console.Failed()) return kExitFailure;
  if (status.ok()) status = new_song->Commit(load.song.fd);
  // A previous backup that could not be put back is named after what failed.
  const int end = status.ok() ? kExitOk : ReportFailure(console, status);
  ReportLeftBehind(console, new_song->left_behind(), new_song->backup_left_aside());
  if (!status.ok()) return end;
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  songlib::TakeArguments(argc, argv);
  songlib::PrepareProcess(true);
  songlib::Console console(songlib::TextCodec::FromLocale());
  return Run(console, argc, argv);
}
