// Address texts, name abbreviation, the SMTP host domain and the directory expansion of names and
// groups (see addresses.h).
#include "mime/addresses.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/identity.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/directory/users.h"
#include "platform/nsf/item.h"
#include "session/lsxsessi.h"

namespace {

using plat::EqualsNoCase;
using plat::ERR_ITEM_NOT_FOUND;
using plat::ERR_NOT_FOUND;
using plat::NOERROR;
using plat::STATUS;
using plat::StartsWithNoCase;

// The name space is one block with two columns: 25 names of 64 bytes, then their 25 addresses. The
// address column starts at 25 * 64 = 1600, so pair 2 has its name at 128 and its address at 1728.
constexpr std::size_t kPairSize = 64;  // one name or address of the name space, NUL included
constexpr std::size_t kMaxPairs = 25;
constexpr std::size_t kAddressColumn = kMaxPairs * kPairSize;

// Strips the blank character only; tabs and line ends stay.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The caller must make sure the buffer holds with.size() + 1 bytes. memmove allows the new text to
// lie inside the buffer it replaces.
void Replace(char* text, std::string_view with) {
  std::memmove(text, with.data(), with.size());
  text[with.size()] = '\0';
}

// Address-mode scan: quoted stretches are skipped whole, the last "<" outside quotes is remembered and
// the first ">" outside quotes ends the text. Answers the end of the text and the "<" (npos: none).
void ScanAddress(std::string_view text, std::size_t* end, std::size_t* open) {
  *open = std::string_view::npos;
  *end = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      // A quote that is never closed ends the scan: the end stays at the full length and a "<"
      // seen earlier still counts.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '<') {
      *open = i;
    } else if (c == '>') {
      *end = i;
      return;
    }
  }
}

// ---- the session's name space ----

char* NameSpace(LSXLsiSession* session) {
  // Null when the session has no name space, in which case the cache functions do nothing and find
  // nothing.
  return session && session->globals ? session->globals->vr_name_space : nullptr;
}

// Reads at most 63 bytes, the longest text CachePair stores in a slot.
std::string_view Slot(const char* area) { return {area, strnlen(area, kPairSize - 1)}; }

// The address cached for `name` (case-insensitive), or null.
const char* CachedAddress(LSXLsiSession* session, std::string_view name) {
  // The result points into the session's block, so callers read it through Slot. A name longer
  // than 63 bytes never matches, because the stored names are cut to that length.
  char* space = NameSpace(session);
  if (!space) return nullptr;
  const std::size_t count = std::min<std::size_t>(session->globals->vr_name_count, kMaxPairs);
  for (std::size_t i = 0; i < count; ++i)
    if (EqualsNoCase(Slot(space + i * kPairSize), name)) return space + kAddressColumn + i * kPairSize;
  return nullptr;
}

void CachePair(LSXLsiSession* session, std::string_view name, std::string_view address) {
  char* space = NameSpace(session);
  if (!space || name.empty() || address.empty() || EqualsNoCase(name, address)) return;
  std::uint16_t& count = session->globals->vr_name_count;
  // Once 25 pairs are stored, further pairs are dropped; nothing is replaced.
  if (count >= kMaxPairs) return;
  // Neither a pair for the address nor a second pair for the same name.
  if (CachedAddress(session, address) || CachedAddress(session, name.substr(0, kPairSize - 1))) return;
  char* name_slot = space + count * kPairSize;
  char* address_slot = space + kAddressColumn + count * kPairSize;
  std::memset(name_slot, 0, kPairSize);
  std::memset(address_slot, 0, kPairSize);
  std::memcpy(name_slot, name.data(), std::min(name.size(), kPairSize - 1));
  std::memcpy(address_slot, address.data(), std::min(address.size(), kPairSize - 1));
  ++count;
}

