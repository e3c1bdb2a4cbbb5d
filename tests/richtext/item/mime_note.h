// The note fixture of the MIME item tests: messages built by python's email module stored as the
// "Body" MIME parts of the note, and the note's attachment names and bytes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mime/mime_fixture.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/records/attachments.h"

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
  // The bytes of the attached file `name`, "<missing>" when the note has none by that name.
  std::string AttachmentBytes(const std::string& name) {
    std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    if (ReadAttachmentToMemory(note_, name.c_str(), &bytes, &length, 0) != plat::NOERROR || !bytes) return "<missing>";
    std::string text(reinterpret_cast<const char*>(bytes), length);
    std::free(bytes);
    return text;
  }
};

}  // namespace itemtest
