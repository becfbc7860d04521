#include "songlib/layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/songbuilder.h"

namespace {

using songlib::FileHeader;
using songlib::FormatVersion;
using songlib::SongKind;

FileHeader HeaderWith(std::string_view magic, std::string_view version) {
  FileHeader h;
  std::memcpy(h.bytes.data(), magic.data(), magic.size());
  std::memcpy(h.bytes.data() + 18, version.data(), version.size());
  return h;
}

TEST(LayoutTest, RecognisesSongsOfBothVersions) {
  struct Case {
    std::string_view magic, version;
    SongKind kind;
  } cases[] = {
      {"VELDRIS SONG", "1.00", SongKind::kSong},
      {"VELDRIS SONG", "2.00", SongKind::kSong},
      {"VELDRIS SONG", "1.01", SongKind::kUnsupportedVersion},
      {"VELDRIS SONG", "3.00", SongKind::kUnsupportedVersion},
      {"VELDRIS SONG", "2.0 ", SongKind::kUnsupportedVersion},
      {"VELDRIS SONg", "1.00", SongKind::kNotSong},
      {"veldris song", "9.99", SongKind::kNotSong},  // the magic is tested first
  };
  for (const Case& c : cases) {
    FileHeader h = HeaderWith(c.magic, c.version);
    EXPECT_EQ(h.Kind(), c.kind) << c.magic << " " << c.version;
  }
  EXPECT_EQ(HeaderWith("VELDRIS SONG", "1.00").Version(), FormatVersion::k1);
  EXPECT_EQ(HeaderWith("VELDRIS SONG", "2.00").Version(), FormatVersion::k2);
  EXPECT_EQ(songlib::SizesOf(FormatVersion::k1).song_header, 66u);
  EXPECT_EQ(songlib::SizesOf(FormatVersion::k1).track_header, 80u);
  EXPECT_EQ(songlib::SizesOf(FormatVersion::k2).song_header, 78u);
  EXPECT_EQ(songlib::SizesOf(FormatVersion::k2).track_header, 81u);
}

TEST(LayoutTest, TrackLengthFieldsOfTheFileHeader) {
  FileHeader h;
  h.SetTrackLength(1, 0x01020304);
  h.SetTrackLength(10, -2);
  EXPECT_EQ(h.bytes[74], 0x04);
  EXPECT_EQ(h.bytes[77], 0x01);
  EXPECT_EQ(h.bytes[110], 0xFE);
  EXPECT_EQ(h.bytes[113], 0xFF);
  EXPECT_EQ(h.TrackLength(1), 0x01020304);
  EXPECT_EQ(h.TrackLength(10), -2);
  EXPECT_EQ(h.bytes[114], 0);  // the last byte belongs to no field
}

TEST(LayoutTest, LittleEndianLengths) {
  struct Case {
    uint8_t bytes[4];
    int32_t value;
  } cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, 0x04030201},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},
      {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(songlib::DecodeFixed32(c.bytes), c.value);
    uint8_t back[4];
    songlib::EncodeFixed32(back, c.value);
    EXPECT_EQ(std::memcmp(back, c.bytes, 4), 0) << c.value;
  }
  EXPECT_EQ(songlib::DataLength(-1), 0);
  EXPECT_EQ(songlib::DataLength(INT32_MIN), 0);
}

TEST(LayoutTest, TrackFileHeaderForVersionTwoAndTrackTen) {
  songlib::TrackFileHeader h = songlib::TrackFileHeader::For(FormatVersion::k2, 10);
  EXPECT_EQ(std::string(h.bytes.begin(), h.bytes.end()),
            std::string("QUILDEX1.000210") + std::string(5, '\0'));
  EXPECT_TRUE(h.HasMagic());
  EXPECT_EQ(h.Version(), 2);
  songlib::TrackFileHeader three = songlib::TrackFileHeader::For(FormatVersion::k1, 3);
  EXPECT_EQ(std::string(three.bytes.begin(), three.bytes.end()),
            std::string("QUILDEX1.000103") + std::string(5, '\0'));
  EXPECT_EQ(three.Version(), 1);
}

TEST(LayoutTest, TrackFileVersionIsReadFromTwoDigits) {
  struct Case {
    std::string_view digits;  // bytes 10 to 12
    int version;
  } cases[] = {{"001", 1},  {"002", 2}, {"912", 12}, {"0 2", 2}, {"0+3", 3},
               {"0-1", -1}, {"0x1", 0}, {"01x", 1},  {"0\t7", 7}};
  for (const Case& c : cases) {
    songlib::TrackFileHeader h = songlib::TrackFileHeader::For(FormatVersion::k1, 1);
    std::memcpy(h.bytes.data() + 10, c.digits.data(), 3);
    EXPECT_EQ(h.Version(), c.version) << c.digits;
  }
  songlib::TrackFileHeader wrong;
  std::memcpy(wrong.bytes.data(), "QUILDEx", 7);
  EXPECT_FALSE(wrong.HasMagic());
}

TEST(LayoutTest, ParseTrackNumber) {
  struct Case {
    std::string_view text;
    int value;
  } cases[] = {
      {"5", 5},          {" 5", 5},
      {"\t 5", 5},       {"+5", 5},
      {"-1", -1},        {"05", 5},
      {"3x", 3},         {"x", 0},
      {"", 0},           {"+", 0},
      {"- 5", 0},        {"++5", 0},
      {"65539", 3},      {"32768", -32768},
      {"-32769", 32767}, {"99999999999999999999", -1},  // 10^20 - 1, and 2^16 divides 10^20
  };
  for (const Case& c : cases) EXPECT_EQ(songlib::ParseTrackNumber(c.text), c.value) << c.text;
}

TEST(LayoutTest, TrackNameEndsAtItsZeroOrTheHeader) {
  songlib::TrackHeader h;
  h.size = 80;
  std::memcpy(h.bytes.data() + 4, "Bass\0junk", 9);
  EXPECT_EQ(h.Name(), "Bass");
  std::memset(h.bytes.data() + 4, 'N', 76);
  EXPECT_EQ(h.Name(), std::string(76, 'N'));
}

}  // namespace
