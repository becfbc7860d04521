// Character sets in the browser, which has no converter the library can call: the page
// shows UTF-8, and the songs' CP932 names are decoded by a table made at build time from
// the build machine's own converter (web/make_cp932_table.cc), so that the page shows
// every name as the programs show it there.
#include "songlib/codec.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "songlib/charset.h"

namespace songlib {

namespace {

// kCp932Single[b]: the character of byte b alone, or -1. kCp932Double[(lead - 0x81) *
// 192 + (trail - 0x40)], for leads 0x81 to 0xFC: the character of the pair, or 0 where it
// is none.
#include "cp932_table.inc"

int Cp932Pair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFC || trail < 0x40) return 0;
  return kCp932Double[(lead - 0x81) * 192 + (trail - 0x40)];
}

void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The one conversion there is.
int kFromCp932 = 0;

}  // namespace

CharsetConversion::CharsetConversion(const char* to, const char* from)
    : state_(std::strcmp(to, "UTF-8") == 0 && std::strcmp(from, "CP932") == 0 ? &kFromCp932
                                                                              : nullptr) {}

CharsetConversion::~CharsetConversion() = default;

bool CharsetConversion::ok() const { return state_ != nullptr; }

// As the converter does it: a pair where the two bytes make a character, else a byte
// alone, else "?" for the one byte and on with the next.
Result<std::string> CharsetConversion::Convert(std::string_view in, bool substitute) {
  std::string out;
  for (size_t i = 0; i < in.size();) {
    auto c = static_cast<unsigned char>(in[i]);
    int pair = i + 1 < in.size() ? Cp932Pair(c, static_cast<unsigned char>(in[i + 1])) : 0;
    if (pair != 0) {
      AppendUtf8(&out, static_cast<uint32_t>(pair));
      i += 2;
    } else if (kCp932Single[c] >= 0) {
      AppendUtf8(&out, static_cast<uint32_t>(kCp932Single[c]));
      ++i;
    } else if (substitute) {
      out.push_back('?');
      ++i;
    } else {
      return Status::WriteFailed(EILSEQ);
    }
  }
  return out;
}

std::string FileNameIn(std::string_view name, const std::string& /*codeset*/) {
  return std::string(name);
}

TextCodec TextCodec::FromLocale() { return ForCodeset("UTF-8"); }

}  // namespace songlib
