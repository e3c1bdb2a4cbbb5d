// The JSON import workers that the session's, the database's and the item's JSON methods hand their work
// to: documents created or updated from JSON text, one note updated from it, and a view design built
// from a parsed JSON tree.
#pragma once
#include <cstdint>

class LSXLsiSession;
class NuvexRTItem;
struct cJSON;

// Creates one document per object of the JSON text (its elements when it is an array; "ChildOf=" picks the
// value that holds them) and saves each that got an item; "Form=" names the form of a document without
// its own. A document with a member that cannot be stored is not saved. `count` (may be null) gets the
// number saved. 257 for a source kind outside 1 to 4, no session,
// database or text, and text that does not parse (`parse_error`, may be null, is then set to 1); else the
// last failure of an item or a save, 0 when none. `key` is not used.
std::uint16_t AddDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                   const char* json, const char* key, const char* properties, std::uint32_t* count,
                                   int* parse_error);
// Updates the documents that the objects of the JSON text name by "@unid", changing items only where the
// value differs and saving only a document that changed ("AllowNewItems=No": a member the document has no
// item for answers 1028). Objects without a valid "@unid" of the database are passed over. Statuses as
// above. `key` is not used.
std::uint16_t UpdateDocumentsFromJSON(LSXLsiSession* session, std::uint32_t db, std::uint16_t body_context,
                                      const char* json, const char* key, const char* properties, int* parse_error);
// Builds a view design note from the tree: one column per member of the sample object. 0 on success, and
// also when a view of that name exists (it is left alone and a log line says so); 257 for a missing
// argument or a member name that is not a plain item name; else the failing status (nothing is saved).
// The caller frees the tree.
std::uint16_t CreateViewFromJSON(LSXLsiSession* session, std::uint32_t db, const char* view_name, cJSON* tree,
                                 const char* properties);

// Updates the item's note (or, without an item, the note `note` of `db`) from the JSON text: the object
// whose "@unid" is the note's, else the whole text. The delete-missing flag removes items that the
// document lacks. 1028 when the text has no member to apply; the parse-error flag may be null.
std::uint16_t UpdateNoteFromJSON(LSXLsiSession* session, NuvexRTItem* item, std::uint32_t db, std::uint32_t note,
                                 std::uint16_t source_kind, const char* json, const char* properties,
                                 int delete_missing, int* parse_error);

// The value that "ChildOf=" of the property string selects in the tree: each part of the path (parts
// separated by ".", "/" or "\") names a member of the object selected so far, without regard to case; a
// part that names none is skipped. The root without "ChildOf=".
const cJSON* JsonChildOf(const cJSON* root, const char* properties);
