// Format negotiation, the rendering option text and item list, and the rendering of documents, batches,
// rich-text items, chunks and chunk properties through the collection exports and the chunk page
// generator, each ending in the cached result's reply.
#include "webfilter/fieldcopy.h"
#include "webfilter/renderings.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "api/nuvexdb.h"
#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/targetprops.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/pool.h"
#include "webfilter/documents.h"
#include "webfilter/filterstate.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/router.h"
#include "webfilter/viewlists.h"

namespace {

constexpr char kFileTag[] = "kelvorender";
// Longest "&match=" value kept, and the room of the item list that "&additems=" may fill.
constexpr std::size_t kMatchLimit = 131;
constexpr std::size_t kItemListRoom = 2000;
// The charset of the data formats' replies.
constexpr char kUtf8Name[] = "UTF-8";
constexpr std::uint16_t kUtf8CharsetId = 171;

bool Debugging() { return QuorvelDebugLevel() > 0; }

struct OutputFormat {
  std::uint32_t flag;
  const char* name;
  const char* file;
  const char* accept;  // the type a "&format=" choice puts in the Accept copy
};
constexpr OutputFormat kJson{kFormatJson, "JSON", "result.json", "application/json"};
constexpr OutputFormat kCsv{kFormatCsv, "CSV", "result.csv", "text/csv"};
constexpr OutputFormat kEpub{kFormatEpub, "EPUB", "result.epub", "application/epub+zip"};
constexpr OutputFormat kXml{kFormatXml, "XML", "result.xml", "text/xml"};
constexpr OutputFormat kHtml{kFormatHtml, "HTML", "result.htm", "text/html"};
constexpr OutputFormat kXhtml{kFormatXhtml, "XHTML", "result.htm", "text/xhtml"};

struct JsonFlavour {
  const char* prefix;
  const char* file;
  const char* option;
};
constexpr JsonFlavour kDominoFlavour{"domino", "domino.json", " JSONFormat='domino' "};
constexpr JsonFlavour kFlavours[] = {
    {"cloudant", "cloudant.json", " JSONFormat='cloudant' "},
    kDominoFlavour,
    {"mongodb", "mongodb.json", " JSONFormat='mongodb' "},
    {"zalto", "zalto.json", " JSONFormat='zalto' "},
    {"salesforce", "salesforce.json", " JSONFormat='salesforce' "},
    {"watson", "watson.json", " JSONFormat='watson' "},
};

void SetFormat(RouteState* state, const OutputFormat& format) {
  state->formatFlag = format.flag;
  CopyField(state->formatName, format.name);
  CopyField(state->replyFileName, format.file);
}

bool Contains(std::string_view text, std::string_view word) {
  return plat::ToLowerAscii(std::string(text)).find(word) != std::string::npos;
}

bool BeginsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsDataFormat(std::uint32_t flag) { return flag == kFormatJson || flag == kFormatCsv || flag == kFormatXml; }

bool IsItemTarget(RenderTarget target) {
  return target == RenderTarget::RichTextItem || target == RenderTarget::Chunk ||
         target == RenderTarget::ChunkProperty;
}

bool IsCollectionTarget(RenderTarget target) {
  return target == RenderTarget::ViewEntries || target == RenderTarget::BatchDocuments;
}

// The collections whose readings carry no server properties.
bool IsDesignCollection(std::string_view collection) {
  for (const char* name : {"folders", "views", "pages", "forms", "subforms"}) {
    if (plat::EqualsNoCase(collection, name)) return true;
  }
  return false;
}

// "<key><q><value><q> " quoted by the character QuoteCharFor picks; false when the value holds all four.
bool QuotedPiece(std::string_view key, std::string_view value, std::string* piece) {
  const char quote = QuoteCharFor(value.data(), value.size());
  if (value.find(quote) != std::string_view::npos) return false;
  *piece = std::string(key) + quote + std::string(value) + quote + " ";
  return true;
}

// The leading whole options of a property string that fit into `room` characters: options are
// blank-separated Key=Value pieces whose value, when it starts with a quote character, runs to the same
// character. Nothing is cut inside an option.
std::string FittingOptions(std::string_view text, std::size_t room) {
  if (text.size() <= room) return std::string(text);
  std::size_t kept = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    std::size_t end = at;
    const std::size_t blank = std::min(text.find(' ', at), text.size());
    const std::size_t equals = text.substr(at, blank - at).find('=');
    if (equals != std::string_view::npos) {
      end = at + equals + 1;
      if (end < text.size() && IsPropertyQuote(text[end])) {
        const std::size_t close = text.find(text[end], end + 1);
        end = close == std::string_view::npos ? text.size() : close + 1;
      }
    }
    const std::size_t next_blank = text.find(' ', end);
    end = next_blank == std::string_view::npos ? text.size() : next_blank;
    if (end > room) break;
    kept = end;
    at = end;
  }
  return std::string(text.substr(0, kept));
}

