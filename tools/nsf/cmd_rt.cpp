// nsf rt DB ID ITEM dump | nsf rt DB UNID ITEM convert | nsf rt DB ID ITEM [--chunk DEFINITION] METHOD [ARG...]
// [--save]: drives the rich-text engine from the command line. "dump" prints the field's CD records as JSON;
// "convert" turns a field of another type into a rich-text field of its text, written by the record
// writer, and saves the note; any other word runs one member of the chunk ("rtc.", the default) or of the
// item ("rti.") found by name in their JSON-RPC member tables, through the bindings' adapters with the
// arguments as positional "params" (outside a web run), and prints its result; the few members the tables
// refuse that the command has always reached run directly.
#include <array>
#include <cctype>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/jsonrpc.h"
#include "api/membertables.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "command.h"
#include "json_io.h"
#include "platform/core/host.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "htmlimport/frontends.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/linkrecords.h"
#include "richtext/item/epubout.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace nsftool {
namespace {

constexpr char kCommand[] = "rt";

// ---- dump ----

struct SignatureName {
  std::uint16_t signature;  // the low byte only for byte-form records
  const char* name;
};

constexpr SignatureName kSignatureNames[] = {
    {0xFF85, "CDTEXT"},          {0xFF82, "CDPABDEFINITION"}, {131, "CDPABREFERENCE"},  {129, "CDPARAGRAPH"},
    {221, "CDBEGINRECORD"},      {222, "CDENDRECORD"},        {210, "CDCOLOR"},         {163, "CDTABLEBEGIN"},
    {164, "CDTABLECELL"},        {165, "CDTABLEEND"},         {207, "CDTABLEBEGIN"},    {208, "CDTABLECELL"},
    {209, "CDTABLEEND"},         {0xFFFB, "CDPRETABLEBEGIN"}, {0xFFA9, "CDHOTSPOTBEGIN"}, {0xFFAD, "CDHOTSPOTBEGIN"},
    {170, "CDHOTSPOTEND"},       {174, "CDHOTSPOTEND"},       {153, "CDGRAPHIC"},       {149, "CDBITMAPHEADER"},
    {0xFF7A, "CDIDNAME"},        {0xFF7B, "CDIDNAME"},        {0xFFF6, "CDRESOURCE"},   {0xFF71, "CDRESOURCE"},
    {0xFF78, "CDRESOURCE"},      {0xFF5A, "CDRESOURCE"},      {0xFFCC, "CDHTMLBEGIN"},  {0xFFCD, "CDHTMLEND"},
    {0xFFE3, "CDTABLELABEL"},    {0xFFCA, "CDALTTEXT"},       {0xFF76, "CDCAPTION"},    {0xFFFC, "CDBORDERINFO"},
    {125, "CDIMAGEHEADER"},      {124, "CDIMAGESEGMENT"},     {0xFFC4, "CDSTORAGELINK"}, {0xFF8A, "CDFIELD"},
};

const char* NameOf(std::uint16_t signature) {
  for (const SignatureName& s : kSignatureNames)
    if (s.signature == signature) return s.name;
  return "";
}

std::uint16_t U16(const cdrecord_info* n, std::uint32_t at) {
  return at + 2 <= n->record_length ? static_cast<std::uint16_t>(n->data[at] | n->data[at + 1] << 8) : 0;
}
std::uint32_t U32(const cdrecord_info* n, std::uint32_t at) {
  return at + 4 <= n->record_length ? static_cast<std::uint32_t>(U16(n, at)) | static_cast<std::uint32_t>(U16(n, at + 2)) << 16
                                    : 0;
}
std::uint8_t U8(const cdrecord_info* n, std::uint32_t at) { return at < n->record_length ? n->data[at] : 0; }

// A text of `length` bytes at `at` (cut at the record's end), as UTF-8.
std::string TextAt(const cdrecord_info* n, std::uint32_t at, std::uint32_t length) {
  if (at >= n->record_length) return "";
  if (length > n->record_length - at) length = n->record_length - at;
  return ToUtf8(std::string_view(reinterpret_cast<const char*>(n->data) + at, length));
}

void AddNumber(cJSON* o, const char* key, double value) { cJSON_AddNumberToObject(o, key, value); }

cJSON* RecordJson(const cdrecord_info* n) {
  cJSON* o = cJSON_CreateObject();
  AddNumber(o, "n", n->record_number);
  cJSON_AddStringToObject(o, "sig", NameOf(n->signature));
  AddNumber(o, "signature", n->signature);
  AddNumber(o, "length", n->record_length);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t i = 0; i < n->record_length; ++i) {
    hex += kHex[n->data[i] >> 4];
    hex += kHex[n->data[i] & 15];
  }
  cJSON_AddStringToObject(o, "hex", hex.c_str());
  switch (n->signature) {
    case 0xFF85: {
      cJSON* font = cJSON_AddObjectToObject(o, "font");
      AddNumber(font, "face", U8(n, 4));
      AddNumber(font, "attributes", U8(n, 5));
      AddNumber(font, "color", U8(n, 6));
      AddNumber(font, "size", U8(n, 7));
      cJSON_AddItemToObject(o, "text", JsonString(TextAt(n, 8, n->record_length - 8), "text run"));
      break;
    }
    case 221:
    case 222:
      AddNumber(o, "version", U16(n, 2));
      AddNumber(o, "wrapped", U16(n, 4));
      cJSON_AddStringToObject(o, "wrappedSig", NameOf(U16(n, 4)));
      break;
    case 0xFF82:
      AddNumber(o, "id", U16(n, 4));
      AddNumber(o, "justification", U16(n, 6));
      AddNumber(o, "leftMargin", U16(n, 14));
      AddNumber(o, "rightMargin", U16(n, 16));
      AddNumber(o, "firstLineLeftMargin", U16(n, 18));
      AddNumber(o, "flags", U16(n, 62));
      AddNumber(o, "flags2", U16(n, 68));
      break;
    case 131:
      AddNumber(o, "id", U16(n, 2));
      break;
    case 164:
    case 208:
      AddNumber(o, "row", U8(n, 2));
      AddNumber(o, "column", U8(n, 3));
      AddNumber(o, "leftMargin", U16(n, 4));
      AddNumber(o, "rightMargin", U16(n, 6));
      AddNumber(o, "width", U16(n, 8));
      break;
    case 0xFFA9:
    case 0xFFAD: {
      AddNumber(o, "type", U16(n, 4));
      AddNumber(o, "flags", U32(n, 6));
      const std::uint16_t length = U16(n, 10);
      AddNumber(o, "dataLength", length);
      // The data: texts separated by NULs.
      cJSON* texts = cJSON_AddArrayToObject(o, "data");
      const std::uint32_t end = 12u + length < n->record_length ? 12u + length : n->record_length;
      for (std::uint32_t at = 12; at < end;) {
        std::uint32_t stop = at;
        while (stop < end && n->data[stop]) ++stop;
        cJSON_AddItemToArray(texts, JsonString(TextAt(n, at, stop - at), "hotspot data"));
        at = stop + 1;
      }
      break;
    }
    case 0xFF7A:
    case 0xFF7B: {
      static constexpr const char* kParts[] = {"id", "class", "style", "title", "other", "name"};
      std::uint32_t at = 26;
      for (int i = 0; i < 6; ++i) {
        const std::uint16_t length = U16(n, 4 + 2 * i);
        cJSON_AddItemToObject(o, kParts[i], JsonString(TextAt(n, at, length), "HTML attribute"));
        at += length;
      }
      break;
    }
    case 0xFFF6:
    case 0xFF71:
    case 0xFF78:
    case 0xFF5A:
      AddNumber(o, "flags", U32(n, 4));
      AddNumber(o, "type", U16(n, 8));
      AddNumber(o, "resourceClass", U16(n, 10));
      AddNumber(o, "length1", U16(n, 12));
      AddNumber(o, "serverHintLength", U16(n, 14));
      AddNumber(o, "fileHintLength", U16(n, 16));
      cJSON_AddItemToObject(o, "name", JsonString(TextAt(n, kResourceFixed + U16(n, 14) + U16(n, 16), U16(n, 12)), "resource name"));
      break;
    case 153:
      AddNumber(o, "width", U16(n, 6));
      AddNumber(o, "height", U16(n, 8));
      AddNumber(o, "resize", U16(n, 22));
      AddNumber(o, "version", U8(n, 24));
      AddNumber(o, "pixels", U8(n, 25) & 1);
      break;
    case 149:
      AddNumber(o, "width", U16(n, 22));
      AddNumber(o, "height", U16(n, 24));
      break;
    case 125:
      AddNumber(o, "imageType", U16(n, 6));
      AddNumber(o, "width", U16(n, 8));
      AddNumber(o, "height", U16(n, 10));
      AddNumber(o, "imageDataSize", U32(n, 12));
      AddNumber(o, "segCount", U32(n, 16));
      break;
    case 124:
      AddNumber(o, "dataSize", U16(n, 6));
      AddNumber(o, "segSize", U16(n, 8));
      break;
    case 0xFFC4:
      AddNumber(o, "storageType", U16(n, 4));
      AddNumber(o, "loadType", U16(n, 6));
      cJSON_AddItemToObject(o, "data", JsonString(TextAt(n, 24, U16(n, 10)), "storage link"));
      break;
    case 0xFF8A: {
      AddNumber(o, "flags", U16(n, 4));
      AddNumber(o, "dataType", U16(n, 6));
      const std::uint32_t name_at = 36u + U16(n, 22) + U16(n, 24) + U16(n, 28);
      cJSON_AddItemToObject(o, "name", JsonString(TextAt(n, name_at, U16(n, 30)), "field name"));
      break;
    }
    default:
      break;
  }
  return o;
}

