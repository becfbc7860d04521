/*
 * Cuts one fuzz input into separate files, runs the saver's or the loader's own code over them and
 * returns the first broken promise as text. Save and Load decode the control byte, put the files
 * behind descriptors and return "" at once when a check refuses one. Otherwise the walk reports to
 * a Recorder, which sums block sizes and hands each call on to the listing. The output is measured
 * against those sums, a failed walk must say where it stopped, and last the printed listing is
 * searched for control characters.
 */
#include "tests/fuzz/hostile.h"

#include <algorithm>
#include <cstdio>

#include "loader/rewrite.h"
#include "saver/extract.h"
#include "songlib/listing.h"
#include "songlib/songfile.h"
#include "tests/fdbytes.h"
#include "tests/songformat.h"

namespace hostile {

namespace {

using songlib::Block;
using songlib::Status;

struct Control {
  int track;
  const char* codeset;
  bool pipe;
};

// Reads input[0], so the caller must rule out an empty input first. No byte is invalid: 0x9B gives
// 11 % 10 + 1 = track 2, (0x9B >> 4) & 3 = 1 for SHIFT_JIS, and bit 7 set for a pipe.
Control Decode(std::string_view input) {
  static const char* const kCodesets[] = {"UTF-8", "SHIFT_JIS", "EUC-JP", "UTF-8"};
  auto b = static_cast<unsigned>(static_cast<unsigned char>(input[0]));
  return {1 + static_cast<int>((b & 0x0F) % 10), kCodesets[(b >> 4) & 3], (b & 0x80) != 0};
}

// Passes what the walk finds to the listing, and adds up the blocks it declares.
class Recorder : public songlib::WalkListener {
 public:
  explicit Recorder(songlib::WalkListener& listing) : listing_(listing) {}
  void SongHeaderBegin() override { listing_.SongHeaderBegin(); }
  void SongHeaderDone(const songlib::SongHeader& header) override {
    passed += Block(header);
    listing_.SongHeaderDone(header);
  }
  void TrackBegin(int k, songlib::TrackRole role) override { listing_.TrackBegin(k, role); }
  // The target's block is counted apart: it is what a save must write, and what a load leaves out
  // of the new song.
  void TrackDone(int k, songlib::TrackRole role, const songlib::TrackHeader& header) override {
    (role == songlib::TrackRole::kTarget ? target : passed) += Block(header);
    listing_.TrackDone(k, role, header);
  }
  void TrackLoaded(const songlib::TrackHeader& header) override {
    loaded += Block(header);
    listing_.TrackLoaded(header);
  }

  int64_t passed = 0;  // header and data bytes of the blocks that pass through
  int64_t target = 0;  // of the target track's block
  int64_t loaded = 0;  // of the block that takes its place

 private:
  // Header plus data, computed from the declared length in 64 bits, so that a length near
  // INT32_MAX does not overflow the sums.
  static int64_t Block(const songlib::BlockHeader& h) {
    return static_cast<int64_t>(h.size) + songformat::DataBytes(h.Length());
  }
  songlib::WalkListener& listing_;
};

// A console printing the listing into an anonymous file, for the checks.
struct Listing {
  explicit Listing(const char* codeset, songlib::ConsoleListing::Program program)
      : console(songlib::TextCodec::ForCodeset(codeset), out.fd(), out.fd(), -1),
        listing(console, program, "x.TR3"),
        recorder(listing),
        utf8(std::string_view(codeset) == "UTF-8") {}

  // What is wrong with what the console was given.
  std::string Check() {
    console.Flush();
    std::string text = out.Contents();
    std::string control = FirstControl(text, utf8);
    return control.empty() ? "" : "the listing shows a control character: " + control;
  }

