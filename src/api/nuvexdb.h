// NuvexDatabase and NuvexDocument: one configured database, opened on the local server as the web user,
// and one note in it. The database holds one current document and may hold a collection; the document
// holds one connected rich-text item and one chunk of it. These links are what the JSON-RPC dispatcher
// and the member bindings reach the objects of a call through. Also their property handler tables.
#pragma once
#include <cstdint>

#include "api/propertyhandler.h"
#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexCollection;
class NuvexDocument;
class NuvexRTItem;
class NuvexRTChunk;
struct quorvel_db;

// Statuses of these classes besides the platform's.
inline constexpr std::uint16_t kNuvexBadObject = 257;       // no path, path not configured, no database or id
inline constexpr std::uint16_t kNuvexNotFound = 1028;       // bad argument to the folder and agent methods
inline constexpr std::uint16_t kNuvexCannotMake = 0x107;    // an object that cannot be made
inline constexpr std::uint16_t kNuvexDbNotOpen = 6411;      // database operation on a closed database
inline constexpr std::uint16_t kNuvexDbNotOpenCode = 20013;

// CalculateFromJSON's answer to a source word that is none of the source words: a count that no JSON text
// can reach, so that a caller tells it from a count of values (the session's member answers 1028 there).
inline constexpr std::uint32_t kCalculateUnknownSource = 0xFFFFFFFFu;

// Property ids of the handler tables.
inline constexpr std::uint16_t kDbPropDefaultForm = 2901;
inline constexpr std::uint16_t kDbPropFilePath = 2902;
inline constexpr std::uint16_t kDbPropServer = 2903;
inline constexpr std::uint16_t kDbPropTitle = 2904;
inline constexpr std::uint16_t kDocPropAuthors = 2951;
inline constexpr std::uint16_t kDocPropReaders = 2952;

extern const PropertyHandler DatabasePropertyHandlers[];
extern const PropertyHandler DocumentPropertyHandlers[];

// Longest agent output read, in bytes.
inline constexpr std::uint32_t kAgentOutputLimit = 65210;

class NuvexDatabase {
 public:
  // Keeps server and path (cut to 131 and 255 bytes); without a path or with a path the configuration
  // does not know the status is 257 and nothing is opened; else the database is opened by path on the
  // local server, whatever server name was given, and the status is the opening's.
  NuvexDatabase(LSXLsiSession* session, const char* server, const char* path);
  ~NuvexDatabase();
  NuvexDatabase(const NuvexDatabase&) = delete;
  NuvexDatabase& operator=(const NuvexDatabase&) = delete;

  double GetPropertyNumber(const char* name);
  std::uint16_t SetPropertyNumber(const char* name, double value);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t max_length);
  int SetPropertyText(const char* name, const char* value, std::uint16_t length);

  // ---- JSON methods: the source word gives the source kind (see DecodeBodyContext); only the kinds
  // "FILE" (or empty), "IN..." and "BodyContext" are worked on, with Source as the JSON text; "URL" and
  // "NONE" do nothing. Each but CalculateFromJSON resets the status pair, needs the open database (6411
  // and 20013 otherwise) and keeps the session's "Package=" archive in step with the properties.
  // Documents created from the JSON text: the number saved (0 for an unknown word).
  std::uint32_t AddDocsWithJSON(const char* source_type, const char* source, const char* properties);
  // A view design from the JSON text: 1 when created, else 0 (an unknown word, no text, text that does
  // not parse); the worker's status is the status pair's first half.
  int AddViewWithJSON(const char* view_name, const char* source_type, const char* source, const char* properties);
  // Sum, average, maximum and minimum of the numbers in the JSON text (each out may be null): the count
  // of values, or kCalculateUnknownSource for an unknown word. Needs no database.
  std::uint32_t CalculateFromJSON(const char* source_type, const char* source, const char* item, double* sum,
                                  double* average, double* maximum, double* minimum, const char* properties);
  // Updates the documents the JSON text names by "@unid": the worker's status (1028 for an unknown word).
  std::uint16_t UpdateWithJSON(const char* source_type, const char* source, const char* properties);

  // The current document's note, or null.
  plat::nsf::NOTEHANDLE CurrentNoteHandle() const;
  // Makes the note the current document's note (creating the document on first use): 0 when it is open,
  // else the document's status; 0x107 when the document cannot be made.
  std::uint16_t OpenNote(const plat::UNIVERSALNOTEID& unid);
  // Deletes the current document; 0.
  std::uint16_t CloseNote();

  // ---- fields, in order ----
  std::uint16_t last_status = 0;
  std::uint16_t last_code = 0;
  LSXLsiSession* session = nullptr;
  NuvexCollection* collection = nullptr;  // owned
  NuvexDocument* document = nullptr;      // owned: the current document
  char server[132] = {};
  char file_path[256] = {};
  plat::nsf::DBHANDLE db_handle = 0;
  quorvel_db* entry = nullptr;  // the configured-database entry of the path
};

class NuvexDocument {
 public:
  // Opens the note by its universal id in the open database; 257 without database, open database or id.
  NuvexDocument(LSXLsiSession* session, NuvexDatabase* database, const plat::UNIVERSALNOTEID* unid);
  // Adopts an open note (closed with the document) and keeps its universal id; 257 without database,
  // open database or handle.
  NuvexDocument(LSXLsiSession* session, NuvexDatabase* database, plat::nsf::NOTEHANDLE note);
  ~NuvexDocument();
  NuvexDocument(const NuvexDocument&) = delete;
  NuvexDocument& operator=(const NuvexDocument&) = delete;

  double GetPropertyNumber(const char* name);
  std::uint16_t SetPropertyNumber(const char* name, double value);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t max_length);
  int SetPropertyText(const char* name, const char* value, std::uint16_t length);

  std::uint16_t AddToFolder(const char* folder);
  std::uint16_t RemoveFromFolder(const char* folder);
  std::uint16_t ConnectRTItem(const char* field_name, int create);
  std::uint16_t DefineRTChunk(const char* definition);
  // Runs the agent on this note; its output (line feeds and zero bytes as "<br>") is left in the
  // session's scratch buffer.
  std::uint16_t RunAgent(const char* agent, const char* properties);
  // Releases chunk and item and closes the note.
  std::uint16_t CloseNote();
  // Opens the note of `unid` in place of the open one (the kept id stays), or reopens the kept id.
  std::uint16_t OpenNote(const plat::UNIVERSALNOTEID& unid);
  std::uint16_t OpenNote();

  // ---- fields, in order ----
  std::uint16_t last_status = 0;
  std::uint16_t last_code = 0;
  LSXLsiSession* session = nullptr;
  NuvexRTItem* item = nullptr;    // owned
  NuvexRTChunk* chunk = nullptr;  // owned unless it is the item's default chunk
  NuvexDatabase* database = nullptr;
  plat::UNIVERSALNOTEID unid{};
  plat::nsf::NOTEHANDLE note_handle = 0;  // owned

 private:
  std::uint16_t FolderChange(const char* folder, bool add);
  void ReleaseItemAndChunk();
};
