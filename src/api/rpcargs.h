// The values of one JSON-RPC member call, read from the "params" node in the order of a method row's
// parameter list (api/membertables.h) by the parameter readers, with the texts owned until the call ends.
// The member bindings of the chunk and the item read their arguments through it.
#pragma once
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "api/membertables.h"
#include "api/rpcparams.h"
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
