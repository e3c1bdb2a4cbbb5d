// The collection's JSON-RPC binding: JsonRpcInvokeCollection runs the fills, sorts, exports and
// generated texts of the database's collection with their parameters read by the collection's table
// (rpccollection_tables.cpp), never evaluating "@evaluate" and never storing a result in a note; the
// generated texts come back through the ActOnText callback in UTF-8. The numeric properties
// are the collection's own (Count and EntriesProcessed are refused by the class on a set). On the web
// face the exports to server files and the fill by note handle are refused, and fills that name a
// database reach only databases the web face may use.
#include "api/rpccollection.h"

#include <cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcbind.h"
#include "api/rpcparams.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "session/propstr.h"
#include "session/cachedstuff.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"

namespace {

// Options that send a generated text to the ActOnText callback.
constexpr char kOutputToEvent[] = " OutputToEvent='yes' OutputAllToEvent='yes' ";

// Member ids.
enum : std::uint32_t {
  kAddByFormula = 2852,
  kAddByFTSearch = 2853,
  kAddByView = 2854,
  kAddDoc = 2855,
  kAddDocBackend = 2856,
  kAddLinked = 2857,
  kExportToCSV = 2858,
  kExportToEPub = 2860,
  kExportToHTML = 2861,
  kExportToJSON = 2862,
  kGenerateCSV = 2864,
  kGenerateJSON = 2866,
  kSortCollection = 2868,
  kExportToXML = 2869,
  kGenerateXML = 2870,
  kGetDocByUNID = 2871,
  kGetFirstDoc = 2872,
  kGetNextDoc = 2873,
};

// A fill that names a database the web face may not use adds nothing and leaves status 1028.
bool RefusedDatabase(NuvexCollection& c, const RpcArgs& a) {
  if (WebDatabaseAllowed(c.session, a.T(0), a.T(1))) return false;
  c.last_error = plat::ERR_NOT_FOUND;
  return true;
}

// The character set a generated CSV or XML text is written in, as the export chooses it from "Charset=":
// the stored set for CSV without one of its own, UTF-8 for XML without a known one.
enum class TextSet { kUtf8, kStored, kNamed, kUnknown };
struct GeneratedSet {
  TextSet set = TextSet::kUtf8;
  std::uint16_t id = 0;  // kNamed: the set's number
};
GeneratedSet SetOfText(const char* properties, bool csv) {
  char value[256] = {};
  if (!GetPropertyValueN(properties, "Charset=", std::span<char>(value)) || !value[0] ||
      plat::EqualsNoCase(value, "XHTML"))
    return {csv ? TextSet::kStored : TextSet::kUtf8, 0};
  const std::int16_t id = CharsetIdFromName(value, 0);
  // A name the export does not know leaves CSV in the stored set, which the caller did not ask for.
  if (id <= 0) return {csv ? TextSet::kUnknown : TextSet::kUtf8, 0};
  if (id == plat::charset::kCharsetUtf8) return {TextSet::kUtf8, 0};
  return {TextSet::kNamed, static_cast<std::uint16_t>(id)};
}

// Status of a generating run whose text did not fit the member's own buffer (or could not be written).
constexpr std::uint16_t kTextCut = 263;

// A generating member: called with the options that send its text to ActOnText (unless the caller chose
// OutputToEvent= itself); the captured text comes before the member's own text. A text in another
// character set than UTF-8 (the stored set, or one "Charset=" names) is translated to UTF-8 into a
// buffer that grows as the translation needs. A run that lost part of its text answers -32000: the
// caller must not take the cut text for the whole; a character set the export refuses, or a name it
// does not know, answers -32602 rather than an empty or garbled text.
template <typename Member>
int Generate(NuvexCollection& c, const char* properties, GeneratedSet set, RpcOutcome& out, Member member) {
  LSXLsiSession* session = c.session;
  if (set.set == TextSet::kUnknown) {
    c.last_error = plat::ERR_CHARSET_UNKNOWN;
    return kRpcInvalidParams;
  }
  std::string options = properties;
  if (options.find("OutputToEvent=") == std::string::npos) options += kOutputToEvent;
  // The member reads the options to their end, the appended ones included.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(options.size(), 0xFFFF));
  c.SetActOnText(&CaptureActOnText);
  session->CleanUpCachedStuff(kActOnTextName);
  c.last_error = 0;  // cleared first: a member that runs nothing would leave an earlier call's status
  char* own = member(options.c_str(), length);
  c.SetActOnText(nullptr);
  if (c.last_error == kTextCut || c.last_error == plat::ERR_CHARSET_UNKNOWN) {
    session->CleanUpCachedStuff(kActOnTextName);
    std::free(own);
    return c.last_error == kTextCut ? kRpcReturnInaccessible : kRpcInvalidParams;
  }
  if (const std::uint32_t n = session->LengthOfCachedStuff(kActOnTextName); n > 0) {
    out.owned.assign(n, '\0');
    out.owned.resize(session->CopyFromCachedStuff(n, kActOnTextName, out.owned.data()));
  }
  if (own) {
    out.owned += own;
    std::free(own);
  }
  if (set.set == TextSet::kStored) {
    out.owned = plat::charset::LmbcsToUtf8(out.owned);
  } else if (set.set == TextSet::kNamed) {
    // The export loaded this set's table; a set that cannot be loaded again here is refused as above.
    const plat::charset::TranslationTablePtr table = plat::charset::OpenTranslationTable(set.id);
    std::string lmbcs;
    if (!table ||
        plat::charset::Translate(plat::charset::kTableToLmbcs, table.get(), out.owned, lmbcs) != plat::NOERROR) {
      out.owned.clear();
      return kRpcInvalidParams;
    }
    out.owned = plat::charset::LmbcsToUtf8(lmbcs);
  }
  out.text = out.owned.c_str();
  return 0;
}

int CallMember(NuvexCollection& c, std::uint32_t id, RpcArgs& a, RpcOutcome& out) {
  const bool web_paths = WebRefusesFilePath(c.session);
  switch (id) {
    case kAddByFormula:
      if (!RefusedDatabase(c, a)) out.number = c.AddByFormula(a.T(0), a.T(1), a.T(2), a.T(3));
      return 0;
    case kAddByFTSearch:
      if (!RefusedDatabase(c, a)) out.number = c.AddByFTSearch(a.T(0), a.T(1), a.T(2), a.T(3));
      return 0;
    case kAddByView:
      if (!RefusedDatabase(c, a)) out.number = c.AddByView(a.T(0), a.T(1), a.T(2), a.T(3), a.T(4));
      return 0;
    case kAddDoc:
      if (!RefusedDatabase(c, a)) out.number = c.AddDoc(a.T(0), a.T(1), a.T(2)) != 0;
      return 0;
    case kAddDocBackend:
      if (WebRefusesNoteHandle(c.session)) return kRpcInvalidRequest;
      out.number = c.AddDocBackend(static_cast<std::uint32_t>(a.N(0))) != 0;
      return 0;
    case kAddLinked: out.number = c.AddLinked(a.T(0)); return 0;
    case kExportToCSV:
      if (web_paths) return kRpcInvalidRequest;
      out.number = c.ExportToCSV(a.T(0), a.T(1), a.T(2), a.T(3)) != 0;
      return 0;
    case kExportToEPub:
      if (web_paths) return kRpcInvalidRequest;
      out.number = c.ExportToEPub(a.T(0), a.T(1), a.L(1)) != 0;
      return 0;
    case kExportToHTML:
      if (web_paths) return kRpcInvalidRequest;
      out.number = c.ExportToHTML(a.T(0), a.T(1), a.T(2), a.L(2)) != 0;
      return 0;
    case kExportToJSON:
      if (web_paths) return kRpcInvalidRequest;
      out.number = c.ExportToJSON(a.T(0), a.T(1), a.T(2), a.L(2), a.T(3)) != 0;
      return 0;
    case kExportToXML:
      if (web_paths) return kRpcInvalidRequest;
      out.number = c.ExportToXML(a.T(0), a.T(1), a.T(2), a.L(2), a.T(3)) != 0;
      return 0;
    case kSortCollection: out.number = c.SortCollection(a.T(0), a.T(1), a.T(2), a.T(3)) != 0; return 0;
    case kGenerateCSV:
      return Generate(c, a.T(1), SetOfText(a.T(1), true), out,
                      [&](const char* o, std::uint16_t n) { return c.GenerateCSV(a.T(0), o, n, a.T(2)); });
    case kGenerateJSON:
      return Generate(c, a.T(1), GeneratedSet{}, out,
                      [&](const char* o, std::uint16_t n) { return c.GenerateJSON(a.T(0), o, n, a.T(2)); });
    case kGenerateXML:
      return Generate(c, a.T(1), SetOfText(a.T(1), false), out,
                      [&](const char* o, std::uint16_t n) { return c.GenerateXML(a.T(0), o, n, a.T(2)); });
    case kGetDocByUNID:
      return Generate(c, a.T(2), GeneratedSet{}, out,
                      [&](const char* o, std::uint16_t n) { return c.GetDocByUNID(a.T(0), a.T(1), o, n); });
    case kGetFirstDoc:
      return Generate(c, a.T(1), GeneratedSet{}, out,
                      [&](const char* o, std::uint16_t n) { return c.GetFirstDoc(a.T(0), o, n); });
    case kGetNextDoc:
      return Generate(c, a.T(2), GeneratedSet{}, out,
                      [&](const char* o, std::uint16_t n) { return c.GetNextDoc(a.T(0), a.T(1), o, n); });
    default: return kRpcInvalidRequest;
  }
}

}  // namespace

