// The MIME field's HTML kept in step with the note's attachments (SynchronizeAttachments) and its
// Content-ID pictures and file parts written into a folder (ConvertCIDToDisk). Both parse the field's
// HTML part, run the attachment pass over the tree and write the changed HTML part back.
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "api/webguard.h"
#include "htmlimport/attachscan.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/import_lock.h"
#include "htmlimport/treeimport.h"
#include "mime/mimeparts.h"
#include "mime/mimetext.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/os/path.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/mimefield.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/attachments.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kMimeContainer = 3;

// One parse of the field's HTML part with the attachment passes run over it; the tree is released and
// the cleaner reset when it goes.
class HtmlPass {
 public:
  HtmlPass(NuvexRTItem* item, std::uint16_t charset) {
    import_.session = item->session;
    import_.charset = charset;
    context_.session = item->session;
    context_.item = item;
    context_.note = item->note_handle;
  }
  ~HtmlPass() {
    ReleaseImportTree(&import_);
    DeInitCleaner();
  }
  HtmlPass(const HtmlPass&) = delete;
  HtmlPass& operator=(const HtmlPass&) = delete;

  std::uint16_t Parse(const std::string& text, const char* options) {
    const std::uint16_t s =
        ParseHtmlString(text.c_str(), static_cast<std::uint32_t>(text.size()), options, 1, &import_, &context_);
    if (s == plat::NOERROR) SetImportUnitFactors(&import_);
    return s;
  }
  void Run(std::uint32_t mode) {
    context_.op = mode;
    if (import_.root) RecurseAlter(&context_, &import_, import_.root, 1);
  }
  htmlimport_info& import() { return import_; }

 private:
  const ScopedHtmlImportLock lock_;
  htmlimport_info import_;
  AlterContext context_;
};

// The MIME field loaded as its parts (loaded when none is), the load mode restored when it goes.
class MimeBody {
 public:
  explicit MimeBody(NuvexRTItem* item) : item_(item), mode_(item->state->load_mode) {
    // Records read in another mode are not the parts that are written back.
    if (mode_ != kLoadModeMimeParts) item->FreeLoadedBody();
    item->state->load_mode = kLoadModeMimeParts;
    if (!item->state->loaded_body && item->state->container_type == kMimeContainer)
      item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, nullptr);
  }
  ~MimeBody() {
    if (item_->state->loaded_body) item_->state->loaded_body->html_document = nullptr;
    item_->state->load_mode = mode_;
  }
  MimeBody(const MimeBody&) = delete;
  MimeBody& operator=(const MimeBody&) = delete;

  // The body takes the changed tree and is written back in place of the field's parts.
  plat::STATUS Commit(htmlimport_info& import) {
    rtbody_info* body = item_->state->loaded_body;
    if (!body) return plat::NOERROR;
    if (!import.parser || !import.root) return plat::ERR_BAD_ARGUMENT_SYS;
    body->html_document = import.parser;
    body->html_root = import.root->content;
    if (item_->session) item_->session->scratch[0] = '\0';  // nothing is put after the body's start tag
    return item_->Commit();
  }

 private:
  NuvexRTItem* item_;
  std::uint16_t mode_;
};

struct AttachmentChain {
  attachment_entry_info* head = nullptr;
  ~AttachmentChain() { FreeAttachmentEntries(head); }
};

void LogChain(const char* label, const char* kind, const attachment_entry_info* head) {
  plat::LogEvent(0, "Serivane 1) Derived attachment chain from %s", label);
  for (const attachment_entry_info* e = head; e; e = e->next)
    plat::LogEvent(0, "Serivane 1) Attachment (%s) '%s' (or '%s')", kind, e->stored_name, e->display_name);
}

}  // namespace

