/*
 * Reads, writes and lists for the tests without reporting failure: an unreadable file or directory
 * simply comes back empty.
 */
#include "tests/scratch.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The path is empty where no directory could be made. The error code keeps a failed removal from
  // throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