std::uint16_t CaptureActOnText(NuvexCollection* collection, const char* text, std::uint16_t length) {
  if (!collection || !collection->session || !text || length == 0) return 0;
  collection->session->CopyToCachedStuff(length, kActOnTextName, text, 0);
  return 0;
}

int JsonRpcInvokeCollection(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                            const cJSON* params, const cJSON* id, int) {
  NuvexCollection* collection = database ? database->collection : nullptr;
  const RpcMemberTables tables = MemberTablesOf(kRpcCollection);
  // Collection results are never stored into a note, and "@evaluate" has no note to run on.
  constexpr int kNoStore = 0;
  constexpr plat::nsf::NOTEHANDLE kNoNote = 0;
  LSXLsiSession* session = collection ? collection->session : nullptr;
  if (const MethodDescriptor* row = RpcMethodRow(tables.methods, member_id)) {
    return RpcRunMethod(*row, session, kRpcNoCollection, kNoNote, params, id, kNoStore,
                        [&](RpcArgs& args, RpcOutcome& out) { return CallMember(*collection, member_id, args, out); });
  }
  const PropertyDescriptor* row = RpcPropertyRow(tables.properties, member_id);
  if (!row || (access != kRpcGet && access != kRpcSet)) return kRpcInvalidRequest;
  if (!session) return kRpcNoCollection;
  if (access == kRpcGet) {
    JsonRpcReplyLong(session, id, RpcTruncate(collection->GetPropertyNumber(row->name)), kNoStore, kNoNote);
    return 1;
  }
  // Count and EntriesProcessed are the collection's to keep: the class refuses them, the reply is null.
  const cJSON* cursor = params;
  collection->SetPropertyNumber(row->name, GetRpcParamLong(session, kNoNote, &cursor, row->name, 0));
  return 0;
}