// Appends "," and the text to the companion text, within its 4,096 bytes.
void AppendCompanion(LSXLsiSession* session, std::string_view text) {
  char* companion = session && session->globals ? session->globals->vr_name_companion : nullptr;
  if (!companion) return;
  const std::size_t used = strnlen(companion, kVRCompanionSize);
  // Counts the comma and the closing NUL. With 4,096 bytes, a text of 20 still fits when 4,074 are
  // used: 4074 + 1 + 20 + 1 = 4096. A text that does not fit is left out whole.
  if (used + 1 + text.size() + 1 > kVRCompanionSize) return;
  companion[used] = ',';
  std::memcpy(companion + used + 1, text.data(), text.size());
  companion[used + 1 + text.size()] = '\0';
}

// ---- the expansion ----

struct Expansion {
  LSXLsiSession* session;
  std::string server;
  std::string view;
  int group_flag;
  int no_separator;
  // The caller's flag, which may be null. It is set once real text is in the output, and it then
  // decides the separator and whether finish clears the output.
  int* written;
  std::set<std::string> groups;  // lower-cased names of the groups being expanded (the open chain)
  int depth = 0;
};

// The writer of one call: output at `out` with `size` bytes of room; "position" is an offset in it.
struct Writer {
  char* out;
  std::uint32_t size;
  std::uint32_t pos = 0;
  const Expansion& x;

  const char* Separator() const {
    // The first text gets a blank in front and later ones a comma. Without a written flag it is a
    // blank each time.
    if (x.no_separator) return "";
    return x.written && *x.written ? "," : " ";
  }
  // Separator and UTF-8 text at the current position (replacing what follows); 257 when the text and
  // 15 bytes of room do not fit.
  std::uint16_t Put(std::string_view utf8, bool mark_written) {
    const std::string sep = Separator();
    // Room for 15 bytes must remain beside the text: at position 0 of 64 bytes, 49 bytes fit and
    // 50 do not. The position is not moved, so a second Put overwrites the first, which is how the
    // provisional text gets replaced. The sums use size_t so that they cannot wrap at 32 bits.
    if (std::size_t{pos} + utf8.size() + 15 > size || std::size_t{pos} + sep.size() + utf8.size() + 1 > size)
      return kAddressNoRoom;
    std::memcpy(out + pos, sep.data(), sep.size());
    std::memcpy(out + pos + sep.size(), utf8.data(), utf8.size());
    out[pos + sep.size() + utf8.size()] = '\0';
    if (mark_written && x.written) *x.written = 1;
    return 0;
  }
  std::uint16_t PutLmbcs(std::string_view lmbcs) { return Put(plat::charset::LmbcsToUtf8(lmbcs), true); }
  // Must be called before the next text is written, or that text would replace the last one.
  void MoveToEnd() { pos += static_cast<std::uint32_t>(strnlen(out + pos, size - pos)); }
};

// An empty server name counts as local.
bool IsLocalDirectory(const std::string& server) { return server.empty() || plat::IsLocalServer(server); }

// Declared ahead because Expand and ExpandGroup call each other for nested groups.
std::uint16_t Expand(Expansion& x, std::string_view given, char* out, std::uint32_t size);

// Expands the members of a group (step 5.2). Answers 725 when a member was handled, else the status of
// the member read that failed.
std::uint16_t ExpandGroup(Expansion& x, const std::vector<std::string>& members, char* out, std::uint32_t size,
                          std::uint32_t* end) {
  Writer w{out, size, 0, x};
  bool handled = false;
  for (const std::string& member_stored : members) {
    // Stops quietly when fewer than 64 bytes remain; the members written so far are kept. The
    // first test keeps the subtraction from wrapping.
    if (!(w.pos < size && size - w.pos >= 64)) break;
    std::string_view member = std::string_view(member_stored).substr(0, kAddressTextMax);
    if (member.empty()) continue;
    // A member with a dot that does not start with "CN=" is written as it stands, without a
    // lookup.
    if (!StartsWithNoCase(member, "CN=") && member.find('.') != std::string_view::npos) {
      w.PutLmbcs(member);
    } else if (const char* cached = CachedAddress(x.session, member)) {
      w.PutLmbcs(Slot(cached));
    } else {
      // The status is not looked at. When the directory has no entry, the provisional name Expand
      // wrote stays in the output, and MoveToEnd then steps past it.
      Expand(x, member, out + w.pos, size - w.pos);
    }
    handled = true;
    w.MoveToEnd();
  }
  *end = w.pos;
  // The error status comes back when there was no non-empty member, or when there was too little
  // room for even the first.
  return handled ? kAddressGroupExpanded : static_cast<std::uint16_t>(ERR_ITEM_NOT_FOUND);
}

