// The document collection NuvexCollection: an ordered list of documents drawn from up to fifteen
// databases, its entries (plain ones, and late-bound ones that stand for a whole open view and read it
// while the collection is walked), the database slots with their form caches, the fills from views,
// folders, formulas, full-text queries, ID tables, single documents and stored links, titles,
// categories and sorting, and the event callbacks through which exports hand out text and ask the host
// about links and file names. A collection joins its session's live-collection list when made and
// leaves it when deleted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/nsf/types.h"
#include "session/lsxsessi.h"

class NuvexCollection;
class NuvexRTItem;
struct thread_list_entry;

// Databases one collection can hold.
inline constexpr int kCollectionSlots = 15;
// "No limit" for MaxToAdd and MaxDocs.
inline constexpr std::uint32_t kCollectionNoLimit = 0xFFFFFFFFu;
// Titles and category texts: 64 bytes, at most 62 characters after conversion for output.
inline constexpr std::size_t kCollectionTitleSize = 64;

// Entry flags.
inline constexpr std::uint16_t kEntryPlain = 1;
inline constexpr std::uint16_t kEntryLateBound = 2;
inline constexpr std::uint16_t kEntryPayload = 16;

// A note link: replica id of the database, view UNID, note UNID (40 bytes).
struct collection_note_link {
  plat::TIMEDATE replica{};
  plat::UNIVERSALNOTEID view{};
  plat::UNIVERSALNOTEID note{};
};
static_assert(sizeof(collection_note_link) == 40);

struct nuvex_collection;

struct collection_category_info {
  char category1[kCollectionTitleSize] = {};
  char category2[kCollectionTitleSize] = {};
  nuvex_collection* first = nullptr;
  nuvex_collection* last = nullptr;
  collection_category_info* next = nullptr;
};

struct collection_entry_payload {
  char title[kCollectionTitleSize] = {};
  collection_category_info* category = nullptr;
  nuvex_collection* next_in_category = nullptr;
  nuvex_collection* linked_from = nullptr;  // the entry whose "$Links" added this one
};

// The view position of a late-bound entry.
struct collection_view_position {
  std::uint16_t level = 0;
  std::uint8_t min_level = 0;
  std::uint8_t max_level = 0;
  std::uint32_t tumbler[32] = {};
};

struct collection_view_cursor {
  std::uint16_t view = 0;  // open view collection
  collection_view_position position;
  std::uint32_t thread_root = 0;  // 0 = none
  char key[132] = {};
  char form[64] = {};  // form restriction (read by the iteration export, not applied by the walk)
  std::uint32_t limit = 0;
  std::uint32_t read = 0;
};

struct collection_form_info {
  char* name = nullptr;  // heap copy; the cache key
  std::uint32_t note_id = 0;
  char colour[8] = {};
  std::uint32_t note = 0;  // open form note
  collection_form_info* next = nullptr;
};

// One document of the collection (or, late-bound, all documents of one view).
struct nuvex_collection {
  void* payload = nullptr;  // collection_entry_payload (plain) or collection_view_cursor (late-bound)
  std::uint16_t flags = 0;
  collection_note_link link;
  std::uint32_t key = 0;  // plain: 1 when the link is valid; late-bound: documents its view yields
  std::uint16_t indent = 0;
  nuvex_collection* next = nullptr;
  NuvexCollection* owner = nullptr;
  // Duplicate index bookkeeping: place in list order and the next entry of the same note UNID.
  std::uint32_t order = 0;
  nuvex_collection* next_same_unid = nullptr;
  // The note id the document had in the database it was found in, 0 when not known: where it is
  // opened again the id is tried first, and the note is taken only when its UNID is the link's.
  std::uint32_t note_id = 0;

  collection_entry_payload* Payload() const {
    return (flags & kEntryPayload) ? static_cast<collection_entry_payload*>(payload) : nullptr;
  }
  collection_view_cursor* Cursor() const {
    return (flags & kEntryLateBound) ? static_cast<collection_view_cursor*>(payload) : nullptr;
  }
};

