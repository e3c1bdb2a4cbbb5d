// The JSON-RPC parameter readers: locating a parameter (named, positional, formula form) and converting
// it to the argument a member binding expects.
#include "api/rpcparams.h"

#include <cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "api/itemjson.h"
#include "api/jsonreader.h"
#include "api/rpcbind.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/text.h"
#include "platform/core/bytes.h"
#include "session/cachedstuff.h"
#include "session/datetime.h"
#include "session/lsxsessi.h"
#include "session/textlists.h"

namespace {

// Longest result text the numeric readers read a formula's number from.
constexpr std::uint32_t kNumericFormulaRoom = 20;

// An object whose first member is named exactly "@evaluate".
bool IsFormulaForm(const cJSON* node) {
  return cJSON_IsObject(node) && node->child && node->child->string &&
         std::strcmp(node->child->string, "@evaluate") == 0;
}

// Named reading applies to an object that is not a formula.
bool ReadsByName(const char* name, const cJSON* node) { return name && cJSON_IsObject(node) && !IsFormulaForm(node); }

// The parameter for the numeric and flag readers, or null; the cursor moves on when reading by position.
const cJSON* LocateNumeric(const cJSON** cursor, const char* name) {
  if (!cursor || !*cursor) return nullptr;
  const cJSON* at = *cursor;
  if (ReadsByName(name, at)) return cJSON_GetObjectItem(at, name);
  const cJSON* node = (cJSON_IsArray(at) && at->child) ? at->child : at;
  *cursor = node->next;
  return node;
}

// The result text of the formula of a formula-form node, evaluated on the note into `out` (`size` bytes);
// false without a note or a formula text, or for a formula text too long to evaluate.
bool EvaluateParameterFormula(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* node, char* out,
                              std::uint32_t size) {
  const cJSON* f = node->child;
  if (!note || !cJSON_IsString(f) || !f->valuestring) return false;
  const std::size_t n = std::strlen(f->valuestring);
  if (n > 0xFFFF) return false;
  out[0] = '\0';
  EvaluateFormulaToBuffer(session, note, f->valuestring, static_cast<std::uint16_t>(n), nullptr, out, size, 0);
  return true;
}

// What a formula-form parameter gives the numeric and flag readers: a number (the first of a number
// list) as the formula computed it, or the text of any other result, to be read as a decimal number.
// The number is taken as it is rather than through the result's text, whose six significant digits
// would turn 1234567 into "1.23457e+06" and so into 1.
struct FormulaNumber {
  bool is_number = false;
  double number = 0;
  std::string text;  // empty: no result (the reader's default)
};

FormulaNumber EvaluateNumericFormula(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* node) {
  FormulaNumber out;
  const cJSON* f = node->child;
  if (!session || !note || !cJSON_IsString(f) || !f->valuestring) return out;
  const std::size_t n = std::strlen(f->valuestring);
  if (n > 0xFFFF) return out;
  std::uint16_t type = 0;
  if (EvaluateFormulaToValue(session, note, f->valuestring, static_cast<std::uint16_t>(n), &type) != plat::NOERROR) {
    return out;
  }
  const auto* value = reinterpret_cast<const std::uint8_t*>(session->scratch);
  const std::size_t length = session->scratch_length;
  switch (type) {
    case plat::nsf::TYPE_NUMBER:
      if (length >= 8) {
        std::memcpy(&out.number, value, 8);
        out.is_number = true;
      }
      break;
    case plat::nsf::TYPE_NUMBER_RANGE:
      if (length >= 12 && plat::LoadU16(value) > 0) {
        std::memcpy(&out.number, value + 4, 8);
        out.is_number = true;
      }
      break;
    case plat::nsf::TYPE_TEXT: out.text.assign(session->scratch, length); break;
    case plat::nsf::TYPE_TEXT_LIST: {
      std::string joined(kNumericFormulaRoom, '\0');
      TextListToString(value, static_cast<std::uint32_t>(length), joined.data(), ";",
                       static_cast<std::uint16_t>(joined.size()));
      out.text.assign(joined.c_str());
      break;
    }
    case plat::nsf::TYPE_TIME:
      if (length >= 8) {
        plat::TIMEDATE time;
        time.Innards[0] = plat::LoadU32(value);
        time.Innards[1] = plat::LoadU32(value + 4);
        char text[64] = {};
        std::uint16_t written = 0;
        if (FormatIsoDateTime(&time, text, &written, 0)) out.text.assign(text, written);
      }
      break;
    default: break;
  }
  // A result too long for the numeric readers' room counts as none, as a longer text never fitted it.
  if (out.text.size() >= kNumericFormulaRoom) out.text.clear();
  return out;
}

std::int32_t ClampToLong(long long v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// A formula result read as a decimal integer.
std::int32_t DecimalLong(std::string_view text) {
  const std::string copy(text);
  return ClampToLong(std::strtoll(copy.c_str(), nullptr, 10));
}

// The 32-bit conversion of a located parameter; nothing for the kinds that give the default.
std::optional<std::int32_t> LongOf(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* node) {
  if (cJSON_IsFalse(node)) return 0;
  if (cJSON_IsTrue(node)) return 1;
  if (cJSON_IsNumber(node)) return RpcTruncate(node->valuedouble);
  if (IsFormulaForm(node)) {
    const FormulaNumber f = EvaluateNumericFormula(session, note, node);
    if (f.is_number) return RpcTruncate(f.number);
    if (!f.text.empty()) return DecimalLong(f.text);
  }
  return std::nullopt;
}

}  // namespace

std::int32_t GetRpcParamLong(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                             const char* name, std::int32_t default_value) {
  return LongOf(session, note, LocateNumeric(cursor, name)).value_or(default_value);
}

std::uint16_t GetRpcParamWord(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                              const char* name, std::uint16_t default_value) {
  const std::optional<std::int32_t> v = LongOf(session, note, LocateNumeric(cursor, name));
  return v ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(*v) & 0xFFFF) : default_value;
}