// Resolves one name into the output, trying the name space before the directory. The name itself
// is written first as a provisional text, and later writes go to the same position and replace it.
// Returns that skip finish can therefore leave the provisional text behind.
std::uint16_t Expand(Expansion& x, std::string_view given_name, char* out, std::uint32_t size) {
  Writer w{out, size, 0, x};
  if (size == 0) return kAddressNoRoom;
  out[0] = '\0';
  // Kept unchanged beside the working name: it is what gets written when the entry offers no
  // better text, and the name under which pairs are cached.
  const std::string given(given_name.substr(0, kAddressTextMax));
  std::string working = given;
  // 1. The provisional text: the name itself, without marking the output written.
  if (working.size() + 15 > size) return kAddressNoRoom;
  if (std::uint16_t s = w.Put(plat::charset::LmbcsToUtf8(working), false)) return s;
  std::uint16_t result = 0;
  auto finish = [&](std::uint16_t status) {
    // 7. With a written flag that is still clear nothing stays in the output.
    if (x.written && !*x.written) out[0] = '\0';
    return status;
  };
  // 2. A Notes name: abbreviated, then answered from the name space when it holds it.
  const bool notes_name = StartsWithNoCase(working, "cn=") || working.find('@') == std::string::npos;
  if (notes_name) {
    if (StartsWithNoCase(working, "cn=")) working = plat::AbbreviateName(working).substr(0, kAddressTextMax);
    if (const char* cached = CachedAddress(x.session, working)) {
      result = w.PutLmbcs(Slot(cached));
      return finish(result);
    }
  }
  // 3. The directory lookup of the lower-cased name.
  std::vector<std::string> items{"Form", "InternetAddress"};
  if (x.group_flag) items = {"Form", "InternetAddress", "Members", "$Revisions"};
  // With the group flag the users view is searched whatever view and server the caller gave.
  // Without it the caller's view is used, and a server that is not local answers not found before
  // the lookup.
  const std::string view = x.group_flag ? std::string(plat::directory::kUsersView) : x.view;
  if (!x.group_flag && !IsLocalDirectory(x.server)) return kAddressNotFound;
  std::vector<plat::directory::LookupMatch> matches;
  if (plat::directory::DirectoryLookup(view, working, items, &matches) != NOERROR || matches.empty())
    return kAddressNotFound;
  const plat::directory::LookupMatch& match = matches.front();
  // 4. Person or group; anything else is written as given.
  const std::string form =
      match.items[0].empty() ? std::string() : match.items[0].front().substr(0, 7);
  const bool person = EqualsNoCase(form, "Person");
  const bool group = EqualsNoCase(form, "Group");
  const std::string address =
      match.items[1].empty() ? std::string() : match.items[1].front().substr(0, kAddressTextMax);
  if (!person && !group) {
    result = w.PutLmbcs(given);
    return finish(result);
  }
  if (x.group_flag) {
    // 5.1 A person: the address (reduced to its part in angle brackets when pairs are cached).
    if (person) {
      // A person without an address is written under the name as given.
      if (address.empty()) return finish(w.PutLmbcs(given));
      std::string reduced = address;
      if (NameSpace(x.session)) {
        char buffer[kAddressTextMax + 1] = {};
        std::memcpy(buffer, reduced.data(), reduced.size());
        // The result can be ignored: without a part in angle brackets the buffer is unchanged, and
        // the whole address is used.
        ExtractAddressPart(buffer, nullptr, kAddressModeAddress);
        reduced = buffer;
        CachePair(x.session, given, reduced);
      }
      return finish(w.PutLmbcs(reduced));
    }
    // 5.2 A group: its members, each written or expanded in turn. A group already being expanded
    // further up (a group that holds itself, directly or through others) is not entered again, and
    // nesting ends at kMaxGroupDepth.
    const std::string key = plat::ToLowerAscii(plat::charset::LmbcsToUtf8(working));
    // The skipped group clears its own provisional text but answers as expanded, so the group
    // around it goes on with its next member.
    if (x.groups.count(key) || x.depth >= kMaxGroupDepth) {
      out[0] = '\0';
      return kAddressGroupExpanded;
    }
    // The key is removed again after the expansion, so only the open chain is blocked. If A holds
    // B and B holds A, the inner A is skipped; if B and C both hold D, D is expanded under each.
    x.groups.insert(key);
    ++x.depth;
    std::uint32_t end = 0;
    // The members take the place of the group's provisional name.
    out[0] = '\0';
    result = ExpandGroup(x, match.items[2], out, size, &end);
    --x.depth;
    x.groups.erase(key);
    return finish(result);
  }
  // 6. Without the group flag: the entry's address, person or group alike.
  if (!match.present[1]) return static_cast<std::uint16_t>(ERR_ITEM_NOT_FOUND);
  // The entry has the item but no text in it, so the provisional name stays and the call counts as
  // done.
  if (address.empty()) return 0;
  CachePair(x.session, given, address);
  if (!StartsWithNoCase(given, "cn=")) {
    // Copied now because the write at the end replaces it in the output.
    const std::string provisional(out, strnlen(out, size));
    if (!EqualsNoCase(provisional, plat::charset::LmbcsToUtf8(given))) AppendCompanion(x.session, provisional);
  }
  return finish(w.PutLmbcs(address));
}

