// The HTML import's process-wide lock (see import_lock.h).
#include "htmlimport/import_lock.h"

std::recursive_mutex& HtmlImportLock() {
  static std::recursive_mutex lock;
  return lock;
}
