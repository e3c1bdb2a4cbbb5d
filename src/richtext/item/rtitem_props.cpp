// The item's named properties: the property table and the four handlers that read and write them, and
// the rule by which font and file texts fall back to the shared built-in texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/text.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_props.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// Finds a named property's row in a static table and carries the read or write to the field behind
// it. The row's identifier picks the storage through SwitchField, FontField or FormulaField, which
// return null for identifiers they don't serve so that the handler can try its next case. Setters
// first pass the row to RefuseSet. Texts reached through FontField are either shared built-in
// constants or heap copies owned by the item, and SetPropertyTextWithDefault keeps the two apart.
// Text replies and refusals also land in the session scratch buffer, where the next one overwrites
// the last.
constexpr std::uint16_t kNumber = kItemPropertyNumber;
constexpr std::uint16_t kText = kItemPropertyText;

// The identifiers have gaps, such as 1806 and 1807, and must stay within 1801 to 1834, since
// SetPropertyNumber ignores a row outside that range. A new one also needs a case in the helper or
// handler that serves it, or it reads as 0 or an empty text.
enum PropertyId : std::uint16_t {
  kAutoMergeText = 1801,
  kAutoSave = 1802,
  kContainerType = 1803,
  kFieldName = 1804,
  kFilePath = 1805,
  kHandle = 1808,
  kHighlightFont = 1809,
  kHyperlinkFont = 1810,
  kIsConnected = 1811,
  kModified = 1812,
  kNoteID = 1813,
  kPermanentPen = 1814,
  kPermanentPenFont = 1815,
  kServer = 1816,
  kURLFont = 1818,
  kDefaultTableWidth = 1819,
  kForceToWindow = 1820,
  kCacheRecords = 1821,
  kImportNativeImages = 1822,
  kImportExportFile = 1823,
  kActionHotspotFont = 1824,
  kWebQueryOpen = 1825,
  kWebQuerySave = 1826,
  kSuppressMessages = 1827,
  kCacheLinkMatching = 1828,
  kWindowTitle = 1829,
  kPopUpFont = 1831,
  kClientPreference = 1832,
  kAutoDecrypt = 1833,
  kHTMLHeadContent = 1834,
};

}  // namespace

