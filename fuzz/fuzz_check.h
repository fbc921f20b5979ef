#pragma once

#include <cstdio>

// A broken promise of the code under test: say which one, then stop so that libFuzzer keeps the
// input as a crash artifact.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      __builtin_trap();                                                                  \
    }                                                                                    \
  } while (0)
