// HTML text imported into a connected rich-text item through its default chunk, and the item's
// records written back: the way JSON members of the "html" and "richtext" kinds become rich text.
#pragma once
#include <cstdint>
#include <string>

class LSXLsiSession;
class NuvexRTItem;
struct rtbody_info;

// The records of a rich-text field as stored, read before an import replaces the field. The HTML that
// this system renders names each picture of the field by its own address (".../0/<unid>/<field>/
// <index>.<offset>?OpenElement&FieldElemFormat=..."); HTML read that way and written back gets the
// pictures from these records. Read only when the HTML holds such an address; no body otherwise.
class StoredFieldRecords {
 public:
  StoredFieldRecords(LSXLsiSession* session, std::uint32_t note, const char* field, const char* html);
  ~StoredFieldRecords();
  StoredFieldRecords(const StoredFieldRecords&) = delete;
  StoredFieldRecords& operator=(const StoredFieldRecords&) = delete;
  rtbody_info* body() const { return body_; }

 private:
  LSXLsiSession* session_ = nullptr;
  std::string field_;  // the body's item name points here
  rtbody_info* body_ = nullptr;
};

// Appends `html` (UTF-8) to the item's default chunk and commits the item. 0 on success; the importer's
// status (257 when it gave none) when the import failed, then nothing is committed; the chunk's or the
// commit's status otherwise. `former`, when given, holds the field's records as stored before the
// update: pictures that the HTML addresses in the item's own field are copied from it.
std::uint16_t ImportHtmlIntoItem(NuvexRTItem* item, const char* html, rtbody_info* former = nullptr);
