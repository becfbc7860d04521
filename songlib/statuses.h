// The statuses a run ends with, which only the save and load sequences choose.
#ifndef SONGLIB_STATUSES_H_
#define SONGLIB_STATUSES_H_

#include <optional>

namespace songlib {

// 0: done and synced. 255 (-1 as the old programs returned it): no file changed. 1: the
// new file has its name and the old one is kept, but the system did not confirm that the
// new name is on disk; a script that goes on only after 0 removes nothing on its word.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotOnDisk = 1;
inline constexpr int kExitFailure = 255;

// The status a step ends the run with; nothing where the run goes on.
using EndStatus = std::optional<int>;

}  // namespace songlib

#endif  // SONGLIB_STATUSES_H_
