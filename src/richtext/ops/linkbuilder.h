// The link builders: document links (doclinks) from the chunk's link description, URL links, pop-up and
// mouse-over hotspots with their text, and the two-record closing of a hotspot. The doclink builder
// keeps the last link it built in the per-thread link slots that the doclink-changing operation reads.
#pragma once
#include <cstdint>
#include <string>

struct AlterContext;

// The last doclink built: its NOTELINK (replica id, view UNID, note UNID), which parts were taken
// (the character 'Y') and the texts in use.
struct doclink_slots_info {
  std::uint8_t notelink[40] = {};
  char replica_taken = 0;
  char view_taken = 0;
  char note_taken = 0;
  std::string comment;
  std::string server_hint;
  std::string anchor;
};
doclink_slots_info& DoclinkSlots();

std::uint16_t CloseHotspot(AlterContext* context, std::uint16_t signature, int unused);
std::uint16_t EndHotspot(AlterContext* context, std::uint16_t signature, int unused);
std::uint16_t BuildDoclinkHotspot(const char* text, std::uint16_t text_length, AlterContext* context, int unused,
                                  int open);
std::uint16_t AppendDoclink(const char* text, std::uint16_t text_length, AlterContext* context, int unused);
std::uint16_t AppendLinkText(const char* text, std::uint16_t text_length, const char* url, std::uint16_t url_length,
                             AlterContext* context, int no_text);
std::uint16_t AppendUrlLink(const char* text, std::uint16_t text_length, const char* url, std::uint16_t url_length,
                            AlterContext* context);
std::uint16_t BuildPopupHotspot(const char* anchor, const char* popup, const char* properties, AlterContext* context,
                                int no_text);
std::uint16_t AppendPopup(const char* anchor, const char* popup, const char* properties, AlterContext* context);
