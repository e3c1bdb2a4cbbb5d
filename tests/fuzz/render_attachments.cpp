// Fuzz target: attachment hotspots (types 4 and 10) with fuzzed attachment and display names, some of
// them attached to the note for real (names with quotes, markup, path separators, "..", drive letters),
// between texts and stored icons, rendered as XHTML in every attachment handling mode (the first byte
// picks the mode and the options: caption forms, images at the bottom with data images, the VarnLinks
// preset, the MD5 and document-id naming forms of DISK mode). Every page rendered with status 0 must be
// well-formed XML, and DISK mode must write nothing outside its attachment directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "render_fuzz.h"
#include "scratch_db.h"

namespace {

namespace fs = std::filesystem;

plat::nsf::DBHANDLE g_db = 0;
std::string g_root;

using renderfuzz::Input;

const char* const kNames[] = {"a.png",        "report.pdf",   "x\"><b>y.gif", "../../up.txt", "/abs/path.jpg",
                              "C:\\win\\w.doc", "..",           "",             "name with blanks.jpeg",
                              "q'&<>.png",    "deep/er/f.bin", "]>odd<[.gif", "noext"};

class Builder : public renderfuzz::RecordBytes {
 public:
  void Hotspot(std::uint16_t type, const std::string& data) {
    const std::size_t at = Record(0xFFA9, 12 + data.size());
    plat::StoreU16(bytes.data() + at + 4, type);
    plat::StoreU16(bytes.data() + at + 10, static_cast<std::uint16_t>(data.size()));
    Put(at + 12, data);
  }
  void Icon() {
    std::size_t at = Record(153, 28);
    plat::StoreU16(bytes.data() + at + 6, 480);
    plat::StoreU16(bytes.data() + at + 8, 480);
    at = Record(125, 16);  // image header: a GIF of 16 by 16 pixels, 12 bytes in one segment
    plat::StoreU16(bytes.data() + at + 6, 1);
    plat::StoreU16(bytes.data() + at + 8, 16);
    plat::StoreU16(bytes.data() + at + 10, 16);
    plat::StoreU32(bytes.data() + at + 12, 12);
    at = Record(124, 22);
    bytes[at + 1] = 0;
    plat::StoreU32(bytes.data() + at + 2, 22);
    plat::StoreU16(bytes.data() + at + 6, 12);
    plat::StoreU16(bytes.data() + at + 8, 12);
  }
};

std::string Name(Input& in) { return kNames[in.Byte() % std::size(kNames)]; }

// Files anywhere below the scratch folder other than the database, its settings and the attachment
// directory.
bool StrayFiles() {
  for (const auto& e : fs::directory_iterator(g_root)) {
    const std::string n = e.path().filename().string();
    if (n != "fuzz.nsf" && n != "notes.ini" && n != "att" && n.rfind("fuzz.nsf", 0) != 0) {
      std::fprintf(stderr, "stray file %s\n", n.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_root = fs::path(std::getenv("NOTES_INI")).parent_path().string();
  renderfuzz::InitXmlCheck();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !g_db || size > 2048) return 0;
  static const char* const kModes[] = {"", "AttachmentHandling=DISK", "AttachmentHandling=NAME",
                                       "AttachmentHandling=REF", "AttachmentHandling=URI",
                                       "AttachmentHandling=IGNORE"};
  const std::uint8_t pick = data[0], more = data[1];
  std::string options = std::string("ForceFontSize=No ") + kModes[pick % 6];
  if (pick & 8) options += " UseAttachCaption=Yes";
  if (pick & 16) options += " UseAttachCaption=Fig";
  if (pick & 32) options += " ImageAttachmentsAtBottom=Yes";
  if (pick & 64) options += " DataImages=Yes";
  if (pick & 128) options += " VarnLinks=Yes AttachmentLinks=Yes";
  if (more & 1) options += " AttachmentUNIDAsPrefix=Yes";
  if (more & 2) options += " AttachmentUNIDFldAsFolder=Yes";
  if (more & 4) options += " AttachmentMD5AsName=Yes";
  if (more & 8) options += " AttachmentTextInLink=Yes AttachmentGraphic=/g.gif";
  if (more & 16) options += " UseFileReference=Yes";
  if (more & 32) options += " SuppressAttachments=Yes";
  if (more & 64) options += " URLEncodeFilenames=Yes";
  options += " AttachmentDirectory=" + g_root + "/att";

  Input in(data + 2, size - 2);
  Builder b;
  b.Record(0xFF82, 90);
  plat::StoreU16(b.bytes.data() + 4, 1);
  std::vector<std::string> attached;
  while (!in.Done() && b.bytes.size() < 20000) {
    const std::uint8_t kind = in.Byte();
    if (kind % 4 == 0) {
      b.Text("text " + Name(in));
      continue;
    }
    if (kind % 4 == 1) {
      b.Record(129, 2);
      continue;
    }
    const std::string name = Name(in), display = (kind & 8) ? Name(in) : "";
    std::string payload = name + std::string(1, '\0') + display + std::string(1, '\0');
    if (kind & 16) payload.resize(in.Byte() % (payload.size() + 1));
    b.Hotspot((kind & 4) ? 10 : 4, payload);
    if (kind & 32) b.Icon();
    b.Text(display);
    b.Record(170, 2);
    if ((kind & 64) && !name.empty()) attached.push_back(name);
  }

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, b.bytes);
  const std::uint8_t content[] = {'G', 'I', 'F', '8', '9', 'a', 0, 1, 2, 3, 0xFF};
  for (const std::string& name : attached) plat::nsf::AttachBuffer(note, content, name, 1);
  std::string page;
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
      if (NuvexRTChunk* chunk = item->DefineChunk("Everything")) {
        char* text = chunk->GenerateHTML("", "XHTML 1.0", options.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                         nullptr);
        if (chunk->last_notes_status == 0 && text) page = text;
        if (text) PoolFree(&session, __LINE__, "fuzz", text);
        delete chunk;
      }
    }
  }
  plat::nsf::NoteClose(note);
  // The VarnLinks preset writes a fragment without a document type: its one named entity is read as the
  // character it stands for.
  for (std::size_t at; (pick & 128) && (at = page.find("&nbsp;")) != std::string::npos;) page.replace(at, 6, "&#160;");
  renderfuzz::AbortUnlessWellFormed(page);
  if (StrayFiles()) std::abort();
  std::error_code ignored;
  fs::remove_all(g_root + "/att", ignored);
  return 0;
}
