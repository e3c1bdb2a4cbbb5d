// Fuzz target: MIME messages (a text part of HTML or plain text in one of several transfer encodings,
// with an inline file part and an image part) stored as MIME part items of a real note, converted to
// rich text by connecting an item to them, some first kept in step with the note's attachments.
// Checked: a conversion that reports the item connected has left a rich-text field of that name; the
// synchronisation leaves the field MIME and its changed flag 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

// A MIME part item's value: the 20-byte part header, then boundary, headers and body.
std::vector<std::uint8_t> PartValue(int type, std::string_view boundary, std::string_view headers,
                                    std::string_view body) {
  std::vector<std::uint8_t> v(20, 0);
  const std::size_t count = boundary.size() + headers.size() + body.size();
  v[2] = 2;
  v[6] = static_cast<std::uint8_t>(type);
  v[8] = static_cast<std::uint8_t>(count);
  v[9] = static_cast<std::uint8_t>(count >> 8);
  v[10] = static_cast<std::uint8_t>(boundary.size());
  v[11] = static_cast<std::uint8_t>(boundary.size() >> 8);
  v[12] = static_cast<std::uint8_t>(headers.size());
  v[13] = static_cast<std::uint8_t>(headers.size() >> 8);
  v.insert(v.end(), boundary.begin(), boundary.end());
  v.insert(v.end(), headers.begin(), headers.end());
  v.insert(v.end(), body.begin(), body.end());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db || size > 60000) return 0;
  const int flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t cut = std::min<std::size_t>(data[1] * 32u, rest.size());
  const std::string_view text = rest.substr(0, cut);
  const std::string_view file = rest.substr(cut);
  static constexpr const char* kEncodings[] = {"7bit", "quoted-printable", "base64", "8bit"};
  const std::string type = (flags & 1) ? "text/plain" : "text/html";
  const std::string charset = (flags & 2) ? "iso-8859-1" : "utf-8";
  const std::string encoding = kEncodings[(flags >> 2) & 3];

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  const std::string boundary = "--b\r\n";
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART,
                        PartValue(1, "", "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b\"\r\n\r\n", ""));
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART,
                        PartValue(2, boundary,
                                  "Content-Type: " + type + "; charset=" + charset +
                                      "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n",
                                  text));
  if (flags & 16)
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART,
                          PartValue(2, boundary,
                                    "Content-Type: application/octet-stream; name=\"f.bin\"\r\nContent-Disposition: "
                                    "inline; filename=\"f.bin\"\r\nContent-Transfer-Encoding: " +
                                        encoding + "\r\n\r\n",
                                    file));
  if (flags & 32)
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART,
                          PartValue(2, boundary,
                                    "Content-Type: image/gif\r\nContent-ID: <i1@x>\r\nContent-Transfer-Encoding: "
                                    "base64\r\n\r\n",
                                    file));
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_MIME_PART, PartValue(3, "--b--\r\n", "", ""));
  if (flags & 64) {
    // The hotspots of the HTML brought in step with the note's attachments first: the field stays MIME.
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // deleted with the session
    if (item->ConnectMimeBackend(note, "Body", 0, nullptr) == plat::NOERROR && item->IsConnected) {
      int changed = -1;
      item->SynchronizeAttachments(0, 0, &changed);
      plat::nsf::ItemRef ref;
      if (changed < 0 || changed > 1) std::abort();
      if (plat::nsf::ItemFind(note, "Body", &ref) == plat::NOERROR && ref.type != plat::nsf::TYPE_MIME_PART)
        std::abort();  // the synchronisation rewrote the field as something else
    }
  }
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // deleted with the session
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR && item->IsConnected) {
      plat::nsf::ItemRef ref;
      if (plat::nsf::ItemFind(note, "Body", &ref) != plat::NOERROR || ref.type != plat::nsf::TYPE_COMPOSITE)
        std::abort();  // connected to a field that is not rich text
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