// The field's records as a JSON array (marked with the chunk's target ordinals when a chunk is given).
plat::STATUS RecordsJson(NuvexRTItem* item, NuvexRTChunk* chunk, JsonPtr* out) {
  plat::STATUS status = 0;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, &status);
  if (!body) return status ? status : plat::ERR_NO_MEMORY;
  item->state->loaded_body = body;  // freed with the item
  if (status != plat::NOERROR) return status;
  // The ordinal of the target each record lies in, from a walk that does not modify the item.
  const std::vector<std::uint32_t> targets = chunk ? ChunkTargetOrdinals(chunk) : std::vector<std::uint32_t>();
  out->reset(cJSON_CreateArray());
  std::size_t index = 0;
  for (const cdrecord_info* n = body->first_record; n; n = n->next, ++index) {
    cJSON* record = RecordJson(n);
    if (index < targets.size() && targets[index]) AddNumber(record, "target", targets[index]);
    cJSON_AddItemToArray(out->get(), record);
  }
  return plat::NOERROR;
}

plat::STATUS Dump(NuvexRTItem* item, NuvexRTChunk* chunk) {
  JsonPtr out;
  const plat::STATUS status = RecordsJson(item, chunk, &out);
  if (status == plat::NOERROR) PrintJson(out.get(), false);
  return status;
}

// ---- members ----

// The members of the chunk ("rtc") and the item ("rti") are those of their JSON-RPC member tables, run
// through the same adapters. Beside them, the members the tables refuse to every caller (or lack) that the
// command has always reached keep a direct call here. Parameter types: 'T' text ("@null" for none), 'N'
// number, 'I' integer.
struct DirectMember {
  const char* object;  // "rtc" or "rti"
  const char* name;
  const char* parameters;
};

