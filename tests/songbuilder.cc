/*
 * Turns a plan into the bytes of a song or a track file, and works out what a save or a load must
 * make of them. EmitSong writes a song front to back through a sink; BuildSong gathers the pieces
 * in memory and WriteSong sends them to a file. The data depend only on seed, block number and
 * position, so equal plans give equal bytes. The offset functions add up the same block sizes
 * without building anything, and the expected results are cut at those offsets, so a song must go
 * with the plan it was built from.
 */
#include "tests/songbuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace songbuilder {

using songlib::FormatVersion;  // the version's name only; its sizes are songformat's

namespace {

constexpr size_t kPiece = 1 << 20;

// `i` counts from the start of the block, not of a piece, so the piece size has no effect on the
// bytes.
uint8_t Filler(uint32_t seed, uint32_t block, uint64_t i) {
  uint64_t x = (i + 1) * 0x9E3779B1u + block * 0x85EBCA77u + seed * 0xC2B2AE3Du;
  return static_cast<uint8_t>(x >> 13);
}

// Streams `n` data bytes of block `block` in pieces.
void EmitData(uint32_t seed, uint32_t block, int64_t n,
              const std::function<void(const char*, size_t)>& sink) {
  // A count of zero or less gives an empty buffer and no call of the sink. 2.5 MiB go out as 1, 1
  // and 0.5 MiB from this one buffer, so a sink must use each piece before it returns.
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
  // `size` must be at least 4, since the length overwrites the first four letters. 7 and 26 share
  // no factor, so any 26 neighbouring letters differ.
  std::string h(size, '\0');
  for (size_t i = 0; i < size; ++i) h[i] = static_cast<char>(0x41 + (i * 7 + tag) % 26);
  songformat::PutFixed32(h.data(), length);
  return h;
}

// The name is cut to the room behind the length, 76 bytes in an 80-byte header. Behind a shorter
// name's zero byte the pattern stays, so a reader that runs past the zero shows letters.
std::string TrackHeaderBytes(size_t size, const TrackPlan& track, uint32_t tag) {
  std::string h = Header(size, track.length, tag);
  size_t room = size - songformat::kTrackNameAt;
  size_t n = std::min(track.name.size(), room);
  std::memcpy(h.data() + songformat::kTrackNameAt, track.name.data(), n);
  if (n < room) h[songformat::kTrackNameAt + n] = '\0';
  return h;
}

int64_t Present(const TrackPlan& t) {
  return t.present >= 0 ? t.present : songformat::DataBytes(t.length);
}

std::string TrackFileHeader(FormatVersion version, int track) {
  std::string h(songformat::kTrackFileHeaderSize, '\0');
  h.replace(0, songformat::kTrackFileMagic.size(), songformat::kTrackFileMagic);
  h.replace(songformat::kTrackFileFormatAt, songformat::kTrackFileFormat.size(),
            songformat::kTrackFileFormat);
  h.replace(songformat::kTrackFileVersionAt, songformat::kTrackFileVersionSize,
            songformat::Of(version).digits);
  // Track 7 gives "07", track 10 "10". Bytes 15 to 19 are never replaced and stay zero.
  const char digits[] = {static_cast<char>('0' + track / 10 % 10),
                         static_cast<char>('0' + track % 10)};
  h.replace(songformat::kTrackFileTrackAt, songformat::kTrackFileTrackSize, digits, 2);
  return h;
}

}  // namespace

SongPlan DemoSong(FormatVersion version, int32_t track_length, uint32_t seed) {
  // The names as the old program stored them, in CP932.
  static const char* const kNames[] = {
      "Piano",
      "\x83\x78\x81\x5b\x83\x58",  // ベース
      "Drums",
      "\x83\x58\x83\x67\x83\x8a\x83\x93\x83\x4f\x83\x58",  // ストリングス
      "Guitar",
      "\x83\x75\x83\x89\x83\x58",  // ブラス
      "Synth Lead",
      "\x83\x52\x81\x5b\x83\x89\x83\x58",  // コーラス
      "Pad",
      "\x8c\xf8\x89\xca\x89\xb9",  // 効果音
  };
  SongPlan plan;
  plan.version = version;
  plan.seed = seed;
  for (int k = 0; k < songformat::kTracks; ++k) {
    // Each track is 3 longer than the one before, 50 giving 50, 53 and so on to 77, so two tracks
    // mixed up show in their lengths.
    plan.tracks[static_cast<size_t>(k)] = {kNames[k], track_length + k * 3, -1};
  }
  return plan;
}

