#include "songlib/names.h"

#include <gtest/gtest.h>

namespace {

using songlib::ExtCase;

TEST(NamesTest, DerivedNames) {
  struct Case {
    std::string argument, song, backup, track3;
  } cases[] = {
      {"song", "song.SNG", "song.BAK", "song.TR3"},
      {"song.xyz", "song.SNG", "song.BAK", "song.TR3"},
      {"song.SNG", "song.SNG", "song.BAK", "song.TR3"},
      {"verylongname", "verylong.SNG", "verylong.BAK", "verylong.TR3"},
      {"exactly8", "exactly8.SNG", "exactly8.BAK", "exactly8.TR3"},
      {".hidden", ".SNG", ".BAK", ".TR3"},
      {"", ".SNG", ".BAK", ".TR3"},
      {"ab\x01" "cd", "ab.SNG", "ab.BAK", "ab.TR3"},
      {"C:song", "C:song.SNG", "C:song.BAK", "C:song.TR3"},
      // The rule applies to the last component; the directory stays as it is.
      {"songs/mysong", "songs/mysong.SNG", "songs/mysong.BAK", "songs/mysong.TR3"},
      {"../a.b/verylongname.x", "../a.b/verylong.SNG", "../a.b/verylong.BAK",
       "../a.b/verylong.TR3"},
      {"/abs/x", "/abs/x.SNG", "/abs/x.BAK", "/abs/x.TR3"},
      {"dir/", "dir/.SNG", "dir/.BAK", "dir/.TR3"},
      // Eight bytes, not characters: the fifth double-byte character is cut off.
      {"\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8", "\x82\xa0\x82\xa2\x82\xa4\x82\xa6.SNG",
       "\x82\xa0\x82\xa2\x82\xa4\x82\xa6.BAK", "\x82\xa0\x82\xa2\x82\xa4\x82\xa6.TR3"},
      // A straddling character is cut after its first byte.
      {"abc\x82\xa0\x82\xa2\x82", "abc\x82\xa0\x82\xa2\x82.SNG", "abc\x82\xa0\x82\xa2\x82.BAK",
       "abc\x82\xa0\x82\xa2\x82.TR3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(songlib::SongName(c.argument), c.song) << c.argument;
    EXPECT_EQ(songlib::BackupName(c.argument), c.backup) << c.argument;
    EXPECT_EQ(songlib::TrackFileName(c.argument, 3), c.track3) << c.argument;
  }
}

TEST(NamesTest, TrackFileNamesAndLowerCase) {
  EXPECT_EQ(songlib::TrackFileName("a", 1), "a.TR1");
  EXPECT_EQ(songlib::TrackFileName("a", 9), "a.TR9");
  EXPECT_EQ(songlib::TrackFileName("a", 10), "a.TR0");
  EXPECT_EQ(songlib::TrackFileName("a", 10, ExtCase::kLower), "a.tr0");
  EXPECT_EQ(songlib::SongName("Dir/Song", ExtCase::kLower), "Dir/Song.sng");
  EXPECT_EQ(songlib::BackupName("Song", ExtCase::kLower), "Song.bak");
}

}  // namespace
