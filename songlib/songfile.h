// The first step both programs take: a song or a track file named on the command line,
// opened and tested, given back as one result. The programs turn any result into their
// message and status with ReportFound (messages.h).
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

// What a file named on the command line turned out to be, in the order the programs
// report it: what the name stands for, whether the reply is read from it, what its
// first bytes say.
enum class Verdict {
  kGood,             // opened, its header read and recognised
  kMissing,          // no file of that name
  kNotRegular,       // a directory, FIFO, socket or device stands there: status().kind()
  kCannotOpen,       // it is there, but the system would not open it: status() tells why
  kIsStandardInput,  // the same file as standard input, where the reply comes from
  kNotData,          // the magic does not match (tested first)
  kUnsupported,      // a song's version text other than "1.00" or "2.00"
  kBroken,           // it ends inside its header, or a read failed: status() tells
};

// One result of the first step. The descriptor stays open from kIsStandardInput on; the
// program closes it.
struct Found {
  Verdict verdict = Verdict::kMissing;
  // Where the verdict is a failure of the system or of the file: what went wrong, naming
  // the file. Ok for kGood and the verdicts on its contents.
  Status status;
  // The file as found, spelt as its directory stores it; or the name looked for.
  std::string name;
  // For a song: the file `name` leads to through symbolic links, where a load replaces
  // it, so that a link stays a link.
  std::string target;
  int fd = -1;
  // Which file was opened, as the opening told it; where it did not (the page's files),
  // the front end tells it.
  Result<FileId> id = Status();

  bool good() const { return verdict == Verdict::kGood; }
  // Whether the name led to a file that could be opened: the verdicts from kIsStandardInput.
  bool opened() const { return fd >= 0; }
  void Close();
};

struct SongFile : Found {
  FileHeader header;  // as read; zeros behind where the file ended
};

struct TrackFile : Found {
  TrackFileHeader header;
  // The start of the TrackHeader behind the TrackFileHeader: the new track's length.
  TrackHeader new_header;
};

// The first of the argument's SongCandidates that exists. Where none does, `name` is
// MissingSongName, for the message. Only a regular file is opened, and a FIFO of that
// name is never waited on.
SongFile OpenSong(std::string_view argument);
// A song found before, opened again (by the handle of its directory, under the lock) for a
// second reading: `opened` as it came, `name` the song as found.
SongFile ReopenedSong(const OpenedFile& opened, const std::string& name);
// A track file by its name as given; any file that can be read, a pipe too.
TrackFile OpenTrackFile(const std::string& name);

// The header at the start of `in`, and what it says: kGood, kNotData, kUnsupported or
// kBroken. `name` and `fd` are the input's.
SongFile CheckSong(Input& in);
// A track file's TrackFileHeader and the length at the start of the TrackHeader behind it.
TrackFile CheckTrackFile(Input& in);

// What a FileHeader says, given how its read went (the file's own bytes, zeros behind
// them where it ended early): kGood, kNotData, kUnsupported or kBroken.
Verdict JudgeSong(const FileHeader& header, const Status& read);

// How much of the TrackHeader behind a TrackFileHeader the loader reads before the song:
// the new track's length.
inline constexpr size_t kNewLengthSize = kBlockLengthSize;

}  // namespace songlib

#endif  // SONGLIB_SONGFILE_H_