// Callbacks.
using CollectionActOnResultFn = void (*)(NuvexCollection* collection, NuvexRTItem* item);
// The collection's ActOnText event: generated text handed out during an export.
using CollectionActOnTextFn = std::uint16_t (*)(NuvexCollection* collection, const char* text, std::uint16_t length);
using CollectionQueryLinkDataFn = std::uint16_t (*)(NuvexCollection* collection, std::uint16_t kind,
                                                    const char* replica_text, std::uint16_t replica_length,
                                                    plat::TIMEDATE* replica_id, plat::UNIVERSALNOTEID* view,
                                                    plat::UNIVERSALNOTEID* note, const char* text1,
                                                    std::uint16_t length1, const char* text2, std::uint16_t length2,
                                                    const char* text3, std::uint16_t length3);
using CollectionQueryExportNamesFn = void (*)(NuvexCollection* collection, const char* text, char* buffer,
                                              const char* text2);

struct UnidHash {
  std::size_t operator()(const plat::UNIVERSALNOTEID& u) const {
    std::uint64_t a, b;
    std::memcpy(&a, &u, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&u) + 8, 8);
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) ^ (b + 0x632BE59BD9B4E019ull + (a << 6)));
  }
};

// The collection's duplicate index: for each note UNID the chain (first, last) of the plain entries that
// hold it, chained through their next_same_unid in list order. Open addressing in one vector, so that
// indexing an entry allocates nothing but the occasional doubling of the table.
class CollectionUnidIndex {
 public:
  struct Chain {
    nuvex_collection* head = nullptr;
    nuvex_collection* tail = nullptr;
  };
  // The chain of the UNID; a new one (head null) when absent, which the caller fills at once.
  Chain& FindOrAdd(const plat::UNIVERSALNOTEID& unid);
  const Chain* Find(const plat::UNIVERSALNOTEID& unid) const;
  void Clear();

 private:
  struct Slot {
    std::size_t hash = 0;
    Chain chain;  // empty slot: head null
  };
  void Grow();
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

class NuvexCollection {
 public:
  explicit NuvexCollection(LSXLsiSession* owner);
  ~NuvexCollection();
  NuvexCollection(const NuvexCollection&) = delete;
  NuvexCollection& operator=(const NuvexCollection&) = delete;

  // ---- events ----
  void RaiseActOnResult(NuvexRTItem* item);
  void RaiseActOnText(const char* text, std::uint16_t length);
  // Parses the replica text and the two UNID texts and asks the QueryLinkData callback (when set).
  void RaiseQueryLinkData(const char* text, std::uint16_t a, std::uint16_t kind, const char* replica_text,
                          const char* view_unid_text, const char* note_unid_text, const char* text1,
                          const char* text2, const char* text3);
  void RaiseQueryExportNames(const char* text, char* buffer, const char* text2);
  void SetActOnText(CollectionActOnTextFn callback) { act_on_text = callback; }

  // First entry, in list order, whose note UNID equals `unid` (late-bound entries compare the document
  // they currently hold); null when none.
  nuvex_collection* ExistsInCollection(const plat::UNIVERSALNOTEID& unid) const;
  // True when an entry holds both this replica id and this note UNID.
  bool ExistsInCollection(const plat::TIMEDATE& replica, const plat::UNIVERSALNOTEID& unid) const;

  // Numeric properties: "Count", "EntriesProcessed", "MaxDocs", "MaxToAdd", "SkipInitial" (any case).
  // Unknown names answer 0.
  double GetPropertyNumber(const char* name) const;
  // Stores MaxToAdd, SkipInitial or MaxDocs (0 to 4,294,967,295, the last meaning no limit): 0. Count and
  // EntriesProcessed are read-only; they, unknown names and values out of range change nothing: 1028.
  std::uint16_t SetPropertyNumber(const char* name, double value);

  // ---- database slots and form cache ----
  int MakeDatabaseAvailable(const plat::TIMEDATE& replica_id);
  int GetAvailableDatabase(const plat::TIMEDATE& replica_id, int open);
  void OpenAllDatabases();
  void CloseAllDatabases();
  void ReopenAllDatabasesInThread();
  void CloseAllDatabasesInThread();
  std::uint32_t RenderFormHandle(const char* form_name, const char* suffix, char* colour, char* background_id);
  // The handle of the current slot (0 when none or not open).
  std::uint32_t CurrentDatabase() const { return current_slot < slot_count ? db_handles[current_slot] : 0; }

