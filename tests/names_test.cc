#include "songlib/names.h"

#include <gtest/gtest.h>

#include "tests/scratch.h"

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
      {"ab\x01"
       "cd",
       "ab.SNG", "ab.BAK", "ab.TR3"},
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

namespace {

TEST(NamesTest, TodaysNamesComeFirstAndTheOldRuleLast) {
  SKIP_WITHOUT(Need::kNamesInOwnBytes);  // the old rule cuts the UTF-8 bytes
  using V = std::vector<std::string>;
  struct Case {
    std::string argument;
    V candidates;
    std::string missing;
  } cases[] = {
      {"b", {"b.SNG", "b.sng"}, "b.SNG"},
      {"b.SNG", {"b.SNG", "b.SNG.SNG", "b.SNG.sng", "b.sng"}, "b.SNG"},
      {"Mixed.Sng",
       {"Mixed.Sng", "Mixed.Sng.SNG", "Mixed.Sng.sng", "Mixed.SNG", "Mixed.sng"},
       "Mixed.Sng"},
      {"my.song", {"my.song.SNG", "my.song.sng", "my.SNG", "my.sng"}, "my.song.SNG"},
      {"verylongname",
       {"verylongname.SNG", "verylongname.sng", "verylong.SNG", "verylong.sng"},
       "verylongname.SNG"},
      // UTF-8: "曲たち/日本語の曲"; the old rule cuts inside the third character.
      {"\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       {"\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.SNG",
        "\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.sng",
        "\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa.SNG",
        "\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa.sng"},
       "\xe6\x9b\xb2\xe3\x81\x9f\xe3\x81\xa1/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.SNG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(songlib::SongCandidates(c.argument), c.candidates) << c.argument;
    EXPECT_EQ(songlib::MissingSongName(c.argument), c.missing) << c.argument;
  }
}

TEST(NamesTest, CompanionsTakeTheCaseOfTheSongsExtension) {
  struct Case {
    std::string song, backup, track10;
  } cases[] = {
      {"b.SNG", "b.BAK", "b.TR0"},
      {"b.sng", "b.bak", "b.tr0"},
      {"Mixed.Sng", "Mixed.BAK", "Mixed.TR0"},
      {"my.song.SNG", "my.song.BAK", "my.song.TR0"},
      {"dir.x/b.sng", "dir.x/b.bak", "dir.x/b.tr0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(songlib::CompanionName(c.song, "BAK"), c.backup) << c.song;
    EXPECT_EQ(songlib::CompanionName(c.song, songlib::TrackExtension(10)), c.track10) << c.song;
  }
  EXPECT_EQ(songlib::HiddenName("songs/b.SNG", "marvoln", "old"), ".b.SNG.marvoln-old");
}

TEST(NamesTest, HiddenNamesFitWhereverTheirFileDoes) {
  // A name may have 255 bytes; the programs' own names add 14 to the file's at most.
  const std::string n241(237, 'n'), n242(238, 'n'), n255(251, 'n');
  const std::string kana = "\xe3\x81\x82";  // one character, three bytes of UTF-8
  struct Case {
    std::string path, program, role;
    std::string kept;  // the start of the file's name that is kept, where it is cut
  } cases[] = {
      // Names that fit are today's names, whole.
      {"dir/" + n241 + ".SNG", "marvoln", "keep", ""},
      {n241 + ".TR3", "quildex", "tmp", ""},
      // One byte more, and the name is cut, with a hash of all of it.
      {n242 + ".SNG", "marvoln", "keep", n242.substr(0, 232)},
      {"dir/" + n255 + ".SNG", "marvoln", "old", n255.substr(0, 233)},
      {n255 + ".TR0", "quildex", "tmp", n255.substr(0, 233)},
      // The cut falls between characters: 233 bytes would end inside the first one.
      {std::string(231, 'n') + kana + kana + std::string(18, 'n') + ".SNG", "marvoln", "old",
       std::string(231, 'n')},
  };
  for (const Case& c : cases) {
    const std::string leaf(songlib::LastComponent(c.path));
    const std::string tail = "." + c.program + "-" + c.role;
    const std::string hidden = songlib::HiddenName(c.path, c.program, c.role);
    EXPECT_LE(hidden.size(), 255u) << c.path.size() << " bytes";
    if (c.kept.empty()) {
      EXPECT_EQ(hidden, "." + leaf + tail) << leaf.size() << " bytes";
      continue;
    }
    EXPECT_TRUE(hidden.starts_with("." + c.kept + "~")) << leaf.size() << " bytes: " << hidden;
    EXPECT_TRUE(hidden.ends_with(tail)) << hidden;
    ASSERT_EQ(hidden.size(), 1 + c.kept.size() + 9 + tail.size()) << hidden;
    const std::string hash = hidden.substr(1 + c.kept.size() + 1, 8);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hidden;
    // Names alike in every byte they keep stay apart.
    std::string other = c.path;
    other[other.size() - 5] ^= 1;
    EXPECT_NE(songlib::HiddenName(other, c.program, c.role), hidden) << hidden;
  }
}

}  // namespace
