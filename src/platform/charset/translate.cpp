// Translation tables: our own code for LMBCS, UTF-8 and UTF-16LE, ICU or iconv for the other sets.
#include "platform/charset/translate.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cerrno>
#include <cstring>

#include "platform/charset/charset_names.h"
#include "platform/core/bytes.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/lmbcs_tables.h"

namespace plat::charset {

enum class TableKind : std::uint8_t { Lmbcs, Utf8, Utf16LE, Icu, Iconv };

struct TranslationTable {
  std::uint16_t charset = 0;
  TableKind kind = TableKind::Lmbcs;
  std::string converter;
  UConverter* icu = nullptr;
  iconv_t to_set = reinterpret_cast<iconv_t>(-1);    // UTF-8 -> set
  iconv_t from_set = reinterpret_cast<iconv_t>(-1);  // set -> UTF-8

  ~TranslationTable() {
    if (icu) ucnv_close(icu);
    if (to_set != reinterpret_cast<iconv_t>(-1)) iconv_close(to_set);
    if (from_set != reinterpret_cast<iconv_t>(-1)) iconv_close(from_set);
  }
};

namespace {

constexpr char16_t kQuestion = u'?';

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Undecodable bytes of the source set become '?'.
void ToUnicodeQuestion(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, reinterpret_cast<const UChar*>(&kQuestion), 1, 0, err);
}

bool OpenIcu(TranslationTable& t, const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name, &err);
  if (U_FAILURE(err) || !cnv) return false;
  ucnv_setSubstString(cnv, reinterpret_cast<const UChar*>(&kQuestion), 1, &err);
  ucnv_setToUCallBack(cnv, ToUnicodeQuestion, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(cnv);
    return false;
  }
  t.icu = cnv;
  t.kind = TableKind::Icu;
  t.converter = ucnv_getName(cnv, &err);
  return true;
}

bool OpenIconv(TranslationTable& t, const char* name) {
  iconv_t to = iconv_open(name, "UTF-8");
  if (to == kNoIconv) return false;
  iconv_t from = iconv_open("UTF-8", name);
  if (from == kNoIconv) {
    iconv_close(to);
    return false;
  }
  t.to_set = to;
  t.from_set = from;
  t.kind = TableKind::Iconv;
  t.converter = name;
  return true;
}

// Runs iconv over the whole input; a sequence that cannot be converted becomes '?' and the input goes on
// after `skip(rest)` bytes. Returns false only when iconv fails in an unexpected way.
template <typename Skip>
bool RunIconv(iconv_t cd, std::string_view in, std::string& out, Skip skip) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.clear();
  out.resize(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t used = 0;
  for (;;) {
    char* dst = out.data() + used;
    std::size_t dst_left = out.size() - used;
    std::size_t r = src_left ? iconv(cd, &src, &src_left, &dst, &dst_left) : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    used = out.size() - dst_left;
    if (r != static_cast<std::size_t>(-1)) {
      if (src_left == 0) {
        // Flush any shift state once the input is done.
        if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1) && errno == E2BIG) {
          out.resize(out.size() * 2);
          continue;
        }
        used = out.size() - dst_left;
        break;
      }
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) return false;
    if (dst_left < 1) {
      out.resize(out.size() * 2);
      continue;
    }
    out[used++] = '?';
    std::size_t n = skip(std::string_view(src, src_left));
    if (n == 0 || n > src_left) n = src_left;
    src += n;
    src_left -= n;
    if (src_left == 0) break;
  }
  out.resize(used);
  return true;
}