double GetRpcParamDouble(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                         double default_value) {
  const cJSON* node = LocateNumeric(cursor, name);
  if (cJSON_IsFalse(node)) return 0.0;
  if (cJSON_IsTrue(node)) return 1.0;
  if (cJSON_IsNumber(node)) return node->valuedouble;
  if (IsFormulaForm(node)) {
    const FormulaNumber f = EvaluateNumericFormula(session, note, node);
    if (f.is_number) return f.number;
    if (!f.text.empty()) return std::strtod(f.text.c_str(), nullptr);
  }
  return default_value;
}

int GetRpcParamBool(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                    int default_value) {
  const cJSON* node = LocateNumeric(cursor, name);
  if (cJSON_IsFalse(node)) return 0;
  if (cJSON_IsTrue(node)) return 1;
  if (cJSON_IsNumber(node)) return node->valuedouble != 0 ? 1 : 0;
  if (cJSON_IsString(node) && node->valuestring) {
    const std::string_view s(node->valuestring);
    return (s.empty() || plat::EqualsNoCase(s, "false") || plat::EqualsNoCase(s, "no")) ? 0 : 1;
  }
  if (IsFormulaForm(node)) {
    const FormulaNumber f = EvaluateNumericFormula(session, note, node);
    if (f.is_number) return RpcTruncate(f.number) != 0 ? 1 : 0;
    if (!f.text.empty()) return DecimalLong(f.text) != 0 ? 1 : 0;
  }
  return default_value;
}

namespace {

// Copies `text` into work[0..capacity) with its terminating zero; a native text is cut at a whole
// character.
void CopyToWork(std::string_view text, char* work, std::uint16_t capacity, bool native) {
  std::size_t n = std::min<std::size_t>(text.size(), capacity - 1u);
  if (native) n = plat::charset::MeasureLmbcsText(text, n);
  std::memcpy(work, text.data(), n);
  work[n] = '\0';
}

// Copies the UTF-8 `text` into work[0..capacity) with its terminating zero, cut at a whole character.
void CopyUtf8ToWork(std::string_view text, char* work, std::uint16_t capacity) {
  std::size_t n = std::min<std::size_t>(text.size(), capacity - 1u);
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(work, text.data(), n);
  work[n] = '\0';
}

// Refuses a text parameter: the reason, naming the parameter, goes where the dispatcher takes a binding's
// refusal from (the reply buffer the call would otherwise leave untouched) and becomes the detail of its
// invalid-parameters error. Always null.
char* Refuse(LSXLsiSession* session, const char* name, const std::string& why) {
  if (session) {
    std::string text = "parameter \"";
    text += name && *name ? name : "?";
    text += "\" refused: ";
    text += why;
    session->CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), kQuorvelResultName, text.data(), 0);
  }
  return nullptr;
}

std::string TooLong(std::uint16_t capacity) {
  return "it is longer than " + std::to_string(capacity - 1u) + " bytes";
}

// The character of a stored-set text whose bytes cover position `at`.
char32_t CharacterAt(std::string_view lmbcs, std::size_t at) {
  std::size_t begin = 0;
  while (begin < lmbcs.size()) {
    const plat::charset::LmbcsChar c = plat::charset::DecodeLmbcsChar(lmbcs.substr(begin));
    if (c.length == 0) break;
    if (at < begin + c.length) return c.code;
    begin += c.length;
  }
  return plat::charset::kReplacementChar;
}

