// The loader's walk: copies a song block by block into the new song, putting the track
// block of a track file in place of one track.
#ifndef LOADER_REWRITE_H_
#define LOADER_REWRITE_H_

#include "songlib/blockio.h"
#include "songlib/layout.h"
#include "songlib/walk.h"

namespace loader {

// `song` stands just behind its FileHeader, `temporary` just behind the new FileHeader.
// `new_header` holds the first bytes (the length) of the track file's TrackHeader, and
// `track_file` stands just behind them; the rest of that header is read when track t is
// reached. Every block but track t is copied unchanged; track t's data is skipped.
songlib::Status RewriteSong(songlib::Input& song, songlib::Input& track_file,
                            songlib::TrackHeader& new_header, songlib::Output& temporary, int t,
                            songlib::FormatSizes sizes, songlib::WalkListener& listener);

// The whole new song, as the loader writes it: the song's FileHeader (`song_header`, as
// read and tested) with the length field of track t set to the new track's, then the
// rewrite. The inputs stand where CheckSong and CheckTrackFile left them.
songlib::Status WriteNewSong(songlib::Input& song, const songlib::FileHeader& song_header,
                             songlib::Input& track_file, songlib::TrackHeader& new_header, int t,
                             songlib::Output& temporary, songlib::WalkListener& listener);

}  // namespace loader

#endif  // LOADER_REWRITE_H_