// The item list a chunk or chunk property target reads by default.
void DefaultItemList(RouteState* state) {
  std::string list;
  switch (state->renderTarget) {
    case RenderTarget::RichTextItem: list = state->itemName; break;
    case RenderTarget::Chunk: list = std::string(state->itemName) + "[" + state->chunkDefinition + "]"; break;
    case RenderTarget::ChunkProperty:
      list = std::string(state->itemName) + "[" + state->chunkDefinition + state->chunkProperty + "]";
      break;
    default: return;
  }
  CopyField(state->itemList, list);
}

// A batch's "&match=": '+' read as a blank and the URL's escapes decoded like every other query value,
// then quotes around the value dropped; at most 131 characters.
void ReadMatchModifier(RouteState* state) {
  const char* value = FindBoundedModifier(state->query, "&match=");
  if (!value) return;
  std::uint16_t n = 0;
  FindQueryModifier(state->query, "&match=", &n);
  const std::string decoded = QueryValue(value, n, std::string::npos);
  std::string_view match(decoded);
  if (match.size() > 2 && (match.front() == '\'' || match.front() == '"')) match = match.substr(1, match.size() - 2);
  CopyField(state->matchValue, Utf8Cut(match, kMatchLimit));
}

void FormatRefusal(RouteState* state, const char* message) { state->Refuse(400, message, state->formatName); }

}  // namespace

void NegotiateKelvoFormat(RouteState* state, RenderInputs* inputs) {
  SetFormat(state, kJson);
  state->renderOptions[0] = '\0';
  AddOption(state, "Quorvel=yes ");
  const std::size_t callers_at = std::strlen(state->renderOptions);
  if (inputs->kelvoPropertiesTooLong) {
    state->Refuse(400, "X-Kelvo-Properties longer than 255 characters", {});
  } else if (!inputs->kelvoProperties.empty()) {
    AddOption(state, inputs->kelvoProperties);
  }
  const std::string_view accept = inputs->accept;
  OutputFormat chosen = kJson;
  if (!accept.empty() && !plat::EqualsNoCase(accept, "*/*")) {
    if (Contains(accept, "application/json")) chosen = kJson;
    else if (Contains(accept, "text/csv")) chosen = kCsv;
    else if (Contains(accept, "application/epub+zip")) chosen = kEpub;
    else if (Contains(accept, "text/xml") || Contains(accept, "application/xml")) chosen = kXml;
    else if (Contains(accept, "text/html")) chosen = kHtml;
    else if (Contains(accept, "application/xhtml+xml") || Contains(accept, "text/xhtml")) chosen = kXhtml;
  } else {
    const std::string value = plat::ToLowerAscii(ReadFormatModifier(*state));
    if (value == "json") chosen = kJson;
    else if (value == "csv") chosen = kCsv;
    else if (value == "epub") chosen = kEpub;
    else if (value == "xml") chosen = kXml;
    else if (value.size() >= 3 && value.starts_with("htm")) chosen = kHtml;
    else if (value.size() >= 4 && value.starts_with("xhtm")) chosen = kXhtml;
    if (!value.empty()) {
      inputs->accept = chosen.accept;
      inputs->acceptReplaced = true;
    }
  }
  SetFormat(state, chosen);
  // An answer's Content-type names its charset (UTF-8 for JSON, CSV and XML, the filter's for pages): a
  // Charset= among the caller's properties must not write it in another set, so the server's comes
  // before them (the first value of a key holds).
  const bool utf8 = IsDataFormat(chosen.flag);
  if (state->refusalStatus == 0 && (utf8 || !inputs->charsetName.empty())) {
    const std::string own = FormatText(" Charset='%s' CSID=%ld ", utf8 ? kUtf8Name : inputs->charsetName.c_str(),
                                       utf8 ? static_cast<long>(kUtf8CharsetId) : static_cast<long>(inputs->charsetId));
    const std::string callers = state->renderOptions + callers_at;
    state->renderOptions[callers_at] = '\0';
    if (AddOption(state, own)) AddOption(state, callers);
  }
  if (chosen.flag == kFormatCsv) AddOption(state, " FieldTitles='Yes' ");
  if (chosen.flag == kFormatJson) {
    const JsonFlavour* flavour = &kDominoFlavour;
    for (const JsonFlavour& row : kFlavours) {
      if (BeginsNoCase(inputs->jsonFormat, row.prefix)) {
        flavour = &row;
        break;
      }
    }
    CopyField(state->replyFileName, flavour->file);
    AddOption(state, flavour->option);
  }
  if (inputs->itemsListPresent) AddOption(state, " ShowAllItems=Yes ");
}

