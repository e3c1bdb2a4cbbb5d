// The note fixture of the MIME item tests: messages built by python's email module stored as the
// "Body" MIME parts of the note, and the note's attachment names.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"

namespace itemtest {

class MimeNote : public enginetest::EngineDb {
 protected:
  void Store(const std::string& program) {
    for (const mimetest::Part& p : mimetest::PartsFromPython(ini_, program)) mimetest::AppendPart(note_, "Body", p);
  }
  // The names of the note's attachments, sorted.
  std::vector<std::string> Attachments() {
    std::vector<plat::nsf::AttachmentInfo> list;
    plat::nsf::AttachmentList(note_, &list);
    std::vector<std::string> names;
    for (const auto& a : list) names.push_back(a.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace itemtest
