// The walk over a song's blocks, shared by the saver's extraction and the loader's
// rewrite. The walk reads and moves bytes; what it finds it tells a listener, which is
// how the programs list the blocks, and what went wrong it returns.
#ifndef SONGLIB_WALK_H_
#define SONGLIB_WALK_H_

#include <functional>

#include "songlib/blockio.h"
#include "songlib/layout.h"
#include "songlib/status.h"

namespace songlib {

// Where a track stands relative to the track the run works on.
enum class TrackRole { kBefore, kTarget, kAfter };

class WalkListener {
 public:
  virtual ~WalkListener() = default;
  virtual void SongHeaderBegin() {}
  virtual void SongHeaderDone(const SongHeader& /*header*/) {}
  virtual void TrackBegin(int /*k*/, TrackRole /*role*/) {}
  virtual void TrackDone(int /*k*/, TrackRole /*role*/, const TrackHeader& /*header*/) {}
  // The loader: the track block that takes the target's place.
  virtual void TrackLoaded(const TrackHeader& /*header*/) {}
};

// Handles the target track once its header has been read and listed. The song stands at
// the track's data. Returns what went wrong, with its block set.
using TargetHandler = std::function<Status(Input& song, const TrackHeader& header)>;

// A walk that only looks: every track is listed as kAfter, and handle_target is never
// called.
inline constexpr int kNoTarget = 0;

// Walks a song that stands just behind its FileHeader: the song header block and the ten
// track blocks in order. Every block but track `target` is copied to `pass`, or skipped
// where `pass` is null; the target is given to `handle_target`. Stops at the first
// failure and returns it, its block set.
Status WalkSong(Input& song, FormatSizes sizes, int target, Output* pass, WalkListener& listener,
                const TargetHandler& handle_target);

// Whether a song that stands just behind its FileHeader holds every block its lengths
// declare, found by reading the headers and seeking past the data, so it costs the same
// for any size; the song is left where it stood. Where the song cannot seek, nothing can
// be told before it is read: ok.
Status MeasureSong(Input& song, FormatSizes sizes);

// The same for the track block of a track file that stands just behind the new track's
// length (`new_length`, read by CheckTrackFile).
Status MeasureTrackBlock(Input& track_file, FormatSizes sizes, int32_t new_length);

// Reads a block header of `size` bytes into `header`.
Status ReadBlockHeader(Input& in, size_t size, BlockHeader& header);

}  // namespace songlib

#endif  // SONGLIB_WALK_H_
