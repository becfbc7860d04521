// The save, written once for the program and the page: find the song, test it, ask, lock
// the directory, make the track file while listing every block, put it in place and say
// so. The files come from the front end (songlib/run_files.h).
#ifndef SAVER_SAVE_H_
#define SAVER_SAVE_H_

#include "songlib/console.h"
#include "songlib/run_files.h"

namespace saver {

// Saves track t of the song into its track file. Returns the status to end with: 0 where
// the work is done (or the user said no, or the song is no song data, or t is out of
// range), 1 where the new track file took its name but the system could not confirm it on
// disk, 255 where nothing changed.
int Save(songlib::Console& console, songlib::RunFiles& files, int t);

// The track file a save would make, made without a prompt or a listing: the page's LOAD
// straight from a second song. The song is tested as the save tests it. Returns 0 where
// the file was made, else the status the save would end with.
int TakeTrack(songlib::Console& console, songlib::RunFiles& files, int t);

}  // namespace saver

#endif  // SAVER_SAVE_H_
