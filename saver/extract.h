// The saver's walk: lists every block of a song and copies one track block out of it.
#ifndef SAVER_EXTRACT_H_
#define SAVER_EXTRACT_H_

#include "songlib/blockio.h"
#include "songlib/layout.h"
#include "songlib/walk.h"

namespace saver {

// `song` stands just behind its FileHeader. Writes track t's header and data to
// `track_file`; every other block is skipped.
songlib::Status ExtractTrack(songlib::Input& song, songlib::FormatSizes sizes, int t,
                             songlib::Output& track_file, songlib::WalkListener& listener);

}  // namespace saver

#endif  // SAVER_EXTRACT_H_
