// The chunk's JSON-RPC invoker: the target chunk (or a sub-chunk for one call), the parameter reading of
// a method row by its table, one call per served member, the reply by the row's reply kind, the
// property getters and setters through the chunk's property interface, the captured page of
// GenerateHTML, and the web-face refusals of members that name files, note handles or databases.
#include "api/rpcchunk.h"

#include <cJSON.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcbind.h"
#include "api/rpcparams.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "platform/core/status.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

using V = RpcValueKind;

constexpr char kFileTag[] = "rpcchunk";
// The work area of the text readers: the scratch area less its terminating zero.
constexpr std::uint16_t kTextLimit = kScratchSize - 1;
// A not-found status of a member that was refused.
constexpr std::uint16_t kRefusedStatus = 1028;
// The property Text.
constexpr std::uint32_t kTextProperty = 2332;
// Status of a page that did not fit the generator's buffer.
constexpr std::uint16_t kPageCut = 263;
// Options that send a generated page to the ActOnText callback.
constexpr char kOutputToEvent[] = " OutputToEvent='yes' OutputAllToEvent='yes' ";

plat::nsf::NOTEHANDLE NoteOf(const NuvexRTChunk* chunk) {
  return chunk && chunk->item ? static_cast<plat::nsf::NOTEHANDLE>(chunk->item->note_handle) : 0;
}

using ChunkArgs = RpcArgs;
using ChunkOutcome = RpcOutcome;

struct ChunkCallContext {
  NuvexRTChunk& chunk;
  ChunkArgs& args;
  ChunkOutcome& out;
};

// A call answers 0 (reply by the row's kind) or a JSON-RPC error code.
using ChunkCall = int (*)(ChunkCallContext&);

// Members naming a server file answer -32600 on the web face; callers of the class library keep them.
bool RefusesPath(const NuvexRTChunk& chunk) { return WebRefusesFilePath(chunk.session); }

// The link-matching members reach only databases that the web face may use; a refused one answers as
// the member does when it finds nothing (status 1028).
template <typename Call>
int Matching(ChunkCallContext& c, Call call) {
  if (!WebDatabaseAllowed(c.chunk.session, c.args.T(0), c.args.T(1))) {
    c.chunk.last_notes_status = kRefusedStatus;
    c.out.number = kRefusedStatus;
    c.out.text = "";
    return 0;
  }
  return call(c);
}

int GenerateHtml(ChunkCallContext& c) {
  NuvexRTChunk& chunk = c.chunk;
  LSXLsiSession* session = chunk.session;
  std::string options = c.args.T(2);
  if (options.find("OutputToEvent=") == std::string::npos) options += kOutputToEvent;
  // The caller's own callback is set back once the page is captured.
  const auto previous = reinterpret_cast<ChunkActOnTextFn>(chunk.state ? chunk.state->act_on_text : nullptr);
  chunk.SetActOnText(&CaptureActOnText);
  session->CleanUpCachedStuff(kActOnTextName);
  char* page = chunk.GenerateHTML(c.args.T(0), c.args.T(1), options.c_str(), c.args.L(2));
  chunk.SetActOnText(previous);
  // A page that did not fit the generator's buffer is cut: the caller must not take it for the page.
  if (chunk.last_notes_status == kPageCut) {
    session->CleanUpCachedStuff(kActOnTextName);
    if (page) PoolFree(session, __LINE__, kFileTag, page);
    return kRpcReturnInaccessible;
  }
  const std::uint32_t n = session->LengthOfCachedStuff(kActOnTextName);
  // A page the generator refused to write (its status set, nothing written) is no empty page: a character
  // set the options name that it does not know or that cannot carry the markup is a bad parameter.
  if (n == 0 && (!page || !*page) && chunk.last_notes_status != 0) {
    if (page) PoolFree(session, __LINE__, kFileTag, page);
    const std::uint16_t status = chunk.last_notes_status;
    return status == plat::ERR_CHARSET_UNKNOWN || status == plat::ERR_BAD_PARAM ? kRpcInvalidParams
                                                                                : kRpcInternalError;
  }
  if (n > 0) {
    // The generator hands out its page already in the output character set: the bytes are the reply.
    c.out.owned.assign(n, '\0');
    c.out.owned.resize(session->CopyFromCachedStuff(n, kActOnTextName, c.out.owned.data()));
  }
  if (page) {
    c.out.owned += page;
    PoolFree(session, __LINE__, kFileTag, page);
  }
  c.out.text = c.out.owned.c_str();
  return 0;
}