constexpr DirectMember kDirectMembers[] = {
    {"rtc", "DefineChunk", "T"}, {"rtc", "DefineSubChunk", "T"}, {"rti", "DefineChunk", "T"},
    {"rti", "ConvertToHTML", "TTT"}, {"rti", "ConvertToHTMLText", "TTT"}, {"rti", "ExportToHTML", "TTT"},
    {"rti", "ExportToHTMLAttachment", "TTT"}, {"rti", "GenerateHTMLForRTItem", "ITT"}, {"rti", "Export", "TT"},
    {"rti", "RetrieveImageForHTML", "I"},
    {"rti", "ExportToEPub", "TTT"},
    {"rtc", "AlterRichText", "IIIII"}, {"rtc", "AlterRichText", "IIIIIT"}, {"rtc", "AlterRichText", "IIIIITT"},
    {"rtc", "AlterRichText", "IIIIITTT"},
    {"rtc", "Exists", ""}, {"rtc", "FindNamedChunk", "ITTITT"}, {"rtc", "FindTextChunk", "ITITT"},
    {"rtc", "AppendGraphic", "TTT"}, {"rtc", "SetImageHotspot", "TTITTI"}, {"rtc", "SetCellColor", "T"},
    {"rtc", "GetEncodedValue", "III"}, {"rtc", "GetTextValue", "TIIT"}, {"rtc", "ExpandPabDefs", "T"},
    {"rtc", "ExtractOLEFile", "TT"}, {"rtc", "Fixup", "IT"}, {"rtc", "GetRichTextStat", "I"},
    {"rtc", "RefreshAttachmentIcon", "IT"}, {"rtc", "ResetGraphicDimensions", "IT"},
    {"rtc", "SwitchRTFieldsToHTMLEditor", "IT"}, {"rtc", "SwitchRTFieldToNotSaveAsMIME", "T"},
    {"rtc", "RenameAttachment", "TT"}, {"rtc", "GetTextMD5", "T"}, {"rtc", "GetRichTextMD5", "T"},
    {"rtc", "SetEventRetString", "ITI"}, {"rtc", "CleanupEventRetString", "I"},
    {"rtc", "AppendMatching", "TTTTTT"}, {"rtc", "ConvertInPlaceToHTML", "T"},
    {"rtc", "RaiseReplaceHTMLScripting", "TTT"}, {"rtc", "AppendHTML", "TTT"},
    {"rti", "AddFileImageToMime", "T"}, {"rti", "RemoveFileImageFromMime", "T"},
    {"rti", "ReplaceTextInFileResource", "TT"}, {"rti", "ConvertFromHTML", "TTITTTI"},
    {"rtc", "WikiMatching", "TTTTTT"},
};

// The session's answer slots after an alteration: located records, content counter, scratch, message.
cJSON* AlterationResult(LSXLsiSession* session) {
  cJSON* o = cJSON_CreateObject();
  const globalvariables_info* g = session->globals;
  AddNumber(o, "locatedFirst", g->record_range_first);
  AddNumber(o, "locatedLast", g->record_range_last);
  AddNumber(o, "contentCounter", g->alteration_words[kContentCounterWord]);
  const std::size_t scratch = std::min<std::size_t>(session->scratch_length, kScratchSize);
  cJSON_AddItemToObject(o, "scratch", JsonString(ToUtf8(std::string_view(session->scratch, scratch)), "scratch"));
  cJSON_AddItemToObject(o, "messageText", JsonString(ToUtf8(session->message_buffer), "message"));
  return o;
}

struct Call {
  LSXLsiSession* session;
  NuvexRTItem* item;
  NuvexRTChunk* chunk;
  std::vector<const char*> texts;  // null for "@null"
  std::vector<double> numbers;
};

// The reply of a member: its result as JSON and the status pair.
struct Reply {
  JsonPtr result{cJSON_CreateNull()};
  plat::STATUS status = 0;
  std::uint16_t program_code = 0;
  const NuvexRTChunk* shown = nullptr;  // the chunk whose definition is printed
  bool always = false;                  // printed whole even on failure (AlterRichText)
  int rpc_error = 0;                    // the JSON-RPC error a table member answered
};

cJSON* TextOrNull(const char* text) { return text ? cJSON_CreateString(ToUtf8(text).c_str()) : cJSON_CreateNull(); }

// ---- members of the tables ----

// The row a member name finds in a kind's tables: a property as get<Name> / set<Name>, else a method.
struct TableMember {
  std::uint32_t id = 0;
  std::uint16_t access = kRpcCall;
  std::span<const RpcParamSpec> params;  // what the positional arguments are converted to
  RpcValueKind value = RpcValueKind::kNone;  // a property's value kind (its setter's argument)
};

bool FindTableMember(std::uint16_t kind, const std::string& name, TableMember* found) {
  const RpcMemberTables tables = MemberTablesOf(kind);
  if (name.size() > 3) {
    const std::string verb = name.substr(0, 3);
    const bool get = plat::EqualsNoCase(verb, "get"), set = plat::EqualsNoCase(verb, "set");
    for (const PropertyDescriptor& row : tables.properties) {
      if ((get || set) && row.name && plat::EqualsNoCase(row.name, name.substr(3))) {
        found->id = row.member_id;
        found->access = get ? kRpcGet : kRpcSet;
        found->value = row.value;
        return true;
      }
    }
  }
  for (const MethodDescriptor& row : tables.methods) {
    if (row.name && plat::EqualsNoCase(row.name, name)) {
      found->id = row.member_id;
      found->params = row.params;
      return true;
    }
  }
  return false;
}

// True when the tables serve the member for a caller (a row with an adapter): a refused row is left to
// the direct members.
bool TableServes(std::uint16_t kind, const std::string& name) {
  TableMember m;
  if (!FindTableMember(kind, name, &m)) return false;
  if (m.access != kRpcCall) return m.value != RpcValueKind::kNone;
  for (const MethodDescriptor& row : MemberTablesOf(kind).methods)
    if (row.member_id == m.id) return row.reply != RpcValueKind::kNone;
  return false;
}

