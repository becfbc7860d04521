/*
 * Checks how messages and stored track names become bytes for a given codeset, and how a codeset's
 * name is resolved to a family and a code page. Tables of cases drive most of the tests, and a
 * failure prints the codeset or text concerned. Text is tested as a plain conversion, Name as a
 * conversion that also replaces control characters. The expected UTF-8 is written as plain
 * literals, so the file must stay in UTF-8, while the other encodings are spelled out in hex
 * escapes.
 */
#include "songlib/codec.h"

#include <gtest/gtest.h>

#include "songlib/codesets.h"

namespace {

using songlib::TextCodec;
using Mode = TextCodec::Mode;

// ANSI_X3.4-1968 is ASCII, a subset of UTF-8, and is taken as UTF-8. EUC-JP and ISO-8859-1 both
// give kOther, though only the first can hold Japanese.
TEST(CodecTest, ChoosesTheModeFromTheCodeset) {
  struct Case {
    std::string_view codeset;
    Mode mode;
  } cases[] = {
      {"SHIFT_JIS", Mode::kCp932}, {"SJIS", Mode::kCp932},        {"Shift-JIS", Mode::kCp932},
      {"cp932", Mode::kCp932},     {"WINDOWS-31J", Mode::kCp932}, {"MS932", Mode::kCp932},
      {"UTF-8", Mode::kUtf8},      {"utf8", Mode::kUtf8},         {"ANSI_X3.4-1968", Mode::kUtf8},
      {"", Mode::kUtf8},           {"EUC-JP", Mode::kOther},      {"ISO-8859-1", Mode::kOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextCodec::ForCodeset(c.codeset).mode(), c.mode) << c.codeset;
}

TEST(CodecTest, TextsInEachEncoding) {
  const std::string text = "（１≦１０）ﾄﾗｯｸ";
  // The six full-width characters take two bytes each and the four half-width katakana one each,
  // 16 bytes in all.
  EXPECT_EQ(TextCodec::ForCodeset("SJIS").Text(text),
            "\x81\x69\x82\x50\x81\x85\x82\x50\x82\x4f\x81\x6a\xc4\xd7\xaf\xb8");
  EXPECT_EQ(TextCodec::ForCodeset("UTF-8").Text(text), text);
  EXPECT_EQ(TextCodec::ForCodeset("EUC-JP").Text("ＳＮＧ"), "\xa3\xd3\xa3\xce\xa3\xc7");
  // A codeset that cannot hold the text gets it in UTF-8, whole.
  EXPECT_EQ(TextCodec::ForCodeset("ISO-8859-1").Text(text), text);
  // The newline and the %s come through unchanged: Text neither formats nor replaces controls, as
  // Name does.
  EXPECT_EQ(TextCodec::ForCodeset("ISO-8859-1").Text("plain %s\n"), "plain %s\n");
}

TEST(CodecTest, TrackNamesAreDecodedAsCp932AndMadeSafe) {
  struct Case {
    std::string stored, utf8;
  } cases[] = {
      {"Bass", "Bass"},
      {"\x83\x78\x81\x5b\x83\x58", "ベース"},
      {"\x87\x40\xed\x40\xfa\x40", "①纊ⅰ"},  // NEC and IBM extensions
      {"\xc4\xde\xd7\xd1", "ﾄﾞﾗﾑ"},          // half-width katakana
      {"a\x80"
       "b\xa0"
       "c\xfd",
       "a?b?c?"},                        // bytes that are no character
      {"end\x82", "end?"},               // a lead byte with nothing behind it
      {"\x1b[2J\x07\x7f\t", "?[2J???"},  // controls never reach the terminal
      {"\x82\x1b", "??"},                // nor behind a lead byte
  };
  TextCodec utf8 = TextCodec::ForCodeset("UTF-8");
  TextCodec sjis = TextCodec::ForCodeset("SHIFT_JIS");
  for (const Case& c : cases) {
    // Name for a UTF-8 codeset and DecodeCp932 must agree on every case, replaced bytes included.
    EXPECT_EQ(utf8.Name(c.stored), c.utf8) << c.utf8;
    EXPECT_EQ(songlib::DecodeCp932(c.stored), c.utf8) << c.utf8;
  }
  // In the songs' own encoding the name is shown as stored, controls apart.
  EXPECT_EQ(sjis.Name("\x83\x78\x81\x5b\x83\x58"), "\x83\x78\x81\x5b\x83\x58");
  // The literal is split because a hex escape takes in every hex digit that follows it. The stored
  // 0x80 stays here, where decoding to UTF-8 turns it into a question mark.
  EXPECT_EQ(sjis.Name("a\x1b"
                      "b\x7f"
                      "c\x80"),
            "a?b?c\x80");
  EXPECT_EQ(TextCodec::ForCodeset("EUC-JP").Name("\x83\x78\x81\x5b\x83\x58"),
            "\xa5\xd9\xa1\xbc\xa5\xb9");
}

TEST(CodecTest, NoNameByteBecomesAControlCharacter) {
  std::string every;
  // Each byte b is followed by 255 - b, so lead bytes meet control characters: 0xe4 stands before
  // 0x1b, the escape. The last round, b = 255, adds the only NUL.
  for (int b = 1; b < 256; ++b) {
    every += static_cast<char>(b);
    every += static_cast<char>(255 - b);
  }
  for (const char* codeset : {"UTF-8", "SJIS", "EUC-JP", "ISO-8859-1"}) {
    std::string shown = TextCodec::ForCodeset(codeset).Name(every);
    for (size_t i = 0; i < shown.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(shown[i]);
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << codeset << " at " << i;
      // C1 controls in UTF-8
      if (std::string_view(codeset) != "SJIS" && c == 0xC2 && i + 1 < shown.size()) {
        // UTF-8 writes U+0080 to U+009F as C2 and a byte from 80 to 9F. SJIS is left out because
        // C2 is a half-width katakana there and may rightly stand before a lead byte in that
        // range.
        unsigned char n = static_cast<unsigned char>(shown[i + 1]);
        EXPECT_FALSE(n >= 0x80 && n <= 0x9F) << codeset << " at " << i;
      }
    }
  }
}

TEST(CodesetTest, EveryNameOfASetFindsTheSameSetAndCodePage) {
  using songlib::CodesetFamily;
  struct Case {
    const char* name;
    CodesetFamily family;
    // Not implied by the family: ANSI_X3.4-1968 is in the UTF-8 family but has page 20127. It is 0
    // where the lookup finds no page, as for a bare "CP".
    unsigned code_page;
  } cases[] = {
      {"UTF-8", CodesetFamily::kUtf8, 65001},
      {"utf8", CodesetFamily::kUtf8, 65001},
      {"", CodesetFamily::kUtf8, 65001},
      {"ANSI_X3.4-1968", CodesetFamily::kUtf8, 20127},
      {"Shift_JIS", CodesetFamily::kCp932, 932},
      {"SJIS", CodesetFamily::kCp932, 932},
      {"CP932", CodesetFamily::kCp932, 932},
      {"windows-31j", CodesetFamily::kCp932, 932},
      {"MS932", CodesetFamily::kCp932, 932},
      {"EUC-JP", CodesetFamily::kOther, 20932},
      {"ISO-8859-1", CodesetFamily::kOther, 28591},
      {"ISO-8859-17", CodesetFamily::kOther, 0},
      {"CP1252", CodesetFamily::kOther, 1252},
      {"IBM437", CodesetFamily::kOther, 437},
      {"CP", CodesetFamily::kOther, 0},
      {"KOI8-R", CodesetFamily::kOther, 0},
  };
  for (const Case& c : cases) {
    songlib::Codeset found = songlib::LookUpCodeset(c.name);
    EXPECT_EQ(found.family, c.family) << c.name;
    EXPECT_EQ(found.code_page, c.code_page) << c.name;
  }
}

// A malformed sequence counts as one byte, so a caller that steps by the length still moves on. C0
// 80 and C1 BF are overlong forms, F5 would lie beyond U+10FFFF, and E6 41 A5 has a letter where a
// continuation byte must stand.
TEST(CodesetTest, Utf8CharactersAreWellFormedOrOneByte) {
  struct Case {
    std::string bytes;
    size_t length;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9x", 2},
      {"\xE6\x97\xA5", 3},
      {"\xF0\x9F\x8E\xB5", 4},
      {"\xC0\x80", 1},
      {"\xC1\xBF", 1},
      {"\xF5\x80\x80\x80", 1},
      {"\xE6\x97", 1},
      {"\xE6\x41\xA5", 1},
      {"\x80", 1},
      {"\xFF", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(songlib::Utf8CharacterLength(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

}  // namespace
