/*
 * Pins the byte layout of song and track files as songlib reads and writes them. The first tests
 * set literal bytes in header objects and compare what the accessors return, or set values and
 * look at the bytes, so they need no song file. The last test takes a second description of the
 * format, songformat, builds whole songs from it with songbuilder, and requires songlib to agree
 * on constants, on values read and on bytes written. A deliberate change of the format therefore
 * has to be made on both sides before these tests pass again.
 */
#include "songlib/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "tests/songbuilder.h"

namespace {

using songlib::FileHeader;
using songlib::FormatVersion;
using songlib::SongKind;

// Magic goes to byte 0 and version text to byte 18, each copied by the length of its view, so no
// terminating zero is written. Bytes in between keep the zeros of a default header.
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
  // The version must match in all four characters: "2.0 " is refused although it reads as the
  // number 2. The magic is compared with case, so one small letter at its end is enough for
  // kNotSong.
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

// Ten four-byte fields follow one another from byte 74, lowest byte first. Track t starts at 74 +
// 4 * (t - 1), which gives 110 for track 10, and that field ends at 113. The value -2 is
// 0xFFFFFFFE, hence FE at 110 and FF at 113.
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

// The cases sit where a wrong byte order or a lost sign would show: four different bytes, all bits
// set, and both ends of the signed range. In the third, only the top bit of the last byte is set,
// which gives INT32_MIN.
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
    // Encoding the decoded value must restore the original four bytes, so the two functions are
    // held to each other as well as to the table.
    uint8_t back[4];
    songlib::EncodeFixed32(back, c.value);
    EXPECT_EQ(std::memcmp(back, c.bytes, 4), 0) << c.value;
  }
  // A length field may hold a negative number, which counts as no data at all. INT32_MIN is tried
  // because negating it would overflow.
  EXPECT_EQ(songlib::DataLength(-1), 0);
  EXPECT_EQ(songlib::DataLength(INT32_MIN), 0);
}

// The 20 bytes are 7 of magic, "1.0", three version digits, two track digits and five zeros:
// version 2 and track 10 give "002" and "10". The zeros are appended as a counted string because a
// plain literal would end at the first of them.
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

// Byte 10 is ignored, so "912" gives 12. The two bytes after it are read as a number with optional
// leading white space and sign, stopping at the first other character: "0-1" gives -1, "01x" gives
// 1, and "0x1" gives 0 because no digit comes first.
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
  // Only the case of the seventh letter differs, so the comparison has to cover the whole magic.
  songlib::TrackFileHeader wrong;
  std::memcpy(wrong.bytes.data(), "QUILDEx", 7);
  EXPECT_FALSE(wrong.HasMagic());
}

// Leading white space and one sign are accepted, and reading stops at the first character that is
// no digit; without digits the result is 0. The number is then reduced to 16 signed bits instead
// of being clamped: 65539 - 65536 gives 3, and 32768 becomes -32768. Large input can thus turn
// into a valid track number.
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
  // With no zero byte left, only size ends the name: 80 header bytes less the 4 before the name
  // leave 76. That is why size has to be set before Name() is called.
  std::memset(h.bytes.data() + 4, 'N', 76);
  EXPECT_EQ(h.Name(), std::string(76, 'N'));
}

}  // namespace

