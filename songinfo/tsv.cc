#include "songinfo/tsv.h"

#include "songlib/codec.h"
#include "songlib/layout.h"

namespace songinfo {

namespace {

// The file's name as a UTF-8 console shows it, whatever the user's console takes: the rows
// are UTF-8. Its control characters become "?", so a tab or a line end cannot break a row.
std::string Field(std::string_view file) {
  return songlib::TextCodec::ForCodeset("UTF-8").FileName(file);
}

}  // namespace

TsvListing::TsvListing(songlib::Console& console, std::string_view file, bool track_file)
    : console_(console),
      file_(Field(file)),
      track_file_(track_file),
      offset_(static_cast<int64_t>(track_file ? songlib::kTrackFileHeaderSize
                                              : songlib::kFileHeaderSize)) {}

void TsvListing::SongHeaderDone(const songlib::SongHeader& header) {
  Row("song-header", "", "", header);
}

void TsvListing::TrackDone(int k, songlib::TrackRole /*role*/, const songlib::TrackHeader& header) {
  Row(track_file_ ? "saved-track" : "track", std::to_string(k), songlib::DecodeCp932(header.Name()),
      header);
}

void TsvListing::Row(std::string_view block, std::string_view position, std::string_view name,
                     const songlib::BlockHeader& header) {
  std::string row = file_;
  for (std::string_view field : {block, position, name}) {
    row += '\t';
    row += field;
  }
  row += '\t' + std::to_string(header.Length()) + '\t' + std::to_string(offset_) + '\n';
  console_.WriteUtf8(songlib::Stream::kOut, row);
  offset_ += static_cast<int64_t>(header.size) + songlib::DataLength(header.Length());
}

}  // namespace songinfo
