#include "loader/rewrite.h"

namespace loader {

using songlib::Block;
using songlib::Status;

Status RewriteSong(songlib::Input& song, songlib::Input& track_file,
                   songlib::TrackHeader& new_header, songlib::Output& temporary, int t,
                   songlib::FormatSizes sizes, songlib::WalkListener& listener) {
  const Block in_track_file{Block::Kind::kTrackFileTrack, 0};
  auto replace = [&](songlib::Input& in, const songlib::TrackHeader& old) -> Status {
    if (Status s = songlib::SkipBytes(in, songlib::DataLength(old.Length())); !s.ok()) return s;
    new_header.size = sizes.track_header;
    Status s = songlib::ReadHeader(track_file, new_header.bytes.data() + kNewLengthSize,
                                   sizes.track_header - kNewLengthSize);
    if (!s.ok()) return s.At(in_track_file);
    listener.TrackLoaded(new_header);
    if (s = temporary.Write(new_header.bytes.data(), new_header.size); !s.ok()) return s;
    s = songlib::CopyBytes(track_file, temporary, songlib::DataLength(new_header.Length()));
    return s.ok() ? s : s.At(in_track_file);
  };
  return songlib::WalkSong(song, sizes, t, &temporary, listener, replace);
}

}  // namespace loader
