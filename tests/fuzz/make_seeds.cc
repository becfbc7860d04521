// Writes the seed inputs of both fuzz targets.
//
//   make_seeds DIR
//
// makes DIR/save and DIR/load, one file an input.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/fuzz/hostile.h"

namespace {

bool WriteAll(const std::string& dir, const std::vector<std::string>& inputs) {
  mkdir(dir.c_str(), 0755);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream out(dir + "/seed-" + std::to_string(i), std::ios::binary | std::ios::trunc);
    out.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  if (!WriteAll(dir + "/save", hostile::SaveSeeds()) ||
      !WriteAll(dir + "/load", hostile::LoadSeeds())) {
    std::perror(dir.c_str());
    return 1;
  }
  return 0;
}