bool ComposeRequestOptions(RouteState* state, RenderInputs* inputs) {
  NegotiateKelvoFormat(state, inputs);
  const RenderTarget target = state->renderTarget;
  ReadViewingModifiers(state, inputs->itemsListPresent);
  if (!state->itemList[0]) DefaultItemList(state);
  if (target == RenderTarget::BatchDocuments && state->query && *state->query) ReadMatchModifier(state);
  const std::uint32_t flag = state->formatFlag;
  if (IsCollectionTarget(target) && IsDataFormat(flag)) {
    ReadPagingModifiers(state, flag == kFormatJson || flag == kFormatXml, flag == kFormatCsv);
  } else {
    state->count = 20;
    state->pageSize = 20;
    AddOption(state, " IncludeUnid='Yes' ");
  }
  ReadMetadataModifier(state);
  if (state->count == 0) state->count = 20;
  if (state->skip != 0) AddOption(state, FormatText(" SkipInitial=%ld ", static_cast<long>(state->skip)));
  AddOption(state, FormatText(" MaxToInclude=%ld ", static_cast<long>(state->count)));
  if (target == RenderTarget::RichTextItem && flag == kFormatEpub) {
    FormatRefusal(state, "%s format not available for rendering fields");
  } else if (target == RenderTarget::ItemList && flag == kFormatEpub) {
    FormatRefusal(state, "%s format not available for rendering field lists");
  } else if (IsCollectionTarget(target) && !IsDataFormat(flag)) {
    FormatRefusal(state, "%s format not available for rendering collections");
  }
  return state->refusalStatus == 0;
}

