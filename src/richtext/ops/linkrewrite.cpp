// Link rewriting and removal actions (see linkrewrite.h).
#include "richtext/ops/linkrewrite.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/linkrecords.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/hotspots.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"

namespace {

// Changes, creates and removes links record by record. The rewriting actions read a link into
// LinkRecordParts, test it against the old values, put in the new ones and write a record that
// holds its own NOTELINK. The new and old values come from the LinkChangeScope active on the
// thread or, without one, from the context's single property value. The removal actions look ahead
// along the record chain and mark nodes, then drop the marked ones when their turn comes. Setting
// the output length to 0 is how a record is dropped.
constexpr std::uint16_t kSigTarget = 0xFFF2;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kSigIdNameAlt = 0xFF7B;
constexpr std::uint16_t kSigBar = 0xFFAC;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kHotspotLink = 11;
constexpr std::uint16_t kHotspotV5 = 32;
constexpr std::uint32_t kRunUrl = 0x1000;
// Link classes in the word at offset 10 of a resource. RewriteResource moves between them when the
// view or note id becomes zero or stops being zero.
constexpr std::uint16_t kClassDocument = 1;
constexpr std::uint16_t kClassView = 2;
constexpr std::uint16_t kClassDatabase = 5;
constexpr std::uint16_t kLinkKindWithText = 3;
constexpr std::uint16_t kLinkKindUrl = 4;

// Link-table references and parts: property ids the setters pass as first number.
constexpr std::uint32_t kIdNoteUnid = 2322;
constexpr std::uint32_t kIdReplica = 2323;
constexpr std::uint32_t kIdViewUnid = 2324;
constexpr std::uint32_t kIdAnchor = 2338;
constexpr std::uint32_t kIdServer = 2339;
constexpr std::uint32_t kIdPopup = 2340;

// Points at the values of the innermost live LinkChangeScope. Being per thread, it keeps runs on
// different threads from seeing each other's values.
thread_local const LinkChangeValues* t_link_changes = nullptr;

bool IsLinkRecord(std::uint16_t s) { return s == SIG_CD_LINK || s == SIG_CD_LINKEXPORT; }

// The signature a begin or end record wraps (0 for other records).
std::uint16_t Wrapped(const cdrecord_info* n) {
  // The wrapped signature is at offset 4, so a record under 6 bytes has none.
  if (!n || (n->signature != SIG_CD_BEGIN && n->signature != SIG_CD_END) || n->record_length < 6 || !n->data) return 0;
  return plat::LoadU16(n->data + 4);
}
std::uint16_t WrappedOf(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n) {
  return (signature == SIG_CD_BEGIN || signature == SIG_CD_END) && n >= 6 ? plat::LoadU16(r + 4) : 0;
}

// Stores the two words in the order they have in a NOTELINK, so that the result can be compared
// and copied bytewise.
void StoreTimedate(std::uint8_t* out, const plat::TIMEDATE& t) {
  plat::StoreU32(out, t.Innards[0]);
  plat::StoreU32(out + 4, t.Innards[1]);
}

// The values of this run: ChangeDoclinks' own, a property setter's one new value, or none (the
// link-table conversion of the repair, which only makes links self-contained).
LinkChangeValues RunValues(const AlterContext* c) {
  // An active scope wins over whatever the context carries.
  if (t_link_changes) return *t_link_changes;
  LinkChangeValues v;
  const char* text = c->data_text;
  // With no values given, Matches accepts any link and ApplyNew changes nothing, so the run only
  // converts the record form.
  if (!text || c->arg1 == kLinkFixupRun) return v;
  switch (c->arg1) {
    // Index 0 holds the new value and index 1 the old value to look for. A property setter fills
    // only index 0, so it applies to links whatever their present values are.
    case kIdReplica: SetLinkChangeReplica(&v, 0, text); break;
    case kIdViewUnid: SetLinkChangeView(&v, 0, text); break;
    case kIdNoteUnid: SetLinkChangeNote(&v, 0, text); break;
    case kIdAnchor: v.anchor_given[0] = true; v.anchor[0] = text; break;
    case kIdServer: v.server_given[0] = true; v.server[0] = text; break;
    case kIdPopup: v.comment_given[0] = true; v.comment[0] = text; break;
    default: break;
  }
  return v;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  // Comparing sizes first keeps "Srv" from matching "Srv2".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The old values that were given must all agree; one that wasn't given places no condition on the
// link.
bool Matches(const LinkChangeValues& v, const LinkRecordParts& p) {
  if (v.replica_given[1] && std::memcmp(v.replica[1], p.notelink, 8) != 0) return false;
  if (v.view_given[1] && std::memcmp(v.view[1], p.notelink + 8, 16) != 0) return false;
  if (v.note_given[1] && std::memcmp(v.note[1], p.notelink + 24, 16) != 0) return false;
  // The comment must match exactly, while server and anchor ignore case.
  if (v.comment_given[1] && v.comment[1] != p.comment) return false;
  if (v.server_given[1] && !SameNoCase(v.server[1], p.server)) return false;
  if (v.anchor_given[1] && !SameNoCase(v.anchor[1], p.anchor)) return false;
  return true;
}

// The new NOTELINK and texts of a matched link.
void ApplyNew(const LinkChangeValues& v, LinkRecordParts* p) {
  if (v.replica_given[0]) std::memcpy(p->notelink, v.replica[0], 8);
  if (v.view_given[0]) std::memcpy(p->notelink + 8, v.view[0], 16);
  if (v.note_given[0]) std::memcpy(p->notelink + 24, v.note[0], 16);
  if (v.comment_given[0]) p->comment = v.comment[0];
  if (v.server_given[0]) p->server = v.server[0];
  if (v.anchor_given[0]) p->anchor = v.anchor[0];
}

// Whether a 0xFF91 or 0xFF92 record is rewritten by this run.
bool Converts(const AlterContext* c, const LinkChangeValues& v, const LinkRecordParts& p, std::uint16_t signature) {
  // The conversion run has nothing to do on a record that already holds its NOTELINK.
  if (signature == SIG_CD_LINKEXPORT && c->arg1 == kLinkFixupRun) return false;
  // A link whose table entry couldn't be resolved is left as it is, because the new record would
  // have no NOTELINK to hold.
  return p.parsed && p.has_notelink && Matches(v, p);
}

bool AllZero(const std::uint8_t* bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

// Writes the even-length bytes of a record through the writer.
plat::STATUS Write(std::vector<std::uint8_t>& w, std::uint16_t signature, AlterContext* c) {
  // The pad is added after the caller has set the length word, which therefore counts only the
  // real bytes.
  if (w.size() & 1) w.push_back(0);
  if (w.size() > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  return AppendCDRecord(w.data(), signature, static_cast<std::uint16_t>(w.size()), &c->out);
}

plat::STATUS RewriteLinkRecord(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                               RecordActionOutput* out) {
  const LinkChangeValues v = RunValues(c);
  LinkRecordParts p = ReadLinkRecord(r, signature, n, c);
  if (!Converts(c, v, p, signature)) return plat::NOERROR;
  ApplyNew(v, &p);
  std::vector<std::uint8_t>& w = c->link_work_record;
  // The 44 fixed bytes are the 4-byte header and the 40-byte NOTELINK behind it.
  w.assign(kLinkExportFixed, 0);
  plat::StoreU16(w.data(), SIG_CD_LINKEXPORT);
  std::memcpy(w.data() + 4, p.notelink, kNoteLinkBytes);
  // Comment and server are written with their zeros even when empty, since ReadLinkTexts finds
  // each text by counting zeros. Comment "Hi" with an empty server and no anchor makes 44 + 3 + 1
  // = 48 bytes.
  for (const std::string* part : {&p.comment, &p.server}) {
    w.insert(w.end(), part->begin(), part->end());
    w.push_back(0);
  }
  if (!p.anchor.empty()) {
    w.insert(w.end(), p.anchor.begin(), p.anchor.end());
    w.push_back(0);
  }
  if (w.size() > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  plat::StoreU16(w.data() + 2, static_cast<std::uint16_t>(w.size()));
  // Written here under its new signature; the current record is dropped.
  if (plat::STATUS s = Write(w, SIG_CD_LINKEXPORT, c)) return s;
  // The replacement has already been appended, so keeping the current record as well would give
  // the link twice.
  out->length = 0;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS RewriteResource(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                             RecordActionOutput* out) {
  const LinkChangeValues v = RunValues(c);
  LinkRecordParts p = ReadLinkRecord(r, signature, n, c);
  if (!p.parsed || !p.has_notelink || !Matches(v, p)) return plat::NOERROR;
  ApplyNew(v, &p);
  std::vector<std::uint8_t>& w = c->link_work_record;
  // Starting from the old fixed part keeps the fields that aren't set below.
  w.assign(r, r + kResourceFixed);
  // The NOTELINK is written into the record even if the old one held only a table index, so the
  // flag must say so or a reader would take its first two bytes for an index.
  plat::StoreU32(w.data() + 4, plat::LoadU32(r + 4) | kResourceHoldsLink);
  plat::StoreU16(w.data() + 12, static_cast<std::uint16_t>(std::min<std::size_t>(p.anchor.size(), 0xFFFF)));
  plat::StoreU16(w.data() + 14, static_cast<std::uint16_t>(std::min<std::size_t>(p.server.size(), 0xFFFF)));
  plat::StoreU16(w.data() + 16, static_cast<std::uint16_t>(std::min<std::size_t>(p.comment.size(), 0xFFFF)));
  std::uint16_t link_class = plat::LoadU16(r + 10);
  // The class follows the ids, view first and then note. A database link (5) given a non-zero view
  // and a non-zero note goes 5 to 2 to 1; a document link given a zero view becomes 5, and the
  // note step then leaves it there.
  if (v.view_given[0]) {
    const bool zero = AllZero(v.view[0], 16);
    if (zero && (link_class == kClassDocument || link_class == kClassView)) link_class = kClassDatabase;
    else if (!zero && link_class == kClassDatabase) link_class = kClassView;
  }
  if (v.note_given[0]) {
    const bool zero = AllZero(v.note[0], 16);
    if (zero && link_class == kClassDocument) link_class = kClassView;
    else if (!zero && link_class == kClassView) link_class = kClassDocument;
  }
  plat::StoreU16(w.data() + 10, link_class);
  // Server, file hint, NOTELINK, name: the order in which ReadLinkRecord takes them apart.
  w.insert(w.end(), p.server.begin(), p.server.end());
  w.insert(w.end(), p.comment.begin(), p.comment.end());
  w.insert(w.end(), p.notelink, p.notelink + kNoteLinkBytes);
  w.insert(w.end(), p.anchor.begin(), p.anchor.end());
  if (w.size() > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  // Set before the pad byte, so an odd record keeps its odd length here while the output length is
  // even.
  plat::StoreU16(w.data() + 2, static_cast<std::uint16_t>(w.size()));
  if (w.size() & 1) w.push_back(0);
  out->record = w.data();
  out->length = static_cast<std::uint32_t>(w.size());
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

// The wrapped link of a begin record (the first link record after it) or of an end record (the last one
// before it), or null.
const cdrecord_info* WrappedLink(const cdrecord_info* wrapper) {
  // The search stays within the wrapper: forward from a begin record to the next end, or backward
  // from an end record to the nearest begin.
  if (wrapper->signature == SIG_CD_BEGIN) {
    for (const cdrecord_info* n = wrapper->next; n && n->signature != SIG_CD_END; n = n->next)
      if (IsLinkRecord(n->signature)) return n;
  } else {
    for (const cdrecord_info* n = wrapper->previous; n && n->signature != SIG_CD_BEGIN; n = n->previous)
      if (IsLinkRecord(n->signature)) return n;
  }
  return nullptr;
}

// A wrapper of 0xFF91 is relabelled to wrap 0xFF92 when the link it wraps is converted by this run.
plat::STATUS RelabelWrapper(const std::uint8_t* r, std::uint32_t n, AlterContext* c, RecordActionOutput* out) {
  // The wrapped link can be found only through the record chain, so without a current node the
  // wrapper is left alone.
  const cdrecord_info* link = c->current_record ? WrappedLink(c->current_record) : nullptr;
  if (!link || link->signature != SIG_CD_LINK || !link->data) return plat::NOERROR;
  const LinkChangeValues v = RunValues(c);
  const LinkRecordParts p = ReadLinkRecord(link->data, link->signature, link->record_length, c);
  // The same test as in RewriteLinkRecord, run on the wrapped link, so that wrapper and link
  // change together. A wrapper naming 0xFF91 around a 0xFF92 record would no longer describe its
  // content.
  if (!Converts(c, v, p, link->signature)) return plat::NOERROR;
  c->link_work_record.assign(r, r + n);
  // Only the wrapped signature changes, so the length stays the same.
  plat::StoreU16(c->link_work_record.data() + 4, SIG_CD_LINKEXPORT);
  out->record = c->link_work_record.data();
  out->length = n;
  return plat::NOERROR;
}

// A mark is a note for later: the removal actions drop a marked record as soon as it becomes the
// current one.
void Mark(cdrecord_info* n) { n->flags |= kRecordMarked; }

// Marks every node after `from` up to and including the next end record.
void MarkThroughEnd(cdrecord_info* from) {
  // The starting node isn't marked, so the caller has to drop it itself.
  for (cdrecord_info* n = from->next; n; n = n->next) {
    Mark(n);
    if (n->signature == SIG_CD_END) return;
  }
}

// The signature the nearest earlier begin record wraps (0 when none).
std::uint16_t EnclosingBegin(const cdrecord_info* node) {
  for (const cdrecord_info* n = node ? node->previous : nullptr; n; n = n->previous)
    if (n->signature == SIG_CD_BEGIN) return Wrapped(n);
  return 0;
}

std::uint16_t ResourceType(const cdrecord_info* n) {
  // A resource too short to hold its type gives 0, which IsLinkGroup doesn't accept as a link.
  return n->data && n->record_length >= kResourceFixed ? plat::LoadU16(n->data + 8) : 0;
}

// Whether the hotspot group that starts at `begin` is a link: every hotspot begin of type 11 or 32,
// every link resource of type 1 or 2; with `exclude_urls`, a URL begin or URL resource makes it none.
bool IsLinkGroup(const cdrecord_info* begin, bool exclude_urls) {
  // The scan includes the starting node and passes over records that are neither hotspots nor
  // resources, such as the text shown for the link.
  for (const cdrecord_info* n = begin; n; n = n->next) {
    if (IsHotspotEnd(n->signature)) return true;
    if (IsHotspotBegin(n->signature)) {
      if (!n->data || n->record_length < 10) return false;
      const std::uint16_t type = plat::LoadU16(n->data + 4);
      if (type != kHotspotLink && type != kHotspotV5) return false;
      // The URL flag is tested only on type 11.
      if (exclude_urls && type == kHotspotLink && (plat::LoadU32(n->data + 6) & kRunUrl)) return false;
    } else if (IsLinkResource(n->signature)) {
      const std::uint16_t type = ResourceType(n);
      if (type != kResourceUrl && type != kResourceNoteLink) return false;
      if (exclude_urls && type == kResourceUrl) return false;
    }
  }
  // A chain that runs out before a hotspot end, with nothing against it, also counts as a link.
  return true;
}

}  // namespace

// Keeps the pointer that was active before, so scopes can nest. They must end in reverse order on
// the thread that made them, or RunValues would be left with the wrong values.
LinkChangeScope::LinkChangeScope(const LinkChangeValues& values) : values_(values), previous_(t_link_changes) {
  t_link_changes = &values_;
}
LinkChangeScope::~LinkChangeScope() { t_link_changes = previous_; }

void SetLinkChangeReplica(LinkChangeValues* v, int which, const char* text) {
  plat::TIMEDATE id{};
  // A null or unreadable id leaves the entry as it was, and thus not given if it wasn't set
  // before.
  if (!text || !ParseReplicaIdText(&id, text, 0, 1)) return;
  StoreTimedate(v->replica[which], id);
  v->replica_given[which] = true;
}
static void SetUnid(std::uint8_t* out, bool* given, const char* text) {
  plat::UNIVERSALNOTEID id{};
  if (!text || !ParseUnidText(&id, text, 0, 1, 0)) return;
  // The flag is set only after a successful parse, and the file half is stored before the note
  // half, as in the NOTELINK.
  StoreTimedate(out, id.File);
  StoreTimedate(out + 8, id.Note);
  *given = true;
}
void SetLinkChangeView(LinkChangeValues* v, int which, const char* text) {
  SetUnid(v->view[which], &v->view_given[which], text);
}
void SetLinkChangeNote(LinkChangeValues* v, int which, const char* text) {
  SetUnid(v->note[which], &v->note_given[which], text);
}
void SetLinkChangeText(bool* given, std::string* value, const char* text) {
  // An empty text means "not given", so it can't be used to clear a value. The word *NONE* in any
  // case stands for a single space instead.
  if (!text || !*text) return;
  *given = true;
  *value = strcasecmp(text, "*NONE*") == 0 ? std::string(" ") : std::string(text);
}

plat::STATUS ActChangeDoclinks(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                               RecordActionOutput* out) {
  if (IsLinkRecord(signature)) return RewriteLinkRecord(r, signature, n, c, out);
  if (IsLinkResource(signature) && n >= kResourceFixed && plat::LoadU16(r + 8) == kResourceNoteLink)
    return RewriteResource(r, signature, n, c, out);
  // Wrappers of 0xFF92 already name the right record, so only those of 0xFF91 are handled.
  if (WrappedOf(r, signature, n) == SIG_CD_LINK) return RelabelWrapper(r, n, c, out);
  return plat::NOERROR;
}

plat::STATUS ActLinkByData(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                           RecordActionOutput* out) {
  if (signature != SIG_CD_TEXT || n < 8 || !c->chunk || !c->second_text) return plat::NOERROR;
  // Text inside an open file hotspot is left as it is, so no link is made within another hotspot.
  if (c->out.file_hotspot_open || c->out.v4_file_hotspot_open) return plat::NOERROR;
  // A length of 0 in arg2 means the whole pattern. An empty pattern ends the action at the check
  // below.
  const std::uint16_t pattern_length =
      static_cast<std::uint16_t>(std::min<std::size_t>(c->arg2 ? c->arg2 : std::strlen(c->second_text), 0xFFFF));
  if (pattern_length == 0) return plat::NOERROR;
  const NuvexRTChunk* chunk = c->chunk;
  const char* text = reinterpret_cast<const char*>(r + 8);
  std::uint16_t left = static_cast<std::uint16_t>(n - 8);
  std::uint16_t found_length = 0;
  int at = FindTextMatch(text, left, c->second_text, pattern_length, c->wildcards, chunk->CaseSensitive,
                         chunk->AccentSensitive, chunk->SearchWordBoundaries, 0, &found_length, nullptr);
  // A run without the text stays as it is, in its own font.
  if (at < 0) return plat::NOERROR;
  std::uint8_t header[8];
  // The old 8-byte header goes with each piece of plain text, so the pieces keep the font of the
  // run they were cut from.
  std::memcpy(header, r, 8);
  plat::StoreU16(header + 2, 8);
  if (c->item) c->item->Modified = 1;
  // Writes the text before a match, then the link, then searches the rest. "see Foo now" with the
  // pattern "Foo" matches at 4: "see " is written, then the link, and the step of 7 leaves " now"
  // for the code after the loop.
  while (at >= 0 && left > 0) {
    // The session buffer gets a cut, terminated copy of the match, while the link itself is made
    // from the full text.
    const std::size_t shown = std::min<std::size_t>(found_length, kMessageBufferSize - 1);
    std::memcpy(c->session->message_buffer, text + at, shown);
    c->session->message_buffer[shown] = '\0';
    if (at > 0) {
      if (plat::STATUS s = AppendCDText(text, static_cast<std::uint16_t>(at), header, &c->out)) return s;
    }
    // The link text is a copy: the run inside the record has no terminating zero. The found text is
    // always shown, whatever link kind the chunk's last link had.
    const std::string found(text + at, found_length);
    NuvexRTChunk* owner = c->chunk;
    const std::uint16_t kind = owner->link_kind;
    if (kind != kLinkKindUrl) owner->link_kind = kLinkKindWithText;
    const std::uint16_t s = AppendDoclink(found.c_str(), found_length, c, 0);
    // Put back before the error check, so the chunk keeps its own link kind even when making the
    // link failed.
    owner->link_kind = kind;
    if (s) return s;
    const std::uint16_t step = static_cast<std::uint16_t>(at + std::max<std::uint16_t>(found_length, 1));
    text += step;
    // The step is capped at what is left, since the unsigned count would otherwise wrap to a large
    // number.
    left = static_cast<std::uint16_t>(left - std::min(step, left));
    at = left ? FindTextMatch(text, left, c->second_text, pattern_length, c->wildcards, chunk->CaseSensitive,
                              chunk->AccentSensitive, chunk->SearchWordBoundaries, 0, &found_length, nullptr)
              : -1;
  }
  if (left > 0) {
    if (plat::STATUS s = AppendCDText(text, left, header, &c->out)) return s;
  }
  // The run has been written out in pieces, so the original record must not follow them.
  out->length = 0;
  return plat::NOERROR;
}

// Strips the begin and end records around text and leaves the text itself. Color records are
// dropped only once such a begin record has set result_flag.
plat::STATUS ActMakeLink(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                         RecordActionOutput* out) {
  const std::uint16_t wrapped = WrappedOf(r, signature, n);
  if (signature == SIG_CD_BEGIN && wrapped == SIG_CD_TEXT) {
    c->result_flag = 1;
    out->length = 0;
  } else if (signature == SIG_CD_END && wrapped == SIG_CD_TEXT) {
    out->length = 0;
  } else if (signature == SIG_CD_COLOR && c->result_flag) {
    out->length = 0;
  }
  return plat::NOERROR;
}

plat::STATUS ActRemoveHotspots(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                               RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  // Marked earlier as part of a bar or link wrapper, so it goes whatever its signature is.
  if (node && (node->flags & kRecordMarked)) {
    out->length = 0;
    return plat::NOERROR;
  }
  const std::uint16_t wrapped = WrappedOf(r, signature, n);
  bool drop = IsHotspotBeginOrEnd(signature) || signature == kSigBar || signature == kSigButton ||
              IsLinkRecord(signature);
  // For a resource the type alone decides: URL, note link and action go, others stay.
  if (IsLinkResource(signature) && n >= kResourceFixed) {
    const std::uint16_t type = plat::LoadU16(r + 8);
    drop = type == kResourceUrl || type == kResourceNoteLink || type == kResourceAction;
  }
  if (signature == SIG_CD_BEGIN) {
    // Only the wrapper itself is dropped here. The records inside are judged one by one, so the
    // text shown in the hotspot stays.
    if (IsHotspotBegin(wrapped)) {
      drop = true;
    } else if (wrapped == kSigBar || IsLinkRecord(wrapped)) {
      // Unlike a hotspot, a bar or link wrapper goes with its whole content, up to and including
      // the next end record.
      drop = true;
      if (node) MarkThroughEnd(node);
    }
  }
  if (signature == SIG_CD_END && (IsHotspotBeginOrEnd(wrapped) || IsLinkRecord(wrapped))) drop = true;
  // These records also occur outside links, so they are dropped only when the nearest earlier
  // begin record wraps a hotspot or a link.
  if (signature == kSigTarget || signature == kSigIdName || signature == kSigIdNameAlt) {
    const std::uint16_t enclosing = EnclosingBegin(node);
    drop = IsHotspotBegin(enclosing) || IsLinkRecord(enclosing);
  }
  if (drop) out->length = 0;
  return plat::NOERROR;
}

plat::STATUS ActRemoveLinks(const std::uint8_t* r, std::uint16_t signature, std::uint32_t n, AlterContext* c,
                            RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  // Whether a hotspot is a link can be told only by looking ahead in the chain, so without a node
  // nothing is removed.
  if (!node) return plat::NOERROR;
  if (node->flags & kRecordMarked) {
    out->length = 0;
    return plat::NOERROR;
  }
  const std::uint16_t wrapped = WrappedOf(r, signature, n);
  // A hotspot can start with its own begin record or with a general begin record wrapping it; the
  // work is done at whichever comes first.
  const bool at_begin = IsHotspotBegin(signature) || (signature == SIG_CD_BEGIN && IsHotspotBegin(wrapped));
  if (at_begin) {
    cdrecord_info* first = node;
    while (first && !IsHotspotBegin(first->signature)) first = first->next;
    // A non-zero arg1 keeps URL links. The flag is set afresh for each group and is 0 when the
    // group isn't a link, in which case its records stay.
    c->result_flag = first && IsLinkGroup(first, c->arg1 != 0) ? 1 : 0;
    if (!c->result_flag) return plat::NOERROR;
    // The wrappers before the first hotspot begin.
    for (cdrecord_info* w = node; w && w != first; w = w->next) Mark(w);
    // Marks the link's own records up to the hotspot end. Those not named here, such as text, stay
    // unmarked and so remain in the document.
    for (cdrecord_info* m = node->next; m; m = m->next) {
      const std::uint16_t s = m->signature;
      if (IsHotspotEnd(s)) {
        Mark(m);
        // A group entered through a wrapper also has a closing end record behind the hotspot end.
        // It must go too, or it would be left without its begin; the first one that wraps a
        // hotspot is taken.
        if (signature == SIG_CD_BEGIN) {
          for (cdrecord_info* e = m->next; e; e = e->next) {
            if (e->signature == SIG_CD_END && IsHotspotBeginOrEnd(Wrapped(e))) {
              Mark(e);
              break;
            }
          }
        }
        break;
      }
      if (IsHotspotBegin(s) || s == kSigTarget || s == kSigIdName || s == kSigIdNameAlt || IsLinkResource(s) ||
          IsLinkRecord(s)) {
        Mark(m);
      } else if (s == SIG_CD_BEGIN) {
        // A link wrapper inside the group is marked whole. Any other wrapper is stepped over to
        // its end record, so its content is kept.
        const bool link_wrapper = IsLinkRecord(Wrapped(m));
        if (link_wrapper) Mark(m);
        // Testing for a next node stops the walk at the last record when the end record is
        // missing.
        while (m->next && m->signature != SIG_CD_END) {
          m = m->next;
          if (link_wrapper) Mark(m);
        }
      }
    }
    // Drops the current record; the marked ones follow when they become current.
    out->length = 0;
    return plat::NOERROR;
  }
  if (IsLinkRecord(signature)) {
    out->length = 0;
  } else if (signature == SIG_CD_BEGIN && IsLinkRecord(wrapped)) {
    // A link wrapper outside a hotspot: the begin record is dropped here, the rest through the
    // marks.
    MarkThroughEnd(node);
    out->length = 0;
  }
  return plat::NOERROR;
}
