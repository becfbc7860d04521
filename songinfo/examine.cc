#include "songinfo/examine.h"

#include <algorithm>
#include <cerrno>

#include "songlib/songfile.h"

namespace songinfo {

using songlib::Block;
using songlib::Input;
using songlib::Status;

namespace {

constexpr size_t kTrackDigitsSize = 2;
constexpr size_t kVersionDigitsSize = 3;

// What lies behind the last block. A regular file tells its size; anything else is read
// to its end.
Status CountRest(Input& in, int64_t& count) {
  if (in.sized()) {
    count = std::max<int64_t>(in.size() - in.position(), 0);
    return {};
  }
  count = 0;
  uint8_t buffer[16 * 1024];
  while (true) {
    ssize_t got = in.ReadSome(buffer, sizeof buffer);
    if (got < 0) return Status::ReadFailed(errno).In(in.name());
    if (got == 0) return {};
    count += got;
  }
}

Ending Finish(Input& in, Status walked, Block last) {
  Ending ending{walked, 0};
  if (ending.status.ok()) ending.status = CountRest(in, ending.trailing).At(last);
  return ending;
}

}  // namespace

NamedFile OpenNamed(std::string_view argument) {
  NamedFile file;
  file.name = argument;
  songlib::OpenedFile opened = songlib::OpenForReading(file.name, false);
  file.fd = opened.fd;
  file.error = file.fd < 0 ? opened.error : 0;
  // A directory of the song's name is not the song: "demo" may be a folder beside demo.SNG.
  if (file.fd >= 0 && opened.kind == songlib::FileKind::kDirectory) {
    songlib::CloseFile(file.fd);
    file.fd = -1;
    file.error = EISDIR;
  }
  if (file.fd >= 0 || (file.error != ENOENT && file.error != EISDIR)) return file;

  songlib::SongFile song = songlib::OpenSong(argument);
  // Only looking, songinfo reads whatever stands at the song's name.
  if (song.fd < 0 && song.kind != songlib::FileKind::kMissing) {
    opened = songlib::OpenForReading(song.name, false);
    song.fd = opened.fd;
    song.error = song.fd < 0 ? opened.error : 0;
  }
  int song_error = song.error;
  if (song.fd < 0 && song_error == ENOENT) {
    // Nothing of the song's name either: what the name as typed is tells most.
    file.missing = file.error == ENOENT;
    return file;
  }
  return {song.fd, song.name, song_error, false};
}

std::string_view Identity::VersionText() const {
  if (track_file) {
    return {reinterpret_cast<const char*>(track_file_header.bytes.data()) +
                songlib::kTrackFileVersionOffset,
            kVersionDigitsSize};
  }
  return {reinterpret_cast<const char*>(file_header.bytes.data()) + songlib::kVersionTextOffset,
          songlib::kVersionTextSize};
}

int Identity::SavedFrom() const {
  const char* digits = reinterpret_cast<const char*>(track_file_header.bytes.data()) +
                       songlib::kTrackFileTrackOffset;
  return songlib::ParseDecimal16({digits, kTrackDigitsSize});
}

Identity Identify(Input& in) {
  Identity id;
  uint8_t* head = id.file_header.bytes.data();
  Status read = songlib::ReadHeader(in, head, songlib::kTrackFileHeaderSize);
  std::copy_n(head, songlib::kTrackFileHeaderSize, id.track_file_header.bytes.begin());

  if (read.code() != Status::Code::kReadFailed && id.track_file_header.HasMagic()) {
    id.track_file = true;
    id.status = read.At({Block::Kind::kTrackFileHeader, 0});
    int version = id.track_file_header.Version();
    if (!read.ok()) {
      id.kind = Kind::kTruncated;
    } else if (version == 1 || version == 2) {
      id.kind = Kind::kTrackFile;
      id.version = static_cast<songlib::FormatVersion>(version);
    } else {
      id.kind = Kind::kUnsupported;
    }
    return id;
  }

  // Not a track file: the rest of a song's FileHeader, unless the file has ended.
  constexpr size_t kRest = songlib::kFileHeaderSize - songlib::kTrackFileHeaderSize;
  if (read.ok()) {
    read = songlib::ReadHeader(in, head + songlib::kTrackFileHeaderSize, kRest);
  } else if (read.code() == Status::Code::kTruncated) {
    read = Status::Truncated(read.missing() + static_cast<int64_t>(kRest)).In(in.name());
  }
  id.status = read.At({Block::Kind::kFileHeader, 0});
  switch (songlib::JudgeSong(id.file_header, id.status)) {
    case songlib::SongVerdict::kSong:
      id.kind = Kind::kSong;
      id.version = id.file_header.Version();
      break;
    case songlib::SongVerdict::kNotSong:
      id.kind = Kind::kNotSong;
      break;
    case songlib::SongVerdict::kTruncated:
      id.kind = Kind::kTruncated;
      break;
    case songlib::SongVerdict::kUnsupported:
      id.kind = Kind::kUnsupported;
      break;
    case songlib::SongVerdict::kReadFailed:
      id.kind = Kind::kReadFailed;
      break;
  }
  return id;
}

Ending WalkBlocks(Input& in, const Identity& identity, songlib::WalkListener& listener) {
  if (!identity.track_file) {
    Status walked = songlib::WalkSong(in, songlib::SizesOf(identity.version), songlib::kNoTarget,
                                      nullptr, listener, {});
    return Finish(in, walked, {Block::Kind::kTrack, songlib::kTrackCount});
  }
  const Block where{Block::Kind::kTrackFileTrack, 0};
  const int k = identity.SavedFrom();
  listener.TrackBegin(k, songlib::TrackRole::kAfter);
  songlib::TrackHeader header;
  Status s = songlib::ReadBlockHeader(in, songlib::SizesOf(identity.version).track_header, header);
  if (!s.ok()) return {s.At(where), 0};
  listener.TrackDone(k, songlib::TrackRole::kAfter, header);
  s = songlib::SkipBytes(in, songlib::DataLength(header.Length()));
  if (!s.ok()) return {s.At(where), 0};
  return Finish(in, s, where);
}

}  // namespace songinfo
