// The one process-wide lock of the HTML import: the cleaner's settings and tables, the debug level copy
// and the import's shared flags are process-wide, so imports must not overlap. Each front end holds it
// from its parse to its release; the attachment scan and the dependency entry hold it too.
#pragma once
#include <mutex>

std::recursive_mutex& HtmlImportLock();

class ScopedHtmlImportLock {
 public:
  ScopedHtmlImportLock() : guard_(HtmlImportLock()) {}

 private:
  std::lock_guard<std::recursive_mutex> guard_;
};
