// Hostile inputs for the programs' own reading code: a would-be song, and a song with a
// would-be track file, taken from memory and walked as the programs walk them, with the
// listing printed to a console in one of the locales' encodings. The fuzz targets run
// these on what the fuzzer makes; the test suite runs them on the seed inputs and on every
// past finding.
#ifndef TESTS_FUZZ_HOSTILE_H_
#define TESTS_FUZZ_HOSTILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace hostile {

// An input is one control byte, then the files:
//   bits 0-3: the track, 1 + (value % 10)
//   bits 4-5: the console's encoding: UTF-8, Shift_JIS, EUC-JP, UTF-8
//   bit 7:    the files come through a pipe, whose size is not known, instead of a file
// Save input: the control byte, then the song.
// Load input: the control byte, the song's length (4 bytes, little-endian, cut to what
// follows), the song, then the track file.

// Recognises the song and saves its track as the saver does. Returns what went wrong
// that must not: "" when the run kept its promises (a refusal is one of them).
std::string Save(std::string_view input);
// Recognises the track file and the song and rewrites the song as the loader does.
std::string Load(std::string_view input);

// The seed inputs, made by the song builder: songs of both versions, block lengths of
// INT32_MIN, -1, 0, the bytes left, one more and INT32_MAX, names with no zero byte and
// with escape sequences, every proper prefix of a song and of a track file.
std::vector<std::string> SaveSeeds();
std::vector<std::string> LoadSeeds();

// The first control character in console output, as "byte 0x1b at 12", or "" where
// there is none. Line feeds and tabs are the listing's own; in UTF-8 the C1 controls are
// two bytes.
std::string FirstControl(std::string_view text, bool utf8);

}  // namespace hostile

#endif  // TESTS_FUZZ_HOSTILE_H_
