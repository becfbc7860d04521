// The seed inputs of the hostile-file checks, made by the song builder.
#include <climits>

#include "tests/fuzz/hostile.h"
#include "tests/songbuilder.h"

namespace hostile {

namespace {

using songbuilder::SongPlan;
using songlib::FormatVersion;

constexpr FormatVersion kVersions[] = {FormatVersion::k1, FormatVersion::k2};

// The control byte: track t (1 to 10), encoding 0 to 2, whether through a pipe.
char ControlByte(int t, int encoding, bool pipe) {
  return static_cast<char>((t - 1) | encoding << 4 | (pipe ? 0x80 : 0));
}

std::string Fixed32(int64_t value) {
  std::string le(4, '\0');
  songformat::PutFixed32(le.data(), static_cast<int32_t>(value));
  return le;
}

// A small song with a name that fills its field and one full of escapes, and bytes behind
// the tenth track.
SongPlan SmallSong(FormatVersion v) {
  SongPlan plan = songbuilder::DemoSong(v, 6, static_cast<uint32_t>(v));
  plan.tracks[2].name = std::string(90, 'N');
  plan.tracks[6].name =
      "\x1b]0;title\x07\x1b[2J\x9b"
      "1m\r\n";
  plan.trailer = "tail";
  return plan;
}

// Where each block's length field is in a built song (the song header's, then each
// track's), with the size of the header it starts.
struct LengthField {
  int64_t at;
  size_t header;
  int block;  // 0 for the song header, else the track
};

std::vector<LengthField> LengthFields(const SongPlan& plan) {
  const songformat::Version& sizes = songformat::Of(plan.version);
  std::vector<LengthField> fields = {{songbuilder::SongHeaderOffset(), sizes.song_header, 0}};
  for (int k = 1; k <= songformat::kTracks; ++k)
    fields.push_back({songbuilder::TrackOffset(plan, k), sizes.track_header, k});
  return fields;
}

// The lengths at the edges for a block whose header ends `left` bytes before the end.
std::vector<int64_t> EdgeLengths(int64_t left) {
  return {INT32_MIN, -1, 0, left, left + 1, INT32_MAX};
}

// `bytes` with the 32-bit field at `at` set to `value`.
std::string Patched(std::string bytes, int64_t at, int64_t value) {
  bytes.replace(static_cast<size_t>(at), 4, Fixed32(value));
  return bytes;
}

// Every way to make a song hostile: each block's length at the edges, every cut.
std::vector<std::string> HostileSongs(const SongPlan& plan, const std::string& song) {
  std::vector<std::string> out;
  for (const LengthField& f : LengthFields(plan)) {
    int64_t left = static_cast<int64_t>(song.size()) - f.at - static_cast<int64_t>(f.header);
    for (int64_t length : EdgeLengths(left)) out.push_back(Patched(song, f.at, length));
  }
  for (size_t cut = 0; cut < song.size(); ++cut) out.push_back(song.substr(0, cut));
  return out;
}

}  // namespace

std::vector<std::string> SaveSeeds() {
  std::vector<std::string> seeds;
  int n = 0;
  for (FormatVersion v : kVersions) {
    SongPlan plan = SmallSong(v);
    const std::string song = songbuilder::BuildSong(plan);
    for (int t = 1; t <= songformat::kTracks; ++t)
      seeds.push_back(ControlByte(t, t % 3, t % 2 == 0) + song);
    for (const std::string& bad : HostileSongs(plan, song)) {
      ++n;
      seeds.push_back(ControlByte(1 + n % 10, n % 3, n % 4 == 0) + bad);
    }
  }
  return seeds;
}

std::vector<std::string> LoadSeeds() {
  std::vector<std::string> seeds;
  auto input = [](int t, int n, const std::string& song, const std::string& track_file) {
    return ControlByte(t, n % 3, n % 4 == 0) + Fixed32(static_cast<int64_t>(song.size())) + song +
           track_file;
  };
  int n = 0;
  for (FormatVersion v : kVersions) {
    SongPlan plan = SmallSong(v);
    const std::string song = songbuilder::BuildSong(plan);
    const std::string track_file =
        songbuilder::BuildTrackFile(v, 3, {"\x1b]52;c;eA==\x07New", 9, -1}) + "tail";
    for (int t = 1; t <= songformat::kTracks; ++t) seeds.push_back(input(t, t, song, track_file));
    for (const std::string& bad : HostileSongs(plan, song)) {
      ++n;
      seeds.push_back(input(1 + n % 10, n, bad, track_file));
    }
    // The new track's length at the edges, and every cut of the track file.
    const int64_t length_at = static_cast<int64_t>(songformat::kTrackFileHeaderSize);
    const int64_t left = static_cast<int64_t>(track_file.size()) - length_at -
                         static_cast<int64_t>(songformat::Of(v).track_header);
    for (int64_t length : EdgeLengths(left)) {
      ++n;
      seeds.push_back(input(1 + n % 10, n, song, Patched(track_file, length_at, length)));
    }
    for (size_t cut = 0; cut < track_file.size(); ++cut) {
      ++n;
      seeds.push_back(input(1 + n % 10, n, song, track_file.substr(0, cut)));
    }
    // A track file of the other version, and a song length longer than what follows.
    FormatVersion other = v == FormatVersion::k1 ? FormatVersion::k2 : FormatVersion::k1;
    seeds.push_back(input(4, n, song, songbuilder::BuildTrackFile(other, 3, {"Other", 9, -1})));
    seeds.push_back(ControlByte(4, 0, false) + Fixed32(-1) + song);
  }
  return seeds;
}

}  // namespace hostile
