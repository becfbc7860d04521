// marvoln: loads the track held in a track file into one track position of a song.
//
//   marvoln SONG TRACK TRACKFILE
//
// Tests the song and the track file, insists that they are of one format version, asks,
// writes the new song beside the old one while listing every block, and then keeps the
// previous song as SONG.BAK. Ends with status 0, or 255 where a file could not be used.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <string>

#include "loader/commit.h"
#include "loader/rewrite.h"
#include "songlib/dialogue.h"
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

// What the song's tests decided: go on, or end with this status.
struct Verdict {
  bool go_on;
  int status;
};

// The song's tests, run once before the question and again under the lock, so the
// rewrite starts from the newest song.
Verdict TestSong(Console& console, Input& in, FileHeader& header, int track_file_version,
                 const RunFiles& files) {
  Status status;
  switch (CheckSong(in, header, status)) {
    case SongVerdict::kSong:
      break;
    case SongVerdict::kNotSong:
      console.Say(Stream::kErr, kMsgNotSongData, files.song.c_str());
      return {false, kExitOk};
    case SongVerdict::kUnsupported:
      console.Write(Stream::kErr, console.codec().Text(kMsgBadVersion));
      return {false, kExitFailure};
    case SongVerdict::kTruncated:
    case SongVerdict::kReadFailed:
      ReportFailure(console, status, files);
      return {false, kExitFailure};
  }
  int song_version = static_cast<int>(header.Version());
  if (song_version != track_file_version) {
    console.Say(Stream::kErr, kMsgVersionsDiffer1, files.song.c_str(), files.track_file.c_str());
    console.Write(Stream::kErr, console.codec().Text(kMsgVersionsDiffer2));
    console.Say(Stream::kErr, kMsgVersionOf, files.song.c_str(), song_version);
    console.Say(Stream::kErr, kMsgVersionOf, files.track_file.c_str(), track_file_version);
    return {false, kExitFailure};
  }
  return {true, kExitOk};
}

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

int Run(Console& console, int argc, char** argv) {
  if (argc < 4) {
    ShowUsage(console, kUsage, argv[0]);
    return kExitOk;
  }
  const std::string_view argument = argv[1];
  const int t = ParseTrackNumber(argv[2]);
  const std::string track_file_name = argv[3];

  SongFile found = OpenSong(argument);
  Fd song_fd(found.fd);
  if (song_fd.fd < 0) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgSongMissing, found.name.c_str());
  }
  const std::string backup_name = BackupName(argument, found.ext);
  RunFiles files{found.name, track_file_name, ""};

  Fd track_fd(open(track_file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (track_fd.fd < 0) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgTrackFileUnreadable,
                track_file_name.c_str());
  }
  if (t < 1 || t > kTrackCount) {
    return Fail(console, Stream::kErr, kExitOk, kMsgRange, t);
  }

  // The track file's header and the length at the start of its TrackHeader.
  Input track_in(track_fd.fd);
  TrackFileHeader track_file_header;
  TrackHeader new_header;
  uint8_t head[kTrackFileHeaderSize + loader::kNewLengthSize] = {};
  Status status = ReadHeader(track_in, head, sizeof head);
  status.At({Block::Kind::kTrackFileHeader, 0});
  std::copy_n(head, kTrackFileHeaderSize, track_file_header.bytes.begin());
  std::copy_n(head + kTrackFileHeaderSize, loader::kNewLengthSize, new_header.bytes.begin());
  if (status.code() == Status::Code::kReadFailed) {
    ReportFailure(console, status, files);
    return kExitFailure;
  }
  if (!track_file_header.HasMagic()) {
    return Fail(console, Stream::kErr, kExitOk, kMsgNotTrackFile, track_file_name.c_str());
  }
  if (!status.ok()) {
    ReportFailure(console, status, files);
    return kExitFailure;
  }
  const int track_file_version = track_file_header.Version();

  FileHeader file_header;
  {
    Input song_in(song_fd.fd);
    Verdict v = TestSong(console, song_in, file_header, track_file_version, files);
    if (!v.go_on) return v.status;
  }

  if (!Confirm(console, console.Format(kMsgConfirm1, found.name.c_str(), t),
               console.Format(kMsgConfirm2, track_file_name.c_str()))) {
    return kExitOk;
  }

  loader::SongCommit commit(found.name);
  if (int err = commit.Lock()) {
    files.output = found.name;
    ReportFailure(console, Status::WriteFailed(err), files);
    return kExitFailure;
  }
  // Another loader may have committed while the question was open: start from its song.
  close(song_fd.fd);
  song_fd.fd = open(found.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (song_fd.fd < 0) {
    return Fail(console, Stream::kErr, kExitFailure, kMsgSongMissing, found.name.c_str());
  }
  Input song_in(song_fd.fd);
  if (Verdict v = TestSong(console, song_in, file_header, track_file_version, files); !v.go_on)
    return v.status;

  if (commit.CreateTemporary(song_fd.fd) != 0) {
    return Fail(console, Stream::kOut, kExitFailure, kMsgCannotOpen,
                commit.temporary_path().c_str());
  }
  files.output = commit.temporary_path();
  Output out(commit.fd());
  file_header.SetTrackLength(t, new_header.Length());
  status = out.Write(file_header.bytes.data(), file_header.bytes.size());
  if (status.ok()) {
    console.Say(Stream::kErr, kMsgRoute, track_file_name.c_str(), found.name.c_str());
    ConsoleListing listing(console, ConsoleListing::Program::kLoader, track_file_name);
    const FormatSizes sizes = SizesOf(file_header.Version());
    status = loader::RewriteSong(song_in, track_in, new_header, out, t, sizes, listing);
  }
  if (status.ok()) status = commit.Commit(backup_name, &files.output);
  if (!status.ok()) {
    ReportFailure(console, status, files);
    return kExitFailure;
  }
  console.Write(Stream::kErr, console.codec().Text(kMsgDone));
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  songlib::Console console(songlib::TextCodec::FromLocale());
  return Run(console, argc, argv);
}
