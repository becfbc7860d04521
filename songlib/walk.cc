/*
 * Steps through a song block by block, header first, since the length in each header tells where
 * the next block starts. WalkSong copies, skips or hands over each block; MeasureSong runs the
 * same walk with no output and a silent listener, then seeks back. MeasureTrackBlock needs no
 * walk, as a single block can be checked by arithmetic on the file's size.
 */
#include "songlib/walk.h"

#include <algorithm>
#include <cerrno>

namespace songlib {

namespace {

// Copies or skips one block's header (already read) and data.
Status PassBlock(Input& song, Output* pass, const BlockHeader& header) {
  if (!pass) return SkipBytes(song, DataLength(header.Length()));
  // The header has already been taken from the song, so it must be written out ahead of its data.
  if (Status s = pass->Write(header.bytes.data(), header.size); !s.ok()) return s;
  return CopyBytes(song, *pass, DataLength(header.Length()));
}

}  // namespace

Status ReadBlockHeader(Input& in, size_t size, BlockHeader& header) {
  header.size = size;
  return ReadHeader(in, header.bytes.data(), size);
}

Status WalkSong(Input& song, FormatSizes sizes, int target, Output* pass, WalkListener& listener,
                const TargetHandler& handle_target) {
  Block where{Block::Kind::kSongHeader, 0};
  listener.SongHeaderBegin();
  SongHeader song_header;
  if (Status s = ReadBlockHeader(song, sizes.song_header, song_header); !s.ok()) return s.At(where);
  listener.SongHeaderDone(song_header);
  if (Status s = PassBlock(song, pass, song_header); !s.ok()) return s.At(where);

  for (int k = 1; k <= kTrackCount; ++k) {
    where = {Block::Kind::kTrack, k};
    // Tracks count from 1, so a target of 0 matches none and the handler may then be null.
    TrackRole role = k < target    ? TrackRole::kBefore
                     : k == target ? TrackRole::kTarget
                                   : TrackRole::kAfter;
    listener.TrackBegin(k, role);
    TrackHeader header;
    if (Status s = ReadBlockHeader(song, sizes.track_header, header); !s.ok()) return s.At(where);
    listener.TrackDone(k, role, header);
    if (role == TrackRole::kTarget) {
      Status s = handle_target(song, header);
      // A block set by the handler is kept, as it may name a more precise place than this track.
      if (!s.ok()) return s.block().kind == Block::Kind::kNone ? s.At(where) : s;
    } else if (Status s = PassBlock(song, pass, header); !s.ok()) {
      return s.At(where);
    }
  }
  return {};
}

Status MeasureSong(Input& song, FormatSizes sizes) {
  if (!song.sized()) return {};
  const int64_t start = song.position();
  WalkListener quiet;
  Status s = WalkSong(song, sizes, kNoTarget, nullptr, quiet, nullptr);
  // Seeks back even after a failed walk, but the walk's own failure wins over a failed seek.
  if (Status back = song.Seek(start); !back.ok() && s.ok()) s = back;
  return s;
}

Status MeasureTrackBlock(Input& track_file, FormatSizes sizes, int32_t new_length) {
  if (!track_file.sized()) return {};
  const int64_t left = std::max<int64_t>(track_file.size() - track_file.position(), 0);
  const auto rest_of_header = static_cast<int64_t>(sizes.track_header - kBlockLengthSize);
  // Missing bytes as the walk counts them: of the header where it is cut, else of the data.
  int64_t missing = left < rest_of_header ? rest_of_header - left
                                          : rest_of_header + DataLength(new_length) - left;
  // With 10 header bytes to come and 100 of data, 4 bytes left means 6 missing, and 60 left means
  // 50. Bytes beyond the block make the count negative and are accepted.
  if (missing <= 0) return {};
  return Status::Truncated(missing).In(track_file.name()).At({Block::Kind::kTrackFileTrack, 0});
}

}  // namespace songlib
