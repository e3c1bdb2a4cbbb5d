// Record helpers for tests: an owned chain of record nodes made from stored records, and the records of a
// stored value split apart.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/records/cdrecord.h"

namespace qvtest {

// Nodes linked in order, each with its own copy of one record; freed with the chain.
class RecordChain {
 public:
  explicit RecordChain(const std::vector<std::vector<std::uint8_t>>& records) {
    cdrecord_info* last = nullptr;
    for (const auto& r : records) {
      auto* node = new cdrecord_info;
      node->data = NewRecordData(static_cast<std::uint32_t>(r.size()));
      std::memcpy(node->data, r.data(), r.size());
      node->record_length = static_cast<std::uint32_t>(r.size());
      node->signature = r[1] == 0 || r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
      if (last) last->InsertAfter(node);
      else first_ = node;
      last = node;
    }
  }
  ~RecordChain() {
    while (first_) {
      cdrecord_info* next = first_->next;
      FreeRecordData(first_->data);
      delete first_;
      first_ = next;
    }
  }
  RecordChain(const RecordChain&) = delete;
  RecordChain& operator=(const RecordChain&) = delete;
  cdrecord_info* first() const { return first_; }

 private:
  cdrecord_info* first_ = nullptr;
};

// The records of stored bytes (no type word), each without its pad byte; stops at a damaged record.
inline std::vector<std::vector<std::uint8_t>> SplitRecords(std::span<const std::uint8_t> rest) {
  std::vector<std::vector<std::uint8_t>> out;
  while (rest.size() >= 2) {
    std::uint32_t length = 0;
    std::uint16_t signature = 0;
    if (ReadRecordHeader(rest, &length, &signature) != 0 || length > rest.size()) break;
    out.emplace_back(rest.begin(), rest.begin() + length);
    const std::size_t step = length + (length & 1);
    rest = step < rest.size() ? rest.subspan(step) : std::span<const std::uint8_t>();
  }
  return out;
}

// The signature of one record of SplitRecords: a word for word and long forms, else its byte.
inline std::uint16_t RecordSignature(const std::vector<std::uint8_t>& r) {
  if (r.size() < 2) return 0;
  return r[1] == 0 || r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
}

// The NUL-ended text at `at` of a record, bounded by the record's end.
inline std::string RecordText(const std::vector<std::uint8_t>& r, std::size_t at) {
  if (at >= r.size()) return {};
  const char* p = reinterpret_cast<const char*>(r.data()) + at;
  return std::string(p, ::strnlen(p, r.size() - at));
}

}  // namespace qvtest