  // ---- fills ----
  std::uint32_t AddByView(const char* server, const char* path, const char* view, const char* key,
                          const char* options);
  std::uint32_t AddByFTSearch(const char* server, const char* path, const char* query, const char* options);
  std::uint32_t AddByFormula(const char* server, const char* path, const char* formula, const char* options);
  std::uint32_t AddByFormulaInternal(std::uint32_t db, const char* formula, const char* options);
  int AddDoc(const char* server, const char* path, const char* id);
  int AddDocBackend(std::uint32_t note);
  std::uint32_t AddIDTable(std::uint32_t db, std::uint32_t table);
  std::uint32_t AddLinked(const char* options);

  // ---- titles, categories and sorting ----
  std::uint16_t SetTitleAndCats(const char* title, const char* category1, const char* category2,
                                const char* options);
  int SortCollection(const char* title, const char* category1, const char* category2, const char* options);
  // The sort alone, over the titles and categories the entries hold (Sort=, TitleSort=, Cat1Sort=,
  // Cat2Sort=): 1.
  int SortEntries(const char* options);

  // ---- iteration export (CSV, JSON, XML, text) ----
  // The worker behind the CSV, JSON and XML exports: file name, rich-text output type, item list, linked
  // item list, mode (1 CSV, 2 JSON, 16 XML, else text), option text and its length (0: measure), the
  // caller's 65,406-byte buffer (null: its own), to-file flag, start UNID (null: all entries), and the
  // QueryLinkData and ActOnText callbacks (stored when not null). Reports through the status pair.
  void SaveAsIterInternal(const char* file_name, const char* output_type, const char* item_list,
                          const char* linked_list, std::uint16_t mode, const char* properties,
                          std::uint16_t property_length, char* buffer, int to_file,
                          const plat::UNIVERSALNOTEID* start_unid, CollectionQueryLinkDataFn query_link,
                          CollectionActOnTextFn act);