// Text of the source set into UTF-16 (mode 8 for the ICU sets).
std::u16string IcuToUnicode(UConverter* cnv, std::string_view in) {
  ucnv_resetToUnicode(cnv);
  std::u16string out(in.size() * 2 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), in.data(),
                            static_cast<int32_t>(in.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n) + 1, u'\0');
    err = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), in.data(),
                      static_cast<int32_t>(in.size()), &err);
  }
  out.resize(U_FAILURE(err) ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::string IcuFromUnicode(UConverter* cnv, std::u16string_view in) {
  ucnv_resetFromUnicode(cnv);
  std::string out(in.size() * 4 + 16, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), reinterpret_cast<const UChar*>(in.data()),
                        static_cast<int32_t>(in.size()), &err);
  }
  out.resize(U_FAILURE(err) ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::size_t Utf8Skip(std::string_view rest) { return detail::Utf8SequenceLength(rest); }
std::size_t OneByte(std::string_view) { return 1; }

// LMBCS into the table's set.
bool FromLmbcs(const TranslationTable& t, std::string_view in, std::string& out) {
  switch (t.kind) {
    case TableKind::Lmbcs:
      out.assign(in);
      return true;
    case TableKind::Utf8:
      out = LmbcsToUtf8(in);
      return true;
    case TableKind::Utf16LE: {
      std::u16string u = LmbcsToUtf16(in);
      out.resize(u.size() * 2);
      for (std::size_t i = 0; i < u.size(); ++i) {
        out[2 * i] = static_cast<char>(u[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(u[i] >> 8);
      }
      return true;
    }
    case TableKind::Icu:
      out = IcuFromUnicode(t.icu, LmbcsToUtf16(in));
      return true;
    case TableKind::Iconv:
      return RunIconv(t.to_set, LmbcsToUtf8(in), out, Utf8Skip);
  }
  return false;
}

// The table's set into LMBCS; bytes that are no character become '?'.
bool ToLmbcs(const TranslationTable& t, std::string_view in, std::string& out) {
  switch (t.kind) {
    case TableKind::Lmbcs:
      out.assign(in);
      return true;
    case TableKind::Utf8:
      out.clear();
      detail::AppendUtf8AsLmbcs(out, in, U'?');
      return true;
    case TableKind::Utf16LE: {
      std::u16string u(in.size() / 2, u'\0');
      for (std::size_t i = 0; i < u.size(); ++i) u[i] = LoadU16(Bytes(in) + 2 * i);
      if (in.size() % 2) u.push_back(u'?');
      out = detail::Utf16ToLmbcs(u, U'?');
      return true;
    }
    case TableKind::Icu:
      out = detail::Utf16ToLmbcs(IcuToUnicode(t.icu, in), U'?');
      return true;
    case TableKind::Iconv: {
      std::string utf8;
      if (!RunIconv(t.from_set, in, utf8, OneByte)) return false;
      out = Utf8ToLmbcs(utf8);
      return true;
    }
  }
  return false;
}

bool NeedsTable(std::uint16_t mode) { return mode == kLmbcsToTable || mode == kTableToLmbcs || mode == kCodePointToTable; }

// Length of the whole characters of `text` in its set that fit in `room` bytes.
std::size_t FitWhole(std::uint16_t mode, const TranslationTable* table, std::string_view text, std::size_t room) {
  switch (mode) {
    case kTableToLmbcs:
      return MeasureLmbcsText(text, room);
    case kLmbcsToTable:
    case kCodePointToTable:
      return MeasureTextIn(table, text, room);
    default: {
      TranslationTable utf8;
      utf8.kind = TableKind::Utf8;
      return MeasureTextIn(&utf8, text, room);
    }
  }
}

}  // namespace

STATUS LoadTranslationTable(std::uint16_t charset, TranslationTable** table) {
  if (!table) return ERR_BAD_PARAM;
  *table = nullptr;
  auto t = std::make_unique<TranslationTable>();
  t->charset = charset;
  switch (charset) {
    case kCharsetUtf8:
      t->kind = TableKind::Utf8;
      t->converter = "UTF-8";
      break;
    case kCharsetUnicode:
      t->kind = TableKind::Utf16LE;
      t->converter = "UTF-16LE";
      break;
    case 256:
    case 257:
    case 258:
      t->kind = TableKind::Lmbcs;
      t->converter = "LMBCS";
      break;
    case kCharsetBase64:
      return ERR_CHARSET_UNKNOWN;
    default: {
      const char* const* names = detail::ConverterNamesFor(charset);
      if (!names) return ERR_CHARSET_UNKNOWN;
      bool found = false;
      for (const char* const* n = names; *n && !found; ++n) found = OpenIcu(*t, *n);
      for (const char* const* n = names; *n && !found; ++n) found = OpenIconv(*t, *n);
      if (!found) return ERR_CHARSET_UNKNOWN;
    }
  }
  *table = t.release();
  return NOERROR;
}

void ReleaseTranslationTable(TranslationTable* table) { delete table; }

TranslationTablePtr OpenTranslationTable(std::uint16_t charset, STATUS* status) {
  TranslationTable* t = nullptr;
  STATUS s = LoadTranslationTable(charset, &t);
  if (status) *status = s;
  return TranslationTablePtr(t);
}

bool CharsetKeepsAscii(std::uint16_t charset) {
  if (charset == kCharsetUtf8) return true;
  const TranslationTablePtr table = OpenTranslationTable(charset);
  if (!table) return false;
  constexpr std::string_view kMarkup = "<a b=\"c&#59;\"/>\r\n AZaz09?";
  std::string out;
  return Translate(kLmbcsToTable, table.get(), kMarkup, out) == NOERROR && out == kMarkup;
}

std::uint16_t TranslationTableCharset(const TranslationTable* table) { return table ? table->charset : 0; }
const char* TranslationTableConverter(const TranslationTable* table) {
  return table ? table->converter.c_str() : "";
}

std::size_t MeasureCharIn(const TranslationTable* table, std::string_view text) {
  if (text.empty()) return 0;
  if (!table) return MeasureLmbcsChar(text);
  switch (table->kind) {
    case TableKind::Lmbcs:
      return MeasureLmbcsChar(text);
    case TableKind::Utf8:
      return detail::Utf8SequenceLength(text);
    case TableKind::Utf16LE: {
      if (text.size() < 2) return text.size();
      const unsigned u = LoadU16(Bytes(text));
      if (u >= 0xD800 && u <= 0xDBFF && text.size() >= 4) {
        const unsigned low = LoadU16(Bytes(text) + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) return 4;
      }
      return 2;
    }
    case TableKind::Icu: {
      ucnv_resetToUnicode(table->icu);
      const char* src = text.data();
      UErrorCode err = U_ZERO_ERROR;
      ucnv_getNextUChar(table->icu, &src, text.data() + text.size(), &err);
      std::size_t n = static_cast<std::size_t>(src - text.data());
      return n == 0 ? 1 : n;
    }
    case TableKind::Iconv: {
      char buf[32];
      const std::size_t most = text.size() < 8 ? text.size() : 8;
      for (std::size_t n = 1; n <= most; ++n) {
        iconv(table->from_set, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(text.data());
        std::size_t src_left = n;
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        if (iconv(table->from_set, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) return n;
        if (errno != EINVAL) return 1;
      }
      return 1;
    }
  }
  return 1;
}

std::size_t MeasureTextIn(const TranslationTable* table, std::string_view text, std::size_t max_bytes) {
  if (!table || table->kind == TableKind::Lmbcs) return MeasureLmbcsText(text, max_bytes);
  const std::size_t limit = max_bytes < text.size() ? max_bytes : text.size();
  std::size_t pos = 0;
  while (pos < limit) {
    std::size_t len = MeasureCharIn(table, text.substr(pos));
    if (pos + len > limit) break;
    pos += len;
  }
  return pos;
}

STATUS Translate(std::uint16_t mode, const TranslationTable* table, std::string_view in, std::string& out) {
  out.clear();
  if (NeedsTable(mode) && !table) return ERR_BAD_PARAM;
  switch (mode) {
    case kLmbcsToNative:
    case kLmbcsToUtf8:
      AppendLmbcsAsUtf8(out, in);
      return NOERROR;
    case kLmbcsToTable:
      return FromLmbcs(*table, in, out) ? NOERROR : ERR_CHARSET_UNKNOWN;
    case kTableToLmbcs:
      return ToLmbcs(*table, in, out) ? NOERROR : ERR_CHARSET_UNKNOWN;
    case kCodePointToTable: {
      if (in.size() != 4) return ERR_BAD_PARAM;
      char32_t code = 0;
      for (int i = 3; i >= 0; --i) code = (code << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
      std::string lmbcs;
      AppendLmbcsChar(lmbcs, code);
      return FromLmbcs(*table, lmbcs, out) ? NOERROR : ERR_CHARSET_UNKNOWN;
    }
    default:
      return ERR_CHARSET_BAD_MODE;
  }
}

STATUS Translate(std::uint16_t mode, const TranslationTable* table, std::string_view in, char* out,
                 std::size_t capacity, std::size_t* out_length) {
  if (out_length) *out_length = 0;
  if (!out && capacity) return ERR_BAD_PARAM;
  std::string result;
  if (STATUS s = Translate(mode, table, in, result)) return s;
  STATUS status = NOERROR;
  std::size_t n = result.size();
  if (n > capacity) {
    n = FitWhole(mode, table, result, capacity);
    status = ERR_CHARSET_TRUNCATED;
  }
  if (n) std::memcpy(out, result.data(), n);
  if (out_length) *out_length = n;
  return status;
}

std::size_t TranslatedLength(std::uint16_t mode, const TranslationTable* table, std::string_view in) {
  std::string result;
  return Translate(mode, table, in, result) == NOERROR ? result.size() : 0;
}

}  // namespace plat::charset
