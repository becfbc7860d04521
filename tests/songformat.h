// The two file formats as the tests know them: every offset and size written down here
// from the format itself, never taken from songlib. The song builder writes its files
// from this table, and a test holds songlib's layout against it, so a size that is wrong
// in the library disagrees with the files the tests expect instead of agreeing with them.
//
// Only the name of the version, songlib::FormatVersion, is shared: it is the vocabulary
// the tests and the library speak in, and carries no size or offset.
#ifndef TESTS_SONGFORMAT_H_
#define TESTS_SONGFORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "songlib/layout.h"

namespace songformat {

inline constexpr int kTracks = 10;

// Every block length is a signed 32-bit little-endian count of the data bytes behind its
// header; a negative one stands for no data.
inline constexpr size_t kLengthSize = 4;

// A song's file header: 115 bytes, the same in both versions.
inline constexpr size_t kFileHeaderSize = 115;
inline constexpr std::string_view kSongMagic = "VELDRIS SONG";  // bytes 0 to 11
inline constexpr size_t kVersionTextAt = 18;                    // bytes 18 to 21
inline constexpr size_t kVersionTextSize = 4;
// Ten length fields, one for each track, fill bytes 74 to 113; byte 114 is no field's.
inline constexpr size_t kTrackLengthsAt = 74;
inline constexpr size_t TrackLengthAt(int t) {
  return kTrackLengthsAt + kLengthSize * static_cast<size_t>(t - 1);
}

// The song header and each track header begin with their block's length; a track's name,
// ended by a zero byte unless it fills the header, follows it.
inline constexpr size_t kTrackNameAt = 4;

// A track file's header: 20 bytes.
inline constexpr size_t kTrackFileHeaderSize = 20;
inline constexpr std::string_view kTrackFileMagic = "QUILDEX";  // bytes 0 to 6
inline constexpr std::string_view kTrackFileFormat = "1.0";     // bytes 7 to 9
inline constexpr size_t kTrackFileFormatAt = 7;
inline constexpr size_t kTrackFileVersionAt = 10;  // three digits, "001" or "002"
inline constexpr size_t kTrackFileVersionSize = 3;
inline constexpr size_t kTrackFileTrackAt = 13;  // two digits, "01" to "10"
inline constexpr size_t kTrackFileTrackSize = 2;
inline constexpr size_t kTrackFileZerosAt = 15;  // five zero bytes to the end

// What tells the two versions apart, and the only sizes in which they differ.
struct Version {
  songlib::FormatVersion version;
  std::string_view text;    // in the file header, at kVersionTextAt
  std::string_view digits;  // in a track file's header, at kTrackFileVersionAt
  size_t song_header;       // H
  size_t track_header;      // T
};
inline constexpr Version kVersions[] = {
    {songlib::FormatVersion::k1, "1.00", "001", 66, 80},
    {songlib::FormatVersion::k2, "2.00", "002", 78, 81},
};
inline constexpr const Version& Of(songlib::FormatVersion v) {
  return v == songlib::FormatVersion::k1 ? kVersions[0] : kVersions[1];
}

inline void PutFixed32(char* p, int32_t value) {
  auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline int32_t GetFixed32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// The data bytes a declared length stands for.
inline constexpr int64_t DataBytes(int32_t length) { return length < 0 ? 0 : length; }

}  // namespace songformat

#endif  // TESTS_SONGFORMAT_H_
