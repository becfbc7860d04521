/*
 * Resolves a codeset name to a family and a code page number, and measures UTF-8 characters. A
 * name is first reduced to one spelling, then sought in the fixed table, then read as a known
 * prefix with a number.
 */
#include "songlib/codesets.h"

#include <cstdlib>
#include <string>

namespace songlib {

namespace {

// The name in capitals with "-" and "_" dropped, so spellings compare equal.
std::string Canonical(std::string_view name) {
  // "Shift_JIS" becomes "SHIFTJIS"; other punctuation stays, so "ANSI_X3.4-1968" becomes
  // "ANSIX3.41968", as the table spells it.
  std::string out;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

struct Named {
  std::string_view name;  // canonical
  Codeset codeset;
};

constexpr Named kNamed[] = {
    {"UTF8", {CodesetFamily::kUtf8, 65001}},      {"SHIFTJIS", {CodesetFamily::kCp932, 932}},
    {"SJIS", {CodesetFamily::kCp932, 932}},       {"CP932", {CodesetFamily::kCp932, 932}},
    {"WINDOWS31J", {CodesetFamily::kCp932, 932}}, {"MS932", {CodesetFamily::kCp932, 932}},
    {"EUCJP", {CodesetFamily::kOther, 20932}},    {"ASCII", {CodesetFamily::kUtf8, 20127}},
    {"USASCII", {CodesetFamily::kUtf8, 20127}},   {"ANSIX3.41968", {CodesetFamily::kUtf8, 20127}},
};

// The number behind `prefix` in `c`, where all of the rest is one; else 0.
unsigned Numbered(const std::string& c, std::string_view prefix) {
  if (c.size() <= prefix.size() || c.compare(0, prefix.size(), prefix) != 0) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(c.c_str() + prefix.size(), &end, 10);
  // "CP1252" gives 1252 and "CP12X" gives 0; a number too large for strtoul comes back as its
  // maximum and fails the range check.
  return *end == '\0' && n <= 65535 ? static_cast<unsigned>(n) : 0;
}

}  // namespace

Codeset LookUpCodeset(std::string_view name) {
  const std::string c = Canonical(name);
  if (c.empty()) return {CodesetFamily::kUtf8, 65001};
  // The table must come before the prefixes, or "CP932" would be taken as a numbered kOther.
  for (const Named& n : kNamed)
    if (n.name == c) return n.codeset;
  // ISO-8859-15 gives 28590 + 15 = 28605.
  if (unsigned n = Numbered(c, "ISO8859"); n >= 1 && n <= 16)
    return {CodesetFamily::kOther, 28590 + n};
  for (std::string_view prefix : {"CP", "WINDOWS", "IBM"}) {
    if (unsigned n = Numbered(c, prefix)) return {CodesetFamily::kOther, n};
  }
  return {};
}

size_t Utf8CharacterLength(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  // C0, C1 and F5 to FF start no well-formed character, so they count as single bytes.
  size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
             : lead >= 0xE0 && lead <= 0xEF ? 3
             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                            : 1;
  // A character cut off by the end counts as one byte, so callers never step past the input.
  if (n > s.size()) return 1;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace songlib