std::string ReadEntry(plat::nsf::NOTEHANDLE note, const char* item, std::uint16_t index) {
  std::string entry;
  // A failed read gives an empty text, which the caller skips like an empty entry. The cut makes
  // the entry fit the caller's buffer of kAddressTextMax + 1 bytes.
  if (plat::nsf::ItemGetTextListEntry(note, item, index, &entry) != NOERROR) return {};
  return entry.substr(0, kAddressTextMax);
}

}  // namespace

// Reduces the text in place to its address or its phrase. Answers 1 when a part was found and
// written back, 0 when the text was left as it was.
int ExtractAddressPart(char* text, char*, int mode) {
  if (!text) return 0;
  // Reading one byte past the limit tells a text of exactly the allowed length from a longer one,
  // which is refused rather than cut.
  const std::size_t length = strnlen(text, kAddressTextMax + 1);
  if (length == 0 || length > kAddressTextMax) return 0;
  const std::string_view t(text, length);
  std::size_t end = 0;
  std::size_t open = 0;
  if (mode != kAddressModePhrase) {
    ScanAddress(t, &end, &open);
    if (open == std::string_view::npos || open > end) return 0;
    // In the text "a<b" <x@y>, with its quotes, the quoted stretch is skipped, "<" is found at 6
    // and ">" at 10, so the part is the 3 bytes from 7. Without a ">" the part runs to the end of
    // the text.
    const std::string part(t.substr(open + 1, end - open - 1));
    Replace(text, part);
    return 1;
  }
  const std::size_t lt = t.find('<');
  if (lt != std::string_view::npos) {
    // A text that begins with "<" has nothing in front of it to use as a phrase, so the whole text
    // is taken.
    std::string_view rest = lt == 0 ? t : t.substr(0, lt);
    std::string phrase;
    if (const std::size_t q = rest.find('"'); q != std::string_view::npos) {
      const std::size_t q2 = rest.find('"', q + 1);
      // A quoted phrase loses its quotes and whatever stands outside them; if the second quote is
      // missing, it runs to the end of the stretch.
      phrase = std::string(rest.substr(q + 1, q2 == std::string_view::npos ? std::string_view::npos : q2 - q - 1));
    } else {
      phrase = std::string(rest);
    }
    // Semicolons become blanks only when the phrase also holds a comma.
    if (phrase.find(',') != std::string::npos) std::replace(phrase.begin(), phrase.end(), ';', ' ');
    const std::string trimmed(TrimBlanks(phrase));
    if (trimmed.empty()) return 0;
    Replace(text, trimmed);
    return 1;
  }
  ScanAddress(t, &end, &open);
  std::string_view part = t.substr(0, end);
  // Without a "<" the part before the "@" is the phrase: "ann@host" gives "ann". The search starts
  // at index 1, so an "@" in first place does not empty the text.
  if (const std::size_t at = part.find('@', 1); at != std::string_view::npos) part = part.substr(0, at);
  Replace(text, std::string(part));
  return 1;
}

