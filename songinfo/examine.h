// What songinfo finds in a file: its kind, from the header at its start, and a walk over
// its blocks that reads their headers and nothing else.
#ifndef SONGINFO_EXAMINE_H_
#define SONGINFO_EXAMINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "songlib/blockio.h"
#include "songlib/layout.h"
#include "songlib/songfile.h"
#include "songlib/status.h"
#include "songlib/walk.h"

namespace songinfo {

// The name as typed where such a file exists; otherwise the song the argument names,
// as the saver and the loader derive it (NAME.SNG, or NAME.sng where only that exists).
// Opened without waiting, whatever kind of file it is, but a FIFO nobody writes to
// (kNotRegular) or a directory (kCannotOpen, EISDIR): kGood once opened, its header not
// yet read; kMissing where neither the name as typed nor the song exists (`name` is the
// name as typed).
songlib::Found OpenNamed(std::string_view argument);

struct Identity {
  // kGood, for a song or a track file; kNotData where it has neither's magic;
  // kUnsupported for a version other than 1 and 2; kBroken where the file ends inside
  // its first header or cannot be read.
  songlib::Verdict verdict = songlib::Verdict::kNotData;
  bool track_file = false;  // which header was read; for kUnsupported too
  songlib::FormatVersion version = songlib::FormatVersion::k1;  // kGood
  songlib::FileHeader file_header;  // a song's, zeros behind where the file ended
  songlib::TrackFileHeader track_file_header;
  songlib::Status status;  // the detail of kBroken

  // A song's version text, or a track file's three version digits, as stored.
  std::string_view VersionText() const;
  // The track a track file was saved from, from its two track digits.
  int SavedFrom() const;
};

// Reads the header at the start of `in`: a track file's 20 bytes, and where they are not
// one, the rest of a song's 115. Leaves `in` just behind the header.
Identity Identify(songlib::Input& in);

// How a walk over a file's blocks ended: its failure, with its block set, or the count of
// bytes behind the last block.
struct Ending {
  songlib::Status status;
  int64_t trailing = 0;
};

// `in` stands behind the header Identify read of a kGood file. Each block is told
// to `listener`, a track file's one block as a track at the position it was saved from;
// data are passed by seeking where the file is a regular one, so none of them is read.
Ending WalkBlocks(songlib::Input& in, const Identity& identity, songlib::WalkListener& listener);

}  // namespace songinfo

#endif  // SONGINFO_EXAMINE_H_
