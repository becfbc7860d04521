// Finding a song from its command-line argument and testing its FileHeader: the first
// steps both programs take.
#ifndef SONGLIB_SONGFILE_H_
#define SONGLIB_SONGFILE_H_

#include <string>
#include <string_view>

#include "songlib/blockio.h"
#include "songlib/layout.h"
#include "songlib/names.h"
#include "songlib/status.h"

namespace songlib {

struct SongFile {
  int fd = -1;  // -1 when neither name could be opened
  std::string name;
  // The case of the extension the song was found with; the run derives its other names
  // in the same case.
  ExtCase ext = ExtCase::kUpper;
};

// Opens NAME.SNG for reading, or NAME.sng where only that exists. When neither opens,
// `name` is the upper-case name, for the message.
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

}  // namespace songlib

#endif  // SONGLIB_SONGFILE_H_