struct CallRow {
  std::uint32_t member_id;
  ChunkCall call;
};

#define CHUNK_CALL(body)                                                       \
  [](ChunkCallContext& c) -> int {                                             \
    [[maybe_unused]] NuvexRTChunk& k = c.chunk;                                \
    [[maybe_unused]] ChunkArgs& a = c.args;                                    \
    body;                                                                      \
    return 0;                                                                  \
  }
// A call of a member that names a server file: refused (-32600) on the web face.
#define CHUNK_PATH_CALL(body) \
  [](ChunkCallContext& c) -> int { return RefusesPath(c.chunk) ? kRpcInvalidRequest : CHUNK_CALL(body)(c); }
// A call of a link-matching member (server and database first).
#define MATCHING_CALL(method) \
  [](ChunkCallContext& c) -> int { \
    return Matching(c, CHUNK_CALL(k.method(a.T(0), a.T(1), a.T(2), a.T(3), a.T(4), a.T(5)))); \
  }

// One call per served method row (ids as in the method table).
constexpr CallRow kCalls[] = {
    {2351, CHUNK_CALL(k.AppendAnchor(a.T(0), a.L(0)))},
    {2352, CHUNK_PATH_CALL(k.AppendImportFile(a.T(0), a.T(1)))},
    {2353, CHUNK_CALL(k.AppendLink(a.T(0), a.L(0), a.T(1), a.T(2), a.T(3), a.T(4), a.L(4), a.T(5), a.L(5), a.T(6),
                                   a.L(6)))},
    {2354, CHUNK_CALL(k.AppendNewLines(a.W(0), a.N(1)))},
    {2355, CHUNK_CALL(c.out.number = k.AppendRow(a.N(0), a.W(1), a.Columns(2)) != 0)},
    {2358, CHUNK_CALL(k.AppendSubformBody(a.T(0)))},
    {2359, CHUNK_CALL(k.AppendTable(a.W(0), a.W(1), a.T(2), a.Columns(3)))},
    {2360, CHUNK_CALL(k.AppendTabs(a.W(0)))},
    {2361, CHUNK_CALL(k.AppendText(a.T(0), a.L(0), a.T(1)))},
    {2362, CHUNK_CALL(k.ChangeDoclinks(a.T(0), a.T(1), a.T(2), a.T(3), a.L(3), a.T(4), a.T(5), a.T(6), a.T(7),
                                       a.T(8), a.L(8), a.T(9), a.T(10), a.L(10), a.T(11), a.L(11)))},
    {2363, CHUNK_CALL(k.ChangeFont(a.T(0), a.T(1), a.N(2)))},
    {2364, CHUNK_CALL(k.ChangeParagraph(a.T(0), a.T(1), a.N(2)))},
    {2366, CHUNK_CALL(k.Remove())},
    // The name is answered from the message buffer: empty it so that an export that names no file never
    // hands out what an earlier call left there.
    {2367, CHUNK_PATH_CALL(k.session->message_buffer[0] = '\0'; c.out.text = k.ExportGraphic(a.T(0), a.T(1)))},
    {2368, CHUNK_CALL(c.out.number = k.FontInUse(a.T(0)) != 0)},
    {2369, CHUNK_CALL(c.out.number = k.GetNextTarget() != 0)},
    {2370, CHUNK_CALL(c.out.number = k.GetPreviousTarget() != 0)},
    {2372, CHUNK_CALL(k.Highlight(a.N(0)))},
    {2373, CHUNK_CALL(k.HighlightText(a.T(0), a.L(0)))},
    {2374, CHUNK_CALL(k.InsertAnchor(a.T(0), a.L(0)))},
    {2375, CHUNK_PATH_CALL(k.InsertImportFile(a.T(0), a.T(1)))},
    {2376, CHUNK_CALL(k.InsertLink(a.T(0), a.L(0), a.T(1), a.T(2), a.T(3), a.T(4), a.L(4), a.T(5), a.L(5), a.T(6),
                                   a.L(6)))},
    {2377, CHUNK_CALL(k.InsertNewLines(a.W(0), a.N(1)))},
    {2378, CHUNK_CALL(c.out.number = k.InsertRow(a.N(0), a.W(1), a.Columns(2)) != 0)},
    {2381, CHUNK_CALL(k.InsertSubformBody(a.T(0)))},
    {2382, CHUNK_CALL(k.InsertTable(a.W(0), a.W(1), a.T(2), a.Columns(3)))},
    {2383, CHUNK_CALL(k.InsertTabs(a.W(0)))},
    {2384, CHUNK_CALL(k.InsertText(a.T(0), a.L(0), a.T(1)))},
    {2386, MATCHING_CALL(LinkMatching)},
    {2387, CHUNK_CALL(k.MakeLink(a.T(0), a.T(1), a.T(2), a.T(3), a.L(3), a.T(4), a.L(4), a.T(5), a.L(5)))},
    {2389, CHUNK_CALL(k.RemoveHotspots())},
    {2390, CHUNK_CALL(k.RemoveLinks(a.N(0)))},
    {2391, CHUNK_CALL(k.RemoveSections())},
    {2392, CHUNK_CALL(k.ReplaceText(a.T(0), a.L(0), a.T(1), a.L(1), a.T(2)))},
    {2393, CHUNK_CALL(k.SetCellBorders(a.T(0), a.T(1), a.T(2), a.T(3)))},
    {2395, CHUNK_CALL(k.SetTextValue(a.T(0), a.T(1), a.L(1), a.T(2)))},
    {2396, CHUNK_CALL(k.Sort(a.T(0), a.N(1), a.N(2)))},
    {2397, CHUNK_CALL(k.SortByRow(a.W(0), a.N(1), a.N(2), a.N(3), a.T(4)))},
    {2400, CHUNK_CALL(k.ZoomIn(a.T(0)))},
    {2402, CHUNK_CALL(k.ZoomOut())},
    {2404, CHUNK_CALL(k.MakeSection(a.T(0), a.T(1), a.T(2)))},
    {2405, CHUNK_CALL(c.out.number = k.MergeCells(a.W(0), a.W(1), a.W(2), a.W(3)) != 0)},
    {2406, CHUNK_CALL(k.SplitCells())},
    {2407, CHUNK_CALL(c.out.text = k.GetCellBorder(a.T(0)))},
    {2409, CHUNK_CALL(k.AppendPageBreak())},
    {2410, CHUNK_CALL(k.InsertPageBreak())},
    {2411, CHUNK_CALL(k.AppendField(a.T(0), a.T(1), a.T(2), a.T(3), a.L(3), a.T(4), a.L(4), a.T(5), a.L(5), a.T(6),
                                    a.T(7), a.L(7), a.T(8), a.T(9)))},
    {2413, CHUNK_CALL(k.ChangeTable(a.T(0), a.L(0)))},
    {2414, CHUNK_CALL(c.out.text = k.GetTableProperties(a.T(0)))},
    {2415, CHUNK_CALL(k.InsertField(a.T(0), a.T(1), a.T(2), a.T(3), a.L(3), a.T(4), a.L(4), a.T(5), a.L(5), a.T(6),
                                    a.T(7), a.L(7), a.T(8), a.T(9)))},
    // The paragraph methods answer their status: the reply is true when it is 0.
    {2417, CHUNK_CALL(c.out.number = k.AppendParagraph(a.T(0), a.T(1), a.T(2), a.L(2)) == 0)},
    {2421, CHUNK_CALL(c.out.text = k.GetHTMLValue(a.T(0), a.T(1)))},
    {2422, CHUNK_CALL(k.SetHTMLValue(a.T(0), a.T(1), a.T(2)))},
    {2423, CHUNK_CALL(k.AppendHotspot(a.T(0), a.T(1), a.L(1), a.T(2), a.T(3), a.L(3)))},
    {2424, CHUNK_CALL(k.AppendResource(a.T(0), a.T(1), a.T(2), a.L(2)))},
    {2425, CHUNK_CALL(k.InsertHotspot(a.T(0), a.T(1), a.L(1), a.T(2), a.T(3), a.L(3)))},
    {2426, CHUNK_CALL(k.InsertResource(a.T(0), a.T(1), a.T(2), a.L(2)))},
    {2429, CHUNK_CALL(c.out.number = k.InsertParagraph(a.T(0), a.T(1), a.T(2), a.L(2)) == 0)},
    {2430, CHUNK_CALL(k.RemoveFields(a.T(0), a.L(0)))},
    {2431, GenerateHtml},
    {2432, CHUNK_CALL(c.out.number = k.GetLastTarget() != 0)},
    // A count of -1 (a type that does not parse) reads 4294967295.
    {2435, CHUNK_CALL(c.out.number = static_cast<std::uint32_t>(static_cast<std::int32_t>(k.GetCount(a.T(0)))))},
    {2436, CHUNK_CALL(c.out.text = k.GetTargetProperties(a.T(0), a.T(1)))},
    {2442, CHUNK_CALL(k.AppendLayer(a.T(0), a.T(1), a.T(2), a.T(3), a.W(4), a.T(5), a.T(6), a.T(7), a.L(7)))},
    {2802, MATCHING_CALL(HighlightMatching)},
    {2803, MATCHING_CALL(InsertMatching)},
    {2804, [](ChunkCallContext& c) -> int {
       return Matching(c, CHUNK_CALL(const char* w = k.KeywordMatching(a.T(0), a.T(1), a.T(2), a.T(3), a.T(4), a.T(5));
                                     c.out.text = w ? w : ""));
     }},
    {2805, MATCHING_CALL(PopupMatching)},
    {2806, MATCHING_CALL(ReplaceMatching)},
    {2807, CHUNK_CALL(k.ConvertBitmaps(a.T(0)))},
    {2808, CHUNK_CALL(k.AppendFormBody(a.T(0)))},
    {2809, CHUNK_CALL(k.AppendPageBody(a.T(0)))},
    {2810, CHUNK_CALL(k.InsertFormBody(a.T(0)))},
    {2811, CHUNK_CALL(k.InsertPageBody(a.T(0)))},
    {2812, CHUNK_PATH_CALL(k.AppendFileAttachment(a.T(0), a.T(1), a.T(2)))},
    {2813, CHUNK_PATH_CALL(k.InsertFileAttachment(a.T(0), a.T(1), a.T(2)))},
    // The regular-expression members do no work; RegexKeywords finds no keywords.
    {2817, CHUNK_CALL((void)0)},
    {2818, CHUNK_CALL(c.out.text = "")},
    {2819, CHUNK_CALL((void)0)},
    {2820, CHUNK_CALL((void)0)},
    {2821, CHUNK_CALL((void)0)},
    {2822, CHUNK_CALL(c.out.number = k.FixupGraphics(a.W(0), a.T(1)))},
    {2823, CHUNK_CALL(c.out.number = k.VerifyGraphics(a.W(0)))},
    {2829, [](ChunkCallContext& c) -> int {
       if (WebRefusesNoteHandle(c.chunk.session)) return kRpcInvalidRequest;
       c.chunk.AppendRenderedNote(static_cast<std::uint32_t>(c.args.N(0)), c.args.T(1), c.args.T(2));
       return 0;
     }},
    {2830, CHUNK_CALL(c.out.text = k.JSONScript(a.T(0), a.N(1), a.T(2)))},
    // The text the member returns (the "@parser" object of JSON that does not parse) is a pool block of
    // the session: copied into the reply and released.
    {2831, CHUNK_CALL(if (char* r = k.AppendFieldsWithJSON(a.T(0), a.T(1), a.T(2), a.T(3))) {
       c.out.owned = r;
       PoolFree(k.session, __LINE__, kFileTag, r);
     } c.out.text = c.out.owned.c_str())},
    // Its status as a flag: true when the replacement failed.
    {2833, CHUNK_CALL(c.out.number = k.ReplaceTextWithJSON(a.T(0), a.T(1), a.T(2)) != 0)},
};