bool ComposeServerOptions(RouteState* state, RenderInputs* inputs) {
  const RenderTarget target = state->renderTarget;
  const std::uint32_t flag = state->formatFlag;
  std::uint16_t n = 0;
  if (const char* add = FindQueryModifier(state->query, "&additems=", &n)) {
    const std::size_t listed = std::strlen(state->itemList);
    const std::size_t header = inputs->itemsListPresent ? inputs->itemsList.size() : 0;
    if (listed + header < kItemListRoom && n < kItemListRoom - listed - header) {
      // The list names items as stored (LMBCS); the header and the modifier come in UTF-8, the
      // modifier form-encoded as "&items=" is.
      std::string list = plat::charset::LmbcsToUtf8(state->itemList);
      if (inputs->itemsListPresent) {
        // A separator keeps the target's own item and the header's first item apart.
        if (!list.empty() && header) list += ',';
        list += inputs->itemsList;
        inputs->itemsList.clear();
        inputs->itemsListPresent = false;
        inputs->itemsListReleased = true;
      }
      if (!list.empty() && n) list += ',';
      list += QueryValue(add, n, kItemListRoom);
      CopyLmbcsField(state->itemList, list);
      AddOption(state, " ShowAllItems=Yes ");
    }
  }
  if (target == RenderTarget::Document || target == RenderTarget::RichTextItem) ReadPassthruModifier(state);
  if (target == RenderTarget::RichTextItem) ReadChunkModifier(state);

  // What follows the server's own properties, so that they are cut to leave it room.
  std::vector<std::string> tail;
  const bool server_pieces = target != RenderTarget::ItemList && !IsDesignCollection(state->segments[1]);
  // The charset comes first in the options (NegotiateKelvoFormat).
  if (server_pieces) {
    tail.emplace_back(" CSSBorders='Yes' OutputToEvent='16000' OutputAllToEvent='Yes' ");
    if (flag == kFormatCsv) tail.emplace_back(" FieldTitles='Yes' ");
    if (flag == kFormatXml) tail.emplace_back(" UseCData='yes' ");
  }
  if (target == RenderTarget::Document || (IsItemTarget(target) && IsDataFormat(flag))) {
    tail.emplace_back(" Single='Yes' ");
  } else if (target == RenderTarget::ViewEntries) {
    tail.emplace_back(" Single='No' ");
    if (!state->metadataNone) {
      std::string piece;
      const std::string base = "/" + PercentEncoded(state->segments[0]) + "/api/kelvo/documents/";
      if (!QuotedPiece(" HREFBase=", base, &piece)) {
        state->Refuse(400, kOptionValueUnquotable, base);
        return false;
      }
      tail.push_back(piece);
    }
  } else if (target == RenderTarget::BatchDocuments) {
    tail.emplace_back(" Single='No' ");
  }
  tail.emplace_back(state->systemFields ? " SystemFields='yes' " : " SystemFields='no' ");
  // Clients write the JSON they read back: its texts keep every character.
  if (flag == kFormatJson) tail.emplace_back(" JSONEscapes='Yes' ");
  if (flag == kFormatJson && (target == RenderTarget::Document || IsItemTarget(target))) {
    tail.emplace_back(" Generation='Fragment' ");
  } else if (IsCollectionTarget(target) && IsDataFormat(flag)) {
    tail.emplace_back(" Generation='Fragment' OutputToEvent='Yes' OutputAllToEvent='Yes' ");
  }
  if (server_pieces && !inputs->iniProperties.empty()) {
    std::size_t after = 0;
    for (const std::string& piece : tail) after += piece.size();
    const std::size_t used = std::strlen(state->renderOptions) + after;
    const std::size_t room = used < sizeof state->renderOptions - 1 ? sizeof state->renderOptions - 1 - used : 0;
    const std::string fitting = FittingOptions(inputs->iniProperties, room);
    if (!fitting.empty()) AddOption(state, fitting);
  }
  for (const std::string& piece : tail) AddOption(state, piece);
  return state->refusalStatus == 0;
}

bool PreparationAccepts(RouteState* state, const std::string& accept) {
  const RenderTarget target = state->renderTarget;
  const std::uint32_t flag = state->formatFlag;
  if ((target == RenderTarget::Document || target == RenderTarget::Chunk) && flag == kFormatEpub) {
    // No EPUB rendering of a document or chunk exists: refused rather than answered empty.
    state->Refuse(406, "Unable to provide output in format specified in Accept header '%s'", accept);
  } else if (target == RenderTarget::ChunkProperty && !IsDataFormat(flag)) {
    plat::LogEvent(0, "Chunk properties not supported except for JSON, CSV, and XML");
    state->Refuse(400, "Chunk properties not supported except for JSON, CSV, and XML", {});
  } else if (target == RenderTarget::ItemList && !IsDataFormat(flag)) {
    state->Refuse(406, "Unable to provide output in format specified in Accept header '%s'", accept);
  }
  return state->refusalStatus == 0;
}

std::string BatchSelection(const char* field, const char* value) {
  std::string formula = "SELECT ";
  formula += field ? field : "";
  formula += "=\"";
  for (const char* c = value ? value : ""; *c; ++c) {
    if (*c == '\\' || *c == '"') formula += '\\';
    formula += *c;
  }
  formula += '"';
  return formula;
}

RenderInputs RenderInputsOf(const RequestContext& request) {
  RenderInputs inputs;
  const LSXLsiSession* session = request.session;
  inputs.accept = session->accept_header;
  inputs.jsonFormat = session->json_format_header;
  inputs.itemsListPresent = session->items_list_header != nullptr;
  if (inputs.itemsListPresent) inputs.itemsList = session->items_list_header;
  inputs.kelvoPropertiesTooLong = request.kelvoPropertiesLength >= sizeof request.kelvoProperties;
  if (!inputs.kelvoPropertiesTooLong) inputs.kelvoProperties = request.kelvoProperties;
  inputs.iniProperties = plat::IniGetString("QuorvelDSAPIProperties").value_or("");
  inputs.charsetName = FilterCharsetName();
  inputs.charsetId = FilterCharsetId();
  return inputs;
}

