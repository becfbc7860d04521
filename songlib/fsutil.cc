/*
 * Finds, opens and locks directories and removes files in them with POSIX calls. It also keeps one
 * file name in static storage for a signal handler to unlink. RemoveOnSignal stores and arms the
 * name, and KeepOnSignal disarms it. Only the number of the directory descriptor is kept, so the
 * caller has to leave it open while the name is armed.
 */
#include "songlib/fsutil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "songlib/names.h"

namespace songlib {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Read by the handler: set before it can run, cleared by KeepOnSignal.
volatile sig_atomic_t cleanup_armed = 0;
int cleanup_dir_fd = -1;
char cleanup_name[256];
bool handlers_installed = false;

// The raised signal is blocked until this handler returns; then the default action ends the
// process, and its parent sees a death by signal.
void RemoveAndDie(int sig) {
  if (cleanup_armed) unlinkat(cleanup_dir_fd, cleanup_name, 0);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::string DirectoryToOpen(std::string_view path) {
  std::string_view dir = DirectoryOf(path);
  return dir.empty() ? std::string(".") : std::string(dir);
}

std::string_view LastComponent(std::string_view path) {
  return path.substr(DirectoryOf(path).size());
}

int OpenDirectory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int LockDirectory(int dir_fd) {
  // A caught signal can interrupt the wait, so EINTR asks again.
  while (flock(dir_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int RemoveIfThere(int dir_fd, const char* name) {
  return unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT ? 0 : errno;
}

void RemoveOnSignal(int dir_fd, const std::string& name) {
  // Disarmed while the name changes, so that the handler never meets a half-copied one. A name
  // over 255 bytes stays disarmed.
  cleanup_armed = 0;
  if (name.size() >= sizeof cleanup_name) return;
  std::memcpy(cleanup_name, name.c_str(), name.size() + 1);
  cleanup_dir_fd = dir_fd;
  if (!handlers_installed) {
    for (int sig : kSignals) {
      struct sigaction old;
      // A signal the caller chose to ignore stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = RemoveAndDie;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
    handlers_installed = true;
  }
  cleanup_armed = 1;
}

void KeepOnSignal() { cleanup_armed = 0; }

}  // namespace songlib
