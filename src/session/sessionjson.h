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