// "U+0001", "U+1F600".
std::string CodePointName(char32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// The text reader; `native`: a JSON string is translated from UTF-8 to the stored set (a formula's
// result and the caller's default are native already).
char* ReadText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
               const char* default_text, std::uint16_t* length, char* work, std::uint16_t capacity, bool native) {
  // Locate: the text reader enters the "params" array itself only; an object stays under the cursor.
  const cJSON* node = nullptr;
  if (cursor && *cursor) {
    const cJSON* at = *cursor;
    if (cJSON_IsArray(at) && at->child && at->string && plat::EqualsNoCase(at->string, "params")) {
      node = at->child;
      *cursor = node->next;
    } else {
      node = at;
      if (!cJSON_IsObject(at)) *cursor = at->next;
    }
  }
  if (!work || capacity == 0) return nullptr;
  work[0] = '\0';

  const bool named = ReadsByName(name, node);
  const cJSON* value = named ? cJSON_GetObjectItem(node, name) : node;
  bool have = true;
  if (cJSON_IsFalse(value)) {
    if (capacity > 5) std::memcpy(work, "false", 6);
  } else if (cJSON_IsTrue(value)) {
    if (capacity > 4) std::memcpy(work, "true", 5);
  } else if (cJSON_IsNumber(value)) {
    if (capacity > 9) std::snprintf(work, capacity, "%f", value->valuedouble);
  } else if (cJSON_IsString(value) && value->valuestring) {
    // The string's whole length, "\u0000" characters included: one of them would end the text there
    // and the member would read another text than the caller's, so such a string is refused.
    const std::string_view bytes = JsonStringBytes(value);
    if (bytes.find('\0') != std::string_view::npos)
      return Refuse(session, name, "it holds U+0000, which cannot be passed in a text");
    if (native) {
      const std::string lmbcs = plat::charset::Utf8ToLmbcs(bytes);
      // A character whose stored form holds a zero byte (a control character, U+xx00, a supplementary
      // character with such a half) cannot cross as a zero-terminated text: refused rather than cut.
      if (const std::size_t zero = lmbcs.find('\0'); zero != std::string::npos)
        return Refuse(session, name, "it holds " + CodePointName(CharacterAt(lmbcs, zero)) +
                                         ", a character that cannot be passed in a text in the stored character set");
      // Nor is a text longer than the work area cut to fit: the member would store or search for
      // another text than the caller's.
      if (lmbcs.size() > capacity - 1u) return Refuse(session, name, TooLong(capacity));
      CopyToWork(lmbcs, work, capacity, true);
    } else {
      if (bytes.size() > capacity - 1u) return Refuse(session, name, TooLong(capacity));
      std::memcpy(work, bytes.data(), bytes.size());
      work[bytes.size()] = '\0';
    }
  } else if (IsFormulaForm(value)) {
    have = EvaluateParameterFormula(session, note, value, work, capacity);
    // The result is in the stored set; a reader of JSON texts gets it as UTF-8, as it gets strings.
    if (have && !native) CopyUtf8ToWork(plat::charset::LmbcsToUtf8(std::string_view(work, strnlen(work, capacity))), work, capacity);
    if (!named && cursor) *cursor = value->next;
  } else {
    have = false;
  }
  if (!have && default_text) CopyToWork(default_text, work, capacity, false);

  const std::size_t text_length = strnlen(work, capacity);
  const std::size_t room =
      (name && plat::EqualsNoCase(name, "properties") && text_length + kRpcPropertiesRoom < capacity)
          ? kRpcPropertiesRoom
          : 0;
  char* copy = new (std::nothrow) char[text_length + 1 + room];
  if (!copy) return nullptr;
  std::memcpy(copy, work, text_length);
  std::memset(copy + text_length, 0, 1 + room);

  if (length) {
    std::size_t measured = text_length;
    const auto* native = session && session->globals ? session->globals->native_charset : nullptr;
    if (measured != 0 && native) measured = plat::charset::MeasureTextIn(native, std::string_view(copy, text_length), text_length);
    *length = static_cast<std::uint16_t>(measured);
  }
  return copy;
}

}  // namespace

char* GetRpcParamText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor, const char* name,
                      const char* default_text, std::uint16_t* length, char* work, std::uint16_t capacity) {
  return ReadText(session, note, cursor, name, default_text, length, work, capacity, false);
}

char* GetRpcParamNativeText(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON** cursor,
                            const char* name, const char* default_text, std::uint16_t* length, char* work,
                            std::uint16_t capacity) {
  return ReadText(session, note, cursor, name, default_text, length, work, capacity, true);
}

void FreeRpcParamText(char** text) {
  if (!text || !*text) return;
  delete[] *text;
  *text = nullptr;
}