// One command argument as the JSON value of a parameter of that kind ("@null": JSON null).
cJSON* ArgumentJson(const std::string& arg, RpcValueKind kind) {
  if (arg == "@null") return cJSON_CreateNull();
  switch (kind) {
    case RpcValueKind::kFlag:
      if (plat::EqualsNoCase(arg, "true") || plat::EqualsNoCase(arg, "false"))
        return cJSON_CreateBool(plat::EqualsNoCase(arg, "true"));
      return cJSON_CreateNumber(std::strtod(arg.c_str(), nullptr));
    case RpcValueKind::kWord:
    case RpcValueKind::kLong:
    case RpcValueKind::kDouble:
    case RpcValueKind::kULong:
    case RpcValueKind::kUShort: return cJSON_CreateNumber(std::strtod(arg.c_str(), nullptr));
    // The bindings translate texts for the members that take the stored set themselves.
    default: return cJSON_CreateString(arg.c_str());
  }
}

// The document the adapters bind to, holding the command's item and chunk for one call; they stay the
// command's (the session deletes them).
class BoundDocument {
 public:
  BoundDocument(LSXLsiSession* session, NuvexRTItem* item, NuvexRTChunk* chunk) : database_(session, "", "") {
    database_.document = new NuvexDocument(session, &database_, static_cast<plat::nsf::NOTEHANDLE>(0));
    database_.document->item = item;
    database_.document->chunk = chunk;
  }
  ~BoundDocument() {
    database_.document->item = nullptr;
    database_.document->chunk = nullptr;
  }
  BoundDocument(const BoundDocument&) = delete;
  BoundDocument& operator=(const BoundDocument&) = delete;
  NuvexDatabase* database() { return &database_; }

 private:
  NuvexDatabase database_;
};

// Runs a member of the tables with the command's arguments as positional "params"; false when the
// tables do not serve the name.
bool RunTableMember(const std::string& object, const std::string& name, const std::vector<std::string>& args,
                    Call& call, Reply* reply) {
  const std::uint16_t kind = object == "rti" ? kRpcItem : kRpcChunk;
  TableMember member;
  if (!TableServes(kind, name) || !FindTableMember(kind, name, &member)) return false;
  JsonPtr request(cJSON_CreateObject());
  cJSON* params = cJSON_AddArrayToObject(request.get(), "params");
  for (std::size_t i = 0; i < args.size(); ++i) {
    const RpcValueKind value_kind =
        member.access == kRpcSet ? member.value : i < member.params.size() ? member.params[i].kind : RpcValueKind::kText;
    cJSON_AddItemToArray(params, ArgumentJson(args[i], value_kind));
  }
  JsonPtr id(cJSON_CreateNumber(1));
  LSXLsiSession* session = call.session;
  call.chunk->last_notes_status = 0;
  call.chunk->last_program_code = 0;
  call.item->last_notes_status = 0;
  call.item->last_program_code = 0;
  session->CleanUpCachedStuff(kJsonResultName);
  int code = 0;
  {
    BoundDocument bound(session, call.item, call.chunk);
    code = kind == kRpcItem
               ? JsonRpcInvokeItem(bound.database(), member.id, member.access, params, id.get(), 0)
               : JsonRpcInvokeChunk(bound.database(), member.id, member.access, params, id.get(), 0, nullptr);
  }
  if (code == 1) {
    const std::uint32_t n = session->LengthOfCachedStuff(kJsonResultName);
    std::string text(n, '\0');
    if (n) text.resize(session->CopyFromCachedStuff(n, kJsonResultName, text.data()));
    JsonPtr answer(cJSON_Parse(text.c_str()));
    // The reply is UTF-8 already: the bindings translate the texts of the stored set.
    cJSON* result = answer ? cJSON_DetachItemFromObject(answer.get(), "result") : nullptr;
    reply->result.reset(result ? result : cJSON_CreateNull());
  } else if (code != 0) {
    reply->rpc_error = code;
  }
  session->CleanUpCachedStuff(kJsonResultName);
  const bool on_item = kind == kRpcItem;
  reply->status = on_item ? call.item->last_notes_status : call.chunk->last_notes_status;
  reply->program_code = on_item ? call.item->last_program_code : call.chunk->last_program_code;
  return true;
}

// ---- direct members ----

