// Fixture of the element-builder tests: an in-memory item with a writer ready in an alteration context,
// the records the builders wrote, and builders of expected record bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace buildfix {

using Bytes = std::vector<std::uint8_t>;

// Expected bytes: a record written field by field.
class Expect {
 public:
  Expect& U8(std::uint8_t v) { w_.U8(v); return *this; }
  Expect& U16(std::uint16_t v) { w_.U16(v); return *this; }
  Expect& U32(std::uint32_t v) { w_.U32(v); return *this; }
  Expect& Zeros(std::size_t n) { w_.Zeros(n); return *this; }
  Expect& Text(const std::string& t) { w_.Text(t); return *this; }
  Bytes bytes() const { return b_; }
  operator Bytes() const { return b_; }

 private:
  Bytes b_;
  plat::ByteWriter w_{&b_};
};

inline Bytes BeginRecord(std::uint16_t inner, std::uint16_t version) {
  return Expect().U8(221).U8(6).U16(version).U16(inner);
}
inline Bytes EndRecord(std::uint16_t inner, std::uint16_t version) {
  return Expect().U8(222).U8(6).U16(version).U16(inner);
}

class BuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_ = new NuvexRTItem(&session_);  // the session deletes it
    ctx_ = std::make_unique<AlterContext>();
    ctx_->session = &session_;
    ctx_->item = item_;
    ctx_->out.session = &session_;
    ctx_->out.target_item = item_;
    ASSERT_EQ(StartOutputSegment(&ctx_->out), 0);
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
    SetWriterFixup(0);
    SetWriterLastSignature(0);
  }
  void TearDown() override { plat::SetHostCallback(nullptr); }

  // Every record written so far, cut to the length its header gives; each built record must have been
  // handed to the writer with an even length.
  std::vector<Bytes> Written() const {
    std::vector<Bytes> records;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) {
      // Text runs come from the writer's own text service, which keeps the text's length.
      if (n->signature != 0xFF85) {
        EXPECT_EQ(n->record_length % 2, 0u) << "record " << n->signature << " handed over with an odd length";
      }
      records.emplace_back(n->data, n->data + HeaderLength(n->data, n->record_length));
    }
    return records;
  }
  static std::uint32_t HeaderLength(const std::uint8_t* r, std::uint32_t stored) {
    const std::uint16_t word = plat::LoadU16(r);
    std::uint32_t length = stored;
    if ((word >> 8) == 0xFF) length = plat::LoadU16(r + 2);
    else if ((word >> 8) == 0) length = plat::LoadU32(r + 2);  // long form
    else length = r[1];
    return length <= stored ? length : stored;
  }
  std::vector<std::uint16_t> Signatures() const {
    std::vector<std::uint16_t> s;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) s.push_back(n->signature);
    return s;
  }
  AlterContext* ctx() { return ctx_.get(); }

  LSXLsiSession session_;
  NuvexRTItem* item_ = nullptr;
  std::unique_ptr<AlterContext> ctx_;
  std::vector<std::string> messages_;
};

}  // namespace buildfix
