// The session's own properties (the SessionPropertyHandlers table, Version 5.73) and its JSON entry
// points that work on a database named by server and path: the body-context words, the "Package="
// archive that a call leaves with the session, and sums over JSON numbers. The members themselves are
// declared with LSXLsiSession.
#pragma once
#include <cstdint>

#include "api/propertyhandler.h"

class LSXLsiSession;

// The session's property rows, closed by a row with a null name.
extern const PropertyHandler SessionPropertyHandlers[];

// Property ids of the session.
inline constexpr std::uint16_t kSessionSystemDefinedFaces = 1701;
inline constexpr std::uint16_t kSessionVersion = 1702;
inline constexpr std::uint16_t kSessionCompiledVersion = 1703;

// Longest name GetProperty accepts.
inline constexpr std::size_t kSessionPropertyNameMax = 60;
// Longest "Key=" value handed to the JSON workers.
inline constexpr std::uint16_t kJsonKeyMax = 63;
// Characters of a package name compared with the one held.
inline constexpr std::size_t kPackageNameCompare = 256;

// The code a body-context word passes on: null or empty and "FILE" 1, "URL" 2, "BodyContext" 4, a word
// beginning "IN" 3, "NONE" 0 (all without case); -1 for any other word.
int DecodeBodyContext(const char* word);

// Keeps the session's package archive in step with "Package=" of the property string: a different name
// (or none) drops the archive held; a name with no archive held loads that file, below the data
// directory, and lists its members. The archive stays with the session for later calls.
void KeepSessionPackage(LSXLsiSession* session, const char* properties);

// The work of the JSON methods of the session (which opens the database by name) and of NuvexDatabase
// (whose database is open) once the body-context word is decoded into `code` and the database is open:
// the package is kept, and only codes 1, 3 and 4 reach the worker.
// The number of documents saved; `*status`, when given, the worker's status (0 when nothing ran).
std::uint32_t AddDocsWithJSONTo(LSXLsiSession* session, std::uint32_t db, int code, const char* json,
                                const char* properties, std::uint16_t* status = nullptr);
// The view worker's status (0 when nothing ran); `*created` 1 when it answered 0, else 0. Text that does
// not parse as one JSON value answers 0 and creates nothing.
std::uint16_t AddViewWithJSONTo(LSXLsiSession* session, std::uint32_t db, int code, const char* view_name,
                                const char* json, const char* properties, int* created);
// The update worker's status (0 when nothing ran).
std::uint16_t UpdateWithJSONIn(LSXLsiSession* session, std::uint32_t db, int code, const char* json,
                               const char* properties);
