/*
 * Stores names and starts replacements over the platform's disk and signals.
 */
#include "songlib/system_files.h"

namespace songlib {

// Links are resolved first, so `follow` gives the target's stored name.
std::string SystemFront::StoredName(const std::string& name, bool follow) {
  return songlib::StoredName(follow ? ResolveLinks(name) : name);
}

std::unique_ptr<Replacement> SystemFront::Replace(const ReplacedFile& file) {
  return ReplaceOn(file, SystemDisk(), SystemSignals());
}

}  // namespace songlib
