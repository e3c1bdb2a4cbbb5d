// The tree import and the attachment scan (see treeimport.h).
#include "htmlimport/treeimport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "htmlimport/capture.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/attachscan.h"
#include "htmlimport/attributes.h"
#include "htmlimport/headpass.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/import_lock.h"
#include "htmlimport/walk.h"
#include "platform/core/text.h"
#include "render/cssrules.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

constexpr std::uint32_t kOptionCopySize = 2048;
constexpr std::int16_t kUtf8Charset = 171;
constexpr std::uint16_t kAttachmentPassOp = 4;

cleaner_node_info* FindChild(cleaner_node_info* parent, const char* name) {
  for (cleaner_node_info* n = parent ? parent->content : nullptr; n; n = n->next)
    if (IsElement(n, name)) return n;
  return nullptr;
}

// The html element's child of the name, or null.
cleaner_node_info* DocumentPart(htmlimport_info* import, const char* name) {
  cleaner_node_info* html = FindChild(import->root, "html");
  cleaner_node_info* part = html ? FindChild(html, name) : nullptr;
  return part ? part : FindChild(import->root, name);
}

// The charset that a meta element of the head names in the standard forms, a charset attribute or the
// content of an http-equiv Content-Type, cut to the buffer's 32 bytes; false when none does.
bool FindDeclaredCharset(cleaner_node_info* root, char (&buffer)[32]) {
  buffer[0] = '\0';
  cleaner_node_info* html = FindChild(root, "html");
  cleaner_node_info* head = html ? FindChild(html, "head") : nullptr;
  for (cleaner_node_info* meta = head ? head->content : nullptr; meta; meta = meta->next) {
    if (!IsElement(meta, "meta")) continue;
    if (const char* charset = GetAttributeValue(meta, "charset"); charset && *charset) {
      std::snprintf(buffer, sizeof buffer, "%s", charset);
      return true;
    }
    const char* equiv = GetAttributeValue(meta, "http-equiv");
    const char* content = GetAttributeValue(meta, "content");
    if (equiv && plat::EqualsNoCase(equiv, "content-type") && content && *content &&
        GetPropertyValueN(content, "charset=", buffer, 31) == 1)
      return true;
  }
  buffer[0] = '\0';
  return false;
}

bool YesOption(const char* options, const char* key, char* buffer) {
  return options && GetPropertyValueN(options, key, buffer, 10) == 1 && plat::EqualsNoCase(buffer, "Yes");
}

void ReadSharedOptions(htmlimport_info* import) {
  char value[4096] = {};
  import->suppress_black_background = YesOption(import->options, "SuppressBlackBackground=", value) ? 1 : 0;
  char charset[4096] = {};
  if (!import->options || GetPropertyValue(import->options, "charset=", charset) != 1) {
    char meta[32] = {};
    // The name form first; a raw document read in the set it declares in a standard form all the same,
    // or its text would be taken for UTF-8 and lost.
    if (!import->root || (!FindMetaCharset(import->root, meta) && !FindDeclaredCharset(import->root, meta)))
      meta[0] = '\0';
    std::memcpy(charset, meta, sizeof meta);
  }
  // The charset names the set of the parser's texts. The cleaner hands them over in UTF-8, whatever the
  // document declares; only raw input keeps the document's own bytes, in the set it names.
  const bool named = g_CleanerSettings.raw && charset[0];
  import->charset = static_cast<std::uint16_t>(named ? CharsetIdFromName(charset, kUtf8Charset) : kUtf8Charset);
}

std::uint16_t ResultOf(const htmlimport_info* import, std::uint32_t errors, std::uint32_t warnings) {
  if (errors) return 2;
  if (warnings) return 1;
  return import->status;
}

// Numbers, writes and releases the captured records; the first status the writer refuses or fails with.
// The list is numbered as it is written (the first record 1). A node carved from the import's record
// arena and holding no extra data needs no release of its own: the arena goes at once when the import
// ends. The walk starts at the list's first record (records are only ever linked after another one, and
// a removal of the first moves it on): a walk back from the last would read every node once more, each a
// cache miss on a list of a few hundred thousand records.
std::uint16_t Flush(AlterContext* c, htmlimport_info* import) {
  cdrecord_info* node = import->first_record ? import->first_record : import->last_record;
  while (node && node->previous) node = node->previous;
  std::uint16_t first_failure = 0;
  std::uint32_t number = 0;
  while (node) {
    cdrecord_info* next = node->next;
    node->record_number = ++number;
    const std::uint32_t even = (node->record_length + 1) & ~std::uint32_t{1};
    plat::STATUS s = plat::ERR_BAD_ARGUMENT_SYS;
    if (even <= 0xFFFF) s = AppendCDRecord(node->data, node->signature, static_cast<std::uint16_t>(even), &c->out);
    if (s != 0 && !first_failure) first_failure = s;
    c->out.mark_on_reference = 0;
    if (!node->in_arena || node->extra) {
      if (next) next->previous = nullptr;
      node->next = nullptr;
      RemoveRecordNode(node);
    }
    node = next;
  }
  import->insert_point = import->last_record = import->first_record = import->current_record = nullptr;
  return first_failure;
}

}  // namespace

