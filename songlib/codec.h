// How texts reach the user's terminal. The programs' own texts are written in Japanese;
// the codec puts them, and the track names stored in songs (CP932 bytes), into the
// encoding of the user's locale.
#ifndef SONGLIB_CODEC_H_
#define SONGLIB_CODEC_H_

#include <string>
#include <string_view>

namespace songlib {

class TextCodec {
 public:
  enum class Mode {
    kCp932,  // the songs' own encoding: texts as their CP932 bytes, names as stored
    kUtf8,   // UTF-8, and the C locale, which cannot show Japanese otherwise
    kOther,  // any other codeset, through the system's converter
  };

  // The encoding the user's console takes: on POSIX the codeset of the user's locale,
  // which this sets from the environment for what the programs use of it (the console's
  // encoding and the system's messages); on Windows from the console's code page.
  static TextCodec FromLocale();
  static TextCodec ForCodeset(std::string_view codeset);

  Mode mode() const { return mode_; }
  const std::string& codeset() const { return codeset_; }

  // A text of the programs, given in UTF-8, in the console's encoding. A text the
  // codeset cannot hold is given in UTF-8.
  std::string Text(std::string_view utf8) const;
  // A stored track name, made safe to show: control bytes and bytes that do not decode as
  // CP932 become "?", so a song cannot send escape sequences to the terminal.
  std::string Name(std::string_view stored) const;
  // A file name, shown as the bytes it is, but with every control byte (and, where the
  // console takes UTF-8, every C1 control) as "?": a name can hold escape sequences too.
  std::string FileName(std::string_view bytes) const;

 private:
  TextCodec(Mode mode, std::string codeset) : mode_(mode), codeset_(std::move(codeset)) {}

  Mode mode_;
  std::string codeset_;  // the converter's name for kOther and kCp932
};

// CP932 bytes to UTF-8; a byte that does not decode, and any control character, becomes "?".
std::string DecodeCp932(std::string_view bytes);

}  // namespace songlib

#endif  // SONGLIB_CODEC_H_
