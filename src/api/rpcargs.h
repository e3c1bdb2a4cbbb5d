// What the member bindings of the chunk and the item share: the values of one JSON-RPC member call, read
// from the "params" node in the order of a method row's parameter list (api/membertables.h) by the
// parameter readers, with the texts owned until the call ends; the lookup of a row by its member id; and
// the reply of a numeric property by its value kind.
#pragma once
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "api/membertables.h"
#include "api/rpcparams.h"
#include "api/rpcreply.h"
#include "platform/nsf/types.h"
#include "session/lsxsessi.h"

class RpcArgs {
 public:
  // The most parameters a row reads (the chunk's AppendTable: three and twenty column texts).
  static constexpr std::size_t kMaxParams = 23;
  // The work area of the text readers: the scratch area less its terminating zero.
  static constexpr std::uint16_t kTextLimit = kScratchSize - 1;

  RpcArgs() = default;
  RpcArgs(const RpcArgs&) = delete;
  RpcArgs& operator=(const RpcArgs&) = delete;
  ~RpcArgs() {
    for (char*& text : text_) FreeRpcParamText(&text);
  }

  // False when a text copy could not be made (the texts read so far are freed by the destructor).
  bool Read(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* params,
            std::span<const RpcParamSpec> specs) {
    using V = RpcValueKind;
    const cJSON* cursor = params;
    for (std::size_t i = 0; i < specs.size() && i < kMaxParams; ++i) {
      const RpcParamSpec& spec = specs[i];
      switch (spec.kind) {
        case V::kText:
        case V::kTextLen:
          text_[i] = GetRpcParamText(session, note, &cursor, spec.name, nullptr, &length_[i], session->scratch,
                                     kTextLimit);
          if (!text_[i]) return false;
          break;
        case V::kWord: number_[i] = GetRpcParamWord(session, note, &cursor, spec.name, 0); break;
        case V::kLong: number_[i] = GetRpcParamLong(session, note, &cursor, spec.name, 0); break;
        case V::kFlag: number_[i] = GetRpcParamBool(session, note, &cursor, spec.name, 0); break;
        default: break;
      }
    }
    return true;
  }

  const char* T(std::size_t i) const { return i < kMaxParams && text_[i] ? text_[i] : ""; }
  std::uint16_t L(std::size_t i) const { return i < kMaxParams ? length_[i] : 0; }
  std::uint16_t W(std::size_t i) const { return static_cast<std::uint16_t>(N(i)); }
  std::int32_t N(std::size_t i) const { return i < kMaxParams ? number_[i] : 0; }
  // The twenty column texts that begin at parameter `first`.
  const char* const* Columns(std::size_t first) {
    for (std::size_t i = 0; i < 20; ++i) columns_[i] = T(first + i);
    return columns_;
  }

 private:
  char* text_[kMaxParams] = {};
  std::uint16_t length_[kMaxParams] = {};
  std::int32_t number_[kMaxParams] = {};
  const char* columns_[20] = {};
};

// A double cut toward zero into 32 bits (what a property getter answers as a number or flag); values
// beyond the range stop at its ends, NaN gives 0.
inline std::int32_t RpcTruncate(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

// The row of `rows` (an array of rows with a member_id) that carries `id`, or null.
template <typename Rows>
auto RpcRowWithId(const Rows& rows, std::uint32_t id) -> decltype(&rows[0]) {
  for (const auto& row : rows) {
    if (row.member_id == id) return &row;
  }
  return nullptr;
}

// Replies a numeric property's value by the row's kind: the double itself, a flag (true when the value
// cut toward zero is not 0), its low 16 bits, or its 32 bits.
inline void ReplyRpcPropertyNumber(LSXLsiSession* session, const cJSON* id, RpcValueKind kind, double value,
                                   int store_returns, plat::nsf::NOTEHANDLE note) {
  const std::int32_t whole = RpcTruncate(value);
  switch (kind) {
    case RpcValueKind::kDouble: JsonRpcReplyDouble(session, id, value, store_returns, note); break;
    case RpcValueKind::kFlag: JsonRpcReplyBool(session, id, whole != 0, store_returns, note); break;
    case RpcValueKind::kUShort:
      JsonRpcReplyULong(session, id, static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFF),
                        store_returns, note);
      break;
    default: JsonRpcReplyULong(session, id, static_cast<std::uint32_t>(whole), store_returns, note); break;
  }
}
