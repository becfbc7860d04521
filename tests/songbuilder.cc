#include "tests/songbuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "songlib/charset.h"

namespace songbuilder {

using songlib::FormatVersion;

namespace {

constexpr size_t kPiece = 1 << 20;

uint8_t Filler(uint32_t seed, uint32_t block, uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B1u + block * 0x85EBCA77u + seed * 0xC2B2AE3Du;
  return static_cast<uint8_t>(x >> 13);
}

// Streams `n` data bytes of block `block` in pieces.
void EmitData(uint32_t seed, uint32_t block, int64_t n,
              const std::function<void(const char*, size_t)>& sink) {
  std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(n, 0), kPiece)));
  for (int64_t done = 0; done < n;) {
    size_t len = static_cast<size_t>(std::min<int64_t>(n - done, kPiece));
    for (size_t i = 0; i < len; ++i)
      piece[i] = static_cast<char>(Filler(seed, block, static_cast<uint64_t>(done) + i));
    sink(piece.data(), len);
    done += static_cast<int64_t>(len);
  }
}

// Bytes nobody interprets get a recognisable pattern, so tests see them carried through.
std::string Header(size_t size, int32_t length, uint32_t tag) {
  std::string h(size, '\0');
  for (size_t i = 0; i < size; ++i) h[i] = static_cast<char>(0x41 + (i * 7 + tag) % 26);
  uint8_t le[4];
  songlib::EncodeFixed32(le, length);
  std::memcpy(h.data(), le, 4);
  return h;
}

std::string TrackHeaderBytes(size_t size, const TrackPlan& track, uint32_t tag) {
  std::string h = Header(size, track.length, tag);
  size_t room = size - songlib::kTrackNameOffset;
  size_t n = std::min(track.name.size(), room);
  std::memcpy(h.data() + songlib::kTrackNameOffset, track.name.data(), n);
  if (n < room) h[songlib::kTrackNameOffset + n] = '\0';
  return h;
}

int64_t Present(const TrackPlan& t) {
  return t.present >= 0 ? t.present : songlib::DataLength(t.length);
}

}  // namespace

SongPlan DemoSong(FormatVersion version, int32_t track_length, uint32_t seed) {
  static const char* const kNames[] = {"Piano",  "ベース", "Drums",      "ストリングス",
                                       "Guitar", "ブラス", "Synth Lead", "コーラス",
                                       "Pad",    "効果音"};
  SongPlan plan;
  plan.version = version;
  plan.seed = seed;
  for (int k = 0; k < songlib::kTrackCount; ++k) {
    plan.tracks[static_cast<size_t>(k)] = {Cp932(kNames[k]), track_length + k * 3, -1};
  }
  return plan;
}

void EmitSong(const SongPlan& plan, const std::function<void(const char*, size_t)>& sink) {
  songlib::FormatSizes sizes = songlib::SizesOf(plan.version);
  std::string file_header = Header(songlib::kFileHeaderSize, 0, plan.seed);
  std::memcpy(file_header.data(), songlib::kSongMagic.data(), songlib::kSongMagic.size());
  std::string version = plan.version_text.empty()
                            ? (plan.version == FormatVersion::k1 ? "1.00" : "2.00")
                            : plan.version_text;
  std::memcpy(file_header.data() + songlib::kVersionTextOffset, version.data(),
              std::min<size_t>(version.size(), songlib::kVersionTextSize));
  for (int t = 1; t <= songlib::kTrackCount; ++t) {
    uint8_t le[4];
    songlib::EncodeFixed32(le, plan.tracks[static_cast<size_t>(t - 1)].length);
    std::memcpy(file_header.data() + songlib::TrackLengthOffset(t), le, 4);
  }
  sink(file_header.data(), file_header.size());

  std::string song_header = Header(sizes.song_header, plan.song_data_length, 3);
  sink(song_header.data(), song_header.size());
  EmitData(plan.seed, 0, songlib::DataLength(plan.song_data_length), sink);
  for (int k = 1; k <= songlib::kTrackCount; ++k) {
    const TrackPlan& track = plan.tracks[static_cast<size_t>(k - 1)];
    std::string h = TrackHeaderBytes(sizes.track_header, track, static_cast<uint32_t>(k));
    sink(h.data(), h.size());
    EmitData(plan.seed, static_cast<uint32_t>(k), Present(track), sink);
  }
  sink(plan.trailer.data(), plan.trailer.size());
}

