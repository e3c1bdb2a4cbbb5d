// Linked style sheets (see linkedsheet.h).
#include "htmlimport/linkedsheet.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/htmlimport.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/os/path.h"
#include "render/cssrules.h"
#include "richtext/chunk/altercontext.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"
#include "session/zipstor.h"

namespace {
constexpr std::uint16_t kNotFound = 259;
constexpr std::size_t kCollectMax = 4095;  // the collected text's buffer holds 4,096 bytes with its zero
constexpr std::size_t kLineMax = 2047;

// A leading slash or backslash counts, and so does a colon in second place, as in "C:\a.css".
bool IsAbsolute(std::string_view p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}
}  // namespace

bool ResolveImportedFilePath(const htmlimport_info* import, std::string_view href, std::string* out) {
  if (!import || href.empty() || plat::StartsWithNoCase(href, "http:") || plat::StartsWithNoCase(href, "https:"))
    return false;
  // A C path would end at a zero byte and name another file than the one checked here.
  if (href.find('\0') != std::string_view::npos) return false;
  if (IsAbsolute(href)) {
    // An absolute path is read only inside the data directory (never a UNC path).
    if (href.size() > 1 && (href[0] == '\\' || href[0] == '/') && (href[1] == '\\' || href[1] == '/')) return false;
    return plat::os::DataPath(href, out) == plat::NOERROR;
  }
  // Without a base directory, relative names cannot be resolved. Trailing separators are trimmed,
  // but a lone "/" stays as the root.
  std::string_view base(import->base_path);
  if (base.empty()) return false;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  return plat::os::ConfinedPath(base, href, out) == plat::NOERROR;
}

bool SheetCleaner::HandOver() {
  // Empty text is not parsed, so calling Finish right after a "}" does no harm.
  if (!text_.empty()) {
    // The length fits 16 bits, because Feed hands over at 4,095 characters at the latest.
    const std::uint16_t s =
        ParseStyleSheet(import_, nullptr, text_.data(), static_cast<std::uint16_t>(text_.size()));
    // The first error is kept and makes this and later calls return false, which ends the feeding.
    if (s && !status_) status_ = s;
  }
  text_.clear();
  in_comment_ = false;
  return status_ == 0;
}

bool SheetCleaner::Feed(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (in_comment_) {
      if (ch == '/' && i > 0 && text[i - 1] == '*') in_comment_ = false;
    } else if (ch == '\t' || ch == '\n' || (package_ && ch == '\r')) {
      // A break becomes a blank unless one is already there: "a", tab, line feed, blank, "b" gives
      // "a b".
      if (text_.empty() || text_.back() != ' ') {
        text_ += ' ';
        if (package_ && GetDebugLevel() > 2)
          plat::LogEvent(0, "Added space at #2 (k=%d) '%s'", static_cast<int>(text_.size()), text_.c_str());
      }
    } else if (ch == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      in_comment_ = true;
    } else if (!(ch == ' ' && !text_.empty() && text_.back() == ' ')) {
      text_ += ch;
    }
    // Tested after each character, so the text cannot grow past the limit. Ending at "}" lets the
    // parser receive whole rules; the blank past 2,000 characters is the cut for very long ones,
    // between two words.
    if (ch == '}' || (text_.size() > 2000 && ch == ' ') || text_.size() >= kCollectMax)
      if (!HandOver()) return false;
  }
  return true;
}

bool SheetCleaner::Finish() { return HandOver(); }

// One cleaner takes all the pieces, so text collected from one piece continues in the next.
std::uint16_t FeedPackageSheet(htmlimport_info* import, std::string_view data) {
  SheetCleaner cleaner(import, true);
  std::size_t at = 0;
  while (at < data.size()) {
    while (at < data.size() && data[at] == ' ') ++at;
    const std::string_view rest = data.substr(at);
    if (rest.empty()) break;
    const bool last = rest.size() <= 2048;
    std::size_t length = 100;
    const std::string_view window = last ? rest : rest.substr(0, 2048);
    // While more than 2,048 bytes remain, a piece ends after the last "}" in the window, provided
    // that lies at index 101 or later. A brace at 1990 gives 1,991 bytes; one at 60, or none,
    // gives 100.
    const std::size_t brace = window.rfind('}');
    if (last && rest.size() <= 100) length = rest.size();
    else if (brace != std::string_view::npos && brace >= 101) length = brace + 1;
    length = std::min(length, rest.size());
    if (!cleaner.Feed(rest.substr(0, length))) return cleaner.status();
    if (last) break;
    at += length;
  }
  cleaner.Finish();
  return cleaner.status();
}

std::uint16_t LoadLinkedStyleSheet(AlterContext* c, htmlimport_info* import, cleaner_node_info* link, std::uint16_t) {
  if (!import || !link) return 0;
  const char* rel = GetAttributeValue(link, "rel");
  const char* href = GetAttributeValue(link, "href");
  // Tested before the href, so that a link of another kind without an href gives 0 and not 259.
  if (!rel || !plat::EqualsNoCase(rel, "stylesheet")) return 0;
  if (!href) return kNotFound;
  LSXLsiSession* session = c ? c->session : import->session;
  const bool remote = plat::StartsWithNoCase(href, "http:") || plat::StartsWithNoCase(href, "https:");
  zipstorage* package = session && session->globals ? session->globals->package : nullptr;
  // A remote address skips the package and is then refused by ResolveImportedFilePath, which gives
  // 259.
  if (package && !remote) {
    std::string name(href);  // FindZipEntry turns the slashes in place
    zipentry* entry = FindZipEntry(package, name.data());
    // A sheet missing from the package is no error, unlike a missing file below: the import goes
    // on without it.
    if (!entry || ReadZipEntry(package, entry, 0) != 0) return 0;
    const std::uint8_t* data = GetZipEntryData(entry);
    if (!data || !entry->data_length) return 0;
    return FeedPackageSheet(import, std::string_view(reinterpret_cast<const char*>(data), entry->data_length));
  }
  std::string_view path(href);
  if (import->option_flags & kImportFlagCkEditor) {
    // Removing five of the six characters keeps the last slash: "../../x/a.css" becomes
    // "/x/a.css", an absolute path that is looked up in the data directory. "../a.css" becomes
    // "a.css", below the base path.
    if (path.starts_with("../../")) path.remove_prefix(5);
    else if (path.starts_with("../")) path.remove_prefix(3);
  }
  std::string host;
  if (!ResolveImportedFilePath(import, path, &host)) return kNotFound;
  std::ifstream file(host, std::ios::binary);
  if (!file) return kNotFound;
  SheetCleaner cleaner(import, false);
  std::string line;
  while (std::getline(file, line)) {
    // std::getline drops the line feed; it is put back so that Feed turns it into a blank and
    // words on two lines do not run together.
    line += '\n';
    // A line of at most 2,047 characters at a time: a longer one is read on in further pieces.
    for (std::size_t at = 0; at < line.size(); at += kLineMax)
      if (!cleaner.Feed(std::string_view(line).substr(at, kLineMax))) return cleaner.status();
  }
  // Text after the last "}" is still waiting in the cleaner and would be lost without this call.
  cleaner.Finish();
  return cleaner.status();
}
