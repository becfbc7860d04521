// libFuzzer target: a would-be track file and song, recognised and loaded as the loader
// does.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/hostile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = hostile::Load({reinterpret_cast<const char*>(data), size});
  if (!broken.empty()) {
    std::fprintf(stderr, "load: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
