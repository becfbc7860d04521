// The load, written once for the program and the page: find the song and the track file,
// test both and their surroundings, ask, lock the directory, read and test both again,
// write the new song while listing every block, put it in place with the song as it was
// as the backup, and say so. The files come from the front end, in the run's stages
// (songlib/run.h).
#ifndef LOADER_LOAD_H_
#define LOADER_LOAD_H_

#include "songlib/console.h"
#include "songlib/run.h"

namespace loader {

// Loads the track file into track t of the song. Returns the status to end with: 0 where
// the work is done (or the user said no, or a file is not what the load works on, or t is
// out of range), 255 where nothing changed.
int Load(songlib::Console& console, songlib::Front& front, int t);

}  // namespace loader

#endif  // LOADER_LOAD_H_