// Runs a direct method of the chunk; false when the name is none of them.
bool RunChunkMethod(const std::string& name, NuvexRTChunk* chunk, const std::function<const char*(std::size_t)>& t,
                    const std::function<std::uint32_t(std::size_t)>& n, Reply* reply) {
  auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(n(i)); };
  auto i32 = [&](std::size_t i) { return static_cast<int>(n(i)); };
  auto status = [&](double value) { reply->result.reset(cJSON_CreateNumber(value)); };
  auto text = [&](const char* value) { reply->result.reset(TextOrNull(value)); };
  if (name == "AppendGraphic") status(chunk->AppendGraphic(t(0), t(1), t(2)));
  else if (name == "SetImageHotspot") status(chunk->SetImageHotspot(t(0), t(1), u16(0), t(2), t(3), u16(1)));
  else if (name == "SetCellColor") chunk->SetCellColor(t(0));
  else if (name == "GetEncodedValue") text(chunk->GetEncodedValue(u16(0), u16(1), u16(2)));
  else if (name == "GetTextValue") {
    std::vector<char> buffer(kScratchSize + 1, '\0');
    const std::uint32_t size = std::min<std::uint32_t>(n(0), kScratchSize);
    chunk->GetTextValue(t(0), buffer.data(), size, i32(1), t(1));
    text(buffer.data());
  } else if (name == "ExpandPabDefs") chunk->ExpandPabDefs(t(0));
  else if (name == "ExtractOLEFile") status(chunk->ExtractOLEFile(t(0), t(1)));
  else if (name == "Fixup") status(chunk->Fixup(u16(0), t(0)));
  else if (name == "GetRichTextStat") status(chunk->GetRichTextStat(u16(0)));
  else if (name == "RefreshAttachmentIcon") status(chunk->RefreshAttachmentIcon(i32(0), t(0)));
  else if (name == "ResetGraphicDimensions") status(chunk->ResetGraphicDimensions(i32(0), t(0)));
  else if (name == "SwitchRTFieldsToHTMLEditor") {
    std::vector<char> out(kMessageBufferSize, '\0');
    chunk->SwitchRTFieldsToHTMLEditor(i32(0), t(0), out.data());
    text(out.data());
  } else if (name == "SwitchRTFieldToNotSaveAsMIME") status(chunk->SwitchRTFieldToNotSaveAsMIME(t(0)));
  else if (name == "RenameAttachment") status(chunk->RenameAttachment(t(0), t(1)));
  else if (name == "GetTextMD5" || name == "GetRichTextMD5") {
    if (name == "GetTextMD5") chunk->GetTextMD5(t(0));
    else chunk->GetRichTextMD5(t(0));
    text(chunk->session->scratch);
  } else if (name == "SetEventRetString") {
    chunk->SetEventRetString(u16(0), t(0), u16(1));
    text(u16(0) >= 1 && u16(0) <= 6 ? chunk->event_strings[u16(0) - 1] : nullptr);
  } else if (name == "CleanupEventRetString") chunk->CleanupEventRetString(u16(0));
  else if (name == "AppendMatching") status(chunk->AppendMatching(t(0), t(1), t(2), t(3), t(4), t(5)));
  else if (name == "WikiMatching") status(chunk->WikiMatching(t(0), t(1), t(2), t(3), t(4), t(5)));
  else if (name == "AppendHTML") status(chunk->AppendHTML(t(0), t(1), t(2)));
  else return false;
  // A method that answers a status reports it as the call's status too.
  if (cJSON_IsNumber(reply->result.get()) && name != "GetRichTextStat" && name != "Fixup")
    reply->status = static_cast<plat::STATUS>(reply->result.get()->valuedouble);
  return true;
}

// Runs a direct member; false when the name (with that many arguments) is none.
bool RunDirectMember(const std::string& object, const std::string& member, const std::vector<std::string>& args,
                     Call& call, Reply* reply) {
  const DirectMember* found = nullptr;
  for (const DirectMember& m : kDirectMembers)
    if (object == m.object && plat::EqualsNoCase(member, m.name) && std::strlen(m.parameters) == args.size()) found = &m;
  if (!found) return false;
  // Converts each argument by its parameter type.
  std::vector<std::string> lmbcs;
  lmbcs.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char type = found->parameters[i];
    if (type == 'T') {
      lmbcs.push_back(ToLmbcs(args[i]));
      call.texts.push_back(args[i] == "@null" ? nullptr : lmbcs.back().c_str());
    } else {
      call.numbers.push_back(std::strtod(args[i].c_str(), nullptr));
    }
  }
  const std::string name = found->name;
  const char* text = call.texts.empty() ? nullptr : call.texts[0];
  auto number = [&call](std::size_t i) {
    return i < call.numbers.size() ? static_cast<std::uint32_t>(call.numbers[i]) : 0u;
  };
  auto text_at = [&call](std::size_t i) { return i < call.texts.size() ? call.texts[i] : nullptr; };
  if (object == "rtc") {
    NuvexRTChunk* chunk = call.chunk;
    chunk->last_notes_status = 0;
    if (name == "AlterRichText") {
      call.session->globals->alteration_words[kContentCounterWord] = 0;
      chunk->AlterRichText(static_cast<std::uint16_t>(number(0)), number(1), number(2), number(3), number(4),
                           text_at(0), text_at(1), text_at(2), nullptr);
      reply->result.reset(AlterationResult(call.session));
      reply->always = true;
    } else if (name == "Exists") {
      reply->result.reset(cJSON_CreateNumber(chunk->Exists()));
    } else if (name == "FindNamedChunk") {
      const char* element = text_at(1);
      reply->result.reset(cJSON_CreateNumber(static_cast<double>(chunk->FindNamedChunk(
          static_cast<int>(number(0)), text_at(0), element, static_cast<std::uint16_t>(number(1)), text_at(2),
          text_at(3)))));
    } else if (name == "FindTextChunk") {
      reply->result.reset(cJSON_CreateNumber(static_cast<double>(chunk->FindTextChunk(
          static_cast<int>(number(0)), text_at(0), static_cast<std::uint16_t>(number(1)), text_at(1), text_at(2)))));
    } else if (RunChunkMethod(name, chunk, text_at, number, reply)) {
    } else if (name == "ConvertInPlaceToHTML") {
      chunk->ConvertInPlaceToHTML(text);
    } else if (name == "RaiseReplaceHTMLScripting") {
      reply->result.reset(cJSON_CreateNumber(chunk->RaiseReplaceHTMLScripting(text_at(0), text_at(1), text_at(2))));
    } else if (name == "DefineChunk") {
      NuvexRTChunk* defined = chunk->DefineChunk(nullptr, text);
      if (!defined) reply->status = plat::ERR_NOT_FOUND;
      reply->result.reset(TextOrNull(defined ? defined->Definition : nullptr));
    } else if (name == "DefineSubChunk") {
      NuvexRTChunk* sub = chunk->DefineSubChunk(text);
      if (!sub) reply->status = plat::ERR_NOT_FOUND;
      else reply->shown = sub;
      reply->result.reset(TextOrNull(sub ? sub->Definition : nullptr));
    }
    if (!reply->status) reply->status = chunk->last_notes_status;
    reply->program_code = chunk->last_program_code;
    return true;
  }
  NuvexRTItem* item = call.item;
  if (name == "DefineChunk") {
    NuvexRTChunk* defined = item->DefineChunk(text);
    if (!defined) reply->status = plat::ERR_NOT_FOUND;
    else reply->shown = defined;
    reply->result.reset(TextOrNull(defined ? defined->Definition : nullptr));
  } else if (name == "AddFileImageToMime") {
    reply->result.reset(TextOrNull(item->AddFileImageToMime(text_at(0))));
  } else if (name == "RemoveFileImageFromMime") {
    reply->status = item->RemoveFileImageFromMime(text_at(0));
  } else if (name == "ReplaceTextInFileResource") {
    reply->status = item->ReplaceTextInFileResource(text_at(0), text_at(1));
  } else if (name == "ConvertFromHTML") {
    reply->status = item->ConvertFromHTML(text_at(0), text_at(1), static_cast<std::uint32_t>(number(0)), text_at(2),
                                          text_at(3), text_at(4), static_cast<int>(number(1)));
  } else if (name == "ConvertToHTML" || name == "ConvertToHTMLText" || name == "ExportToHTML" ||
             name == "ExportToHTMLAttachment") {
    item->last_notes_status = 0;
    if (name == "ConvertToHTML") item->ConvertToHTML(text_at(0), text_at(1), text_at(2), 0, nullptr);
    else if (name == "ConvertToHTMLText") item->ConvertToHTMLText(text_at(0), text_at(1), text_at(2), 0, nullptr);
    else if (name == "ExportToHTML") item->ExportToHTML(text_at(0), text_at(1), text_at(2), 0, nullptr);
    else item->ExportToHTMLAttachment(text_at(0), text_at(1), text_at(2), 0, nullptr);
    reply->status = item->last_notes_status;
  } else if (name == "GenerateHTMLForRTItem") {
    // The page goes to "ActOnText", which the reply shows.
    std::vector<char> buffer(65406, '\0');
    std::uint32_t length = 0;
    item->last_notes_status = 0;
    item->GenerateHTMLForRTItem(static_cast<std::uint16_t>(number(0)), text_at(0), text_at(1), 0, buffer.data(),
                                &length, nullptr, nullptr, nullptr, nullptr, nullptr);
    reply->status = item->last_notes_status;
    const std::uint32_t n = call.session->LengthOfCachedStuff("ActOnText");
    std::string page(n, '\0');
    if (n) call.session->CopyFromCachedStuff(n, "ActOnText", page.data());
    reply->result.reset(cJSON_CreateString(ToUtf8(page).c_str()));
  } else if (name == "ExportToEPub") {
    // The book is attached to the note as "Serivane.epub"; --save keeps it.
    ExportToEPub(item, text_at(0), text_at(1), text_at(2), 0, nullptr);
    reply->status = item->last_notes_status;
  } else if (name == "Export") {
    reply->status = item->Export(text_at(0), text_at(1));
    reply->result.reset(cJSON_CreateNumber(reply->status));
  } else if (name == "RetrieveImageForHTML") {
    std::uint32_t length = 0;
    const int found = item->RetrieveImageForHTML(static_cast<std::uint16_t>(number(0)), &length);
    const std::uint32_t n = call.session->LengthOfCachedStuff("ActOnText");
    std::string image(n, '\0');
    if (n) call.session->CopyFromCachedStuff(n, "ActOnText", image.data());
    reply->result.reset(cJSON_CreateObject());
    AddNumber(reply->result.get(), "found", found);
    AddNumber(reply->result.get(), "length", length);
    cJSON_AddStringToObject(reply->result.get(), "base64", image.c_str());
    reply->status = item->last_notes_status;
  }
  reply->program_code = item->last_program_code;
  return true;
}

