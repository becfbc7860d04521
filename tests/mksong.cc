// mksong: writes a song file for demos and benchmarks.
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

int main(int argc, char** argv) {
  songlib::FormatVersion version = songlib::FormatVersion::k1;
  long long length = 1000;
  unsigned long seed = 1;
  std::string overrides;
  int opt;
  while ((opt = getopt(argc, argv, "v:l:t:s:")) != -1) {
    switch (opt) {
      case 'v':
        version = std::atoi(optarg) == 2 ? songlib::FormatVersion::k2 : songlib::FormatVersion::k1;
        break;
      case 'l':
        length = std::atoll(optarg);
        break;
      case 's':
        seed = std::strtoul(optarg, nullptr, 10);
        break;
      case 't':
        overrides += std::string(optarg) + ",";
        break;
      default:
        std::fprintf(stderr, "usage: mksong [-v 1|2] [-l LENGTH] [-t K=LENGTH]... [-s SEED] OUT\n");
        return 2;
    }
  }
  if (optind + 1 != argc) {
    std::fprintf(stderr, "usage: mksong [-v 1|2] [-l LENGTH] [-t K=LENGTH]... [-s SEED] OUT\n");
    return 2;
  }
  songbuilder::SongPlan plan =
      songbuilder::DemoSong(version, static_cast<int32_t>(length), static_cast<uint32_t>(seed));
  for (size_t at = 0; at < overrides.size();) {
    size_t comma = overrides.find(',', at);
    std::string item = overrides.substr(at, comma - at);
    at = comma + 1;
    int k = std::atoi(item.c_str());
    size_t eq = item.find('=');
    if (k < 1 || k > songlib::kTrackCount || eq == std::string::npos) {
      std::fprintf(stderr, "mksong: bad track setting %s\n", item.c_str());
      return 2;
    }
    plan.tracks[static_cast<size_t>(k - 1)].length =
        static_cast<int32_t>(std::atoll(item.c_str() + eq + 1));
  }
  if (!songbuilder::WriteSong(argv[optind], plan)) {
    std::perror(argv[optind]);
    return 1;
  }
  return 0;
}
