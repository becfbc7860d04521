// libFuzzer target: a would-be song, recognised and saved from as the saver does.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/hostile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = hostile::Save({reinterpret_cast<const char*>(data), size});
  if (!broken.empty()) {
    std::fprintf(stderr, "save: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
