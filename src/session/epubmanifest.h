// The manifest of the EPUB package a session is building: the package builder lends its manifest text
// to the session for the time it renders chunks into the package, and the chunk operations that add
// files to the package append their manifest lines to it.
#pragma once
#include <string>

class LSXLsiSession;

// The manifest lent to the session, or null when it builds no package.
std::string* EpubManifestOf(const LSXLsiSession* session);

// Lends `manifest` to the session for its lifetime (the previous one, if any, is lent again after it).
class EpubManifestScope {
 public:
  EpubManifestScope(const LSXLsiSession* session, std::string* manifest);
  ~EpubManifestScope();
  EpubManifestScope(const EpubManifestScope&) = delete;
  EpubManifestScope& operator=(const EpubManifestScope&) = delete;

 private:
  const LSXLsiSession* session_;
  std::string* previous_;
};
