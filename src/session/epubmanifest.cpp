// The EPUB manifests lent to sessions (see epubmanifest.h): one entry per session that builds a package.
#include "session/epubmanifest.h"

#include <map>
#include <mutex>

namespace {

// Keeps a locked map from session to borrowed manifest text; a scope object enters its manifest on
// construction and puts the earlier one back on destruction.
std::mutex g_lock;
// Callers must hold g_lock.
std::map<const LSXLsiSession*, std::string*>& Lent() {
  static std::map<const LSXLsiSession*, std::string*> lent;
  return lent;
}

void Lend(const LSXLsiSession* session, std::string* manifest) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Null erases the entry, so when the outermost scope ends the session has none left.
  if (manifest) Lent()[session] = manifest;
  else Lent().erase(session);
}

}  // namespace

std::string* EpubManifestOf(const LSXLsiSession* session) {
  std::lock_guard<std::mutex> hold(g_lock);
  const auto it = Lent().find(session);
  return it == Lent().end() ? nullptr : it->second;
}

EpubManifestScope::EpubManifestScope(const LSXLsiSession* session, std::string* manifest)
    : session_(session), previous_(EpubManifestOf(session)) {
  Lend(session_, manifest);
}

EpubManifestScope::~EpubManifestScope() { Lend(session_, previous_); }
