// mksong: writes a song file for demos, benchmarks and anyone who wants a song to try
// the programs on.
//
//   mksong [-v 1|2] [-l LENGTH] [-t K=LENGTH]... [-s SEED] OUT
//
// Ten named tracks of LENGTH data bytes each (default 1000, growing by 3 a track), with
// -t setting one track's length.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/songbuilder.h"

namespace {

// Shared by the help, which prints it to standard output, and by the error path, which prints it
// to standard error.
constexpr const char* kUsage =
    "usage: mksong [-v 1|2] [-l LENGTH] [-t K=LENGTH]... [-s SEED] OUT\n";

constexpr const char* kHelp =
    "\n"
    "Writes OUT, a whole song file to try quildex, marvoln and songinfo on. OUT is\n"
    "used as given: name it NAME.SNG for the programs to find it as NAME.\n"
    "The song has its song header block and ten tracks, named Piano, ベース, Drums,\n"
    "ストリングス, Guitar, ブラス, Synth Lead, コーラス, Pad and 効果音 (stored in\n"
    "CP932, as the old program stored names), holding made-up data bytes.\n"
    "\n"
    "  -v 1|2       format version 1.00 or 2.00 (default 1)\n"
    "  -l LENGTH    data bytes of track 1; each later track holds 3 more\n"
    "               (default 1000)\n"
    "  -t K=LENGTH  data bytes of track K (1 to 10) alone; may be repeated. A\n"
    "               negative LENGTH is declared as it is, with no data behind it\n"
    "  -s SEED      varies the data bytes, so that songs made with different seeds\n"
    "               differ (default 1)\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "Exit status: 0 when OUT is written, 1 when it cannot be, 2 for a wrong command line.\n"
    "\n"
    "Example: two songs, then a track saved from one and loaded into the other:\n"
    "  mksong -l 2400 first.SNG && mksong -l 800 -s 2 second.SNG\n"
    "  echo y | quildex first 3 && echo y | marvoln second 5 first.TR3\n";

// Returns the exit status so that main can pass it straight on.
int UsageError() {
  std::fputs(kUsage, stderr);
  std::fputs("Try 'mksong --help' for more.\n", stderr);
  return 2;
}

}  // namespace

// Reads all options first, then builds the plan, applies the -t settings to it and writes the file
// last, so a wrong command line is refused before OUT is touched.
int main(int argc, char** argv) {
  songlib::FormatVersion version = songlib::FormatVersion::k1;
  long long length = 1000;
  unsigned long seed = 1;
  // The -t settings are kept as text until the options are all read, because -v, -l or -s may
  // still follow and the plan needs them.
  std::string overrides;
  static const option kLongOptions[] = {{"help", no_argument, nullptr, 'h'},
                                        {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "v:l:t:s:h", kLongOptions, nullptr)) != -1) {
    switch (opt) {
      case 'v':
        // Anything other than 2 selects version 1.
        version = std::atoi(optarg) == 2 ? songlib::FormatVersion::k2 : songlib::FormatVersion::k1;
        break;
      case 'l':
        length = std::atoll(optarg);
        break;
      case 's':
        seed = std::strtoul(optarg, nullptr, 10);
        break;
      case 't':
        // The comma closes each item, so the loop below always finds one. It also means that one
        // -t may carry several settings, as in 1=5,2=6.
        overrides += std::string(optarg) + ",";
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        // Output may sit in a buffer until it is flushed, so a full disk or closed pipe can show
        // up only here.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
      default:
        return UsageError();
    }
  }
  // Exactly one operand must remain; optind is the index of the first.
  if (optind + 1 != argc) return UsageError();
  songbuilder::SongPlan plan =
      songbuilder::DemoSong(version, static_cast<int32_t>(length), static_cast<uint32_t>(seed));
  // For "3=50,10=-1," the first comma is at 4, which gives the item "3=50" and moves on to 5. The
  // second is at 10, and at 11 the text is used up.
  for (size_t at = 0; at < overrides.size();) {
    size_t comma = overrides.find(',', at);
    std::string item = overrides.substr(at, comma - at);
    at = comma + 1;
    // atoi stops at the equals sign and gives 0 for text without a number, which the range check
    // then refuses.
    int k = std::atoi(item.c_str());
    size_t eq = item.find('=');
    if (k < 1 || k > songformat::kTracks || eq == std::string::npos) {
      std::fprintf(stderr, "mksong: bad track setting %s\n", item.c_str());
      return 2;
    }
    // Changes this track alone; the others keep the lengths from -l. If a track is named twice,
    // the last setting holds.
    plan.tracks[static_cast<size_t>(k - 1)].length =
        static_cast<int32_t>(std::atoll(item.c_str() + eq + 1));
  }
  if (!songbuilder::WriteSong(argv[optind], plan)) {
    std::perror(argv[optind]);
    return 1;
  }
  return 0;
}
