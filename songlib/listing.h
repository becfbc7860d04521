// The listing of every block of a song, as the writing programs print it while they work.
#ifndef SONGLIB_LISTING_H_
#define SONGLIB_LISTING_H_

#include <string>
#include <utility>

#include "songlib/console.h"
#include "songlib/walk.h"

namespace songlib {

// The listing of every block, printed as the walk goes: on standard error beside the
// dialogue of a writing program, where each entry is shown as soon as its block is
// done, and on standard output where the listing is all a program prints.
class ConsoleListing : public WalkListener {
 public:
  enum class Program { kSaver, kLoader };
  ConsoleListing(Console& console, Program program, std::string track_file_name,
                 Stream stream = Stream::kErr)
      : console_(console),
        program_(program),
        track_file_name_(std::move(track_file_name)),
        stream_(stream),
        live_(stream == Stream::kErr) {}

  void SongHeaderBegin() override;
  void SongHeaderDone(const SongHeader& header) override;
  void TrackBegin(int k, TrackRole role) override;
  void TrackDone(int k, TrackRole role, const TrackHeader& header) override;
  void TrackLoaded(const TrackHeader& header) override;

 private:
  // The name and, for a short one, the tab that keeps the columns.
  std::string NameColumn(const TrackHeader& header) const;

  Console& console_;
  Program program_;
  std::string track_file_name_;
  Stream stream_;
  bool live_;
};

}  // namespace songlib

#endif  // SONGLIB_LISTING_H_
