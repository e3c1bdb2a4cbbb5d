// Fuzz target: random bytes as the value of a MIME part item (the first byte chooses the content type
// asked and the remote-image flag) go through the text decoder, the part stream writer to a file and
// to "ActOnText", and the image and file part walkers (files attached to the note, never written to
// disk): none reads outside the item, and decoded text is NUL-terminated at its length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz_session.h"
#include "mime/mimeparts.h"
#include "mime/mimetext.h"
#include "mime/mimewriter.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || !g_db) return 0;
  static const char* const kTypes[] = {"text/html", "text/plain", "", nullptr};
  const char* type = kTypes[data[0] & 3];
  const int allow = (data[0] >> 2) & 1;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  // The value after the first byte, twice: parts of one message.
  const std::span<const std::uint8_t> value(data + 1, size - 1);
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART, value);
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART, value);
  char* text = nullptr;
  std::uint32_t length = 0;
  GetMimeTextAsHtml(note, "Body", type, allow, &text, &length, nullptr);
  if (text && text[length] != '\0') std::abort();
  std::free(text);
  LSXLsiSession& session = FuzzSession();
  if (std::FILE* sink = std::fopen("/dev/null", "wb")) {
    WriteMimeItemToFile(&session, note, "Body", sink, kMimeSelectHtml);
    std::fclose(sink);
  }
  WriteMimeItemToCache(&session, note, "Body", kMimeSelectHtml);
  session.CleanUpCachedStuff(kActOnTextBuffer);
  std::uint16_t status = 0;
  FreeMimeImageEntries(&session, SaveMimeImageParts(note, "Body", nullptr, 0, &status, &session));
  SaveMimeFileParts(note, "Body", nullptr, &session);
  plat::nsf::NoteClose(note);
  return 0;
}
