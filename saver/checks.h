// The saver's tests of a song, in the order the saver reports them: what both the program
// and the page (web/) run before the prompt.
#ifndef SAVER_CHECKS_H_
#define SAVER_CHECKS_H_

#include <optional>

#include "songlib/console.h"
#include "songlib/messages.h"
#include "songlib/songfile.h"

namespace saver {

// What the saver says of a song its first step found.
extern const songlib::FoundTexts kSongTexts;

// The song's tests for saving track t: found, the track number, what its header says and
// that it holds every block it declares. Returns the status to end with, or nothing to go
// on, with the song standing behind its FileHeader.
songlib::EndStatus CheckSongToSave(songlib::Console& console, const songlib::SongFile& song, int t);

}  // namespace saver

#endif  // SAVER_CHECKS_H_
