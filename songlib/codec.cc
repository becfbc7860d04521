/*
 * Turns program texts, stored track names and file names into the bytes a console of a given
 * codeset shows. Program texts are converted only when they hold non-ASCII bytes, and come back as
 * the given UTF-8 where the conversion cannot be opened or fails. Stored names lose their control
 * bytes, and outside CP932 go through UTF-8 and then through Text.
 */
#include "songlib/codec.h"

#include <algorithm>

#include "songlib/charset.h"
#include "songlib/codesets.h"

namespace songlib {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// U+0080 to U+009F, C2 80 to C2 9F in UTF-8, as "?": a terminal may take them for
// controls.
std::string WithoutC1(std::string_view utf8) {
  std::string clean;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // C2 9B becomes a single "?", since the extra step skips the second byte; C2 A0 and a lone C2
    // at the end are kept.
    if (static_cast<unsigned char>(utf8[i]) == 0xC2 && i + 1 < utf8.size() &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      clean += '?';
      ++i;
    } else {
      clean += utf8[i];
    }
  }
  return clean;
}

}  // namespace

TextCodec TextCodec::ForCodeset(std::string_view codeset) {
  switch (LookUpCodeset(codeset).family) {
    case CodesetFamily::kCp932:
      return {Mode::kCp932, "CP932"};
    case CodesetFamily::kUtf8:
      return {Mode::kUtf8, "UTF-8"};
    case CodesetFamily::kOther:
      break;
  }
  return {Mode::kOther, std::string(codeset)};
}

std::string TextCodec::Text(std::string_view utf8) const {
  if (mode_ == Mode::kUtf8 || IsAscii(utf8)) return std::string(utf8);
  CharsetConversion cd(codeset_.c_str(), "UTF-8");
  if (!cd.ok()) return std::string(utf8);
  Result<std::string> out = cd.Convert(utf8, false);
  return out.ok() ? *out : std::string(utf8);
}

std::string TextCodec::Name(std::string_view stored) const {
  if (mode_ == Mode::kCp932) {
    std::string out(stored);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); },
        '?');
    return out;
  }
  return Text(DecodeCp932(stored));
}

std::string TextCodec::FileName(std::string_view bytes) const {
  std::string out = FileNameIn(bytes, codeset_);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }, '?');
  // In CP932 the byte C2 is a half-width katakana and 81 to 9F begin two-byte characters, so the
  // C1 filter would destroy real text there.
  return mode_ == Mode::kCp932 ? out : WithoutC1(out);
}

std::string DecodeCp932(std::string_view bytes) {
  std::string safe(bytes);
  std::replace_if(
      safe.begin(), safe.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); },
      '?');
  if (IsAscii(safe)) return safe;
  std::string out;
  // Opened once: a listing decodes ten names, and opening loads the conversion's module.
  static CharsetConversion cd("UTF-8", "CP932");
  if (!cd.ok()) {
    // Only high bytes are replaced, so a trail byte below 80 stays: 83 5C becomes "?\".
    for (char c : safe) out += (c & 0x80) ? '?' : c;
    return out;
  }
  // Whatever the table gives, no C1 control reaches the terminal.
  Result<std::string> decoded = cd.Convert(safe, true);
  return decoded.ok() ? WithoutC1(*decoded) : out;
}

}  // namespace songlib
