#include "open_files.h"

#include <sys/resource.h>

namespace pannotar {

long RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return -1;
  if (files.rlim_cur < files.rlim_max) {
    const rlim_t before = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    // Refused (a hard limit this process may not reach): the soft limit stays as it was.
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) files.rlim_cur = before;
  }
  return files.rlim_cur == RLIM_INFINITY ? -1 : long(files.rlim_cur);
}

}  // namespace pannotar
