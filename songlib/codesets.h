// Character sets by the names locales and iconv give them ("Shift_JIS", "utf8",
// "EUC-JP", "CP1252", "ISO-8859-1"): the one table the console's encoding and the
// Windows code pages are both taken from.
#ifndef SONGLIB_CODESETS_H_
#define SONGLIB_CODESETS_H_

#include <cstddef>
#include <string_view>

namespace songlib {

enum class CodesetFamily {
  kCp932,  // the songs' own encoding, under any of its names
  kUtf8,   // UTF-8, and plain ASCII, which cannot show Japanese otherwise
  kOther,  // anything else, converted by the system
};

struct Codeset {
  CodesetFamily family = CodesetFamily::kOther;
  unsigned code_page = 0;  // Windows' number for it; 0 where it has none
};

// What a codeset's name stands for. Case, "-" and "_" do not count; an empty name is
// UTF-8's.
Codeset LookUpCodeset(std::string_view name);

// The bytes of the UTF-8 character at the start of `s` (not empty): 2 to 4 for a
// well-formed one, else 1, for an ASCII byte and for any byte that starts none.
size_t Utf8CharacterLength(std::string_view s);

}  // namespace songlib

#endif  // SONGLIB_CODESETS_H_
