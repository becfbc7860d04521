#include "songlib/songfile.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace songlib {

namespace {

// The verdict on a name that could not be opened.
Verdict Unopened(const Status& status) {
  switch (status.code()) {
    case Status::Code::kMissing:
      return Verdict::kMissing;
    case Status::Code::kNotRegular:
      return Verdict::kNotRegular;
    default:
      return Verdict::kCannotOpen;
  }
}

// A file read from standard input too would give the reply, or lose its first bytes to it.
bool IsStandardInput(const Result<FileId>& file) {
  Result<FileId> input = IdOf(kStandardInput);
  return input.ok() && file.ok() && SameFile(*input, *file);
}

// The header read behind what the opening found, which still tells which file it is.
template <typename Opened, typename Check>
Opened HeaderRead(const Opened& opened, Check check) {
  Input in(opened.fd, opened.name);
  Opened read = check(in);
  read.id = opened.id;
  return read;
}

// What the opening of `name` found, up to the reading of its header; false where that is
// all there is to say.
bool Opened(Found& found, const std::string& name, const OpenedFile& opened) {
  found.name = name;
  found.fd = opened.fd;
  found.status = opened.status;
  if (!opened.status.ok()) {
    found.verdict = Unopened(opened.status);
    return false;
  }
  found.id = IdOf(found.fd);
  if (IsStandardInput(found.id)) {
    found.verdict = Verdict::kIsStandardInput;
    return false;
  }
  return true;
}

// The song at `name`, opened, its header read.
SongFile SongAt(const std::string& name) {
  SongFile song;
  if (Opened(song, name, OpenForReading(name, OpenMode::kRegularOnly)))
    song = HeaderRead(song, CheckSong);
  return song;
}

// The names of a song that was found: as stored, and the file its links lead to.
void Place(Found& found) {
  if (!found.opened()) return;
  found.name = StoredName(found.name);
  const std::string resolved = ResolveLinks(found.name);
  found.target = resolved == found.name ? found.name : StoredName(resolved);
}

// Nothing can be said of a file that cannot be read, or that another program changed while
// it was read.
bool Unreadable(const Status& read) {
  return read.code() == Status::Code::kReadFailed || read.code() == Status::Code::kChanged;
}

}  // namespace

void Found::Close() {
  CloseFile(fd);
  fd = -1;
}

SongFile OpenSong(std::string_view argument) {
  bool too_long = false;
  const std::string named = MissingSongName(argument);
  for (const std::string& name : SongCandidates(argument)) {
    SongFile song = SongAt(name);
    if (name == named) too_long = song.status.error() == ENAMETOOLONG;
    // A name that is there in any way is the song, even where it cannot be used. A name
    // too long for the system is not there, and the shorter names are looked for.
    if (song.verdict != Verdict::kMissing ||
        (song.status.error() != ENOENT && song.status.error() != ENAMETOOLONG)) {
      Place(song);
      return song;
    }
  }
  SongFile none;
  none.name = MissingSongName(argument);
  // The name the message gives may be one the system keeps no file under at all.
  none.status = Status::Missing(too_long ? ENAMETOOLONG : ENOENT).In(none.name);
  return none;
}

SongFile ReopenedSong(const OpenedFile& opened, const std::string& name) {
  SongFile song;
  if (Opened(song, name, opened)) song = HeaderRead(song, CheckSong);
  song.target = name;
  return song;
}

TrackFile OpenTrackFile(const std::string& name) {
  TrackFile track;
  if (Opened(track, name, OpenForReading(name, OpenMode::kAnyFile)))
    track = HeaderRead(track, CheckTrackFile);
  return track;
}

SongFile CheckSong(Input& in) {
  SongFile song;
  song.name = in.name();
  song.fd = in.fd();
  Status read = ReadHeader(in, song.header.bytes.data(), song.header.bytes.size());
  read.At({Block::Kind::kFileHeader, 0});
  song.verdict = JudgeSong(song.header, read);
  if (song.verdict == Verdict::kBroken) song.status = read;
  return song;
}

Verdict JudgeSong(const FileHeader& header, const Status& read) {
  if (Unreadable(read)) return Verdict::kBroken;
  SongKind kind = header.Kind();
  if (kind == SongKind::kNotSong) return Verdict::kNotData;
  if (!read.ok()) return Verdict::kBroken;
  return kind == SongKind::kSong ? Verdict::kGood : Verdict::kUnsupported;
}

TrackFile CheckTrackFile(Input& in) {
  TrackFile track;
  track.name = in.name();
  track.fd = in.fd();
  uint8_t head[kTrackFileHeaderSize + kNewLengthSize] = {};
  Status read = ReadHeader(in, head, sizeof head);
  std::copy_n(head, kTrackFileHeaderSize, track.header.bytes.begin());
  std::copy_n(head + kTrackFileHeaderSize, kNewLengthSize, track.new_header.bytes.begin());
  const int version = track.header.Version();
  const auto length_size = static_cast<int64_t>(kNewLengthSize);
  Block where{Block::Kind::kTrackFileHeader, 0};
  if (Unreadable(read)) {
    track.verdict = Verdict::kBroken;
  } else if (!track.header.HasMagic()) {
    track.verdict = Verdict::kNotData;
  } else if (read.ok()) {
    track.verdict = Verdict::kGood;
  } else if (read.missing() > length_size) {
    // Cut within the TrackFileHeader: only its own missing bytes, as songinfo counts them.
    track.verdict = Verdict::kBroken;
    read = Status::Truncated(read.missing() - length_size).In(track.name);
  } else if (version != 1 && version != 2) {
    // A whole header of a version nobody reads is told as such, also where the file is cut.
    track.verdict = Verdict::kGood;
  } else {
    // Cut within the length that starts the track's header: the whole header of that
    // version is counted, as the walk (and songinfo) count a cut track.
    const auto header =
        static_cast<int64_t>(SizesOf(static_cast<FormatVersion>(version)).track_header);
    track.verdict = Verdict::kBroken;
    read = Status::Truncated(header - length_size + read.missing()).In(track.name);
    where = {Block::Kind::kTrackFileTrack, 0};
  }
  read.At(where);
  if (track.verdict == Verdict::kBroken) track.status = read;
  return track;
}

}  // namespace songlib