void ApplyRenderInputs(RequestContext* request, const RenderInputs& inputs) {
  LSXLsiSession* session = request->session;
  if (inputs.acceptReplaced) session->accept_header = inputs.accept;
  if (inputs.itemsListReleased && session->items_list_header) {
    PoolFree(session, __LINE__, kFileTag, session->items_list_header);
    session->items_list_header = nullptr;
  }
}

namespace {

unsigned SendRefusal(FilterContext* context, RequestContext* request, RouteState* state) {
  state->database.reset();
  if (Debugging()) {
    static constexpr struct {
      const char* message;
      const char* log;
    } kLogs[] = {
        {"%s format not available for rendering fields",
         "Quorvel Kelvo: Did not handle '%s' as %s format not available for rendering fields"},
        {"%s format not available for rendering field lists",
         "Quorvel Kelvo: Did not handle '%s' as %s format not available for field lists"},
        {"%s format not available for rendering collections",
         "Quorvel Kelvo: Did not handle '%s' as %s format not available for rendering collections"},
    };
    const char* log = "Quorvel Kelvo: Did not handle '%s': %s";
    const char* argument = state->refusalMessage ? state->refusalMessage : "";
    for (const auto& row : kLogs) {
      if (state->refusalMessage && std::strcmp(state->refusalMessage, row.message) == 0) {
        log = row.log;
        argument = state->formatName;
      }
    }
    if (state->refusalStatus == 406) log = "Did not handle '%s' due to failed memory in rich text connect";
    plat::LogEvent(0, log, request->url, argument);
  }
  const char* message = state->refusalMessage ? state->refusalMessage : "";
  return SendErrorReply(context, state->refusalStatus, message,
                        std::strstr(message, "%s") ? state->refusalArgument.c_str() : nullptr);
}

// A new collection in place of the database object's own; null when it cannot be made.
NuvexCollection* NewCollection(LSXLsiSession* session, NuvexDatabase* database) {
  delete database->collection;
  database->collection = new (std::nothrow) NuvexCollection(session);
  return database->collection;
}

// The route's open database lent to a collection's current slot for one export: the collection reads
// through it and, as long as it is lent, never closes it. It is given back before the route's objects
// are deleted (the collection first, which closes its slots' handles), so that the route closes it
// once. Only the iteration exports (JSON, CSV, XML) take a lent handle: the rendering exports close
// their slots' databases themselves when they end.
class LentDatabase {
 public:
  void Lend(NuvexCollection* collection, std::uint32_t db) {
    const int slot = collection->current_slot;
    if (slot >= collection->slot_count || slot >= kCollectionSlots || collection->db_handles[slot]) return;
    collection->db_handles[slot] = db;
    collection->lent_handle = db;
    collection_ = collection;
    slot_ = slot;
    db_ = db;
  }
  bool Lent() const { return collection_ != nullptr; }
  void GiveBack() {
    if (collection_ && collection_->db_handles[slot_] == db_) collection_->db_handles[slot_] = 0;
    if (collection_) collection_->lent_handle = 0;
    collection_ = nullptr;
  }

 private:
  NuvexCollection* collection_ = nullptr;
  int slot_ = 0;
  std::uint32_t db_ = 0;
};

void AppendText(FilterContext* context, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const std::size_t n = std::min<std::size_t>(left, 0xFFFF);
    AppendResult(context, text, static_cast<std::uint16_t>(n));
    text += n;
    left -= n;
  }
}

// The error page of an export's refusal: its message, the text it left in the result (written over the
// LMBCS item list it could not read), taken out of the result.
unsigned SendExportRefusal(FilterContext* context, LSXLsiSession* session, unsigned status) {
  std::string message(std::min<std::uint32_t>(session->LengthOfCachedStuff(kResultBuffer), kScratchSize), '\0');
  message.resize(session->CopyFromCachedStuff(static_cast<std::uint32_t>(message.size()), kResultBuffer,
                                              message.data()));
  session->CleanUpCachedStuff(kResultBuffer);
  // Its line ends (a blank line before the list it quotes) become one blank in the page's paragraph.
  std::string line;
  for (const char c : message) {
    const bool end = c == '\n' || c == '\r';
    if (!end) line += c;
    else if (!line.empty() && line.back() != ' ') line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return SendErrorReply(context, status, "%s", plat::charset::LmbcsToUtf8(line).c_str());
}

}  // namespace