plat::STATUS NuvexRTItem::SynchronizeAttachments(std::uint32_t, std::uint16_t charset, int* changed) {
  if (changed) *changed = 0;
  if (!state || !session || !note_handle || !FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint32_t note = note_handle;
  AttachmentChain from_note;
  if (const plat::STATUS s = ListAttachments(session, note, charset, &from_note.head, 1); s != plat::NOERROR)
    return s;
  const bool log = QuorvelDebugLevel() > 0;
  if (log) LogChain("note", "note", from_note.head);

  MimeBody body(this);
  std::string text;
  SetMimeCharsetText(nullptr);
  if (DecodeMimeFieldText(note, FieldName, "text/html", 1, &text) != plat::NOERROR || text.empty())
    return plat::NOERROR;  // no HTML part: nothing to bring in step
  HtmlPass pass(this, charset);
  if (const std::uint16_t s = pass.Parse(text, ""); s != plat::NOERROR) return s;
  AttachmentChain from_mime;
  pass.import().scan_list = &from_mime.head;
  pass.Run(kScanCollect);
  pass.import().scan_list = nullptr;
  if (log) LogChain("MIME", "mime", from_mime.head);

  // Hotspots that name an attachment by its stored name.
  for (attachment_entry_info* n = from_note.head; n; n = n->next) {
    int matches = 0;
    for (attachment_entry_info* m = from_mime.head; m; m = m->next) {
      if (std::strcmp(n->stored_name, m->stored_name) != 0) continue;
      n->mark = m->mark = 1;
      if (++matches == 2 && log)
        plat::LogEvent(0, "Serivane 1) Attached file '%s' appears in more than one MIME hotspot", n->stored_name);
    }
    if (log)
      plat::LogEvent(0, matches ? "Serivane 1) Attached file '%s' found referenced in MIME"
                                : "Serivane 1) Attached file '%s' NOT found referenced in MIME",
                     n->stored_name);
  }
  // Hotspots that name an attachment another way (its display name): pointed at its stored name.
  for (attachment_entry_info* m = from_mime.head; m; m = m->next) {
    if (m->mark || !m->stored_name[0]) continue;
    // A hotspot without a name of its own is known by the name in its link.
    const char* shown = m->display_name[0] ? m->display_name : m->stored_name;
    attachment_entry_info* candidate = nullptr;
    for (attachment_entry_info* n = from_note.head; n; n = n->next) {
      if (n->mark) continue;
      if (log)
        plat::LogEvent(0, "Serivane 1) Checking unreferenced attachment '%s' (or '%s') against '%s' or (or '%s')",
                       n->stored_name, n->display_name, m->stored_name, m->display_name);
      if (plat::EqualsNoCase(n->display_name, shown) || plat::EqualsNoCase(n->stored_name, shown)) candidate = n;
    }
    if (candidate) {
      if (log)
        plat::LogEvent(0, "Serivane 1) Swapping attachment hotspot in MIME from '%s to '%s'", m->stored_name,
                       candidate->stored_name);
      pass.import().scan_old_name = m->translated_stored_name;
      pass.import().scan_new_name = candidate->translated_stored_name;
      pass.Run(kScanRename);
      pass.import().scan_old_name = pass.import().scan_new_name = nullptr;
      m->mark = candidate->mark = 1;
    }
    if (log) plat::LogEvent(0, "Serivane 1) Attachment hotspot in MIME for '%s' but no attachment", m->stored_name);
    if (changed) *changed = 1;
  }
  // Attachments nothing references: detached when an earlier run added their hotspot, else given one.
  for (attachment_entry_info* n = from_note.head; n; n = n->next) {
    if (n->mark) continue;
    if (InSynchList(note, n->stored_name)) {
      char name[sizeof n->stored_name];
      std::memcpy(name, n->stored_name, sizeof name);
      const bool detached = MatchAttachmentName(note, std::span<char>(name), 0) == 1;
      if (log)
        plat::LogEvent(0, detached ? "Serivane 1) Attached file '%s' NOT found referenced in MIME. Detached."
                                   : "Serivane 1) Attached file '%s' NOT found referenced in MIME. Not detached.",
                       n->stored_name);
      continue;
    }
    if (log)
      plat::LogEvent(0,
                     "Serivane 1) Attached file '%s' NOT found referenced in MIME and not in synch list. Adding "
                     "hotspot to MIME.",
                     n->stored_name);
    pass.import().scan_entry = n;
    pass.Run(kScanAddLink);
    pass.import().scan_entry = nullptr;
    n->mark = 1;
    plat::nsf::ItemAppendTextList(note, kSynchListField, n->stored_name);
    if (changed) *changed = 1;
  }
  return body.Commit(pass.import());
}

plat::STATUS NuvexRTItem::ConvertCIDToDisk(const char* folder, int* converted) {
  if (converted) *converted = 0;
  if (!state || !session || !note_handle || !FieldName || !folder || !*folder) return plat::ERR_BAD_ARGUMENT_SYS;
  // The folder is a server path: a web run names none.
  if (WebRefusesFilePath(session)) {
    plat::LogEvent(plat::ERR_NOT_FOUND, "ZALTO: Content-ID pictures to disk refused inside a web run");
    return plat::ERR_NOT_FOUND;
  }
  // The folder is named in stored text (LMBCS), as the rendering's BasePathname= it comes from; the files
  // go under its host form (UTF-8), the folder the rendering itself writes into.
  std::string directory;
  if (plat::os::HostPath(plat::charset::LmbcsToUtf8(folder), &directory) != plat::NOERROR) return plat::ERR_NOT_FOUND;
  if (directory.back() != '/') directory += '/';
  const std::uint32_t note = note_handle;
  MimeBody body(this);
  SetMimeCharsetText(nullptr);
  // File parts keep only their last name component inside the folder (SaveMimeFileParts confines them).
  plat::STATUS status = SaveMimeFileParts(note, FieldName, directory.c_str(), session);
  std::uint16_t image_status = 0;
  MimeImageEntry* images = SaveMimeImageParts(note, FieldName, directory.c_str(), 0, &image_status, session);
  std::string text;
  if (DecodeMimeFieldText(note, FieldName, "text/html", 1, &text) == plat::NOERROR && !text.empty()) {
    HtmlPass pass(this, 0);
    status = pass.Parse(text, "raw CharEncoding='UTF-8'");
    if (status == plat::NOERROR) {
      // The pass writes each picture under a plain file name inside the folder, never over a file.
      pass.import().scan_directory = directory.c_str();
      pass.import().scan_parts = images;
      pass.Run(kScanSaveCidImages);
      pass.import().scan_parts = nullptr;
      if (converted) *converted = 1;
      status = body.Commit(pass.import());
    }
  }
  FreeMimeImageEntries(session, images);
  return status;
}
