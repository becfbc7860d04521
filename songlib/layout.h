// Byte layouts of song files (NAME.SNG) and track files (NAME.TRn).
//
// A song file is, back to back:
//   FileHeader (115 bytes)
//   SongHeader (H bytes), then N bytes of song data; N is the header's first field
//   ten track blocks, each a TrackHeader (T bytes), then L bytes of track data
// Bytes behind the tenth track block are never read.
//
// A track file is a TrackFileHeader (20 bytes), then one track block.
//
// All numbers are little-endian; every length is a signed 32-bit count of the data bytes
// behind its header, and a negative one counts as 0. The formats are described in prose,
// offset by offset, in doc/formats.md.
#ifndef SONGLIB_LAYOUT_H_
#define SONGLIB_LAYOUT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace songlib {

inline constexpr int kTrackCount = 10;

// FileHeader: 115 bytes, the same in both versions.
inline constexpr size_t kFileHeaderSize = 115;
inline constexpr std::string_view kSongMagic = "VELDRIS SONG";  // 12 bytes at offset 0
inline constexpr size_t kVersionTextOffset = 18;                // 4 bytes: "1.00" or "2.00"
inline constexpr size_t kVersionTextSize = 4;
// Ten 32-bit fields, one per track: the field of track t (1 to 10) is at 70 + 4 * t.
inline constexpr size_t TrackLengthOffset(int t) { return 70 + 4 * static_cast<size_t>(t); }

// SongHeader and TrackHeader start with their block's length; a TrackHeader's name, a
// zero-terminated byte string, begins behind it.
inline constexpr size_t kBlockLengthSize = 4;
inline constexpr size_t kTrackNameOffset = 4;

// TrackFileHeader: 20 bytes.
inline constexpr size_t kTrackFileHeaderSize = 20;
inline constexpr std::string_view kTrackFileMagic = "QUILDEX";  // 7 bytes at offset 0
inline constexpr std::string_view kTrackFileFormat = "1.0";     // 3 bytes at offset 7
inline constexpr size_t kTrackFileFormatOffset = 7;
inline constexpr size_t kTrackFileVersionOffset = 10;  // 3 digits: "001" or "002"
inline constexpr size_t kTrackFileTrackOffset = 13;    // 2 digits: "01" to "10"
// Offsets 15 to 19 are zero.

// The loader reads a track file's version from the last two of its three digits.
inline constexpr size_t kTrackFileVersionReadOffset = 11;
inline constexpr size_t kTrackFileVersionReadSize = 2;

enum class FormatVersion : int { k1 = 1, k2 = 2 };

// The only difference between the two versions: the sizes of the block headers.
struct FormatSizes {
  size_t song_header;   // H
  size_t track_header;  // T
};
FormatSizes SizesOf(FormatVersion version);

inline constexpr size_t kMaxSongHeaderSize = 78;
inline constexpr size_t kMaxTrackHeaderSize = 81;

int32_t DecodeFixed32(const uint8_t* p);
void EncodeFixed32(uint8_t* p, int32_t value);

// What the first bytes of a would-be song say about it. The magic is tested first.
enum class SongKind { kSong, kNotSong, kUnsupportedVersion };

struct FileHeader {
  std::array<uint8_t, kFileHeaderSize> bytes{};

  SongKind Kind() const;
  // Meaningful only when Kind() is kSong.
  FormatVersion Version() const;
  int32_t TrackLength(int t) const;
  void SetTrackLength(int t, int32_t length);
};

// A block header of H or T bytes; `size` tells which.
struct BlockHeader {
  std::array<uint8_t, kMaxTrackHeaderSize> bytes{};
  size_t size = 0;

  int32_t Length() const { return DecodeFixed32(bytes.data()); }
};

struct SongHeader : BlockHeader {};

struct TrackHeader : BlockHeader {
  // The stored name: up to its zero byte, and never past the end of the header.
  std::string_view Name() const;
};

struct TrackFileHeader {
  std::array<uint8_t, kTrackFileHeaderSize> bytes{};

  static TrackFileHeader For(FormatVersion version, int track);
  bool HasMagic() const;
  // The version digits as the loader reads them; any value, as stored.
  int Version() const;
};

// A decimal number as the old run-time library read it: blanks and tabs skipped, one
// optional sign, digits up to the first other byte, no digits giving 0. The value is kept
// in 16 bits, read as signed, with no overflow test.
int16_t ParseDecimal16(std::string_view text);

// The track number argument; range checking is the caller's.
inline int16_t ParseTrackNumber(std::string_view text) { return ParseDecimal16(text); }

// A data length as the walk uses it: a negative length counts as 0.
inline int64_t DataLength(int32_t declared) { return declared < 0 ? 0 : declared; }

}  // namespace songlib

#endif  // SONGLIB_LAYOUT_H_
