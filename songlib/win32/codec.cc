#include "songlib/codec.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "songlib/charset.h"
#include "songlib/codesets.h"
#include "songlib/win32/platform.h"

namespace songlib {

namespace {

struct CodePages {
  UINT to = 0, from = 0;
};

CodePages& PagesOf(void* state) { return *static_cast<CodePages*>(state); }

// Code page 932 on Windows gives the single bytes 0x80, 0xA0 and 0xFD to 0xFF code points
// of their own; the songs' encoding has no character there, and they are shown as on
// every platform.
bool NoCharacter(UINT cp, unsigned char byte) {
  return cp == 932 && (byte == 0x80 || byte == 0xA0 || byte >= 0xFD);
}

// The bytes of one character at the start of `in` in code page `cp`, as far as a lead
// byte tells; a character that does not decode is found so when it is converted.
size_t CharacterLength(UINT cp, std::string_view in) {
  unsigned char lead = static_cast<unsigned char>(in[0]);
  size_t n = 1;
  if (cp == CP_UTF8) {
    n = Utf8CharacterLength(in);
  } else if (IsDBCSLeadByteEx(cp, lead)) {
    n = 2;
  }
  return std::min(n, in.size());
}

bool ToWide(UINT cp, std::string_view in, std::wstring* out) {
  if (in.empty()) return true;
  for (std::string_view rest = in; !rest.empty();) {
    size_t n = CharacterLength(cp, rest);
    if (n == 1 && NoCharacter(cp, static_cast<unsigned char>(rest[0]))) return false;
    rest.remove_prefix(n);
  }
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                              nullptr, 0);
  if (n <= 0) return false;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                      out->data() + at, n);
  return true;
}

bool FromWide(UINT cp, std::wstring_view in, std::string* out) {
  if (in.empty()) return true;
  // UTF-8 takes no default character; elsewhere no character is given a look-alike.
  const bool utf8 = cp == CP_UTF8;
  DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  int n = WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0,
                              nullptr, utf8 ? nullptr : &defaulted);
  if (n <= 0 || defaulted) return false;
  size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  WideCharToMultiByte(cp, flags, in.data(), static_cast<int>(in.size()), out->data() + at, n,
                      nullptr, nullptr);
  return true;
}

// Whether code page `cp` has a character for each the programs' texts use: kana and
// kanji, full-width letters, digits and signs, and the half-width katakana of one message.
// Only the Japanese code pages, GB18030 and the Unicode ones do.
bool HoldsTheTexts(UINT cp) {
  static constexpr std::string_view kSample =
      "処理を開始いたします。ＳＮＧデータ（１≦１０）・ﾄﾗｯｸﾃﾞｰﾀ";
  std::wstring wide = win32::Wide(kSample);
  std::string out;
  return IsValidCodePage(cp) && FromWide(cp, wide, &out);
}

}  // namespace

CharsetConversion::CharsetConversion(const char* to, const char* from)
    : state_(new CodePages{LookUpCodeset(to).code_page, LookUpCodeset(from).code_page}) {}

CharsetConversion::~CharsetConversion() { delete static_cast<CodePages*>(state_); }

bool CharsetConversion::ok() const {
  const CodePages& pages = PagesOf(state_);
  return pages.to != 0 && pages.from != 0 && IsValidCodePage(pages.to) &&
         IsValidCodePage(pages.from);
}

Result<std::string> CharsetConversion::Convert(std::string_view in, bool substitute) {
  std::string out;
  const CodePages& pages = PagesOf(state_);
  std::wstring wide;
  if (!substitute) {
    if (ToWide(pages.from, in, &wide) && FromWide(pages.to, wide, &out)) return out;
    return Status::WriteFailed(EILSEQ);
  }
  // One character at a time: bytes that are no character become a "?" each, a character
  // the other set lacks one "?".
  while (!in.empty()) {
    size_t n = CharacterLength(pages.from, in);
    wide.clear();
    std::string piece;
    bool decoded = ToWide(pages.from, in.substr(0, n), &wide);
    if (decoded && FromWide(pages.to, wide, &piece)) {
      out += piece;
    } else {
      out.push_back('?');
    }
    in.remove_prefix(decoded ? n : 1);
  }
  return out;
}

std::string FileNameIn(std::string_view name, const std::string& codeset) {
  UINT cp = LookUpCodeset(codeset).code_page;
  if (cp == 0 || cp == CP_UTF8) return std::string(name);
  CharsetConversion cd(codeset.c_str(), "UTF-8");
  if (!cd.ok()) return std::string(name);
  Result<std::string> out = cd.Convert(name, true);
  return out.ok() ? *out : std::string(name);
}

// Texts go out in the console's code page, or where the program has no console (output
// to a file or a pipe, started by a service) in the ANSI code page. A console of code page
// 932 shows the songs' own bytes; any other console is written in Unicode, from UTF-8.
// Where the code page has no Japanese (437, 1252), all the output is UTF-8: texts, file
// names and track names in one encoding, never the texts in UTF-8 beside names in the
// code page.
TextCodec TextCodec::FromLocale() {
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetACP();
  if (cp == 932) return ForCodeset("CP932");
  if (cp == CP_UTF8 || win32::IsConsole(win32::HandleOf(1)) ||
      win32::IsConsole(win32::HandleOf(2)) || !HoldsTheTexts(cp))
    return ForCodeset("UTF-8");
  return ForCodeset("CP" + std::to_string(cp));
}

}  // namespace songlib
