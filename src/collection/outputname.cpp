// File names from formula results and option texts, and the quoting of values put into option texts.
#include "collection/outputname.h"

#include <algorithm>

#include "platform/charset/lmbcs.h"
#include "platform/os/path.h"
#include "richtext/records/targetprops.h"

std::string OutputNameFromText(std::string_view text, std::string_view unid_text, std::size_t cap) {
  if (text.find('\0') != std::string_view::npos) return std::string(unid_text.substr(0, cap));
  const std::size_t separator = text.find_last_of("\\/");
  std::string_view name = separator == std::string_view::npos ? text : text.substr(separator + 1);
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string_view::npos)
    return std::string(unid_text.substr(0, cap));
  std::size_t n = std::min(name.size(), cap);
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

std::string OutputNameFromNoteText(std::string_view lmbcs, std::string_view unid_text, std::size_t cap) {
  // A zero byte inside an LMBCS character is no NUL of the name: the test is made on the UTF-8 form.
  return OutputNameFromText(plat::charset::LmbcsToUtf8(lmbcs), unid_text, cap);
}

plat::STATUS OutputPathFromText(std::string_view directory, std::string_view text, std::string_view unid_text,
                                std::string* out) {
  const std::string name = OutputNameFromText(text, unid_text, 255);
  std::string root;
  const plat::STATUS s = plat::os::HostPath(directory, &root);
  if (s) return s;
  return plat::os::ConfinedPath(root, name, out);
}

std::uint16_t AppendQuotedOption(std::string* out, std::string_view key, std::string_view value) {
  if (value.find_first_of("'") != std::string_view::npos && value.find('"') != std::string_view::npos &&
      value.find('|') != std::string_view::npos && value.find('~') != std::string_view::npos)
    return 1028;
  const char quote = QuoteCharFor(value.data(), value.size());
  out->push_back(' ');
  out->append(key);
  out->push_back(quote);
  out->append(value);
  out->push_back(quote);
  return 0;
}
