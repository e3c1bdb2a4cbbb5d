// Checks that compare with an installed tool (python3 with zoneinfo and the tz database, uconv, iconv):
// without the tool they skip on a developer's machine, but fail under CI=true, where scripts/install-deps
// has installed every one of them, so that a missing tool never turns a check off silently.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qvtest {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && (std::string(ci) == "true" || std::string(ci) == "1");
}

// True when the command is found on PATH.
inline bool HaveTool(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace qvtest

// Ends the test when `available` is false: a failure under CI=true, else a skip. `what` names the tool.
#define QV_REQUIRE_TOOL(available, what)                                                                    \
  do {                                                                                                      \
    if (!(available)) {                                                                                     \
      if (qvtest::UnderCi()) FAIL() << what << " is needed under CI=true (scripts/install-deps installs it)"; \
      GTEST_SKIP() << what << " is not installed: check skipped";                                           \
    }                                                                                                       \
  } while (false)
