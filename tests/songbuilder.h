// Builds song files and track files for the tests, the demo and the benchmark. The
// project ships no song file: every song it uses is made here, from the tests' own
// description of the format (tests/songformat.h), never from the library's.
#ifndef TESTS_SONGBUILDER_H_
#define TESTS_SONGBUILDER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/songformat.h"

namespace songbuilder {

struct TrackPlan {
  std::string name;      // stored bytes; one that fills the name field gets no zero byte
  int32_t length = 0;    // the declared length L
  int64_t present = -1;  // data bytes actually there; -1 for max(L, 0)
};

struct SongPlan {
  songlib::FormatVersion version = songlib::FormatVersion::k1;
  std::string version_text;  // overrides "1.00"/"2.00" when set
  int32_t song_data_length = 16;
  std::array<TrackPlan, songformat::kTracks> tracks;
  std::string trailer;  // bytes behind the tenth track block
  uint32_t seed = 1;    // varies the data bytes, so two songs differ
};

// A song with ten named tracks of the given lengths.
SongPlan DemoSong(songlib::FormatVersion version, int32_t track_length, uint32_t seed = 1);

// Hands the song's bytes to `sink` in pieces of at most 1 MiB, so a song of any size
// can be written in fixed memory.
void EmitSong(const SongPlan& plan, const std::function<void(const char*, size_t)>& sink);
std::string BuildSong(const SongPlan& plan);
bool WriteSong(const std::string& path, const SongPlan& plan);

// A track file as the saver writes it, for a track built as in a song of `version`.
std::string BuildTrackFile(songlib::FormatVersion version, int saved_from, const TrackPlan& track,
                           uint32_t seed = 7);

// Offsets into a built song, for tests that damage or compare one block.
int64_t SongHeaderOffset();
int64_t TrackOffset(const SongPlan& plan, int k);  // where track k's header starts
int64_t SongSize(const SongPlan& plan);            // including the trailer

// The track file a save of track t of `song` (built from `plan`) must give: the header for
// the version and track, then the song's own track block, byte for byte.
std::string ExpectedSave(const SongPlan& plan, const std::string& song, int t);

// The song a load of `track_file` into track t of `old` (built from `plan`) must give:
// track t's block replaced by the track file's, its length field set, and nothing behind
// the tenth track.
std::string ExpectedLoad(const SongPlan& plan, const std::string& old, int t,
                         const std::string& track_file);

}  // namespace songbuilder

#endif  // TESTS_SONGBUILDER_H_
