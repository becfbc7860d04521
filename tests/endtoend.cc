/*
 * Builds the exact question a run shows before a save or a load, and tells what a run changed in a
 * directory. Both questions are filled into one common frame, so their spacing and prompt cannot
 * drift apart. A snapshot maps each path to its type, mode and bytes, and comparing two of them
 * gives one line of notes.
 */
#include "tests/endtoend.h"

#include <cstdio>
#include <sstream>

namespace testing_support {

namespace {

std::string Ask(const char* side, const std::string& song, int t, const char* join,
                const std::string& track_file, const char* operation) {
  char track[16];
  // Padded to two columns: track 3 shows as " 3", track 10 as "10".
  std::snprintf(track, sizeof track, "%2d", t);
  std::string text = "\n";
  for (const std::string& piece :
       {std::string(side), song, std::string(" ( TRACK "), std::string(track), std::string(" ) "),
        std::string(join), track_file, std::string(operation), std::string("\n\n"), kPrompt,
        std::string(" -> ")})
    text += piece;
  return text;
}

}  // namespace

std::string AskSave(const std::string& song, int t, const std::string& track_file) {
  return Ask("送り側の ", song, t, "を、 ", track_file, " にＳＡＶＥします。");
}

std::string AskLoad(const std::string& song, int t, const std::string& track_file) {
  return Ask("受け側の ", song, t, "に、 ", track_file, " をＬＯＡＤします。");
}

Tree Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  Tree entries;
  for (const std::string& name : ListDir(dir)) {
    const std::string path = dir + "/" + name;
    std::error_code ec;
    // Links are not followed, so a dangling link still gets an entry and a link to a directory is
    // not descended into.
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) continue;
    Entry e{st.type(), st.permissions(), ""};
    if (st.type() == fs::file_type::directory) {
      // A file x in directory d is entered as "d/x". The directory also gets an entry of its own
      // below, so an empty one shows too.
      for (auto& [sub, inner] : Snapshot(path)) entries[name + "/" + sub] = inner;
    } else if (st.type() == fs::file_type::symlink) {
      e.bytes = fs::read_symlink(path, ec).string();
    } else if (st.type() == fs::file_type::regular) {
      e.bytes = ReadFile(path);
    }
    entries[name] = e;
  }
  return entries;
}

std::string Changes(const Tree& before, const Tree& after) {
  std::ostringstream out;
  auto note = [&](const std::string& name, const std::string& what) {
    out << (out.tellp() > 0 ? "; " : "") << name << ": " << what;
  };
  // An entry gets one note at most: where both mode and bytes changed, only the mode is told.
  for (const auto& [name, e] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      note(name, "gone");
    } else if (now->second.type != e.type || now->second.perms != e.perms) {
      std::ostringstream modes;
      modes << "mode " << std::oct << static_cast<unsigned>(e.perms) << " -> "
            << static_cast<unsigned>(now->second.perms)
            << (now->second.type != e.type ? ", another type" : "");
      note(name, modes.str());
    } else if (now->second.bytes != e.bytes) {
      note(name, std::to_string(e.bytes.size()) + " -> " +
                     std::to_string(now->second.bytes.size()) + " bytes, changed");
    }
  }
  for (const auto& [name, e] : after)
    if (!before.count(name)) note(name, "new, " + std::to_string(e.bytes.size()) + " bytes");
  return out.str();
}

}  // namespace testing_support
