// Fuzz target: random option strings for the MIME export of a fixture note (text, a doclink, a GIF
// image, a file attachment hotspot holding a picture with its attachment, a table cell whose background
// names an image resource, and a text item for "AltMimeField="). The first byte chooses the output kind (own file, MIME
// part items, caller's buffer) and the rest splits at the first NUL into the MIME options and the
// render options. No input may crash, and the export leaves nothing outside the scratch folder except
// its own output file there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "scratch_db.h"
#include "session/utilities.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
std::string g_dir;

void Put(std::vector<std::uint8_t>& out, std::vector<std::uint8_t> record) {
  if (record.size() & 1) record.push_back(0);
  out.insert(out.end(), record.begin(), record.end());
}
std::vector<std::uint8_t> Long(std::uint16_t signature, std::uint32_t length) {
  std::vector<std::uint8_t> r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}
std::vector<std::uint8_t> Word(std::uint16_t signature, const std::string& tail, std::size_t fixed) {
  std::vector<std::uint8_t> r(fixed + tail.size(), 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  std::memcpy(r.data() + fixed, tail.data(), tail.size());
  return r;
}

std::vector<std::uint8_t> FixtureBody() {
  std::vector<std::uint8_t> body;
  Put(body, Word(0xFF85, "fixture text", 8));
  const std::string gif("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                        "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;",
                        35);
  Put(body, Long(153, 28));
  auto header = Long(125, 28);
  plat::StoreU16(header.data() + 6, 1);
  plat::StoreU32(header.data() + 12, static_cast<std::uint32_t>(gif.size()));
  plat::StoreU32(header.data() + 16, 1);
  Put(body, header);
  auto segment = Long(124, static_cast<std::uint32_t>(10 + gif.size() + 1));
  plat::StoreU16(segment.data() + 6, static_cast<std::uint16_t>(gif.size()));
  plat::StoreU16(segment.data() + 8, static_cast<std::uint16_t>(gif.size() + 1));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  Put(body, segment);
  Put(body, Word(0xFF92, std::string(43, '\x11'), 4));  // a doclink
  const std::string names = std::string("file.txt") + '\0' + "file.txt" + '\0';
  auto hotspot = Word(0xFFA9, names, 12);
  plat::StoreU16(hotspot.data() + 4, 4);
  plat::StoreU16(hotspot.data() + 10, static_cast<std::uint16_t>(names.size()));
  Put(body, hotspot);
  Put(body, Long(153, 28));  // the hotspot's picture
  Put(body, header);
  Put(body, segment);
  Put(body, {170, 2});
  // A table of one bordered cell whose background names the image resource "logo.gif".
  std::vector<std::uint8_t> begin(14, 0), cell(18, 0);
  begin[0] = 163;
  begin[1] = 14;
  cell[0] = 164;
  cell[1] = 18;
  cell[10] = 0x55;
  plat::StoreU16(cell.data() + 6, 2880);
  Put(body, begin);
  Put(body, cell);
  auto resource = Word(0xFF78, "logo.gif", 34);
  plat::StoreU16(resource.data() + 8, 3);
  plat::StoreU16(resource.data() + 10, 19);
  plat::StoreU16(resource.data() + 12, 8);
  Put(body, resource);
  Put(body, Word(0xFF85, "cell", 8));
  Put(body, {165, 4, 0, 0});
  return body;
}

// Entries of the scratch folder that an export may leave.
// The calendar part of an appointment renders the body for its description through the iCalendar
// writer, which saves the link icons a doclink shows into an "icons" folder of the data directory.
bool Expected(const std::string& name) {
  return name == "notes.ini" || name.rfind("fuzz.nsf", 0) == 0 || name == "out.eml" || name == "icons";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_dir = plat::IniGetString("Directory").value_or("");
  // Temporary files of the export go below the scratch folder.
  setenv("TEMP", g_dir.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || !g_db || g_dir.empty()) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string mime_options = rest.substr(0, nul);
  const std::string render_options = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, FixtureBody());
  const std::string file_bytes = "attached text\n";
  AttachBufferAsFile(g_db, note, "file.txt",
                     std::span(reinterpret_cast<const std::uint8_t*>(file_bytes.data()), file_bytes.size()));
  if (data[0] & 1) plat::nsf::ItemSetText(note, "Form", "Appointment");
  plat::nsf::ItemSetText(note, "Alt", "alternative text");
  LSXLsiSession& session = FuzzSession();
  auto* item = new NuvexRTItem(&session);  // the session deletes it
  if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
    const std::string out = g_dir + "/out.eml";
    std::vector<char> buffer(8192, '\0');
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    switch ((data[0] >> 1) % 3) {
      case 0:
        item->ExportToMIME(out.c_str(), nullptr, nullptr, "HTML", mime_options.c_str(), 0, render_options.c_str(), 0,
                           nullptr);
        break;
      case 1:
        item->ConvertToMIME("MimeOut", nullptr, "Content-type: text/plain", "HTML", mime_options.c_str(), 0,
                            render_options.c_str(), 0, nullptr);
        break;
      default:
        item->GenerateMIMEForRTItem(0, nullptr, "Content-type: text/plain", "HTML", mime_options.c_str(), 0,
                                    render_options.c_str(), 0, buffer.data(), &length, nullptr, nullptr, nullptr,
                                    nullptr);
        if (length >= buffer.size()) std::abort();
        session.CleanUpCachedStuff("ActOnText");
        break;
    }
  }
  delete item;
  plat::nsf::NoteClose(note);
  for (const auto& entry : std::filesystem::directory_iterator(g_dir))
    if (!Expected(entry.path().filename().string())) {
      std::fprintf(stderr, "left in the scratch folder: %s\n", entry.path().c_str());
      std::abort();
    }
  return 0;
}