  // The front doors of the iteration export. File forms answer 1 when the last status is 0 after the
  // worker (0 for a refused extension: 1028 with 20017); text forms answer a 65,406-byte heap text the
  // caller frees (null when it cannot be had); stream forms hand the text to `act`.
  int ExportToCSV(const char* file_name, const char* item_list, const char* properties, const char* linked_list);
  int ExportToCSV(const char* file_name, const char* output_type, const char* item_list, const char* linked_list,
                  const char* properties, std::uint16_t property_length, CollectionQueryLinkDataFn query_link);
  int ExportToJSON(const char* file_name, const char* item_list, const char* properties,
                   std::uint16_t property_length, const char* linked_list);
  int ExportToJSON(const char* file_name, const char* output_type, const char* item_list, const char* linked_list,
                   const char* properties, std::uint16_t property_length, CollectionQueryLinkDataFn query_link);
  int ExportToXML(const char* file_name, const char* item_list, const char* properties,
                  std::uint16_t property_length, const char* linked_list);
  int ExportToXML(const char* file_name, const char* output_type, const char* item_list, const char* linked_list,
                  const char* properties, std::uint16_t property_length, CollectionQueryLinkDataFn query_link);
  char* GenerateCSV(const char* item_list, const char* properties, std::uint16_t property_length,
                    const char* linked_list);
  char* GenerateJSON(const char* item_list, const char* properties, std::uint16_t property_length,
                     const char* linked_list);
  char* GenerateXML(const char* item_list, const char* properties, std::uint16_t property_length,
                    const char* linked_list);
  void GenerateCSV(const char* output_type, const char* item_list, const char* linked_list, const char* properties,
                   std::uint16_t property_length, char* buffer, CollectionQueryLinkDataFn query_link,
                   CollectionActOnTextFn act);
  void GenerateJSON(const char* output_type, const char* item_list, const char* linked_list, const char* properties,
                    std::uint16_t property_length, char* buffer, CollectionQueryLinkDataFn query_link,
                    CollectionActOnTextFn act);
  void GenerateXML(const char* output_type, const char* item_list, const char* linked_list, const char* properties,
                   std::uint16_t property_length, char* buffer, CollectionQueryLinkDataFn query_link,
                   CollectionActOnTextFn act);
  // The worker without a start UNID.
  void SaveAsIterInternal(const char* file_name, const char* output_type, const char* item_list,
                          const char* linked_list, std::uint16_t mode, const char* properties,
                          std::uint16_t property_length, char* buffer, int to_file,
                          CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act);
  // ---- rendering export (HTML, web archive, mail archive) ----
  // The worker: file name, mode (0 HTML, 1 web archive, 2 mail archive; others 1), content type, HTML
  // type, rendering properties and their length, options and their length (0: measure), output buffer
  // of 65,406 bytes and its used length, to-file flag, callbacks, header and footer items. Reports
  // through the status pair, which it clears first; the caller's options text is not changed.
  void SaveAsMIMEInternal(const char* file_name, std::uint16_t mode, const char* content_type, const char* html_type,
                          const char* render_props, std::uint16_t props_length, const char* options,
                          std::uint16_t options_length, char* buffer, std::uint32_t* length, int to_file,
                          CollectionActOnTextFn act, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                          NuvexRTItem* footer);
  void SaveAsMIMEInternal(const char* file_name, std::uint16_t mode, const char* content_type, const char* html_type,
                          const char* render_props, std::uint16_t props_length, const char* options,
                          std::uint16_t options_length, char* buffer, std::uint32_t* length, int to_file,
                          CollectionQueryLinkDataFn query_link, NuvexRTItem* header, NuvexRTItem* footer);
  // The front doors: 1 when the last status is 0 after the work; a refused file extension gives 0 with
  // (1028, 20017) and nothing written.
  int ExportToHTML(const char* file_name, const char* html_type, const char* options, std::uint16_t options_length);
  int ExportToHTML(const char* file_name, const char* html_type, const char* options, std::uint16_t options_length,
                   CollectionQueryLinkDataFn query_link, NuvexRTItem* header, NuvexRTItem* footer);
  // The export attached to the note that AttachDBHandle= and AttachNoteHandle= name (both open in this
  // process, never inside a web run); 0 when nothing was attached.
  int ExportToHTMLAttachment(const char* file_name, const char* html_type, const char* options,
                             std::uint16_t options_length, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                             NuvexRTItem* footer);
  void GenerateHTML(const char* html_type, const char* options, std::uint16_t options_length, char* buffer,
                    std::uint32_t* length, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                    NuvexRTItem* footer);
  void GenerateHTML(const char* html_type, const char* options, std::uint16_t options_length, char* buffer,
                    std::uint32_t* length, CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act,
                    NuvexRTItem* header, NuvexRTItem* footer);
  int ExportToMailArchive(const char* file_name, const char* content_type, const char* html_type,
                          const char* render_props, std::uint16_t props_length, const char* options,
                          std::uint16_t options_length, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                          NuvexRTItem* footer);
  int ExportToWebArchive(const char* file_name, const char* content_type, const char* html_type,
                         const char* render_props, std::uint16_t props_length, const char* options,
                         std::uint16_t options_length, CollectionQueryLinkDataFn query_link, NuvexRTItem* header,
                         NuvexRTItem* footer);
  int ExportToWebArchiveAttachment(const char* file_name, const char* content_type, const char* html_type,
                                   const char* render_props, std::uint16_t props_length, const char* options,
                                   std::uint16_t options_length, CollectionQueryLinkDataFn query_link,
                                   NuvexRTItem* header, NuvexRTItem* footer);
  void GenerateWebArchive(const char* content_type, const char* html_type, const char* render_props,
                          std::uint16_t props_length, const char* options, std::uint16_t options_length, char* buffer,
                          std::uint32_t* length, CollectionQueryLinkDataFn query_link, CollectionActOnTextFn act,
                          NuvexRTItem* header, NuvexRTItem* footer);