std::string BuildSong(const SongPlan& plan) {
  std::string out;
  EmitSong(plan, [&out](const char* p, size_t n) { out.append(p, n); });
  return out;
}

bool WriteSong(const std::string& path, const SongPlan& plan) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  EmitSong(plan, [&](const char* p, size_t n) { ok = ok && std::fwrite(p, 1, n, f) == n; });
  return std::fclose(f) == 0 && ok;
}

std::string BuildTrackFile(FormatVersion version, int saved_from, const TrackPlan& track,
                           uint32_t seed) {
  songlib::TrackFileHeader header = songlib::TrackFileHeader::For(version, saved_from);
  std::string out(header.bytes.begin(), header.bytes.end());
  out += TrackHeaderBytes(songlib::SizesOf(version).track_header, track, 11);
  EmitData(seed, 99, Present(track), [&out](const char* p, size_t n) { out.append(p, n); });
  return out;
}

int64_t SongHeaderOffset() { return songlib::kFileHeaderSize; }

int64_t TrackOffset(const SongPlan& plan, int k) {
  songlib::FormatSizes sizes = songlib::SizesOf(plan.version);
  int64_t at = SongHeaderOffset() + static_cast<int64_t>(sizes.song_header) +
               songlib::DataLength(plan.song_data_length);
  for (int i = 1; i < k; ++i)
    at +=
        static_cast<int64_t>(sizes.track_header) + Present(plan.tracks[static_cast<size_t>(i - 1)]);
  return at;
}

int64_t SongSize(const SongPlan& plan) {
  return TrackOffset(plan, songlib::kTrackCount + 1) + static_cast<int64_t>(plan.trailer.size());
}

std::string ExpectedSave(const SongPlan& plan, const std::string& song, int t) {
  songlib::TrackFileHeader h = songlib::TrackFileHeader::For(plan.version, t);
  int64_t from = TrackOffset(plan, t);
  int64_t to = TrackOffset(plan, t + 1);
  return std::string(h.bytes.begin(), h.bytes.end()) +
         song.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::string ExpectedLoad(const SongPlan& plan, const std::string& old, int t,
                         const std::string& track_file) {
  auto at = [&](int k) { return static_cast<size_t>(TrackOffset(plan, k)); };
  const size_t head = songlib::kTrackFileHeaderSize;
  int32_t new_length =
      songlib::DecodeFixed32(reinterpret_cast<const uint8_t*>(track_file.data()) + head);
  songlib::FileHeader h;
  std::copy_n(old.begin(), songlib::kFileHeaderSize, h.bytes.begin());
  h.SetTrackLength(t, new_length);
  size_t new_block = songlib::SizesOf(plan.version).track_header +
                     static_cast<size_t>(songlib::DataLength(new_length));
  return std::string(h.bytes.begin(), h.bytes.end()) +
         old.substr(songlib::kFileHeaderSize, at(t) - songlib::kFileHeaderSize) +
         track_file.substr(head, new_block) + old.substr(at(t + 1), at(11) - at(t + 1));
}

std::string Cp932(const std::string& utf8) { return Encode(utf8, "CP932"); }

std::string Encode(const std::string& utf8, const std::string& codeset) {
  songlib::CharsetConversion cd(codeset.c_str(), "UTF-8");
  std::string out;
  cd.Convert(utf8, &out, false);
  return out;
}

}  // namespace songbuilder
