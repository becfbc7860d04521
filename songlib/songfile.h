// Finding a song from its command-line argument, and recognising songs and track files
// from their first bytes: the first steps both programs take.
#ifndef SONGLIB_SONGFILE_H_
#define SONGLIB_SONGFILE_H_

#include <string>
#include <string_view>

#include "songlib/blockio.h"
#include "songlib/files.h"
#include "songlib/layout.h"
#include "songlib/names.h"
#include "songlib/status.h"

namespace songlib {

struct SongFile {
  int fd = -1;  // -1 where the song could not be opened or is no regular file
  // The song found; its companions' names are derived from it (CompanionName).
  std::string name;
  FileKind kind = FileKind::kMissing;  // what stands at `name`
  int error = 0;                       // why it could not be opened
};

// Opens the first of the argument's SongCandidates that exists, for reading. Where none
// does, `name` is MissingSongName, for the message. Only a regular file is opened, and
// a FIFO of that name is never waited on.
SongFile OpenSong(std::string_view argument);

enum class SongVerdict {
  kSong,
  kNotSong,      // the magic does not match (tested first)
  kTruncated,    // the file ends inside its FileHeader
  kUnsupported,  // a version text other than "1.00" or "2.00"
  kReadFailed,
};

// Reads the FileHeader from the start of `in` and says what the file is. `status` tells
// the detail of kTruncated and kReadFailed.
SongVerdict CheckSong(Input& in, FileHeader& header, Status& status);

// What a FileHeader says, given how its read went (the file's own bytes, zeros behind
// them where it ended early).
SongVerdict JudgeSong(const FileHeader& header, const Status& read);

// How much of the TrackHeader behind a TrackFileHeader the loader reads before the song:
// the new track's length.
inline constexpr size_t kNewLengthSize = kBlockLengthSize;

enum class TrackFileVerdict {
  kTrackFile,
  kNotTrackFile,  // the magic does not match
  kTruncated,     // the file ends before the new track's length
  kReadFailed,    // tested first: nothing can be said of a file that cannot be read
};

// Reads a track file's TrackFileHeader and the length at the start of the TrackHeader
// behind it (into `new_header`) from the start of `in`. `status` tells the detail of
// kTruncated and kReadFailed.
TrackFileVerdict CheckTrackFile(Input& in, TrackFileHeader& header, TrackHeader& new_header,
                                Status& status);

}  // namespace songlib

#endif  // SONGLIB_SONGFILE_H_