  // ---- EPUB export ----
  // One EPUB book of the documents, attached to the note that AttachDBHandle= and AttachNoteHandle=
  // name, under the path's file name: 1 when the last status is 0 afterwards. A path ending in ".mht",
  // ".eml", ".json", ".csv", ".htm" or ".html" is refused (1028, 20017); without a receiving note
  // nothing is built (546, 20017). The front and end items, when given, become the first and last pages.
  int ExportToEPub(const char* path, const char* properties, std::uint16_t length);
  int ExportToEPub(const char* path, const char* output_type, const char* properties, std::uint16_t length,
                   CollectionQueryLinkDataFn query_link, NuvexRTItem* front_pages, NuvexRTItem* end_pages);
  void SaveAsEPubInternal(const char* path, const char* output_type, const char* properties, std::uint16_t length,
                          CollectionQueryLinkDataFn query_link, NuvexRTItem* front_pages, NuvexRTItem* end_pages);

  // ---- rendering census ----
  // Options (Filter=: 25 characters, 'N' switches a category off) and 25 counters (any may be null),
  // each counting the documents with the feature: the number of documents with any feature.
  std::uint32_t RenderingImproved(const char* options, std::uint32_t* c0, std::uint32_t* c1, std::uint32_t* c2,
                                  std::uint32_t* c3, std::uint32_t* c4, std::uint32_t* c5, std::uint32_t* c6,
                                  std::uint32_t* c7, std::uint32_t* c8, std::uint32_t* c9, std::uint32_t* c10,
                                  std::uint32_t* c11, std::uint32_t* c12, std::uint32_t* c13, std::uint32_t* c14,
                                  std::uint32_t* c15, std::uint32_t* c16, std::uint32_t* c17, std::uint32_t* c18,
                                  std::uint32_t* c19, std::uint32_t* c20, std::uint32_t* c21, std::uint32_t* c22,
                                  std::uint32_t* c23, std::uint32_t* c24);
  // Filter of 25 characters, 25 counters added to (per document once, or every occurrence), and the
  // totals of documents with features and examined (either may be null): 1 when the first is above 0.
  int RenderingImproved(const char* filter, std::uint32_t* counters, int count_once, std::uint32_t* with_features,
                        std::uint32_t* examined);
  // One document as JSON (a heap text the caller frees, or null).
  char* GetDocByUNID(const char* unid_text, const char* item_list, const char* properties,
                     std::uint16_t property_length);
  char* GetFirstDoc(const char* item_list, const char* properties, std::uint16_t property_length);
  char* GetNextDoc(const char* unid_text, const char* item_list, const char* properties,
                   std::uint16_t property_length);

  // ---- fields, in order ----
  std::uint16_t last_error = 0;
  std::uint16_t extended_error = 0;
  LSXLsiSession* session = nullptr;
  char* server_names[kCollectionSlots] = {};
  char* file_paths[kCollectionSlots] = {};
  std::uint32_t count = 0;
  std::uint32_t max_to_add = kCollectionNoLimit;
  std::uint32_t skip_initial = 0;
  std::uint32_t max_docs = kCollectionNoLimit;
  std::uint32_t entries_processed = 0;
  std::uint16_t current_slot = 0;
  collection_category_info* first_category = nullptr;
  collection_category_info* last_category = nullptr;
  // How SetTitleAndCats stored the entry titles and the category texts: only translated into the output
  // character set (true, under a known Charset=) or also HTML-escaped (false). Each output that shows
  // them undoes or keeps the escaping by this, never by its own options.
  bool titles_plain = false;
  bool categories_plain = false;
  std::uint32_t db_handles[kCollectionSlots] = {};
  std::uint32_t kept_handles[kCollectionSlots] = {};
  plat::TIMEDATE replica_ids[kCollectionSlots] = {};
  std::uint16_t slot_count = 0;
  collection_form_info* form_caches[kCollectionSlots] = {};
  char* form_pattern = nullptr;
  // What a QueryLinkData or QueryExportNames callback may leave on the object for the renderers: an
  // answer code and up to three texts (allocated with new[]; the collection deletes them).
  std::uint16_t answer_code = 0;
  char* answer_texts[3] = {};
  nuvex_collection* first_entry = nullptr;
  nuvex_collection* last_entry = nullptr;
  CollectionActOnResultFn act_on_result = nullptr;
  CollectionActOnTextFn act_on_text = nullptr;
  CollectionQueryLinkDataFn query_link_data = nullptr;
  CollectionQueryExportNamesFn query_export_names = nullptr;
  std::uint32_t export_state = 0;
  std::FILE* export_log = nullptr;
  std::uint16_t export_log_level = 0;

