// The converter names of the Notes character-set numbers, and the number a standard name stands for.
#include "platform/charset/charset_names.h"

#include <cctype>
#include <string>

namespace plat::charset::detail {
namespace {

struct Row {
  std::uint16_t charset;
  const char* names[10];  // ends at the first null
};

// Each number once, with the names it is known by, then converter aliases (after the names).
const Row kRows[] = {
    {31, {"US-ASCII", "ASCII", "US", "iso-ir-6", "ISO646", "ISO646-US", "IBM367"}},
    {32, {"ISO-8859-1", "ISO88591", "latin1", "iso-ir-100", "ISO_8859-1", "l1", "IBM819", "ISOLatin1"}},
    {80, {"windows-1250"}},
    {81, {"windows-1251"}},
    {82, {"windows-1252", "ANSI"}},
    {85, {"windows-1255"}},
    {170, {"UTF-7", "UTF7"}},
    {3303, {"EUC-KR", "ISO-2022-KR", "EUCK", "ISOKR", "KS_C_5601-1987", "KS_C_5601"}},
    {23, {"EUC"}},
    {25, {"TCA"}},
    {26, {"BIG5"}},
    {27, {"GBK", "GB", "GB2312", "GB18030"}},
    {28, {"NECESJIS", "windows-31j", "CP932"}},
    {33, {"ISO88592"}},
    {34, {"ISO88593"}},
    {35, {"ISO88594"}},
    {36, {"ISO88595"}},
    {37, {"ISO88596"}},
    {38, {"ISO88597", "IBMCP813", "ibm-813"}},
    {39, {"ISO88598"}},
    {40, {"iso-8859-9", "ISO88599"}},
    {64, {"IBMCP37", "ibm-37"}},
    {144, {"THAI", "TIS-620"}},
    {2816, {"T61"}},
    {2817, {"T50"}},
    {2832, {"ASN1"}},
    {3072, {"IBMCP856", "ibm-856"}},
    {3275, {"EACC"}},
    {3276, {"ISO-2022-JP", "ISO2022JP"}},
    {3277, {"JIS"}},
    {3278, {"CCCII"}},
    {3300, {"JIS2"}},
    {3301, {"EUCJ", "EUC-JP"}},
    {3302, {"EUCT", "EUC-TW"}},
    {3304, {"EUCC", "EUC-CN"}},
    {3305, {"IA5JIS"}},
    {3306, {"IBMCP921", "ibm-921"}},
    {3307, {"IBMCP922", "ibm-922"}},
    {3308, {"KOI8", "KOI8-R"}},
    {3309, {"IBMCP720", "CP720"}},
    {3310, {"IBMCP1258", "CP1258"}},
    {3311, {"ISO885910"}},
    {3312, {"JP1TEXT"}},
    {3313, {"VIQRI"}},
    {3314, {"VISCII"}},
    {3315, {"VISCII1"}},
    {3316, {"VISCII2"}},
    {3338, {"VISCII3", "TCVN3", "TCVN"}},
    {3356, {"ISO88598i", "ISO-8859-8-I"}},
    {3357, {"ISO88598e", "ISO-8859-8-E"}},
    {3358, {"ISCII"}},
    {3317, {"ISO-8859-15", "ISO885915", "latin9", "latin-9", "l9"}},  // Latin-1 with the euro sign
};

// A name without its separators, in upper case.
std::string Compact(std::string_view name) {
  std::string out;
  for (const char ch : name)
    if (ch != '-' && ch != '_') out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

const char* const* ConverterNamesFor(std::uint16_t charset) {
  for (const Row& r : kRows)
    if (r.charset == charset) return r.names;
  return nullptr;
}

}  // namespace plat::charset::detail

namespace plat::charset {

std::uint16_t CharsetFromStandardName(std::string_view name) {
  const std::string wanted = detail::Compact(name);
  if (wanted.empty()) return 0;
  for (const detail::Row& r : detail::kRows)
    for (const char* n : r.names) {
      if (!n) break;
      if (detail::Compact(n) == wanted) return r.charset;
    }
  return 0;
}

}  // namespace plat::charset