// Writes to output, or over name when output is null; size is the room of whichever buffer is
// written. The result is cut to 255 bytes and to size - 1, and its length is returned.
std::size_t AbbreviateName(char* name, char* output, std::size_t size) {
  if (!name || size == 0) return 0;
  std::string abbreviated = plat::AbbreviateName(std::string_view(name, strnlen(name, 65535)));
  if (abbreviated.size() > 255) abbreviated.resize(255);
  if (abbreviated.size() > size - 1) abbreviated.resize(size - 1);
  Replace(output ? output : name, abbreviated);
  return abbreviated.size();
}

std::size_t AbbreviateToCommonName(char* name, char* output, std::size_t size) {
  char* target = output ? output : name;
  // A length of 0 also comes from an empty name, which leaves a terminated empty text to go on
  // with. Only a null name or a size of 0 leaves the target unwritten, so only then does the
  // function stop.
  if (AbbreviateName(name, output, size) == 0 && (!name || size == 0)) return 0;
  // Cuts at the first slash: "Ann/Org" becomes "Ann" and 3 is returned.
  if (char* slash = std::strchr(target, '/')) *slash = '\0';
  return std::strlen(target);
}

char* EscapeAddressHtml(char* text, std::size_t capacity) {
  if (!text || capacity == 0) return text;
  // Copied first because the escaped text is written back over the same buffer.
  const std::string source(text, strnlen(text, capacity - 1));
  std::string escaped;
  for (char c : source) {
    const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
    const std::string_view piece = entity ? std::string_view(entity) : std::string_view(&c, 1);
    // An entity is written whole or not at all, and the rest is dropped once a piece does not fit.
    // With a capacity of 6, "a&b" gives "a", since 1 + 5 + 1 exceeds 6.
    if (escaped.size() + piece.size() + 1 > capacity) break;
    escaped.append(piece);
  }
  Replace(text, escaped);
  return text;
}

// Answers 1 with the domain in output, kAddressNotFound when the directory has no entry for the
// server, and 0 for other failures or an empty domain. The output is written only with the answer
// 1.
int GetSmtpHostDomain(char* output, std::size_t size) {
  if (!output || size == 0) return 0;
  std::string server;
  if (plat::IniGetNumber("KitType") == 1) server = plat::IniGetString("MailServer").value_or("");
  else server = plat::ServerName();
  if (server.size() > 255) server.resize(255);
  if (TrimBlanks(server).empty()) return 0;
  std::vector<plat::directory::LookupMatch> matches;
  // The directory works in LMBCS, so the server name is converted on the way in and the domain on
  // the way out.
  const STATUS s = plat::directory::DirectoryLookup(plat::directory::kServersLookupView,
                                                    plat::charset::Utf8ToLmbcs(server), {"SMTPFullHostDomain"},
                                                    &matches);
  if (s == ERR_NOT_FOUND) return kAddressNotFound;
  if (s != NOERROR || matches.empty() || matches.front().items[0].empty()) return 0;
  std::string domain = plat::charset::LmbcsToUtf8(matches.front().items[0].front());
  if (domain.empty()) return 0;
  if (domain.size() > size - 1) domain.resize(size - 1);
  Replace(output, domain);
  return 1;
}

