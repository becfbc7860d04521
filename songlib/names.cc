/*
 * Builds file names from a song argument or path by string work alone, without looking at the
 * disk. SongName, BackupName and TrackFileName hand an upper-case extension to Derive, which keeps
 * the directory, passes the rest through ScanBaseName and adds the extension in the case asked
 * for. SongCandidates mixes such cut names with whole ones, while CompanionName starts from a
 * complete name and swaps its extension. Directory and leaf are split through LastComponentStart
 * throughout, so the functions agree on where a directory ends.
 */
#include "songlib/names.h"

#include <cstdint>
#include <cstdio>

#include "songlib/files.h"

namespace songlib {

namespace {

constexpr size_t kMaxBaseName = 8;
// The longest name of one path component that Linux file systems (NAME_MAX) and Windows
// (in UTF-16 units, never more than bytes of UTF-8) allow.
constexpr size_t kMaxComponent = 255;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// An extension in lower case: no upper-case letter in it.
bool IsLower(std::string_view ext) {
  // Digits and an empty extension pass too, so CompanionName tests for the empty one itself.
  for (char c : ext)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

bool HasSongExtension(std::string_view name) {
  // The length test comes first, as the index would wrap below zero for a shorter name. A bare
  // ".SNG" passes.
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string_view ext = name.substr(name.size() - 3);
  for (size_t i = 0; i < 3; ++i)
    if (Lower(ext[i]) != "sng"[i]) return false;
  return true;
}

std::string Derive(std::string_view argument, std::string_view upper_ext, ExtCase ext) {
  std::string_view dir = DirectoryOf(argument);
  std::string name(dir);
  // Only the part behind the directory is scanned, so a dot in "old.d/mysong" does not end the
  // base name.
  name += ScanBaseName(argument.substr(dir.size()));
  name += '.';
  for (char c : upper_ext) name += ext == ExtCase::kLower ? Lower(c) : c;
  return name;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view DirectoryOf(std::string_view path) {
  return path.substr(0, LastComponentStart(path));
}

std::string_view LastComponent(std::string_view path) {
  return path.substr(DirectoryOf(path).size());
}

std::string HiddenName(std::string_view path, std::string_view program, std::string_view role) {
  const std::string_view leaf = LastComponent(path);
  std::string tail = ".";
  tail += program;
  tail += '-';
  tail += role;
  std::string name = ".";
  if (1 + leaf.size() + tail.size() <= kMaxComponent) {
    name += leaf;
  } else {
    // FNV-1a over the whole name, so that names alike in their first bytes stay apart.
    uint32_t hash = 2166136261u;
    for (char c : leaf) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char mark[10];
    std::snprintf(mark, sizeof mark, "~%08x", static_cast<unsigned>(hash));
    // The mark's terminating zero is not part of the name, hence the 9 bytes. With program
    // "marvoln" and role "old" the tail takes 12 bytes, so 255 - 1 - 9 - 12 = 233 bytes of the
    // leaf stay. The tail must not pass 245 bytes, or this unsigned subtraction wraps.
    size_t keep = kMaxComponent - 1 - (sizeof mark - 1) - tail.size();
    // Never inside a UTF-8 character: back over its continuation bytes, three at most.
    for (int i = 0; i < 3 && keep > 0 && keep < leaf.size() &&
                    (static_cast<unsigned char>(leaf[keep]) & 0xC0) == 0x80;
         ++i)
      --keep;
    name += leaf.substr(0, keep);
    name += mark;
  }
  return name + tail;
}

std::string ScanBaseName(std::string_view component) {
  size_t end = 0;
  // Compared unsigned: bytes from 0x80 up are ordinary name bytes.
  while (end < component.size() && component[end] != '.' &&
         static_cast<unsigned char>(component[end]) >= 0x20)
    ++end;
  return std::string(OldSystemPrefix(component.substr(0, end), kMaxBaseName));
}

std::string SongName(std::string_view argument, ExtCase ext) {
  return Derive(argument, "SNG", ext);
}

std::string BackupName(std::string_view argument, ExtCase ext) {
  return Derive(argument, "BAK", ext);
}

std::string TrackExtension(int track) {
  std::string extension = "TR0";
  extension[2] = static_cast<char>('0' + track % 10);
  return extension;
}

std::string TrackFileName(std::string_view argument, int track, ExtCase ext) {
  return Derive(argument, TrackExtension(track), ext);
}

std::vector<std::string> SongCandidates(std::string_view argument) {
  std::vector<std::string> candidates;
  // Keeps the first of equal names, so the order of trying holds and no name is tried twice:
  // "mysong" gives just "mysong.SNG" and "mysong.sng", as the old rule's names repeat them.
  auto add = [&candidates](std::string name) {
    for (const std::string& c : candidates)
      if (c == name) return;
    candidates.push_back(std::move(name));
  };
  if (HasSongExtension(argument)) add(std::string(argument));
  add(std::string(argument) + ".SNG");
  add(std::string(argument) + ".sng");
  add(SongName(argument, ExtCase::kUpper));
  add(SongName(argument, ExtCase::kLower));
  return candidates;
}

std::string MissingSongName(std::string_view argument) {
  return HasSongExtension(argument) ? std::string(argument) : std::string(argument) + ".SNG";
}

std::string CompanionName(std::string_view song, std::string_view upper_ext) {
  size_t dot = song.rfind('.');
  size_t dir = DirectoryOf(song).size();
  // A dot before the last component belongs to a directory: "old.d/mysong" has no extension and
  // stays whole as the stem.
  std::string_view stem = dot == std::string_view::npos || dot < dir ? song : song.substr(0, dot);
  std::string_view own = stem.size() < song.size() ? song.substr(stem.size() + 1) : "";
  std::string name(stem);
  name += '.';
  // A song without an extension gets the upper-case form; one mixed-case letter, as in "b.Sng", is
  // enough for upper case too.
  for (char c : upper_ext) name += IsLower(own) && !own.empty() ? Lower(c) : c;
  return name;
}

}  // namespace songlib
