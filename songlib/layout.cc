/*
 * Turns the raw bytes of song and track files into numbers, names and versions, and back. The
 * header structs hold the bytes as stored and decode them at each call, so there is no second copy
 * of a field to keep in step. Track numbers are not range-checked here: the callers pass 1 to 10.
 */
#include "songlib/layout.h"

#include <cstring>

namespace songlib {

namespace {

// Compares text.size() bytes with no terminator; p must have that many to read.
bool BytesEqual(const uint8_t* p, std::string_view text) {
  return std::memcmp(p, text.data(), text.size()) == 0;
}

}  // namespace

FormatSizes SizesOf(FormatVersion version) {
  return version == FormatVersion::k1 ? FormatSizes{66, 80} : FormatSizes{78, 81};
}

int32_t DecodeFixed32(const uint8_t* p) {
  // Put together byte by byte, so the result does not depend on the machine's byte order or on p's
  // alignment. FE FF FF FF gives -2.
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  return static_cast<int32_t>(v);
}

void EncodeFixed32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

SongKind FileHeader::Kind() const {
  if (!BytesEqual(bytes.data(), kSongMagic)) return SongKind::kNotSong;
  const uint8_t* version = bytes.data() + kVersionTextOffset;
  if (BytesEqual(version, "1.00") || BytesEqual(version, "2.00")) return SongKind::kSong;
  return SongKind::kUnsupportedVersion;
}

FormatVersion FileHeader::Version() const {
  // Any text but "1.00" comes out as k2, which is why Kind() has to be asked first.
  return BytesEqual(bytes.data() + kVersionTextOffset, "1.00") ? FormatVersion::k1
                                                               : FormatVersion::k2;
}

int32_t FileHeader::TrackLength(int t) const {
  // Track 1 is read at offset 74 and track 10 at 110, whose last byte, 113, still lies inside the
  // 115.
  return DecodeFixed32(bytes.data() + TrackLengthOffset(t));
}

void FileHeader::SetTrackLength(int t, int32_t length) {
  EncodeFixed32(bytes.data() + TrackLengthOffset(t), length);
}

std::string_view TrackHeader::Name() const {
  const char* name = reinterpret_cast<const char*>(bytes.data()) + kTrackNameOffset;
  // With 80 header bytes the name has room for 76. A name that fills it without a zero byte ends
  // there, and a header of 4 bytes or fewer gives an empty name. The view points into this header
  // and must not outlive it.
  size_t room = size > kTrackNameOffset ? size - kTrackNameOffset : 0;
  const void* zero = std::memchr(name, 0, room);
  return {name, zero ? static_cast<size_t>(static_cast<const char*>(zero) - name) : room};
}

TrackFileHeader TrackFileHeader::For(FormatVersion version, int track) {
  // The array starts as zeros, so the bytes not written below stay zero. Version 2 and track 10
  // are written as "002" and "10".
  TrackFileHeader h;
  uint8_t* p = h.bytes.data();
  std::memcpy(p, kTrackFileMagic.data(), kTrackFileMagic.size());
  std::memcpy(p + kTrackFileFormatOffset, kTrackFileFormat.data(), kTrackFileFormat.size());
  int v = static_cast<int>(version);
  p[kTrackFileVersionOffset + 0] = static_cast<uint8_t>('0' + v / 100 % 10);
  p[kTrackFileVersionOffset + 1] = static_cast<uint8_t>('0' + v / 10 % 10);
  p[kTrackFileVersionOffset + 2] = static_cast<uint8_t>('0' + v % 10);
  p[kTrackFileTrackOffset + 0] = static_cast<uint8_t>('0' + track / 10 % 10);
  p[kTrackFileTrackOffset + 1] = static_cast<uint8_t>('0' + track % 10);
  return h;
}

bool TrackFileHeader::HasMagic() const { return BytesEqual(bytes.data(), kTrackFileMagic); }

int TrackFileHeader::Version() const {
  const char* p = reinterpret_cast<const char*>(bytes.data()) + kTrackFileVersionReadOffset;
  // Stored digits "102" read as "02" and give 2: the first digit has no say.
  return ParseDecimal16({p, kTrackFileVersionReadSize});
}

int16_t ParseDecimal16(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps, and the low 16 bits of the result depend only on the low
  // bits of what went in: this is the old 16-bit accumulation, overflow and all.
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  // Negated in 16 bits too: "-32768" comes out as -32768, while "40000" without a sign wraps to
  // -25536 and "65537" to 1.
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

}  // namespace songlib
