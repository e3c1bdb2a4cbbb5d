// What the table-driven member bindings share: the values of one call read in the order of a method row's
// parameters (texts freed with the object), the outcome a call answers, the reply written by the row's
// reply kind, the rows of a member id, and a double cut into 32 bits.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "api/membertables.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
struct cJSON;

// The most parameters a row reads (the chunk's AppendTable: three and twenty column texts).
inline constexpr std::size_t kRpcMaxParams = 23;

class RpcArgs {
 public:
  RpcArgs() = default;
  RpcArgs(const RpcArgs&) = delete;
  RpcArgs& operator=(const RpcArgs&) = delete;
  ~RpcArgs();

  // Reads every parameter of `specs` (texts through the session's scratch area). False when a text copy
  // could not be made: the call must not run (the texts read so far are freed by the destructor).
  bool Read(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* params,
            std::span<const RpcParamSpec> specs);

  const char* T(std::size_t i) const { return text_[i] ? text_[i] : ""; }
  std::uint16_t L(std::size_t i) const { return length_[i]; }
  std::uint16_t W(std::size_t i) const { return static_cast<std::uint16_t>(number_[i]); }
  std::int32_t N(std::size_t i) const { return number_[i]; }
  double D(std::size_t i) const { return double_[i]; }
  double* DoubleAt(std::size_t i) { return &double_[i]; }
  // The twenty column texts that begin at parameter `first`.
  const char* const* Columns(std::size_t first);

 private:
  char* text_[kRpcMaxParams] = {};
  std::uint16_t length_[kRpcMaxParams] = {};
  std::int32_t number_[kRpcMaxParams] = {};
  double double_[kRpcMaxParams] = {};
  const char* columns_[20] = {};
};

// What a call answers: a number (flags, counts and statuses) or a text.
struct RpcOutcome {
  std::uint32_t number = 0;
  const char* text = nullptr;
  std::string owned;  // a text the call made itself
};

// Writes the reply of a row's kind (flag, text, signed or unsigned 32-bit or unsigned 16-bit number): 1, or -32000 for a text
// too long to be stored under its id (nothing written); kNull and the rest write nothing: 0 (the
// dispatcher answers null).
int RpcReplyByKind(LSXLsiSession* session, RpcValueKind kind, const RpcOutcome& out, const cJSON* id,
                   int store_returns, plat::nsf::NOTEHANDLE note);

// Runs a method row: a row without a reply kind answers -32600; one that answers a value needs "params"
// (-32602); a missing object (no session) answers `missing`; then the parameters are read (-32602 when a
// text cannot be copied), `call(args, outcome)` runs the member (0, or an error code it answers) and the
// reply is written by the row's kind.
template <typename Call>
int RpcRunMethod(const MethodDescriptor& row, LSXLsiSession* session, int missing, plat::nsf::NOTEHANDLE note,
                 const cJSON* params, const cJSON* id, int store_returns, Call call) {
  if (row.reply == RpcValueKind::kNone) return -32600;
  if (row.reply != RpcValueKind::kNull && !params) return -32602;
  if (!session) return missing;
  RpcArgs args;
  if (!args.Read(session, note, params, row.params)) return -32602;
  RpcOutcome out;
  if (const int code = call(args, out); code != 0) return code;
  return RpcReplyByKind(session, row.reply, out, id, store_returns, note);
}

// The row of a member id in a table, or null.
const MethodDescriptor* RpcMethodRow(std::span<const MethodDescriptor> rows, std::uint32_t id);
const PropertyDescriptor* RpcPropertyRow(std::span<const PropertyDescriptor> rows, std::uint32_t id);

// The row of `rows` (rows with a member_id: a table or a binding's own call rows) that carries `id`, or null.
template <typename Rows>
auto RpcRowWithId(const Rows& rows, std::uint32_t id) -> decltype(&rows[0]) {
  for (const auto& row : rows) {
    if (row.member_id == id) return &row;
  }
  return nullptr;
}

// A double cut toward zero into 32 bits; values beyond the range stop at its ends, NaN gives 0.
std::int32_t RpcTruncate(double value);

// Replies a numeric property's value by the row's kind: the double itself, a flag (true when the value
// cut toward zero is not 0), its low 16 bits, or its 32 bits.
void ReplyRpcPropertyNumber(LSXLsiSession* session, const cJSON* id, RpcValueKind kind, double value,
                            int store_returns, plat::nsf::NOTEHANDLE note);

// The work area of the text readers: the scratch area less its terminating zero.
inline constexpr std::uint16_t kRpcTextLimit = 65341;
// The session's scratch area, and FreeRpcParamText, for the template below.
char* RpcScratchOf(LSXLsiSession* session);
void RpcFreeText(char** text);

// Reads the value of a text property's setter (named as the property): a copy the caller frees with
// FreeRpcParamText, or null when it cannot be made.
char* RpcReadPropertyText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* params,
                          const char* name);
// Writes the reply of a text property's getter from the session's scratch area, where `length` bytes were
// read: as JsonRpcReplyText answers.
int RpcReplyScratch(LSXLsiSession* session, std::uint16_t length, const cJSON* id, int store_returns,
                    plat::nsf::NOTEHANDLE note);

// A text property of the database and document classes: the getter reads the class's text into the
// session's scratch area and answers it (1); the setter hands the value to the class, which may refuse
// it (0: the null reply), or answers -32602 when the value cannot be read.
template <typename Object>
int RpcTextProperty(Object& object, LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* name,
                    bool set, const cJSON* params, const cJSON* id, int store_returns) {
  if (!set) {
    char* scratch = RpcScratchOf(session);
    scratch[0] = '\0';
    return RpcReplyScratch(session, object.GetPropertyText(name, scratch, kRpcTextLimit), id, store_returns, note);
  }
  char* text = RpcReadPropertyText(session, note, params, name);
  if (!text) return -32602;
  object.SetPropertyText(name, text, 0);
  RpcFreeText(&text);
  return 0;
}
