// A rich-text record list made from stored records, as a loaded body holds it (heap nodes numbered from
// 1, each owning a copy of its record), and the check that a list walks forward and back to the same
// nodes. Shared by the record tests, the fuzz targets and the benchmarks.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"

namespace qvtest {

// The signature of a stored record: the whole first word for the long and word forms, else the low byte.
inline std::uint16_t RecordSignature(const std::vector<std::uint8_t>& r) {
  if (r.size() < 2) return 0;
  return r[1] == 0 || r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
}

class RecordList {
 public:
  explicit RecordList(const std::vector<std::vector<std::uint8_t>>& records) {
    cdrecord_info* last = nullptr;
    std::uint32_t number = 0;
    for (const auto& r : records) {
      auto* node = new cdrecord_info;
      node->data = NewRecordData(static_cast<std::uint32_t>(r.size()));
      std::memcpy(node->data, r.data(), r.size());
      node->record_length = static_cast<std::uint32_t>(r.size());
      node->signature = RecordSignature(r);
      node->record_number = ++number;
      node->flags = kRecordOwnsData;
      if (last) {
        last->InsertAfter(node);
      } else {
        body_.first_record = node;
      }
      last = node;
    }
  }
  ~RecordList() { FreeRecordList(nullptr, &body_); }
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;
  cdrecord_info* first() { return body_.first_record; }

 private:
  rtbody_info body_{};
};

inline bool WalksBothWays(const cdrecord_info* first) {
  std::vector<const cdrecord_info*> forward;
  for (const cdrecord_info* r = first; r; r = r->next) {
    if (r->next && r->next->previous != r) return false;
    forward.push_back(r);
  }
  std::size_t i = forward.size();
  for (const cdrecord_info* r = forward.empty() ? nullptr : forward.back(); r; r = r->previous) {
    if (i == 0 || forward[--i] != r) return false;
  }
  return i == 0;
}

}  // namespace qvtest