  // Members are initialised in the order they stand here: the console needs out's descriptor, and
  // the recorder keeps a reference to the listing, so out stays first and recorder behind listing.
  fdbytes::Descriptor out{fdbytes::FileWith("")};
  songlib::Console console;
  songlib::ConsoleListing listing;
  Recorder recorder;
  bool utf8;
};

// What is wrong with the way a walk stopped.
std::string Stopped(const Status& s) {
  if (s.block().kind == Block::Kind::kNone) return "a stop that names no block";
  // A truncation is only believable with a positive count; zero or less would mean that nothing
  // was missing.
  if (s.code() == Status::Code::kTruncated && s.missing() <= 0)
    return "a cut input missing " + std::to_string(s.missing()) + " bytes";
  return "";
}

int64_t Size(const std::string& bytes) { return static_cast<int64_t>(bytes.size()); }

std::string Sizes(const char* what, int64_t got, int64_t want) {
  return got == want ? ""
                     : std::string(what) + " of " + std::to_string(got) + " bytes, not " +
                           std::to_string(want);
}

}  // namespace

std::string Save(std::string_view input) {
  if (input.empty()) return "";
  const Control c = Decode(input);
  fdbytes::Descriptor song(fdbytes::SourceOf(input.substr(1), c.pipe));
  // One Input serves both the check and the extraction, because bytes taken from a pipe cannot be
  // read a second time.
  songlib::Input in(song.fd());
  const songlib::SongFile found = songlib::CheckSong(in);
  if (!found.good()) return "";
  const songlib::FileHeader& header = found.header;

  fdbytes::Descriptor track_file(fdbytes::FileWith(""));
  songlib::Output out(track_file.fd());
  Listing listing(c.codeset, songlib::ConsoleListing::Program::kSaver);
  Status status =
      saver::ExtractTrack(in, songlib::SizesOf(header.Version()), c.track, out, listing.recorder);
  // The sizes are compared only after a successful run; a failed one may leave a partial block, so
  // only its status is judged.
  std::string broken =
      status.ok() ? Sizes("a saved block", Size(track_file.Contents()), listing.recorder.target)
                  : Stopped(status);
  return broken.empty() ? listing.Check() : broken;
}

std::string Load(std::string_view input) {
  constexpr size_t kHead = 1 + 4;
  if (input.size() < kHead) return "";
  const Control c = Decode(input);
  // Unsigned, so that a stored -1 becomes 4294967295 and the minimum below cuts it to the bytes
  // left: in an input of 105 bytes the song gets 100 and the track file none.
  auto declared = static_cast<uint32_t>(songformat::GetFixed32(input.data() + 1));
  size_t song_size = std::min<size_t>(declared, input.size() - kHead);
  fdbytes::Descriptor song(fdbytes::SourceOf(input.substr(kHead, song_size), c.pipe));
  fdbytes::Descriptor track(fdbytes::SourceOf(input.substr(kHead + song_size), c.pipe));

  // As the loader reads them: the track file's header and the new track's length first.
  songlib::Input track_in(track.fd());
  songlib::TrackFile found_track = songlib::CheckTrackFile(track_in);
  if (!found_track.good()) return "";
  songlib::TrackHeader& new_header = found_track.new_header;
  songlib::Input song_in(song.fd());
  const songlib::SongFile found_song = songlib::CheckSong(song_in);
  const songlib::FileHeader& file_header = found_song.header;
  if (!found_song.good() || static_cast<int>(file_header.Version()) != found_track.header.Version())
    return "";

  fdbytes::Descriptor new_song(fdbytes::FileWith(""));
  songlib::Output out(new_song.fd());
  Listing listing(c.codeset, songlib::ConsoleListing::Program::kLoader);
  Status status = loader::WriteNewSong(song_in, file_header, track_in, new_header, c.track, out,
                                       listing.recorder);
  std::string broken;
  if (!status.ok()) {
    broken = Stopped(status);
  } else {
    const Recorder& r = listing.recorder;
    const std::string written = new_song.Contents();
    // The replaced block is not in the sum: a track of 48 data bytes giving way to one of 56 makes
    // the song 8 bytes longer.
    broken = Sizes("a new song", Size(written),
                   static_cast<int64_t>(songformat::kFileHeaderSize) + r.passed + r.loaded);
    const size_t field_at = songformat::TrackLengthAt(c.track);
    // The size is tested first so that a song too short to hold the field is never read past its
    // end.
    bool field_set = written.size() >= field_at + 4 &&
                     songformat::GetFixed32(written.data() + field_at) == new_header.Length();
    if (broken.empty() && !field_set) broken = "the new song's length field is not the new track's";
  }
  return broken.empty() ? listing.Check() : broken;
}

std::string FirstControl(std::string_view text, bool utf8) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    bool c0 = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
    // In UTF-8 a C1 control is 0xC2 and then 0x80 to 0x9F, which the mask 0xE0 picks out: 0x9B
    // passes the test, 0xA5 (the yen sign) does not. In Shift_JIS 0xC2 is a katakana of its own
    // and the next byte may begin a kanji, hence the utf8 condition.
    bool c1 = utf8 && c == 0xC2 && i + 1 < text.size() &&
              (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c0 || c1) {
      char where[64];
      std::snprintf(where, sizeof where, "byte 0x%02x at %zu", c, i);
      return where;
    }
  }
  return "";
}

}  // namespace hostile
