// How wide a line of UTF-8 text shows on a terminal or a console: the help of each program
// is to fit one of 80 columns.
#ifndef TESTS_COLUMNS_H_
#define TESTS_COLUMNS_H_

#include <string>
#include <string_view>

namespace testing_support {

// Two columns for a character of East Asian width W or F, and for the ambiguous ones that
// code page 932 holds (Greek, Cyrillic, the symbols and box drawing of JIS X 0208), which a
// Japanese console shows two wide as well; one for every other character. Where a UTF-8
// terminal shows an ambiguous one narrow, a line only gets shorter.
inline int ColumnsOf(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kWide[] = {
      {0x00A7, 0x00A8},   {0x00B0, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B6}, {0x00D7, 0x00D7},
      {0x00F7, 0x00F7},   {0x0391, 0x03C9}, {0x0401, 0x0451}, {0x1100, 0x115F}, {0x2010, 0x203B},
      {0x2100, 0x23FF},   {0x2460, 0x24FF}, {0x2500, 0x257F}, {0x25A0, 0x26FF}, {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},
      {0xF900, 0xFAFF},   {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
      {0x20000, 0x3FFFD},
  };
  for (const Range& r : kWide) {
    if (c >= r.first && c <= r.last) return 2;
  }
  return 1;
}

// The columns `line` takes, tabs set every eight columns. A byte that starts no UTF-8
// character counts one column.
inline int DisplayColumns(std::string_view line) {
  int columns = 0;
  for (size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (i + length > line.size()) length = 1;
    char32_t c = length == 1 ? lead : static_cast<char32_t>(lead & (0x7F >> length));
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    i += length;
    if (c == '\t') {
      columns = (columns / 8 + 1) * 8;
    } else {
      columns += ColumnsOf(c);
    }
  }
  return columns;
}

// The lines of `text` wider than `limit`, each after its width: "" where all fit.
inline std::string LinesWiderThan(std::string_view text, int limit) {
  std::string wide;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);  // a Windows line end
    if (int columns = DisplayColumns(line); columns > limit)
      wide += std::to_string(columns) + ": " + std::string(line) + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return wide;
}

}  // namespace testing_support

#endif  // TESTS_COLUMNS_H_
