// Writes the CP932 table of the page's decoder (songlib/codec_web.cc) as the build
// machine's iconv decodes CP932: every single byte and every pair of a lead byte from
// 0x81 and a trail byte from 0x40, each converted alone. Writes to the file named first.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The one character `in` converts to, or -1.
long Decode(iconv_t cd, const unsigned char* bytes, size_t n) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[2];
  std::memcpy(in, bytes, n);
  char out[16];
  char* src = in;
  char* dst = out;
  size_t src_left = n, dst_left = sizeof out;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1) || src_left != 0)
    return -1;
  auto* u = reinterpret_cast<unsigned char*>(out);
  size_t len = static_cast<size_t>(dst - out);
  if (len == 1 && u[0] < 0x80) return u[0];
  if (len == 2 && (u[0] & 0xE0) == 0xC0) return ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
  if (len == 3 && (u[0] & 0xF0) == 0xE0)
    return ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::freopen(argv[1], "w", stdout)) {
    std::fprintf(stderr, "usage: make_cp932_table OUTPUT\n");
    return 2;
  }
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open CP932");
    return 1;
  }
  std::printf("// Made by web/make_cp932_table.cc from this machine's iconv.\n");
  std::printf("constexpr int32_t kCp932Single[256] = {");
  for (int b = 0; b < 256; ++b) {
    unsigned char byte = static_cast<unsigned char>(b);
    std::printf("%s%ld,", b % 16 ? "" : "\n", Decode(cd, &byte, 1));
  }
  std::printf("\n};\nconstexpr uint16_t kCp932Double[124 * 192] = {");
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    for (int trail = 0x40; trail <= 0xFF; ++trail) {
      unsigned char pair[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
      long c = Decode(cd, pair, 2);
      // A pair that converts as two characters is not one: only a pair's own character.
      if (c >= 0 && Decode(cd, pair, 1) >= 0) c = -1;
      std::printf("%s%ld,", trail % 16 ? "" : "\n", c < 0 ? 0L : c);
    }
  }
  std::printf("\n};\n");
  iconv_close(cd);
  return 0;
}
