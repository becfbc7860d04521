// The loader's tests of a song and a track file, in the order the loader reports them:
// what both the program and the page (web/) run before the prompt, and the program
// again on its second reading under the lock.
#ifndef LOADER_CHECKS_H_
#define LOADER_CHECKS_H_

#include <optional>

#include "songlib/console.h"
#include "songlib/messages.h"
#include "songlib/songfile.h"

namespace loader {

// What the loader says of a song and of a track file their first steps found.
extern const songlib::FoundTexts kSongTexts;
extern const songlib::FoundTexts kTrackFileTexts;

// The song's version must be the track file's. Returns the status to end with, or nothing
// to go on.
songlib::EndStatus CheckVersions(songlib::Console& console, const songlib::SongFile& song,
                                 const songlib::TrackFile& track);

// What both files' first steps found, in the order the loader reports it: standard input
// before either file's contents, the track file before the song, then their versions.
songlib::EndStatus CheckFound(songlib::Console& console, const songlib::SongFile& song,
                              const songlib::TrackFile& track);

// Every test before the prompt, in their order, for loading into track t: both files
// found, the track number, CheckFound, and that both hold every block they declare
// (afterwards the walk checks each block before it passes it on).
songlib::EndStatus CheckInputsToLoad(songlib::Console& console, const songlib::SongFile& song,
                                     const songlib::TrackFile& track, int t);

}  // namespace loader

#endif  // LOADER_CHECKS_H_
