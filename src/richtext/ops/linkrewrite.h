// The record actions that rewrite or remove links and hotspots: retargeting document links (and turning
// link-table references into self-contained links), making document links of every occurrence of a text,
// stripping text-group wrappers around text made into a link, and removing hotspots or links while
// keeping their text.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"

struct AlterContext;
struct RecordActionOutput;

// The values of one link retargeting: for each part a match value and a new value, each given or not.
// Index 0 is the new value, 1 the match value.
struct LinkChangeValues {
  bool replica_given[2] = {};
  bool view_given[2] = {};
  bool note_given[2] = {};
  bool comment_given[2] = {};
  bool server_given[2] = {};
  bool anchor_given[2] = {};
  std::uint8_t replica[2][8] = {};
  std::uint8_t view[2][16] = {};
  std::uint8_t note[2][16] = {};
  std::string comment[2];
  std::string server[2];
  std::string anchor[2];
};

// The first number that marks the link-table conversion run of the chunk's repair.
inline constexpr std::uint32_t kLinkFixupRun = 2828;

// Makes the values the link-changing action applies while the scope lives (on this thread); the values
// are the scope's own copy, so no caller's text is read after the call that made them.
class LinkChangeScope {
 public:
  explicit LinkChangeScope(const LinkChangeValues& values);
  ~LinkChangeScope();
  LinkChangeScope(const LinkChangeScope&) = delete;
  LinkChangeScope& operator=(const LinkChangeScope&) = delete;

 private:
  LinkChangeValues values_;
  const LinkChangeValues* previous_;
};

// The texts ChangeDoclinks takes: replica id and UNIDs parsed (a text that does not parse is not given),
// a non-empty text given, "*NONE*" (any case) read as one blank.
void SetLinkChangeReplica(LinkChangeValues* v, int which, const char* text);
void SetLinkChangeView(LinkChangeValues* v, int which, const char* text);
void SetLinkChangeNote(LinkChangeValues* v, int which, const char* text);
void SetLinkChangeText(bool* given, std::string* value, const char* text);

// Op 2362.
plat::STATUS ActChangeDoclinks(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2385.
plat::STATUS ActLinkByData(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
// Ops 2387 and 2388.
plat::STATUS ActMakeLink(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                         AlterContext* context, RecordActionOutput* out);
// Op 2389.
plat::STATUS ActRemoveHotspots(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2390.
plat::STATUS ActRemoveLinks(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