std::uint16_t ExpandAddressEntry(LSXLsiSession* session, const char* server, const char* view, const char* name,
                                 const char*, char* output, std::uint32_t output_size, int group_flag,
                                 int no_separator, int, int, const char*, const char*, int, int* written,
                                 std::FILE*) {
  if (!output || output_size == 0) return kAddressNoRoom;
  output[0] = '\0';
  if (!name) return kAddressNotFound;
  // Each call starts with an empty group chain and depth 0. A null or empty view falls back to the
  // users view, and the unnamed parameters have no effect.
  Expansion x{session, server ? server : "", view && *view ? view : plat::directory::kUsersView, group_flag,
              no_separator, written, {}, 0};
  return Expand(x, std::string_view(name, strnlen(name, 65535)), output, output_size);
}

std::uint32_t FormatAddressListHeader(LSXLsiSession* session, const char* server, const char* view,
                                      plat::nsf::NOTEHANDLE note, const char* item_name, const char* lookup_item,
                                      char* output, std::uint32_t output_size, int, int group_flag, int no_separator,
                                      int display_mode, int, const char*, std::FILE*, int* written) {
  if (!note || !item_name || !output || output_size == 0) return 0;
  const std::uint16_t count = plat::nsf::ItemGetTextListCount(note, item_name);
  if (count == 0) return 0;
  output[0] = '\0';
  int local_written = 0;
  // A local flag stands in when the caller passes none, because the separators below depend on it.
  int* flag = written ? written : &local_written;
  *flag = 0;
  std::uint32_t pos = 0;
  // Each round writes one entry at pos, and pos moves only at the end of the round, so the
  // expansion can overwrite what was put there before it.
  for (std::uint16_t i = 0; i < count && std::size_t{pos} + 10 <= output_size; ++i) {
    std::string entry = ReadEntry(note, item_name, i);
    if (entry.empty()) continue;
    char buffer[kAddressTextMax + 1] = {};
    std::memcpy(buffer, entry.data(), entry.size());
    if (StartsWithNoCase(entry, "CN=")) AbbreviateName(buffer, nullptr, sizeof buffer);
    if (display_mode == 1) ExtractAddressPart(buffer, nullptr, kAddressModePhrase);
    const std::string utf8 = plat::charset::LmbcsToUtf8(buffer);
    if (std::strlen(buffer) + pos + 15 > output_size) break;
    if (display_mode == 1) {
      // Phrases are joined with a comma and a blank, and the first has nothing in front: "Ann,
      // Bob". The other mode gives " Ann,Bob".
      const std::string piece = (*flag ? ", " : "") + utf8;
      if (std::size_t{pos} + piece.size() + 1 > output_size) break;
      std::memcpy(output + pos, piece.data(), piece.size());
      output[pos + piece.size()] = '\0';
    } else {
      const std::string piece = (*flag ? "," : " ") + utf8;
      if (std::size_t{pos} + piece.size() + 1 > output_size) break;
      std::memcpy(output + pos, piece.data(), piece.size());
      output[pos + piece.size()] = '\0';
      if (group_flag) {
        std::string lookup = buffer;
        // For a name without a dot, the part from "@" on is dropped before the lookup: "Ann@Org"
        // is looked up as "Ann". With a dot anywhere in it, the text is looked up whole.
        if (lookup.find('.') == std::string::npos)
          if (const std::size_t at = lookup.find('@'); at != std::string::npos) lookup.resize(at);
        const std::uint16_t s = ExpandAddressEntry(session, server, view, lookup.c_str(), lookup_item, output + pos,
                                                   output_size - pos, group_flag, no_separator, 0, 0, nullptr,
                                                   nullptr, 0, flag, nullptr);
        // An expanded group has a status of its own and counts as success, like 0.
        if (s != 0 && s != kAddressGroupExpanded) {
          // Not resolved: the entry as stored.
          const std::string stored = plat::charset::LmbcsToUtf8(entry);
          output[pos] = '\0';
          if (entry.size() + pos + 15 > output_size) break;
          const std::string again = (*flag ? "," : " ") + stored;
          std::memcpy(output + pos, again.data(), again.size());
          output[pos + again.size()] = '\0';
        }
      }
    }
    // Measured from the output, because an expansion may have written any number of members.
    pos += static_cast<std::uint32_t>(strnlen(output + pos, output_size - pos));
    *flag = 1;
  }
  // The length of the text, without its closing NUL.
  return pos;
}