// ---- convert ----

// Connects to the field through the opened note, which turns a text, number or time field into rich text
// holding its text (a rich-text field stays as it is), and saves the note.
int Convert(const std::string& db, const std::string& unid, const std::string& item_name) {
  return RunOnNote(kCommand, db, unid, NoteAccess::kWrite, [&](plat::nsf::NOTEHANDLE note, std::string* what) {
    auto session = std::make_unique<LSXLsiSession>();
    auto* item = new NuvexRTItem(session.get());  // deleted with the session
    const std::string name = ToLmbcs(item_name);
    plat::STATUS status = item->ConnectBackend(note, name.c_str(), 0);
    if (status == plat::NOERROR && !item->IsConnected) status = plat::ERR_ITEM_NOT_FOUND;
    if (status == plat::NOERROR) status = item->Save();
    if (status != plat::NOERROR) *what = unid + " " + item_name;
    return status;
  });
}

std::string g_last_shown;  // the last text handed to the host status line

int Report(plat::STATUS status, std::uint16_t program_code) {
  JsonPtr out(cJSON_CreateObject());
  AddNumber(out.get(), "status", status);
  AddNumber(out.get(), "programCode", program_code);
  const std::string message = g_last_shown.empty() ? plat::StatusText(status) : g_last_shown;
  cJSON_AddItemToObject(out.get(), "message", JsonString(ToUtf8(message), "message"));
  PrintJson(out.get(), false);
  return 1;
}

// ---- import-html ----

constexpr std::uint16_t kAppendHtmlOp = 2448;
constexpr std::uint32_t kHtmlFromFile = 1;
constexpr std::uint16_t kImporterFailed = 20014;