void SetImportUnitFactors(htmlimport_info* import) {
  import->pixel_multiplier = 15.0f;
  import->em_multiplier = 0.15f;
  import->inches_per_cm = 0.39370078f;
  import->inches_per_mm = 0.03937008f;
  import->inches_per_point = 0.013888889f;
}

std::uint16_t ImportHtmlTree(const char* name, AlterContext* c, htmlimport_info* import) {
  if (!import || !c) return plat::ERR_NOT_FOUND;
  LSXLsiSession* session = import->session ? import->session : c->session;
  char* own_copy = nullptr;
  if (!import->options && session) {
    own_copy = static_cast<char*>(PoolAllocatePointer(session, __LINE__, "html", kOptionCopySize, 1));
    if (own_copy && name && std::strchr(name, '=')) std::strncpy(own_copy, name, kOptionCopySize - 1);
    import->options = own_copy;
  }
  SetImportUnitFactors(import);
  char value[16] = {};
  ReadSharedOptions(import);
  import->retrieve_url_images = YesOption(import->options, "RetrieveURLImages=", value) ? 1 : 0;
  const std::uint32_t errors = import->parser ? import->parser->errors : 0;
  const std::uint32_t warnings = import->parser ? import->parser->warnings : 0;
  std::uint16_t flush_failure = 0;
  if (g_CleanerSettings.markup && import->parser && errors == 0) {
    import->status = 0;
    if (!c->item && c->chunk) c->item = c->chunk->item;
    cleaner_node_info* body = DocumentPart(import, "body");
    cleaner_node_info* head = DocumentPart(import, "head");
    // The attachment pass runs only when the item has attachments.
    if (c->item && c->item->state && c->item->state->attachments) {
      c->op = kAttachmentPassOp;
      RecurseAlter(c, import, body ? body : import->root, 1);
    }
    SetImportStatus(import, ConvertHtmlHead(c, import, head ? head : import->root, 1));
    ConvertHtmlNodes(c, import, body ? body : import->root, 1);
    if (c->item) c->item->AutoMergeText = 0;
    c->out.capture_target = nullptr;
    c->out.capture_record = nullptr;
    if (c->import_state == import) c->import_state = nullptr;
    c->out.mark_on_reference = import->body_paragraph ? 1 : 0;
    flush_failure = Flush(c, import);
    CssRuleList::Delete(import->style_rules);
    import->style_rules = nullptr;
  }
  ReleaseImportTree(import);
  if (own_copy) {
    PoolFree(session, __LINE__, "html", own_copy);
    import->options = nullptr;
  }
  DeInitCleaner();
  if (flush_failure) return flush_failure;
  return ResultOf(import, errors, warnings);
}

std::uint16_t ScanHtmlAttachments(const char* options, AlterContext* c, htmlimport_info* import) {
  if (!import || !c) return plat::ERR_NOT_FOUND;
  const ScopedHtmlImportLock lock;
  SetImportUnitFactors(import);
  char value[4096] = {};
  if (options && GetPropertyValue(options, "PixelMultiplier=", value) == 1) {
    const double m = std::atof(value);
    if (m >= 1 && m <= 99) import->pixel_multiplier = static_cast<float>(m);
  }
  if (import->options && GetPropertyValue(import->options, "EMMultiplier=", value) == 1) {
    const double m = std::atof(value);
    if (m >= 0.05 && m <= 1) import->em_multiplier = static_cast<float>(m);
  }
  ReadSharedOptions(import);
  const std::uint32_t errors = import->parser ? import->parser->errors : 0;
  const std::uint32_t warnings = import->parser ? import->parser->warnings : 0;
  if (g_CleanerSettings.markup && import->parser && errors == 0) {
    import->status = 0;
    RecurseAlter(c, import, import->root, 1);
    CssRuleList::Delete(import->style_rules);
    import->style_rules = nullptr;
  }
  DeInitCleaner();
  return ResultOf(import, errors, warnings);
}
