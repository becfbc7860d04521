// The save, written once for the program and the page: find the song, test it, ask, lock
// the directory, make the track file while listing every block, put it in place and say
// so. The files come from the front end, in the run's stages (songlib/run.h).
#ifndef SAVER_SAVE_H_
#define SAVER_SAVE_H_

#include "songlib/blockio.h"
#include "songlib/console.h"
#include "songlib/run.h"
#include "songlib/statuses.h"

namespace saver {

// Saves track t of the song into its track file. Returns the status to end with: 0 where
// the work is done (or the user said no, or the song is no song data, or t is out of
// range), 255 where nothing changed.
int Save(songlib::Console& console, songlib::Front& front, int t);

// The save's test and extract step alone, for a load whose track comes from a second
// song (the page's move): the track file the save would make of track t of `song`, made
// into `out` without a question or a listing. Returns the status to end with where the
// song is refused (its message said), nothing where the track file was made.
songlib::EndStatus TakeTrack(songlib::Console& console, const songlib::SongFile& song, int t,
                             songlib::Output& out);

}  // namespace saver

#endif  // SAVER_SAVE_H_