// Runs the HTML import of a file on the chunk (as the chunk's HTML append does), saves the note and prints
// the envelope with the field's records; an importer failure names the importer's status.
int ImportHtml(const Args& args, const std::vector<std::string>& method_args, LSXLsiSession* session,
               NuvexRTItem* item, NuvexRTChunk* chunk) {
  if (method_args.size() != 1) return FailText(kCommand, "import-html takes one FILE");
  if (args.Has("--save")) return FailText(kCommand, "import-html always saves: --save is not taken");
  const std::string file = method_args[0];
  const std::string options = ToLmbcs(args.Get("--options"));
  chunk->AlterRichText(kAppendHtmlOp, kHtmlFromFile, 0, 0, 0, file.c_str(),
                       args.Has("--options") ? options.c_str() : nullptr, nullptr, nullptr);
  const std::uint16_t importer = LastHtmlImportStatus();
  if (chunk->last_program_code == kImporterFailed || chunk->last_program_code == kImportUnreadableProgramCode) {
    g_last_shown = "The HTML importer failed on '" + file + "': " +
                   (LastHtmlImportFoundErrors() ? std::string("the HTML has errors that the cleaner does not repair, ")
                                                : std::string()) +
                   "status " + std::to_string(importer) + " (" + plat::StatusText(importer) + ")";
    return Report(importer ? importer : plat::ERR_NOT_FOUND, chunk->last_program_code);
  }
  plat::STATUS status = chunk->last_notes_status;
  if (status == plat::NOERROR) status = item->Save();
  if (status != plat::NOERROR) return Report(status, chunk->last_program_code);
  // The field as saved, read back by a fresh connection.
  auto* saved = new NuvexRTItem(session);  // deleted with the session
  status = saved->Connect("", args.positional[0].c_str(), args.positional[1].c_str(), args.positional[2].c_str(), 0,
                          nullptr);
  JsonPtr records;
  if (status == plat::NOERROR) status = RecordsJson(saved, nullptr, &records);
  if (status != plat::NOERROR) return Report(status, 0);
  JsonPtr out(cJSON_CreateObject());
  cJSON* result = cJSON_CreateObject();
  AddNumber(result, "importStatus", importer);
  cJSON_AddItemToObject(result, "records", records.release());
  cJSON_AddItemToObject(out.get(), "result", result);
  AddNumber(out.get(), "status", 0);
  AddNumber(out.get(), "programCode", chunk->last_program_code);
  cJSON_AddItemToObject(out.get(), "definition", TextOrNull(chunk->Definition));
  PrintJson(out.get(), false);
  return 0;
}

// The writer lock of the command's database and the handle it was taken through; lets go of both
// (declared before the session, it outlives the item's save and close).
struct WriterHold {
  WriterHold() = default;
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  ~WriterHold() {
    lock.Release();
    if (db) plat::nsf::DbClose(db);
  }
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::DbWriterLock lock;
};

