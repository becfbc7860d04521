// Hostile files against the programs' reading code, in every build: the fuzz targets'
// seed inputs and every input a fuzzer once found (tests/fuzz/regressions).
#include "tests/fuzz/hostile.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/scratch.h"

namespace {

using testing_support::ListDir;
using testing_support::ReadFile;

const std::string kRegressions = REGRESSIONS_DIR;

TEST(HostileTest, SeedsAndPastFindingsAreRefusedOrDoneCleanly) {
  struct Target {
    std::string name;
    std::function<std::string(std::string_view)> run;
    std::vector<std::string> seeds;
  } targets[] = {{"save", hostile::Save, hostile::SaveSeeds()},
                 {"load", hostile::Load, hostile::LoadSeeds()}};
  for (const Target& t : targets) {
    for (size_t i = 0; i < t.seeds.size(); ++i)
      EXPECT_EQ(t.run(t.seeds[i]), "") << t.name << " seed " << i;
    const std::string dir = kRegressions + "/" + t.name;
    for (const std::string& file : ListDir(dir))
      EXPECT_EQ(t.run(ReadFile(dir + "/" + file)), "") << dir << "/" << file;
  }
}

}  // namespace
