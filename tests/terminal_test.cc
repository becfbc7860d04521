// What a hostile song can make the programs print: track names that hold every byte
// value and the escape sequences that clear a screen, set a window title or fill the
// clipboard. Whatever the locale, the output keeps the layout's line feeds and tabs and
// carries no other control character.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/endtoend.h"
#include "tests/fuzz/hostile.h"

namespace {

using namespace testing_support;

ptrdiff_t LineFeeds(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

SongPlan HostileSong() {
  SongPlan plan = songbuilder::DemoSong(FormatVersion::k1, 40);
  // Bytes 1 to 255, 64 a name.
  for (int k = 0; k < 4; ++k) {
    std::string name;
    for (int b = 1 + 64 * k; b <= std::min(255, 64 * (k + 1)); ++b) name += static_cast<char>(b);
    plan.tracks[static_cast<size_t>(k)].name = name;
  }
  plan.tracks[4].name = "\x1b[2J\x1b[3J\x1b[H cleared";
  plan.tracks[5].name = "\x1b]0;a new title\x07\x1b]2;another\x1b\\";
  plan.tracks[6].name = "\x1b]52;c;cm0gLXJmIH4K\x07 clipboard";
  plan.tracks[7].name =
      "\x9b"
      "2J \x9d"
      "0;eight-bit\x9c";  // C1 as single bytes
  plan.tracks[8].name =
      "\xc2\x9b"
      "2J \xc2\x9d"
      "52;c;eA==\xc2\x9c";                                            // and as UTF-8
  plan.tracks[9].name = std::string(70, 'x') + "\r\n\b\x7f\x1b\x82";  // fills its field
  return plan;
}

TEST(TerminalTest, HostileTrackNamesReachNoTerminalAsControls) {
  ScratchDir dir;
  const SongPlan hostile = HostileSong();
  const SongPlan plain = songbuilder::DemoSong(FormatVersion::k1, 40);
  const std::string loaded_name =
      "\x1b]0;loaded\x07\x1b[2J\x9b"
      "1m\r";
  const std::string track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 1, {loaded_name, 12, -1});
  const std::string plain_track_file =
      songbuilder::BuildTrackFile(FormatVersion::k1, 1, {"Loaded", 12, -1});
  struct Run {
    const char* what;
    std::string program;
    std::vector<std::string> args;
  } runs[] = {{"save", kQuildex, {"h", "3"}}, {"load", kMarvoln, {"h", "5", "n.TR1"}}};
  for (std::string locale : {"C.UTF-8", "C", "ja_JP.SJIS"}) {
    if (!testing_support::HasLocale(locale)) {
      ADD_FAILURE() << "locale " << locale
                    << " is missing; run through ctest, which makes it "
                       "(with the Debian package locales) and sets LOCPATH";
      continue;
    }
    for (const Run& run : runs) {
      const std::string how = std::string(run.what) + " in " + locale;
      RunOptions options;
      options.cwd = dir.path();
      options.input = "y\n";
      options.locale = locale;
      // The same run over harmless names, for the lines the layout has.
      WriteFile(dir / "h.SNG", songbuilder::BuildSong(plain));
      WriteFile(dir / "n.TR1", plain_track_file);
      RunResult expected = RunProgram(run.program, run.args, options);
      WriteFile(dir / "h.SNG", songbuilder::BuildSong(hostile));
      WriteFile(dir / "n.TR1", track_file);
      RunResult r = RunProgram(run.program, run.args, options);
      ASSERT_EQ(r.status, 0) << how << "\n" << r.err;
      bool utf8 = locale != "ja_JP.SJIS";
      // On failure the output is not shown: it is what a terminal must not see.
      EXPECT_EQ(hostile::FirstControl(r.out + r.err, utf8), "") << how;
      EXPECT_EQ(LineFeeds(r.out + r.err), LineFeeds(expected.out + expected.err)) << how;
    }
  }
}

}  // namespace