namespace {

// songlib's layout held against the format as the tests know it (tests/songformat.h), for
// both versions: every size and offset, and what the library reads from the song builder's
// files and writes into headers of its own. A header size or offset one byte off in songlib
// fails here by name, before any end-to-end test disagrees with a file.
TEST(LayoutTest, AgreesWithTheFormatAsTheTestsKnowIt) {
  EXPECT_EQ(songlib::kTrackCount, songformat::kTracks);
  EXPECT_EQ(songlib::kBlockLengthSize, songformat::kLengthSize);
  EXPECT_EQ(songlib::kFileHeaderSize, songformat::kFileHeaderSize);
  EXPECT_EQ(songlib::kSongMagic, songformat::kSongMagic);
  EXPECT_EQ(songlib::kVersionTextOffset, songformat::kVersionTextAt);
  EXPECT_EQ(songlib::kVersionTextSize, songformat::kVersionTextSize);
  for (int t = 1; t <= songformat::kTracks; ++t)
    EXPECT_EQ(songlib::TrackLengthOffset(t), songformat::TrackLengthAt(t)) << "track " << t;
  EXPECT_EQ(songlib::kTrackNameOffset, songformat::kTrackNameAt);
  EXPECT_EQ(songlib::kTrackFileHeaderSize, songformat::kTrackFileHeaderSize);
  EXPECT_EQ(songlib::kTrackFileMagic, songformat::kTrackFileMagic);
  EXPECT_EQ(songlib::kTrackFileFormat, songformat::kTrackFileFormat);
  EXPECT_EQ(songlib::kTrackFileFormatOffset, songformat::kTrackFileFormatAt);
  EXPECT_EQ(songlib::kTrackFileVersionOffset, songformat::kTrackFileVersionAt);
  EXPECT_EQ(songlib::kTrackFileTrackOffset, songformat::kTrackFileTrackAt);
  // The loader reads the last two of the three version digits.
  EXPECT_EQ(songlib::kTrackFileVersionReadOffset, songformat::kTrackFileVersionAt + 1);
  EXPECT_EQ(songlib::kTrackFileVersionReadSize, songformat::kTrackFileVersionSize - 1);

  // Collected over both versions and compared at the end with the library's maximum sizes, which
  // must be exactly the larger of each pair.
  size_t largest_song_header = 0, largest_track_header = 0;
  for (const songformat::Version& format : songformat::kVersions) {
    const std::string what = "version " + std::string(format.text);
    const songlib::FormatSizes sizes = songlib::SizesOf(format.version);
    EXPECT_EQ(sizes.song_header, format.song_header) << what;
    EXPECT_EQ(sizes.track_header, format.track_header) << what;
    largest_song_header = std::max(largest_song_header, format.song_header);
    largest_track_header = std::max(largest_track_header, format.track_header);

    // What the library reads from a song built to the format.
    songbuilder::SongPlan plan = songbuilder::DemoSong(format.version, 30);
    // The plan is bent where reading could go wrong: a length whose two low bytes differ, so
    // swapped bytes show, a negative length in track 4, and in track 7 a name longer than its
    // field.
    plan.song_data_length = 0x0304;
    plan.tracks[3].length = -5;
    plan.tracks[6].name = std::string(100, 'N');  // fills its header: no zero byte
    const std::string song = songbuilder::BuildSong(plan);
    FileHeader file_header;
    std::copy_n(song.begin(), file_header.bytes.size(), file_header.bytes.begin());
    EXPECT_EQ(file_header.Kind(), SongKind::kSong) << what;
    EXPECT_EQ(file_header.Version(), format.version) << what;
    songlib::SongHeader song_header;
    // The size comes from the version and must be set first, as the copy below takes its byte
    // count from it.
    song_header.size = sizes.song_header;
    std::copy_n(song.begin() + songbuilder::SongHeaderOffset(), song_header.size,
                song_header.bytes.begin());
    EXPECT_EQ(song_header.Length(), plan.song_data_length) << what;
    // Each track length is stored twice, in the file header and in front of the track's own block,
    // and both copies must read back as planned. The long name is expected cut to its field: 76
    // bytes in version 1 and 77 in version 2.
    for (int k = 1; k <= songformat::kTracks; ++k) {
      const songbuilder::TrackPlan& track = plan.tracks[static_cast<size_t>(k - 1)];
      EXPECT_EQ(file_header.TrackLength(k), track.length) << what << ", track " << k;
      songlib::TrackHeader header;
      header.size = sizes.track_header;
      std::copy_n(song.begin() + songbuilder::TrackOffset(plan, k), header.size,
                  header.bytes.begin());
      EXPECT_EQ(header.Length(), track.length) << what << ", track " << k;
      EXPECT_EQ(header.Name(), track.name.substr(0, format.track_header - songformat::kTrackNameAt))
          << what << ", track " << k;
    }

    // What it writes: each length field where the format has it, and no other byte; the
    // track file's header as the format has it.
    for (int t = 1; t <= songformat::kTracks; ++t) {
      FileHeader written;
      // For track 1 the value is 0xFEFDFCFB. Its four bytes differ from each other and from zero,
      // so a swapped, shifted or missing byte shows up against the zeroed header.
      written.SetTrackLength(t, -0x01020304 - t);
      std::string expected(songformat::kFileHeaderSize, '\0');
      songformat::PutFixed32(expected.data() + songformat::TrackLengthAt(t), -0x01020304 - t);
      EXPECT_EQ(std::string(written.bytes.begin(), written.bytes.end()), expected)
          << what << ", track " << t;

      const songlib::TrackFileHeader header = songlib::TrackFileHeader::For(format.version, t);
      // Just the first 20 bytes of the built file are compared, so the name and length given here
      // do not matter.
      const std::string built = songbuilder::BuildTrackFile(format.version, t, {"x", 0, -1});
      EXPECT_EQ(std::string(header.bytes.begin(), header.bytes.end()),
                built.substr(0, songformat::kTrackFileHeaderSize))
          << what << ", track " << t;
      EXPECT_TRUE(header.HasMagic()) << what;
      EXPECT_EQ(header.Version(), std::stoi(std::string(format.digits))) << what;
    }
  }
  EXPECT_EQ(songlib::kMaxSongHeaderSize, largest_song_header);
  EXPECT_EQ(songlib::kMaxTrackHeaderSize, largest_track_header);
}

}  // namespace