// The last four columns are property string, read-only, yes/no and enabled: AutoSave ends in 0, 0,
// 1, 1 and NoteID in 0, 1, 0, 1. The row with the null name must stay last, because the loops over
// the table stop on it.
const ItemPropertyRow ItemPropertyTable[] = {
    {"ActionHotspotFont", kText, 0, kActionHotspotFont, 0, 0, 0, 0, 1},
    {"AutoDecrypt", kNumber, 7, kAutoDecrypt, 0, 0, 0, 1, 1},
    {"AutoMergeText", kNumber, 7, kAutoMergeText, 0, 0, 0, 1, 1},
    {"AutoSave", kNumber, 7, kAutoSave, 0, 0, 0, 1, 1},
    {"CacheLinkMatching", kNumber, 7, kCacheLinkMatching, 0, 0, 0, 1, 1},
    {"CacheRecords", kNumber, 7, kCacheRecords, 0, 0, 0, 1, 1},
    {"ClientPreference", kText, 0, kClientPreference, 0, 0, 0, 0, 1},
    {"ContainerType", kText, 0, kContainerType, 0, 0, 1, 0, 1},
    {"DefaultTableWidth", kNumber, 7, kDefaultTableWidth, 0, 0, 0, 0, 1},
    {"FilePath", kText, 0, kFilePath, 0, 0, 1, 0, 1},
    {"ForceToWindow", kNumber, 7, kForceToWindow, 0, 0, 0, 1, 1},
    {"Handle", kNumber, 7, kHandle, 0, 0, 1, 0, 1},
    {"HighlightFont", kText, 0, kHighlightFont, 0, 0, 0, 0, 1},
    {"HTMLHeadContent", kText, 0, kHTMLHeadContent, 0, 0, 0, 0, 1},
    {"HyperlinkFont", kText, 0, kHyperlinkFont, 0, 0, 0, 0, 1},
    {"ImportExportFile", kText, 0, kImportExportFile, 0, 0, 0, 0, 1},
    {"ImportNativeImages", kNumber, 7, kImportNativeImages, 0, 0, 0, 1, 1},
    {"IsConnected", kNumber, 7, kIsConnected, 0, 0, 1, 1, 1},
    {"Modified", kNumber, 7, kModified, 0, 0, 0, 1, 1},
    {"NoteID", kText, 0, kNoteID, 0, 0, 1, 0, 1},
    {"PermanentPen", kNumber, 7, kPermanentPen, 0, 0, 0, 1, 1},
    {"PermanentPenFont", kText, 0, kPermanentPenFont, 0, 0, 0, 0, 1},
    {"PopUpFont", kText, 0, kPopUpFont, 0, 0, 0, 0, 1},
    {"Server", kText, 0, kServer, 0, 0, 1, 0, 1},
    {"FieldName", kText, 0, kFieldName, 0, 0, 1, 0, 1},
    {"SuppressMessages", kNumber, 7, kSuppressMessages, 0, 0, 0, 1, 1},
    {"URLFont", kText, 0, kURLFont, 0, 0, 0, 0, 1},
    {"WebQueryOpen", kText, 0, kWebQueryOpen, 0, 0, 0, 0, 1},
    {"WebQuerySave", kText, 0, kWebQuerySave, 0, 0, 0, 0, 1},
    {"WindowTitle", kText, 0, kWindowTitle, 0, 0, 0, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

const ItemPropertyRow* FindRow(const char* name) {
  if (!name) return nullptr;
  // The scan is linear and needs no sorted rows; FieldName, for one, stands after Server. Letter
  // case is ignored, so "autosave" finds AutoSave.
  for (const ItemPropertyRow* row = ItemPropertyTable; row->name; ++row)
    if (plat::EqualsNoCase(row->name, name)) return row;
  return nullptr;
}

// Gives the note item that stores a formula property. Null tells the callers that the property
// isn't kept in a formula item.
const char* FormulaField(std::uint16_t id) {
  switch (id) {
    case kWebQueryOpen: return "$WEBQueryOpen";
    case kWebQuerySave: return "$WEBQuerySave";
    case kWindowTitle: return "$WindowTitle";
    case kHTMLHeadContent: return "$HTMLHeadTag";
    default: return nullptr;
  }
}

// Writes a refusal message into the session scratch buffer and shows it.
void Refuse(LSXLsiSession* session, const char* format, const char* name) {
  // The format must take exactly two strings, the prefix and the property name, in that order. A
  // longer message is cut to 511 characters.
  char message[512];
  std::snprintf(message, sizeof message, format, session ? session->message_prefix : "", name);
  if (session) {
    std::snprintf(session->scratch, sizeof session->scratch, "%s", message);
    // Measured on the scratch copy, not on the message, so that the length still fits when the
    // copy was cut.
    session->scratch_length = static_cast<std::uint16_t>(std::strlen(session->scratch));
  }
  ShowStatusMessage(message);
}

// Refuses a row that may not be set; true when it was refused.
bool RefuseSet(LSXLsiSession* session, const ItemPropertyRow* row) {
  if (row->read_only) {
    Refuse(session, "%s: Unable to set read-only property '%s'", row->name);
    return true;
  }
  // Reached only by a row that is switched off; a row settable from a property string passes even
  // then.
  if (!row->enabled && !row->from_property_string) {
    Refuse(session, "%s: No handler enabled to set property '%s'", row->name);
    return true;
  }
  return false;
}

}  // namespace

// Hands out the address of a 16-bit switch so that one lookup serves both reading and writing.
// ForceToWindow lives in the state block and gives null without one, which makes it read as 0 and
// ignore a set.
std::uint16_t* NuvexRTItem::SwitchField(std::uint16_t id) {
  switch (id) {
    case kAutoMergeText: return &AutoMergeText;
    case kAutoSave: return &AutoSave;
    case kCacheRecords: return &CacheRecords;
    case kCacheLinkMatching: return &CacheLinkMatching;
    case kImportNativeImages: return &ImportNativeImages;
    case kPermanentPen: return &PermanentPen;
    case kSuppressMessages: return &SuppressMessages;
    case kAutoDecrypt: return &AutoDecrypt;
    case kIsConnected: return &IsConnected;
    case kModified: return &Modified;
    case kForceToWindow: return state ? &state->ForceToWindow : nullptr;
    default: return nullptr;
  }
}

// Returns the address of the member, not its text, so that the setter can replace the pointer. The
// built-in text is filled in only for an identifier found here; otherwise the caller's value stays
// as it was.
const char** NuvexRTItem::FontField(std::uint16_t id, const char** built_in) {
  switch (id) {
    case kActionHotspotFont: *built_in = kDefaultActionHotspotFont; return &ActionHotspotFont;
    case kURLFont: *built_in = kDefaultURLFont; return &URLFont;
    case kHyperlinkFont: *built_in = kDefaultHyperlinkFont; return &HyperlinkFont;
    case kHighlightFont: *built_in = kDefaultHighlightFont; return &HighlightFont;
    case kPermanentPenFont: *built_in = kDefaultPermanentPenFont; return &PermanentPenFont;
    case kPopUpFont: *built_in = kDefaultPopUpFont; return &PopUpFont;
    case kImportExportFile: *built_in = kDefaultImportExportFile; return &ImportExportFile;
    default: return nullptr;
  }
}

double NuvexRTItem::GetPropertyNumber(const char* name) {
  const ItemPropertyRow* row = FindRow(name);
  if (!row || !row->enabled) return 0;
  if (const std::uint16_t* field = SwitchField(row->id)) return *field;
  switch (row->id) {
    case kContainerType: return state ? state->container_type : 0;
    case kHandle: return note_handle;
    // The field holds twips, 1440 to the inch, and the property is in inches: 2160 reads as 1.5,
    // and setting 1.5 stores 2160 again.
    case kDefaultTableWidth: return DefaultTableWidth / 1440.0;
    default: return 0;
  }
}

int NuvexRTItem::SetPropertyNumber(const char* name, double value) {
  const ItemPropertyRow* row = FindRow(name);
  if (!row || RefuseSet(session, row)) return 0;
  if (row->id < 1801 || row->id > 1834) return 0;
  // A number cut to a whole one; no number gives 0 and one past the 64-bit range is held at its end.
  auto cut = [](double v) { return std::isnan(v) ? 0LL : static_cast<long long>(std::clamp(v, -9.2e18, 9.2e18)); };
  const long long whole = cut(value);
  // Switches keep only 0 or 1, decided by the low 16 bits of the whole number: 0.5 is cut to 0 and
  // gives 0, -1 gives 1, and 65536 gives 0 because its low 16 bits are clear.
  if (std::uint16_t* field = SwitchField(row->id)) {
    *field = (static_cast<std::uint64_t>(whole) & 0xFFFF) != 0 ? 1 : 0;
  } else if (row->id == kDefaultTableWidth) {
    // Twips in 16 bits: a width below zero is none, one past the field its largest value.
    DefaultTableWidth = static_cast<std::uint16_t>(std::clamp<long long>(cut(value * 1440), 0, 0xFFFF));
  }
  return 0;
}

std::uint16_t NuvexRTItem::GetPropertyText(const char* name, char* buffer, std::uint16_t max_length) {
  // Emptied before the lookup, so an unknown or disabled property leaves the caller an empty text.
  if (buffer) buffer[0] = '\0';
  const ItemPropertyRow* row = FindRow(name);
  if (!row || !row->enabled) return 0;
  std::string value;
  const char* built_in = nullptr;
  if (const char** font = FontField(row->id, &built_in)) {
    // An unset member reads as empty here; the built-in text isn't put in its place.
    value = *font ? *font : "";
  } else {
    switch (row->id) {
      case kFieldName: value = FieldName ? FieldName : ""; break;
      case kFilePath: value = FilePath ? FilePath : ""; break;
      case kServer: value = Server ? Server : ""; break;
      case kNoteID: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", NoteID);
        value = hex;
        break;
      }
      // Without a state block the answer is "Web", the same as for a stored 0.
      case kClientPreference: value = state && state->ClientPreference ? "Notes" : "Web"; break;
      default:
        if (const char* field = FormulaField(row->id); field && IsConnected) GetFormulaItem(field, &value);
        break;
    }
  }
  // The reply goes through the session scratch buffer, then to the caller.
  std::size_t n = value.size();
  // The limit leaves out the terminating zero: with max_length 255 a text of 300 is cut to 255,
  // and the buffer must hold 256 bytes.
  if (n > max_length) n = max_length;
  if (session) {
    const std::size_t kept = n < kScratchSize - 1 ? n : kScratchSize - 1;
    std::memcpy(session->scratch, value.data(), kept);
    session->scratch[kept] = '\0';
    session->scratch_length = static_cast<std::uint16_t>(kept);
  }
  // A caller may pass the scratch buffer itself as its buffer; it has just been filled, so the
  // second copy is skipped.
  if (buffer && (!session || buffer != session->scratch)) {
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<std::uint16_t>(n);
}

int NuvexRTItem::SetPropertyText(const char* name, const char* value, std::uint16_t length) {
  if (!name) return 0;
  if (!value) {
    // A property string: every row settable from one takes its key's value. None of this table is, so
    // nothing is set and the answer is 0.
    if (!std::strchr(name, '=')) return 0;
    int set = 0;
    for (const ItemPropertyRow* row = ItemPropertyTable; row->name; ++row) {
      if (!row->from_property_string) continue;
      const std::string key = std::string(row->name) + "=";
      const char* at = FindNoCase(name, key.c_str());
      if (at) set += SetPropertyText(row->name, at + key.size(), 0);
    }
    return set ? 1 : 0;
  }
  const ItemPropertyRow* row = FindRow(name);
  if (!row || RefuseSet(session, row)) return 0;
  // Length 0 means "measure it", so the value must then be zero-terminated. With a length given,
  // the value needs no terminator.
  const std::uint16_t n = length ? length : static_cast<std::uint16_t>(std::strlen(value));
  const char* built_in = nullptr;
  // The old pointer may be freed inside the call, so the result has to go straight back into the
  // same member.
  if (const char** font = FontField(row->id, &built_in)) {
    *font = SetPropertyTextWithDefault(value, n, *font, built_in);
    return 1;
  }
  if (const char* field = FormulaField(row->id)) {
    SetFormulaItem(field, value, n);
    return 1;
  }
  // Just the three letters "Web", in either case, select 0; other values select 1. The global is
  // set along with the item's own state, and also when the item has no state block.
  if (row->id == kClientPreference) {
    const bool web = n == 3 && plat::EqualsNoCase(std::string_view(value, 3), "Web");
    if (state) state->ClientPreference = web ? 0 : 1;
    g_ClientPreference = web ? 0 : 1;
    return 1;
  }
  return 0;
}

// Returns the pointer the member must hold from now on: the shared built-in text, the current
// pointer if the text is unchanged, or a new heap copy. Ownership of a replaced heap copy ends
// here.
const char* NuvexRTItem::SetPropertyTextWithDefault(const char* value, std::uint16_t n, const char* current,
                                                    const char* built_in) {
  const std::string_view text(value ? value : "", value ? n : 0);
  // Only a heap copy may be freed. The built-in constants are recognised by address, so a copy
  // that merely has the same letters still counts as owned.
  const bool current_owned = current && current != built_in && !IsBuiltInText(current);
  if (built_in && plat::EqualsNoCase(text, built_in)) {
    if (current_owned) std::free(const_cast<char*>(current));
    return built_in;
  }
  // The length test comes first, which keeps the view over the current text within its bounds.
  // Since case is ignored, a new value that differs only in case leaves the old spelling in place.
  if (current && std::strlen(current) == n && plat::EqualsNoCase(std::string_view(current, n), text)) return current;
  if (current_owned) std::free(const_cast<char*>(current));
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // The old copy may already be freed at this point, so the member falls back to the built-in text
  // instead of keeping a dangling pointer.
  if (!copy) return built_in;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// Compares addresses, not letters. A new built-in constant must be added here as well as in
// FontField, so that it is recognised as shared whichever member holds it.
bool NuvexRTItem::IsBuiltInText(const char* text) {
  return text == kDefaultActionHotspotFont || text == kDefaultURLFont || text == kDefaultHyperlinkFont ||
         text == kDefaultHighlightFont || text == kDefaultPermanentPenFont || text == kDefaultPopUpFont ||
         text == kDefaultImportExportFile;
}
