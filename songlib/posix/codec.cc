#include "songlib/codec.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>

#include "songlib/charset.h"

namespace songlib {

namespace {

iconv_t Descriptor(void* state) { return static_cast<iconv_t>(state); }

}  // namespace

CharsetConversion::CharsetConversion(const char* to, const char* from)
    : state_(iconv_open(to, from)) {}

CharsetConversion::~CharsetConversion() {
  if (ok()) iconv_close(Descriptor(state_));
}

bool CharsetConversion::ok() const { return Descriptor(state_) != reinterpret_cast<iconv_t>(-1); }

Result<std::string> CharsetConversion::Convert(std::string_view in, bool substitute) {
  std::string out;
  iconv_t cd = Descriptor(state_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a descriptor may be used again
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char chunk[256];
  while (true) {
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    size_t r = src_left > 0 ? iconv(cd, &src, &src_left, &dst, &dst_left)
                            : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(chunk, static_cast<size_t>(dst - chunk));
    if (r != static_cast<size_t>(-1)) {
      if (src_left == 0) return out;
      continue;
    }
    if (errno == E2BIG) continue;
    if (!substitute) return Status::WriteFailed(EILSEQ);
    // EILSEQ or EINVAL: one byte that does not decode here.
    out.push_back('?');
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

std::string FileNameIn(std::string_view name, const std::string& /*codeset*/) {
  return std::string(name);
}

TextCodec TextCodec::FromLocale() {
  // The console's encoding and the system's messages are all the locale decides here;
  // loading its other categories would cost more than a small save takes.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  return ForCodeset(nl_langinfo(CODESET));
}

}  // namespace songlib