  NuvexCollection* next_collection = nullptr;  // link of the session's live-collection list
  // Caller context: a pointer the caller of an export stores before the call and its output callback
  // reads back (the web filter keeps the request's filter context here).
  void* caller_context = nullptr;
  // A database handle the caller opened for this request as the same user and lends a slot for one
  // export (the web filter's document readings), 0 when none: an iteration export whose current slot
  // holds it reads through it and does not open the database once more to check that it can.
  std::uint32_t lent_handle = 0;
  // The database and note handles the running rendering export lets its capsule markers name; the
  // page generator registers them for every rendering made for the collection.
  std::uint32_t capsule_handles[16] = {};
  std::uint16_t capsule_handle_count = 0;

  // ---- internal: the entry list's duplicate index ----
  // Links a made entry into the index (plain entries by note UNID; late-bound ones into their list).
  void IndexEntry(nuvex_collection* entry);
  // Rebuilds the index after the list was reordered.
  void ReindexEntries();

  // ---- the thread list (threadlist.h): made when first asked for, dropped when the entries change ----
  const thread_list_entry* ThreadList();
  void DropThreadList();

 private:
  CollectionUnidIndex unid_index_;
  std::uint32_t late_bound_count_ = 0;
  std::uint32_t shared_unids_ = 0;  // entries indexed behind another entry of the same UNID
  std::uint32_t next_order_ = 0;
  thread_list_entry* thread_list_ = nullptr;
};

// ---- entry operations ----
nuvex_collection* InitCollectionEntry(nuvex_collection* entry, NuvexCollection* owner,
                                      const collection_note_link* link, int payload);
nuvex_collection* InitViewBackedEntry(nuvex_collection* entry, NuvexCollection* owner, std::uint16_t view,
                                      const char* key, const std::uint32_t* thread_root,
                                      const collection_note_link* link, const char* form);
nuvex_collection* NextEntry(nuvex_collection* entry, int first, int any_row);
int EnsureEntryPayload(nuvex_collection* entry);
void FreeCollectionEntry(nuvex_collection* entry);
// Makes and appends a plain entry on the heap (null when memory is short).
nuvex_collection* NewCollectionEntry(NuvexCollection* owner, const collection_note_link& link, int payload);

// ---- building from a view, formula or full-text query ----

// The context of one fill, handed to AddFoundDocument for every document found.
struct collection_search_context {
  NuvexCollection* collection = nullptr;
  std::uint32_t db = 0;
  collection_note_link link;
  std::uint32_t start_count = 0;
  std::uint32_t max_to_include = 0;
  std::uint32_t skip_remaining = 0;
  std::uint32_t report_interval = 0;
  std::uint32_t skip_checks = 0;
  std::uint32_t found_note_id = 0;  // the note id of the document in `link`, when the fill knows it (else 0)
};

// Fills the collection from a view or folder (all documents, those under a key, or the response thread
// of *thread_root with the key "<Thread>"), a selection formula ("SELECT ..."), or, with `full_text`, a
// full-text query. Options: MaxToInclude=, ReportInterval=, SkipChecks=, LateBinding=, RestrictToForm=.
std::uint16_t BuildCollection(LSXLsiSession* session, NuvexCollection* collection, std::uint32_t db,
                              const char* text, const char* key, const std::uint32_t* thread_root, int full_text,
                              const char* options);
// Decides on one found document (by note id, or 0 for the UNID already in the context's link): 0 to go
// on, 20032 when a limit is reached.
std::uint16_t AddFoundDocument(collection_search_context* context, std::uint32_t note_id, std::uint16_t indent);
