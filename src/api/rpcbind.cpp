// The shared parts of the table-driven member bindings: argument reading by a row's parameter list, the
// reply by a row's kind, row lookup and the 32-bit cut of property numbers.
#include "api/rpcbind.h"

#include <cmath>
#include <limits>

#include "api/rpcparams.h"
#include "api/rpcreply.h"
#include "session/lsxsessi.h"

namespace {

using V = RpcValueKind;

constexpr std::uint16_t kTextLimit = kRpcTextLimit;
// The header spells the limit out as a number because it only forward-declares the session. This
// check stops the build if the scratch area changes size and the two drift apart.
static_assert(kRpcTextLimit == kScratchSize - 1);

}  // namespace

// Pointers handed out by T and Columns lead into these copies, so they must not be used after the
// object is gone. RpcRunMethod writes its reply while its RpcArgs is still alive.
RpcArgs::~RpcArgs() {
  for (char*& text : text_) FreeRpcParamText(&text);
}

// One cursor runs through all the readers, so the parameters are taken in table order. Each value
// lands at its parameter's own index in the array for its kind: word, word, text fills number_[0],
// number_[1] and text_[2], and the other slots at those indexes stay zero.
bool RpcArgs::Read(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* params,
                   std::span<const RpcParamSpec> specs) {
  const cJSON* cursor = params;
  // The second bound protects the fixed arrays; parameters past the 23rd are ignored without an
  // error.
  for (std::size_t i = 0; i < specs.size() && i < kRpcMaxParams; ++i) {
    const RpcParamSpec& spec = specs[i];
    switch (spec.kind) {
      case V::kText:
      case V::kTextLen:
        // Every text parameter uses the same scratch area as its work space, so the value kept
        // here has to be a copy.
        text_[i] = GetRpcParamNativeText(session, note, &cursor, spec.name, nullptr, &length_[i], session->scratch,
                                         kTextLimit);
        if (!text_[i]) return false;
        break;
      case V::kUtf8Text:
        text_[i] = GetRpcParamText(session, note, &cursor, spec.name, nullptr, &length_[i], session->scratch,
                                   kTextLimit);
        if (!text_[i]) return false;
        break;
      case V::kWord: number_[i] = GetRpcParamWord(session, note, &cursor, spec.name, 0); break;
      case V::kLong: number_[i] = GetRpcParamLong(session, note, &cursor, spec.name, 0); break;
      case V::kFlag: number_[i] = GetRpcParamBool(session, note, &cursor, spec.name, 0); break;
      case V::kDouble: double_[i] = GetRpcParamDouble(session, note, &cursor, spec.name, 0.0); break;
      // A kind with no reader still uses up its index, which leaves later parameters in their
      // places.
      default: break;
    }
  }
  return true;
}

// T does not check its index, so the bound is tested here. With first = 3 the last text is
// parameter 22, the final slot. The returned array belongs to this object and the next call
// overwrites it.
const char* const* RpcArgs::Columns(std::size_t first) {
  for (std::size_t i = 0; i < 20; ++i) columns_[i] = first + i < kRpcMaxParams ? T(first + i) : "";
  return columns_;
}

int RpcReplyByKind(LSXLsiSession* session, RpcValueKind kind, const RpcOutcome& out, const cJSON* id,
                   int store_returns, plat::nsf::NOTEHANDLE note) {
  switch (kind) {
    case V::kFlag: JsonRpcReplyBool(session, id, out.number != 0, store_returns, note); return 1;
    case V::kText:
      return JsonRpcReplyText(session, id, out.text ? out.text : "", store_returns, note, RpcTextSet::kNative);
    case V::kUtf8Text:
      return JsonRpcReplyText(session, id, out.text ? out.text : "", store_returns, note, RpcTextSet::kUtf8);
    case V::kULong: JsonRpcReplyULong(session, id, out.number, store_returns, note); return 1;
    // A signed count, whose -1 says "cannot be counted": it reaches the caller as -1.
    case V::kLong:
      // The outcome holds -1 as 4294967295; the cast turns it back, whereas the kULong case would
      // send the large number.
      JsonRpcReplyLong(session, id, static_cast<std::int32_t>(out.number), store_returns, note);
      return 1;
    case V::kUShort:
      JsonRpcReplyULong(session, id, static_cast<std::uint16_t>(out.number), store_returns, note);
      return 1;
    default: return 0;
  }
}

const MethodDescriptor* RpcMethodRow(std::span<const MethodDescriptor> rows, std::uint32_t id) {
  for (const MethodDescriptor& row : rows) {
    if (row.member_id == id) return &row;
  }
  return nullptr;
}

const PropertyDescriptor* RpcPropertyRow(std::span<const PropertyDescriptor> rows, std::uint32_t id) {
  for (const PropertyDescriptor& row : rows) {
    // A row without a name is passed over even when its id matches, and the search goes on.
    if (row.member_id == id && row.name) return &row;
  }
  return nullptr;
}

std::int32_t RpcTruncate(double value) {
  // NaN fails both range comparisons below and would reach the cast, whose result is then
  // undefined.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(t);
}

char* RpcScratchOf(LSXLsiSession* session) { return session->scratch; }
void RpcFreeText(char** text) { FreeRpcParamText(text); }

char* RpcReadPropertyText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* params,
                          const char* name) {
  const cJSON* cursor = params;
  return GetRpcParamNativeText(session, note, &cursor, name, nullptr, nullptr, session->scratch, kTextLimit);
}

int RpcReplyScratch(LSXLsiSession* session, std::uint16_t length, const cJSON* id, int store_returns,
                    plat::nsf::NOTEHANDLE note) {
  session->scratch_length = length;
  return JsonRpcReplyText(session, id, session->scratch, store_returns, note, RpcTextSet::kNative);
}

void ReplyRpcPropertyNumber(LSXLsiSession* session, const cJSON* id, RpcValueKind kind, double value,
                            int store_returns, plat::nsf::NOTEHANDLE note) {
  const std::int32_t whole = RpcTruncate(value);
  switch (kind) {
    case RpcValueKind::kDouble: JsonRpcReplyDouble(session, id, value, store_returns, note); break;
    // The cut comes before the test, so 0.5 replies false and -1.0 replies true.
    case RpcValueKind::kFlag: JsonRpcReplyBool(session, id, whole != 0, store_returns, note); break;
    case RpcValueKind::kUShort:
      // A value of -1.0 becomes 65535 here, and 65537.0 becomes 1.
      JsonRpcReplyULong(session, id, static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFF),
                        store_returns, note);
      break;
    default: JsonRpcReplyULong(session, id, static_cast<std::uint32_t>(whole), store_returns, note); break;
  }
}
