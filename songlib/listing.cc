#include "songlib/listing.h"

namespace songlib {

namespace {

// The tab rule counts the stored bytes of the name, not what the terminal shows.
constexpr size_t kShortName = 7;

}  // namespace

std::string ConsoleListing::NameColumn(const TrackHeader& header) const {
  std::string_view name = header.Name();
  std::string column = console_.codec().Name(name);
  if (name.size() < kShortName) column += '\t';
  return column;
}

void ConsoleListing::SongHeaderBegin() {
  if (live_) console_.Flush();
  console_.Write(stream_, " Song header\t");
}

void ConsoleListing::SongHeaderDone(const SongHeader& header) {
  console_.Say(stream_, "\t%6ld Byte", static_cast<long>(header.Length()));
}

void ConsoleListing::TrackBegin(int k, TrackRole role) {
  // Tracks the saver lists up to its target carry the blank before the name in this
  // piece; the others carry it with the name.
  bool blank_here =
      role == TrackRole::kBefore || (role == TrackRole::kTarget && program_ == Program::kSaver);
  // The entry before this one is complete: its block is done.
  if (live_) console_.Flush();
  console_.Say(stream_, blank_here ? "%c Track %2d " : "%c Track %2d", '\n', k);
}

void ConsoleListing::TrackDone(int /*k*/, TrackRole role, const TrackHeader& header) {
  long length = header.Length();
  std::string name = NameColumn(header);
  switch (role) {
    case TrackRole::kBefore:
      console_.Say(stream_, "%s\t%6ld Byte   ", name.c_str(), length);
      break;
    case TrackRole::kAfter:
      console_.Say(stream_, " %s\t%6ld Byte   ", name.c_str(), length);
      break;
    case TrackRole::kTarget:
      if (program_ == Program::kSaver) {
        console_.Say(stream_, "%s\t%6ld Byte     ->  %s", name.c_str(), length,
                     track_file_name_.c_str());
      } else {
        console_.Say(stream_, " %s\t%6ld Byte", name.c_str(), length);
      }
      break;
  }
}

void ConsoleListing::TrackLoaded(const TrackHeader& header) {
  std::string name = console_.codec().Name(header.Name());
  console_.Say(stream_, "  <-  %s  ", track_file_name_.c_str());
  console_.Say(stream_, " %s ", name.c_str());
  console_.Say(stream_, "%6ld Byte", static_cast<long>(header.Length()));
}

}  // namespace songlib
