// quildex: saves one track of a song into a track file of its own.
//
//   quildex SONG TRACK
//
// Tests the song, asks, writes SONG.TRn (SONG.TR0 for track 10) while listing every block
// of the song, and ends with status 0, or 255 where a file could not be used.
#include <optional>
#include <string>

#include "saver/extract.h"
#include "songlib/dialogue.h"
#include "songlib/replace.h"
#include "songlib/songfile.h"

namespace {

using namespace songlib;

constexpr const char* kUsage = "\nUSAGE: %s  send.[SNG] sendTR#\n";
constexpr const char* kMsgSongMissing = "\n送り側ファイル %s が見つかりません\n";
constexpr const char* kMsgNotSongData = "\n=== 送り側 %s がＳＮＧデータではありません ===\n";
constexpr const char* kMsgNotRegular = "\n=== 送り側 %s は通常のファイルではありません（%s） ===\n";
constexpr const char* kMsgConfirm1 = "送り側の %s ( TRACK %2d ) を、";
constexpr const char* kMsgConfirm2 = " %s にＳＡＶＥします。\n";
constexpr const char* kHelp =
    "\n"
    "曲ファイル（送り側）の 1 トラックを、トラックファイルに保存します。\n"
    "\n"
    "  send      曲ファイル。send そのもの（.SNG で終わるとき）、send.SNG、send.sng、\n"
    "            最後に昔の決まり（最初の . までの 8 バイト）の名前の順に探します。\n"
    "  sendTR#   保存するトラックの番号（1 から 10）。\n"
    "\n"
    "書き込むファイル:\n"
    "  send.TRn  トラック n のトラックファイル（トラック 10 は send.TR0。曲が send.sng なら\n"
    "            send.trn）。書く前に確認を求めます。元のファイルは、新しい内容がすべて\n"
    "            ディスクに書かれてから置き換わります。\n"
    "\n"
    "終了ステータス:\n"
    "  0    保存した、確認で中止した、トラック番号が範囲外、曲ファイルでない\n"
    "  255  ファイルが開けない・読めない・書けない、途中で終わっている、バージョンが\n"
    "       正しくない。どのファイルも変わっていません\n"
    "\n"
    "環境変数:\n"
    "  LC_ALL, LC_CTYPE, LANG  表示の文字コード（Shift_JIS、UTF-8 など）。Windows では\n"
    "                          使わず、コンソールのコードページに従います\n"
    "\n"
    "  --help     この説明を表示します\n"
    "  --version  バージョンを表示します\n"
    "  --         これより後の引数をオプションとみなしません\n";

// The song's tests, in their order. Returns the status to end with, or nothing to go on.
std::optional<int> TestSong(Console& console, const SongFile& song, int t, Input& in,
                            FileHeader& header) {
  const std::string shown = console.codec().FileName(song.name);
  if (song.fd < 0 && song.kind != FileKind::kMissing && song.kind != FileKind::kRegular) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgNotRegular, shown.c_str(),
                console.codec().Text(KindLabel(song.kind)).c_str());
  }
  // The missing song is reported before the track number is looked at.
  if (song.fd < 0) return Fail(console, Stream::kOut, kExitFailure, kMsgSongMissing, shown.c_str());
  if (t < 1 || t > kTrackCount) return Fail(console, Stream::kErr, kExitOk, kMsgRange, t);
  // A reply read from the song itself would be no reply.
  std::optional<FileId> input = IdOf(kStandardInput), read = IdOf(song.fd);
  if (input && read && SameFile(*input, *read))
    return Fail(console, Stream::kErr, kExitFailure, kMsgSameAsInput, shown.c_str());
  Status status;
  switch (CheckSong(in, header, status)) {
    case SongVerdict::kSong:
      break;
    case SongVerdict::kNotSong:
      return Fail(console, Stream::kErr, kExitOk, kMsgNotSongData, shown.c_str());
    case SongVerdict::kUnsupported:
      return Fail(console, Stream::kErr, kExitFailure, "%s",
                  console.codec().Text(kMsgBadVersion).c_str());
    case SongVerdict::kTruncated:
    case SongVerdict::kReadFailed:
      return ReportFailure(console, status);
  }
  // A song cut short is refused before the question: its headers tell.
  if (Status whole = MeasureSong(in, SizesOf(header.Version())); !whole.ok())
    return ReportFailure(console, whole);
  return std::nullopt;
}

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
  return locked->Create(-1, false);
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
  Input in(song.fd, song.name);
  FileHeader file_header;
  if (std::optional<int> end = TestSong(console, song, t, in, file_header)) return *end;

  const std::string track_file_name = CompanionName(song.name, TrackExtension(t));
  const std::string shown_song = console.codec().FileName(song.name);
  const std::string shown_track_file = console.codec().FileName(track_file_name);
  FileReplacement replacement({"quildex", track_file_name, ""});
  if (Status s = replacement.CheckOwnNames(); !s.ok()) return ReportFailure(console, s);
  if (std::optional<int> end =
          Unconfirmed(Confirm(console, console.Format(kMsgConfirm1, shown_song.c_str(), t),
                              console.Format(kMsgConfirm2, shown_track_file.c_str()))))
    return *end;

  Result<NewFile> track_file = MakeTrackFile(console, replacement, track_file_name);
  Status status = track_file.status();
  if (status.code() == Status::Code::kCannotOpen)
    return Fail(console, Stream::kErr, kExitFailure, kMsgCannotOpen, shown_track_file.c_str());
  if (track_file.ok()) {
    Output out(track_file->fd(), track_file_name);
    status = WriteTrackFile(console, in, file_header, t, out, shown_song);
    // A listing nobody could see is a run nobody could follow: nothing is put in place.
    if (status.ok() && console.Failed()) return kExitFailure;
    if (status.ok()) status = track_file->Commit(-1);
    ReportLeftBehind(console, track_file->left_behind(), false);
  }
  if (!status.ok()) return ReportFailure(console, status);
  CloseFile(song.fd);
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
