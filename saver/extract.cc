/*
 * Lets WalkSong pass over the song and call back at track t, where header and data are copied out.
 */
#include "saver/extract.h"

namespace saver {

using songlib::Status;

Status ExtractTrack(songlib::Input& song, songlib::FormatSizes sizes, int t,
                    songlib::Output& track_file, songlib::WalkListener& listener) {
  auto save = [&track_file](songlib::Input& in, const songlib::TrackHeader& header) {
    if (Status s = track_file.Write(header.bytes.data(), header.size); !s.ok()) return s;
    return songlib::CopyBytes(in, track_file, songlib::DataLength(header.Length()));
  };
  // No output for the walk itself: save does all the writing.
  return songlib::WalkSong(song, sizes, t, nullptr, listener, save);
}

}  // namespace saver
