#pragma once

namespace pannotar {

// Raises the process's soft limit of open descriptors to its hard limit and returns the limit now
// in force (-1 when it cannot be read). Every display served side by side holds a socket, and a
// fleet of a few hundred passes the usual soft limit of 1024 long before the hard one; nothing is
// gained by failing there.
long RaiseOpenFileLimit();

}  // namespace pannotar