void EmitSong(const SongPlan& plan, const std::function<void(const char*, size_t)>& sink) {
  const songformat::Version& format = songformat::Of(plan.version);
  std::string file_header = Header(songformat::kFileHeaderSize, 0, plan.seed);
  file_header.replace(0, songformat::kSongMagic.size(), songformat::kSongMagic);
  // An override changes only the text: block sizes still follow `version`. Equal counts on both
  // sides of the replacement keep the header at 115 bytes.
  std::string_view version = plan.version_text.empty() ? format.text : plan.version_text;
  file_header.replace(songformat::kVersionTextAt,
                      std::min(version.size(), songformat::kVersionTextSize), version.data(),
                      std::min(version.size(), songformat::kVersionTextSize));
  for (int t = 1; t <= songformat::kTracks; ++t) {
    songformat::PutFixed32(file_header.data() + songformat::TrackLengthAt(t),
                           plan.tracks[static_cast<size_t>(t - 1)].length);
  }
  sink(file_header.data(), file_header.size());

  std::string song_header = Header(format.song_header, plan.song_data_length, 3);
  sink(song_header.data(), song_header.size());
  EmitData(plan.seed, 0, songformat::DataBytes(plan.song_data_length), sink);
  for (int k = 1; k <= songformat::kTracks; ++k) {
    const TrackPlan& track = plan.tracks[static_cast<size_t>(k - 1)];
    std::string h = TrackHeaderBytes(format.track_header, track, static_cast<uint32_t>(k));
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
  // The file is closed even after a failed write, and a failure to flush the last buffered bytes
  // counts as well.
  return std::fclose(f) == 0 && ok;
}

std::string BuildTrackFile(FormatVersion version, int saved_from, const TrackPlan& track,
                           uint32_t seed) {
  std::string out = TrackFileHeader(version, saved_from);
  out += TrackHeaderBytes(songformat::Of(version).track_header, track, 11);
  // No block of a song has the number 99, so the data follow a sequence of their own even with the
  // song's seed.
  EmitData(seed, 99, Present(track), [&out](const char* p, size_t n) { out.append(p, n); });
  return out;
}

int64_t SongHeaderOffset() { return songformat::kFileHeaderSize; }

// `k` may be 11, which gives the end of track 10, where the trailer starts. In version 1.00 with
// the default song data, track 1 is at 115 + 66 + 16 = 197.
int64_t TrackOffset(const SongPlan& plan, int k) {
  const songformat::Version& format = songformat::Of(plan.version);
  int64_t at = SongHeaderOffset() + static_cast<int64_t>(format.song_header) +
               songformat::DataBytes(plan.song_data_length);
  for (int i = 1; i < k; ++i)
    at += static_cast<int64_t>(format.track_header) +
          Present(plan.tracks[static_cast<size_t>(i - 1)]);
  return at;
}

int64_t SongSize(const SongPlan& plan) {
  return TrackOffset(plan, songformat::kTracks + 1) + static_cast<int64_t>(plan.trailer.size());
}

std::string ExpectedSave(const SongPlan& plan, const std::string& song, int t) {
  int64_t from = TrackOffset(plan, t);
  int64_t to = TrackOffset(plan, t + 1);
  return TrackFileHeader(plan.version, t) +
         song.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::string ExpectedLoad(const SongPlan& plan, const std::string& old, int t,
                         const std::string& track_file) {
  auto at = [&](int k) { return static_cast<size_t>(TrackOffset(plan, k)); };
  const size_t head = songformat::kTrackFileHeaderSize;
  const int32_t new_length = songformat::GetFixed32(track_file.data() + head);
  std::string file_header = old.substr(0, songformat::kFileHeaderSize);
  songformat::PutFixed32(file_header.data() + songformat::TrackLengthAt(t), new_length);
  // Bytes behind the track file's block are left out: with a length of 56 in version 1.00, 136
  // bytes are taken from byte 20 on.
  size_t new_block = songformat::Of(plan.version).track_header +
                     static_cast<size_t>(songformat::DataBytes(new_length));
  return file_header +
         old.substr(songformat::kFileHeaderSize, at(t) - songformat::kFileHeaderSize) +
         track_file.substr(head, new_block) + old.substr(at(t + 1), at(11) - at(t + 1));
}

}  // namespace songbuilder
