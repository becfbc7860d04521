// memfd_create, for the tests that include it from here on Linux.
#include "posix.h"
