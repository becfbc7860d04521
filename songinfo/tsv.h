// The listing for scripts: one tab-separated row per block, names in UTF-8.
//
//   file  block  position  name  length  offset
//
// block is "song-header", "track" (a song's track at position 1 to 10) or "saved-track"
// (the block of a track file, at the position it was saved from); length is the declared
// one, as stored; offset is where the block's header starts in the file.
#ifndef SONGINFO_TSV_H_
#define SONGINFO_TSV_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "songlib/console.h"
#include "songlib/walk.h"

namespace songinfo {

inline constexpr std::string_view kTsvHeading = "file\tblock\tposition\tname\tlength\toffset\n";

class TsvListing : public songlib::WalkListener {
 public:
  // `file` as the system gave its name; `track_file` for the block of a track file.
  TsvListing(songlib::Console& console, std::string_view file, bool track_file);

  void SongHeaderDone(const songlib::SongHeader& header) override;
  void TrackDone(int k, songlib::TrackRole role, const songlib::TrackHeader& header) override;

 private:
  void Row(std::string_view block, std::string_view position, std::string_view name,
           const songlib::BlockHeader& header);

  songlib::Console& console_;
  std::string file_;
  bool track_file_;
  int64_t offset_;  // where the next block starts
};

}  // namespace songinfo

#endif  // SONGINFO_TSV_H_
