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
    size_t got = 0;
    if (Status s = in.ReadSome(buffer, sizeof buffer, got); !s.ok()) return s;
    if (got == 0) return {};
    count += static_cast<int64_t>(got);
  }
}

Ending Finish(Input& in, Status walked, Block last) {
  Ending ending{walked, 0};
  if (ending.status.ok()) ending.status = CountRest(in, ending.trailing).At(last);
  return ending;
}

}  // namespace

songlib::Found OpenNamed(std::string_view argument) {
  using songlib::Verdict;
  songlib::Found typed;
  typed.name = argument;
  songlib::OpenedFile opened = songlib::OpenForReading(typed.name, songlib::OpenMode::kNoWaiting);
  typed.fd = opened.fd;
  typed.status = opened.status;
  if (opened.status.ok()) {
    typed.verdict = Verdict::kGood;
    return typed;
  }
  // A directory of the song's name is not the song: "demo" may be a folder beside demo.SNG.
  const bool directory = opened.status.code() == Status::Code::kNotRegular &&
                         opened.status.kind() == songlib::FileKind::kDirectory;
  if (!directory && opened.status.code() != Status::Code::kMissing) {
    typed.verdict = opened.status.code() == Status::Code::kNotRegular ? Verdict::kNotRegular
                                                                      : Verdict::kCannotOpen;
    return typed;
  }
  // A folder cannot be read: where no song is found, that is what is said of the name.
  typed.verdict = directory ? Verdict::kCannotOpen : Verdict::kMissing;
  if (directory) typed.status = Status::ReadFailed(EISDIR).In(typed.name);

  songlib::SongFile song = songlib::OpenSong(argument);
  if (song.opened()) {
    // The song's header is read again, with the rest of what songinfo looks at.
    songlib::Input in(song.fd, song.name);
    if (Status back = in.Seek(0); !back.ok()) {
      song.Close();
      song.status = back;
      song.verdict = Verdict::kCannotOpen;
      return song;
    }
    song.verdict = Verdict::kGood;
    song.status = {};
    return song;
  }
  // Nothing of the song's name either: what the name as typed is tells most.
  if (song.verdict == Verdict::kMissing && song.status.error() == ENOENT) return typed;
  if (song.verdict != Verdict::kNotRegular) return song;
  // Only looking, songinfo reads whatever stands at the song's name, but never waits.
  songlib::Found other;
  other.name = song.name;
  opened = songlib::OpenForReading(song.name, songlib::OpenMode::kNoWaiting);
  other.fd = opened.fd;
  other.status = opened.status;
  other.verdict = opened.status.ok()                                  ? Verdict::kGood
                  : opened.status.code() == Status::Code::kNotRegular ? Verdict::kNotRegular
                                                                      : Verdict::kCannotOpen;
  return other;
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
      id.verdict = songlib::Verdict::kBroken;
    } else if (version == 1 || version == 2) {
      id.verdict = songlib::Verdict::kGood;
      id.version = static_cast<songlib::FormatVersion>(version);
    } else {
      id.verdict = songlib::Verdict::kUnsupported;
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
  id.verdict = songlib::JudgeSong(id.file_header, id.status);
  if (id.verdict == songlib::Verdict::kGood) id.version = id.file_header.Version();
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
