// Files by name in the browser: there are none. The page hands the library the files the
// user chose (web/files.js), and names are bare file names, as the browser gives them.
#include "songlib/files.h"

#include <cerrno>

namespace songlib {

OpenedFile OpenForReading(const std::string& path, OpenMode /*mode*/) {
  return {.fd = -1, .kind = FileKind::kMissing, .status = Status::Missing(ENOENT).In(path)};
}

// The page's files are closed by the page, which keeps their slices for what it offers.
void CloseFile(int /*fd*/) {}

// The page replaces nothing by name.
void LetGoForNow(int /*fd*/) {}
Status TakeBack(int /*fd*/) { return {}; }

// Nothing the page reads is standard input; which file the page's descriptors read, its
// file table tells (web/binding.cc).
Result<FileId> IdOf(int /*fd*/) { return Status::ReadFailed(EBADF); }

Result<FileId> IdOfPath(const std::string& path) { return Status::Missing(ENOENT).In(path); }

size_t LastComponentStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string_view OldSystemPrefix(std::string_view name, size_t bytes) {
  return name.substr(0, bytes);
}

std::string StoredName(const std::string& path) { return path; }

std::string ResolveLinks(const std::string& path) { return path; }

// The page has no command line and no process of its own to prepare.
std::vector<AmbiguousArgument> TakeArguments(int& /*argc*/, char**& /*argv*/,
                                             bool /*one_file_each*/) {
  return {};
}
void PrepareProcess(bool /*writes_files*/) {}

}  // namespace songlib