#undef CHUNK_PATH_CALL
#undef CHUNK_CALL

int RunMethod(NuvexRTChunk* chunk, const MethodDescriptor& row, ChunkCall call, const cJSON* params,
              const cJSON* id, int store_returns) {
  return RpcRunMethod(row, chunk ? chunk->session : nullptr, kRpcNoChunk, NoteOf(chunk), params, id, store_returns,
                      [&](RpcArgs& args, RpcOutcome& out) {
                        ChunkCallContext context{*chunk, args, out};
                        return call(context);
                      });
}

int GetProperty(NuvexRTChunk* chunk, const PropertyDescriptor& row, const cJSON* id, int store_returns) {
  LSXLsiSession* session = chunk->session;
  const plat::nsf::NOTEHANDLE note = NoteOf(chunk);
  if (row.member_id == kTextProperty) {
    // Text reads the first text of the chunk's target (the text up to its first font change), as the
    // class library's text reader with the all flag 0 does; the chunk's own property answers the whole
    // rendered text, which the collection readers keep.
    std::vector<char> text(kTextLimit);
    const std::uint32_t length = chunk->GetTextValue(nullptr, text.data(), kTextLimit, 0, nullptr);
    return JsonRpcReplyText(session, id, std::string_view(text.data(), length), store_returns, note,
                            RpcTextSet::kNative);
  }
  if (row.value == V::kText) {
    session->scratch_length = kTextLimit;
    session->scratch_length = chunk->GetPropertyText(row.name, session->scratch, kTextLimit);
    const std::string_view text(session->scratch, session->scratch_length);
    return JsonRpcReplyText(session, id, text, store_returns, note, RpcTextSet::kNative);
  }
  ReplyRpcPropertyNumber(session, id, row.value, chunk->GetPropertyNumber(row.name), store_returns, note);
  return 1;
}

