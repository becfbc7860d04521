/*
 * Writes the new song in one forward pass without seeking: the FileHeader with track t's new
 * length, then the blocks as WalkSong meets them, a callback splicing in the track file's block at
 * track t.
 */
#include "loader/rewrite.h"

#include "songlib/songfile.h"

namespace loader {

using songlib::Block;
using songlib::Status;

Status RewriteSong(songlib::Input& song, songlib::Input& track_file,
                   songlib::TrackHeader& new_header, songlib::Output& temporary, int t,
                   songlib::FormatSizes sizes, songlib::WalkListener& listener) {
  const Block in_track_file{Block::Kind::kTrackFileTrack, 0};
  auto replace = [&](songlib::Input& in, const songlib::TrackHeader& old) -> Status {
    // Moves the song past the old data, so the walk resumes at the block behind track t.
    if (Status s = songlib::SkipBytes(in, songlib::DataLength(old.Length())); !s.ok()) return s;
    new_header.size = sizes.track_header;
    // The length was read earlier, so the rest goes behind those kNewLengthSize bytes, completing
    // the header before it is written.
    Status s = songlib::ReadHeader(track_file, new_header.bytes.data() + songlib::kNewLengthSize,
                                   sizes.track_header - songlib::kNewLengthSize);
    // Tagged with the track file's block, so the error is not taken for one in the song.
    if (!s.ok()) return s.At(in_track_file);
    listener.TrackLoaded(new_header);
    if (s = temporary.Write(new_header.bytes.data(), new_header.size); !s.ok()) return s;
    s = songlib::CopyBytes(track_file, temporary, songlib::DataLength(new_header.Length()));
    return s.ok() ? s : s.At(in_track_file);
  };
  return songlib::WalkSong(song, sizes, t, &temporary, listener, replace);
}

Status WriteNewSong(songlib::Input& song, const songlib::FileHeader& song_header,
                    songlib::Input& track_file, songlib::TrackHeader& new_header, int t,
                    songlib::Output& temporary, songlib::WalkListener& listener) {
  songlib::FileHeader header = song_header;
  header.SetTrackLength(t, new_header.Length());
  if (Status s = temporary.Write(header.bytes.data(), header.bytes.size()); !s.ok()) return s;
  return RewriteSong(song, track_file, new_header, temporary, t, songlib::SizesOf(header.Version()),
                     listener);
}

}  // namespace loader
