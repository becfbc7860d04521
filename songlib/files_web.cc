// Files by name in the browser: there are none. The page hands the library the files the
// user chose (web/files.js), and names are bare file names, as the browser gives them.
#include <cerrno>

#include "songlib/files.h"

namespace songlib {

OpenedFile OpenForReading(const std::string& /*path*/, bool /*regular_only*/) {
  return {-1, FileKind::kMissing, ENOENT};
}

size_t LastComponentStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string_view OldSystemPrefix(std::string_view name, size_t bytes) {
  return name.substr(0, bytes);
}

std::string StoredName(const std::string& path) { return path; }

}  // namespace songlib
