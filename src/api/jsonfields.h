// JSON into rich text through the chunk: labelled fields (text lines or a two-row / two-column table,
// real form fields on a design body) from a JSON object of values or a list of field definitions, and
// placeholders of the chunk's text replaced by the members of a JSON object. Also the label rule that
// turns a member or field name into a readable label, and the "@parser" reply of the JSON fronts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LSXLsiSession;
class NuvexRTChunk;
struct cJSON;

// The readable label of a field or member name (at most 63 characters read): a first character that is
// neither letter nor digit is dropped, a lower-case first letter is raised unless the second character
// is upper-case, "_" and "$" become blanks, an upper-case letter that follows a lower-case one gets a
// blank before it, and a trailing "  c" (a name ending "__c") is removed from a result longer than 4.
// firstName -> "First Name", home_phone -> "Home phone", Rate__c -> "Rate", URLPath -> "URLPath".
std::string JsonFieldLabel(std::string_view name);
// The plainer label of the item's field lists: only "_"/"$" to blanks and a blank before an upper-case
// letter that follows a lower-case one (first_name -> "first name", LastName -> "Last Name").
std::string JsonPlainLabel(std::string_view name);

// Appends the fields that the tree describes at the end of the chunk. Always null: bad input, an empty
// table or a table chunk that cannot be defined end the work quietly.
char* AppendFieldsFromJSON(NuvexRTChunk* chunk, cJSON* tree, const char* properties, const char* column1_properties,
                           const char* column2_properties);
// Replaces StartDelim/name/EndDelim placeholders by the members of the selected object, with the scope
// bits of ReplaceText. 257 for a missing chunk, unconnected item, missing or empty tree, or an array whose
// first element is not an object; else 0.
std::uint16_t ReplaceTextFromJSON(NuvexRTChunk* chunk, cJSON* tree, const char* properties, std::uint16_t scope);

// The JSON fronts' parse step: the tree, or null with the offset of the parse error in `*error_offset`.
cJSON* ParseJsonForFields(const char* json, std::size_t* error_offset);
// The log line of a parse error: its offset and the text's length, never the text.
void LogJsonParseError(const char* json, std::size_t error_offset);
// Logs a parse error by its offset and the text's length (never the text) and answers a pool text
// holding {"@parser":{"@error":"<the text from the error on>"}}, built as JSON; null when it cannot be
// allocated.
char* JsonParserReply(LSXLsiSession* session, const char* json, std::size_t error_offset);
