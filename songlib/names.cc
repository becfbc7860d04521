#include "songlib/names.h"

namespace songlib {

namespace {

constexpr size_t kMaxBaseName = 8;

std::string Derive(std::string_view argument, std::string_view upper_ext, ExtCase ext) {
  std::string_view dir = DirectoryOf(argument);
  std::string name(dir);
  name += ScanBaseName(argument.substr(dir.size()));
  name += '.';
  for (char c : upper_ext)
    name += ext == ExtCase::kLower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                                           : c;
  return name;
}

}  // namespace

std::string_view DirectoryOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string_view LastComponent(std::string_view path) {
  return path.substr(DirectoryOf(path).size());
}

std::string HiddenName(std::string_view path, std::string_view program, std::string_view role) {
  std::string name = ".";
  name += LastComponent(path);
  name += '.';
  name += program;
  name += '-';
  name += role;
  return name;
}

std::string ScanBaseName(std::string_view component) {
  std::string base;
  for (char c : component) {
    // Compared unsigned: bytes from 0x80 up are ordinary name bytes.
    if (base.size() == kMaxBaseName || c == '.' || static_cast<unsigned char>(c) < 0x20) break;
    base += c;
  }
  return base;
}

std::string SongName(std::string_view argument, ExtCase ext) {
  return Derive(argument, "SNG", ext);
}

std::string BackupName(std::string_view argument, ExtCase ext) {
  return Derive(argument, "BAK", ext);
}

std::string TrackFileName(std::string_view argument, int track, ExtCase ext) {
  char extension[] = "TR0";
  extension[2] = static_cast<char>('0' + track % 10);
  return Derive(argument, extension, ext);
}

}  // namespace songlib