int SetProperty(NuvexRTChunk* chunk, const PropertyDescriptor& row, const cJSON* params) {
  LSXLsiSession* session = chunk->session;
  const plat::nsf::NOTEHANDLE note = NoteOf(chunk);
  const cJSON* cursor = params;
  switch (row.value) {
    case V::kText: {
      char* text =
          GetRpcParamNativeText(session, note, &cursor, row.name, nullptr, nullptr, session->scratch, kTextLimit);
      if (!text) return kRpcInvalidParams;
      chunk->SetPropertyText(row.name, text, 0);
      FreeRpcParamText(&text);
      break;
    }
    case V::kFlag: chunk->SetPropertyNumber(row.name, GetRpcParamBool(session, note, &cursor, row.name, 0)); break;
    case V::kUShort: chunk->SetPropertyNumber(row.name, GetRpcParamWord(session, note, &cursor, row.name, 0)); break;
    case V::kDouble:
      chunk->SetPropertyNumber(row.name, GetRpcParamDouble(session, note, &cursor, row.name, 0.0));
      break;
    default: return kRpcInvalidRequest;
  }
  return 0;
}

int InvokeOn(NuvexRTChunk* chunk, std::uint32_t member_id, std::uint16_t access, const cJSON* params,
             const cJSON* id, int store_returns) {
  if (const MethodDescriptor* row = RpcRowWithId(RTChunkMethodDescriptors, member_id)) {
    const CallRow* bound = row->reply == V::kNone ? nullptr : RpcRowWithId(kCalls, member_id);
    return bound ? RunMethod(chunk, *row, bound->call, params, id, store_returns) : kRpcInvalidRequest;
  }
  const PropertyDescriptor* row = RpcRowWithId(RTChunkPropertyDescriptors, member_id);
  if (!row || row->value == V::kNone || !chunk || !chunk->session) return kRpcInvalidRequest;
  if (access == kRpcGet) return GetProperty(chunk, *row, id, store_returns);
  if (access == kRpcSet && row->access == 0) return SetProperty(chunk, *row, params);
  return kRpcInvalidRequest;
}

}  // namespace

void CaptureActOnText(NuvexRTChunk* chunk, const char* text, std::uint16_t length) {
  if (!chunk || !chunk->session || !text || length == 0) return;
  chunk->session->CopyToCachedStuff(length, kActOnTextName, text, 0);
}

int JsonRpcInvokeChunk(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                       const cJSON* params, const cJSON* id, int store_returns, const char* subdef) {
  NuvexRTChunk* chunk = database && database->document ? database->document->chunk : nullptr;
  if (subdef && *subdef) {
    // The sub-chunk narrows this one call; the document's chunk keeps its definition.
    std::unique_ptr<NuvexRTChunk> sub(chunk ? chunk->DefineSubChunk(subdef) : nullptr);
    if (!sub) return kRpcInvalidRequest;
    return InvokeOn(sub.get(), member_id, access, params, id, store_returns);
  }
  return InvokeOn(chunk, member_id, access, params, id, store_returns);
}