// Hexadecimal digits, after "NT" or not (how many the connection checks: a universal id has 32, a note
// id at most 16).
bool IsNoteIdText(std::string_view id) {
  if (id.size() > 2 && id.substr(0, 2) == "NT") id.remove_prefix(2);
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

int Run(const Args& args) {
  plat::SetHostCallback([](std::uint16_t, const char* text, int) { g_last_shown = text ? text : ""; });
  const std::string& db = args.positional[0];
  const std::string& id = args.positional[1];
  const std::string& item_name = args.positional[2];
  std::string method = args.positional[3];
  const std::vector<std::string> method_args(args.positional.begin() + 4, args.positional.end());

  if (method == "convert") {
    if (!method_args.empty() || args.Has("--chunk") || args.Has("--save"))
      return FailText(kCommand, "convert takes no arguments or options");
    return Convert(db, id, item_name);
  }

  // The connection reads a note id up to its first character that is no hexadecimal digit: "1.5" or "1 "
  // would open note 1. An ID must be hexadecimal throughout.
  if (!IsNoteIdText(id))
    return FailText(kCommand, "ID '" + id + "' is neither a note id in hexadecimal (\"NT\" prefix allowed) nor a "
                              "universal id of 32 hexadecimal digits");

  // Every member may save the note (--save, rti.Save, an item saved by its AutoSave, import-html): the
  // writer lock is held from before the item reads the note until the session that saved it is gone.
  // dump only reads. A database that cannot be opened here is left to the connection to report.
  WriterHold writer;
  if (method != "dump" && OpenDatabase(db, &writer.db) == plat::NOERROR &&
      HoldWriter(writer.db, &writer.lock) != plat::NOERROR) {
    g_last_shown = db + ": another writer held the database for the whole wait; nothing was changed";
    return Report(plat::ERR_NSF_BUSY, 0);
  }

  auto session = std::make_unique<LSXLsiSession>();
  auto* item = new NuvexRTItem(session.get());  // deleted with the session
  plat::STATUS status = item->Connect("", db.c_str(), id.c_str(), item_name.c_str(), 0, nullptr);
  if (status != plat::NOERROR) return Report(status, item->last_program_code);
  if (!item->IsConnected) {
    g_last_shown = "No rich-text field '" + item_name + "' in the note";
    return Report(plat::ERR_ITEM_NOT_FOUND, item->last_program_code);
  }

  if (method == "dump") {
    if (!method_args.empty() || args.Has("--save")) return FailText(kCommand, "dump takes no arguments or --save");
    NuvexRTChunk* marked = nullptr;
    if (args.Has("--chunk")) {
      marked = item->DefineChunk(ToLmbcs(args.Get("--chunk")).c_str());
      if (!marked) {
        g_last_shown = "The chunk definition does not parse";
        return Report(plat::ERR_NOT_FOUND, 0);
      }
    }
    status = Dump(item, marked);
    return status == plat::NOERROR ? 0 : Report(status, item->last_program_code);
  }

  // The chunk: the given definition, else the item's whole field.
  const std::string definition = args.Has("--chunk") ? ToLmbcs(args.Get("--chunk")) : std::string("Everything");
  NuvexRTChunk* chunk = item->DefineChunk(definition.c_str());
  if (!chunk) {
    g_last_shown = "The chunk definition does not parse";
    return Report(plat::ERR_NOT_FOUND, 0);
  }

  if (method == "import-html") return ImportHtml(args, method_args, session.get(), item, chunk);

  std::string object = "rtc";
  if (const std::size_t dot = method.find('.'); dot != std::string::npos) {
    object = method.substr(0, dot);
    method = method.substr(dot + 1);
  }
  if (object != "rtc" && object != "rti") return FailText(kCommand, "unknown object '" + object + "' (rtc or rti)");
  Call call{session.get(), item, chunk, {}, {}};
  Reply reply;
  reply.shown = chunk;
  if (!RunTableMember(object, method, method_args, call, &reply) &&
      !RunDirectMember(object, method, method_args, call, &reply)) {
    g_last_shown = "Unknown member '" + object + "." + method + "' with " + std::to_string(method_args.size()) +
                   " argument(s)";
    return Report(plat::ERR_NOT_FOUND, 0);
  }
  if (reply.rpc_error != 0) {
    // The member's table refused the call (a read-only property, a row without an adapter).
    g_last_shown = object + "." + method + ": " + RpcErrorFor(reply.rpc_error).message + " (" +
                   std::to_string(reply.rpc_error) + ")";
    return Report(plat::ERR_NOT_FOUND, 0);
  }
  if (reply.status == plat::NOERROR && args.Has("--save")) reply.status = item->Save();
  if (reply.status != plat::NOERROR && !reply.always) return Report(reply.status, reply.program_code);

  JsonPtr out(cJSON_CreateObject());
  cJSON_AddItemToObject(out.get(), "result", reply.result.release());
  AddNumber(out.get(), "status", reply.status);
  AddNumber(out.get(), "programCode", reply.program_code);
  cJSON_AddItemToObject(out.get(), "definition", TextOrNull(reply.shown ? reply.shown->Definition : nullptr));
  PrintJson(out.get(), false);
  return reply.status == plat::NOERROR ? 0 : 1;
}

// The members METHOD may name, for the help: the rows the tables serve (methods with their parameters in
// order, properties as get<Name> and, when they may be set, set<Name> VALUE), then the direct members.
std::string MemberList(std::uint16_t kind, const char* prefix) {
  std::string out;
  const auto add = [&out](const std::string& entry) { out += (out.empty() ? "" : ", ") + entry; };
  const RpcMemberTables tables = MemberTablesOf(kind);
  for (const MethodDescriptor& row : tables.methods) {
    if (!row.name || row.reply == RpcValueKind::kNone) continue;
    std::string entry = std::string(prefix) + row.name;
    for (const RpcParamSpec& p : row.params) entry += std::string(" ") + p.name;
    add(entry);
  }
  for (const PropertyDescriptor& row : tables.properties) {
    if (!row.name || row.value == RpcValueKind::kNone) continue;
    add(std::string(prefix) + "get" + row.name);
    if (row.access == 0) add(std::string(prefix) + "set" + row.name + " VALUE");
  }
  return out;
}

std::string DirectMemberList() {
  std::string out;
  const char* last = "";
  for (const DirectMember& m : kDirectMembers) {
    if (std::strcmp(last, m.name) == 0) continue;  // one entry per name (AlterRichText takes 5 to 8)
    last = m.name;
    out += (out.empty() ? "" : ", ") + std::string(std::strcmp(m.object, "rti") == 0 ? "rti." : "") + m.name;
  }
  return out;
}

const CommandRegistrar registrar(
    {"rt",
     "rt DB ID ITEM dump | rt DB UNID ITEM convert | rt DB UNID ITEM import-html FILE [--options \"PROPERTY STRING\"] "
     "[--chunk DEFINITION] | rt DB ID ITEM [--chunk DEFINITION] METHOD [ARG...] [--save]",
     {"--chunk", "--options"},
     {"--save"},
     4,
     28,  // four plus the longest member's arguments (AppendTable: two numbers, options, twenty texts)
     Run,
     {"Drives the rich-text engine on one field of a note. \"dump\" prints the field's CD records as a JSON "
      "array: per record \"n\", \"sig\", \"signature\", \"length\", \"hex\" and the decoded fields of text runs, "
      "brackets, paragraph definitions and references, cells, hotspots, HTML attributes and resources. \"convert\" "
      "turns a text, number or time field into a rich-text field of its text, written by the record writer, and "
      "saves the note (a rich-text field stays as it is). \"import-html\" imports an HTML file into the chunk "
      "(default: Everything, so appended), saves the note and prints {\"result\": {\"importStatus\", \"records\"}, "
      "\"status\", \"programCode\", \"definition\"}; an importer failure (program code 20014 or 20029) names the "
      "importer's status and exits 1. Any other "
      "METHOD runs one member by its scripting name (\"rtc.\" the chunk, the default; \"rti.\" the item): the "
      "members of the JSON-RPC member tables run through the same adapters as a JSON-RPC call, with the ARGs "
      "as its positional \"params\"; a few members that JSON-RPC refuses run directly. It prints {\"result\", "
      "\"status\", \"programCode\", \"definition\"} (the result as the JSON-RPC call answers it; the status "
      "pair of the chunk or item after the call); a failure, or a call the table refuses, prints {\"status\", "
      "\"programCode\", \"message\"} and exits 1.",
      {{"DB", "the database (nsf help data)"},
       {"ID", "the note: a note id in hexadecimal (\"NT\" prefix allowed) or a universal id of 32 digits"},
       {"ITEM", "the rich-text field"},
       {"METHOD", "dump, convert, import-html FILE, or a member. The chunk's members: " + MemberList(kRpcChunk, "") +
                  ". The item's members: " + MemberList(kRpcItem, "rti.") +
                  ". Direct members: " + DirectMemberList() +
                  " (AlterRichText OP N1 N2 N3 N4 [T1 [T2 [SUBDEF]]] prints the located records, content "
                  "counter, scratch and message texts with the status pair)"},
       {"ARG", "the member's arguments in the order of its parameters, converted to each parameter's kind "
               "(numbers; flags as 0, 1, true or false; \"@null\" for a null value)"},
       {"--chunk DEFINITION", "the chunk the member runs on (default: Everything); with dump, the chunk whose "
                              "targets are marked"},
       {"--options \"PROPERTY STRING\"", "import-html: the importer's options (Key=Value pairs)"},
       {"--save", "save the note after the member"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
