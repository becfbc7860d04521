// A conversion between two character sets, by the system's own converter: iconv on POSIX,
// the code pages on Windows. Sets are named as iconv names them ("UTF-8", "CP932",
// "EUC-JP"); one file per platform implements this.
#ifndef SONGLIB_CHARSET_H_
#define SONGLIB_CHARSET_H_

#include <string>
#include <string_view>

#include "songlib/status.h"

namespace songlib {

class CharsetConversion {
 public:
  CharsetConversion(const char* to, const char* from);
  ~CharsetConversion();
  CharsetConversion(const CharsetConversion&) = delete;
  CharsetConversion& operator=(const CharsetConversion&) = delete;

  // Whether the system can convert between the two sets at all.
  bool ok() const;

  // Converts all of `in`. Where `substitute` is set, input that does not convert becomes
  // "?" one byte at a time; otherwise the conversion fails whole, kWriteFailed with EILSEQ:
  // the text cannot be written in that set.
  Result<std::string> Convert(std::string_view in, bool substitute);

 private:
  void* state_;
};

// A file name as the system gives it, in the bytes of `codeset`: on POSIX its own bytes,
// which are in the user's encoding already; on Windows, where the programs hold names in
// UTF-8, converted, with a "?" for each character the codeset lacks.
std::string FileNameIn(std::string_view name, const std::string& codeset);

}  // namespace songlib

#endif  // SONGLIB_CHARSET_H_
