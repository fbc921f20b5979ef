#pragma once

#include <QtGlobal>
#include <QtTest>

// A test that needs a program or server this machine lacks is skipped on a developer's machine,
// but fails under CI (the variable CI is set), where the CI script installs everything the tests
// need: a missing server there is a fault of the set-up, not a reason to pass.
#define PANNOTAR_REQUIRE(condition, reason)                           \
  do {                                                                \
    if (!(condition)) {                                               \
      if (qEnvironmentVariableIsSet("CI")) QFAIL(qPrintable(reason)); \
      QSKIP(qPrintable(reason));                                      \
    }                                                                 \
  } while (false)