unsigned RenderReading(FilterContext* context, RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  RenderInputs inputs = RenderInputsOf(*request);
  const bool composed = ComposeRequestOptions(state, &inputs);
  ApplyRenderInputs(request, inputs);
  if (!composed) return SendRefusal(context, request, state);
  unsigned answer = 0;
  if (!OpenRouteTarget(context, request, state, &answer)) return answer;
  if (!PreparationAccepts(state, session->accept_header)) return SendRefusal(context, request, state);
  if (state->renderTarget == RenderTarget::ViewEntries && !PrepareViewEntries(context, request, state, &answer)) {
    return answer;
  }
  const bool completed = ComposeServerOptions(state, &inputs);
  ApplyRenderInputs(request, inputs);
  if (!completed) return SendRefusal(context, request, state);

  const std::string path(state->segments[0]);
  const RenderTarget target = state->renderTarget;
  const std::uint32_t flag = state->formatFlag;
  NuvexDatabase& database = *state->database;
  LentDatabase lent;
  if (target == RenderTarget::Document || (IsItemTarget(target) && IsDataFormat(flag))) {
    NuvexCollection* collection = NewCollection(session, &database);
    if (!collection) {
      plat::LogEvent(263, "Failed to allocate the collection for rendering");
      state->database.reset();
      return SendErrorReply(context, 400, "View '%s' could not be read", state->viewName);
    }
    if (IsDataFormat(flag)) {
      // The data exports read the note the route has open, through the route's database: the entry is
      // made from the open note and the route's handle is lent to the collection's slot, so that the
      // request opens the database and finds the note once.
      if (collection->AddDocBackend(database.CurrentNoteHandle()) == 0) {
        state->database.reset();
        return SendErrorReply(context, 500, "Failed connection. Unknown cause.", nullptr);
      }
      lent.Lend(collection, database.db_handle);
    } else if (collection->AddDoc(nullptr, path.c_str(), state->unidText) == 0) {
      // The route opened the database a moment ago: a second open that fails ran out of descriptors or
      // memory, which may pass. Never an empty success.
      const bool not_opened = collection->last_error != 0;
      state->database.reset();
      if (not_opened) return SendErrorReply(context, 503, "Unable to open database: %s", path.c_str());
      return SendErrorReply(context, 500, "Failed connection. Unknown cause.", nullptr);
    }
  } else if (IsItemTarget(target)) {
    NuvexDocument* document = database.document;
    const std::uint16_t status = document ? document->ConnectRTItem(state->itemName, 1) : kNuvexCannotMake;
    if (status != 0 || !document->item || !document->item->IsConnected) {
      state->database.reset();
      if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to failed memory in rich text connect", request->url);
      return SendErrorReply(context, 500, "Out of memory connecting to rich text in document with UNID '%s'",
                            state->unidText);
    }
  } else if (target == RenderTarget::ViewEntries) {
    if (!FillViewEntries(session, state)) plat::LogEvent(263, "Failed to add collection");
  } else if (target == RenderTarget::BatchDocuments) {
    if (Debugging()) {
      plat::LogEvent(0, "Adding collection with fieldname='%s' and matchvalue='%s'", state->itemName,
                     state->matchValue);
    }
    if (NuvexCollection* collection = NewCollection(session, &database)) {
      // Formulas are note text: the selection is compiled from LMBCS, like the match value it compares.
      const std::string formula = plat::charset::Utf8ToLmbcs(BatchSelection(state->itemName, state->matchValue));
      // The formula fill reads MaxToInclude= from the options but skips only what the collection is told.
      if (state->skip) collection->SetPropertyNumber("SkipInitial", state->skip);
      collection->AddByFormula(nullptr, path.c_str(), formula.c_str(), state->renderOptions);
      if (Debugging()) {
        plat::LogEvent(0, "Added collection with selformula='%s' and got %ld docs", formula.c_str(),
                       static_cast<long>(collection->count));
      }
    } else {
      plat::LogEvent(263, "Failed to add collection");
    }
  }

  // The output callbacks find the request again through the object that generates.
  NuvexCollection* collection = database.collection;
  NuvexRTChunk* chunk = database.document && database.document->item ? database.document->chunk : nullptr;
  if (collection) {
    collection->caller_context = context;
  } else if (chunk) {
    chunk->caller_context = context;
  } else {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to unknown failed connection", request->url);
    return SendErrorReply(context, 500, "Failed connection. Unknown cause.", nullptr);
  }

  // The X-Items-List header comes in UTF-8; the item lists name items as stored, in LMBCS.
  const std::string header_items =
      session->items_list_header ? plat::charset::Utf8ToLmbcs(session->items_list_header) : std::string();
  const char* items = session->items_list_header ? header_items.c_str() : state->itemList;
  const char* options = state->renderOptions;
  char* text = nullptr;
  if (collection && IsDataFormat(flag)) {
    if (IsCollectionTarget(target) && flag == kFormatJson && collection->count == 0) {
      AppendResult(context, "[]", 2);
    } else if (flag == kFormatJson) {
      collection->GenerateJSON("HTML", items, nullptr, options, 0, nullptr, nullptr, CollectionOutputSink);
    } else if (flag == kFormatCsv) {
      collection->GenerateCSV("HTML", items, nullptr, options, 0, nullptr, nullptr, CollectionOutputSink);
    } else {
      collection->GenerateXML("XHTML", items, nullptr, options, 0, nullptr, nullptr, CollectionOutputSink);
    }
  } else if (collection && target == RenderTarget::Document) {
    collection->GenerateHTML(state->formatName, options, 0, nullptr, nullptr, nullptr, CollectionOutputSink, nullptr,
                             nullptr);
  } else if (chunk) {
    text = chunk->GenerateHTML(state->chunkDefinition, state->formatName, options, 0, nullptr, ChunkOutputSink,
                               nullptr);
  }
  // A page generator that stopped with a status before it wrote anything (its options refused, no
  // memory) failed: that is the answer, not an empty success. Read before the chunk goes with the route.
  const std::uint16_t page_status = !collection && chunk ? chunk->last_notes_status : 0;
  const bool page_failed =
      page_status != 0 && (!text || !*text) && session->LengthOfCachedStuff(kResultBuffer) == 0;
  // The page of one open document always has at least its head: an export that wrote nothing failed
  // (it reports no status of its own).
  const bool document_page_failed = collection && target == RenderTarget::Document && !IsDataFormat(flag) &&
                                    flag != kFormatEpub && session->LengthOfCachedStuff(kResultBuffer) == 0;
  // An export of an open note that wrote nothing and failed could not open what it reads (out of
  // descriptors or memory, which may pass): never an empty success.
  const bool not_read = lent.Lent() && collection->last_error != 0 &&
                        session->LengthOfCachedStuff(kResultBuffer) == 0;
  lent.GiveBack();
  state->database.reset();
  if (not_read) return SendErrorReply(context, 503, "Unable to open database: %s", path.c_str());
  if (page_failed) {
    if (text) PoolFree(session, __LINE__, kFileTag, text);
    session->CleanUpCachedStuff(kResultBuffer);
    if (Debugging()) {
      plat::LogEvent(page_status, "Quorvel Kelvo: Did not handle '%s': rich text not rendered", request->url);
    }
    const std::string message = FormatText("Rich text in document with UNID '%s' not rendered. ", state->unidText) +
                                plat::StatusText(static_cast<plat::STATUS>(page_status & 0x3FFF));
    return SendErrorReply(context, 500, "%s", message.c_str());
  }
  if (document_page_failed) {
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Did not handle '%s': document not rendered", request->url);
    return SendErrorReply(context, 500, "Document with UNID '%s' not rendered.", state->unidText);
  }
  if (const unsigned refused = session->reply_status; refused >= 400 && refused <= 599) {
    // The export refused what it was asked (an item list it cannot read) and left its message as the
    // result: that plain text goes out as the error page, whose type says what it is.
    if (text) PoolFree(session, __LINE__, kFileTag, text);
    return SendExportRefusal(context, session, refused);
  }
  if (text) {
    AppendText(context, text);
    PoolFree(session, __LINE__, kFileTag, text);
  }
  SendCachedResult(context, nullptr, state->formatFlag, state->replyFileName);
  return 1;
}
