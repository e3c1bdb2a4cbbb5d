// The one session a fuzz target keeps for all its inputs (never deleted: the process ends with it).
#pragma once
#include "session/lsxsessi.h"

inline LSXLsiSession& FuzzSession() {
  static LSXLsiSession* session = new LSXLsiSession();
  return *session;
}
