// The router's URL grammar: the working record, the split of the URL into segments and query, the query
// modifiers with their value rules and effects, and the header tests of a JSON-RPC post.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "api/nuvexdb.h"
#include "platform/core/text.h"
#include "richtext/records/targetprops.h"
#include "session/propstr.h"
#include "webfilter/documents.h"
#include "webfilter/fieldcopy.h"
#include "webfilter/router.h"

namespace {

constexpr std::size_t kLastSlot = 7;
// Path and query share this limit, which equals what the 256-byte url field of RequestContext
// holds beside its terminator.
constexpr std::size_t kMaxUrlCopy = 255;

// Needs at <= text.size(): the subtraction is unsigned and would wrap to a huge room otherwise.
bool EqualsNoCaseAt(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && plat::EqualsNoCase(text.substr(at, word.size()), word);
}

std::size_t FindNoCaseIn(std::string_view text, std::string_view word) {
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    // The loop bound is written as a sum, so a text shorter than the word gives no round at all
    // instead of an unsigned underflow.
    if (EqualsNoCaseAt(text, at, word)) return at;
  }
  return std::string_view::npos;
}

// A query value (see QueryValue) into a field.
template <std::size_t N>
void CopyQueryValue(char (&out)[N], const char* value, std::uint16_t length, std::size_t limit) {
  CopyField(out, QueryValue(value, length, limit));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string QueryValue(const char* value, std::uint16_t length, std::size_t limit) {
  std::string plain(value, length);
  // Blanks are made before the percent decoding, so an encoded plus survives: "a+b%2Bc" becomes "a
  // b+c".
  std::replace(plain.begin(), plain.end(), '+', ' ');
  std::string decoded = PercentDecoded(plain);
  // The limit counts decoded bytes, so the cut has to follow the decoding; "%C3%BC" counts as two
  // bytes, not six.
  decoded.resize(Utf8CutLength(decoded, limit));
  return decoded;
}

// Constructor and destructor are defined here because router.h only forward-declares
// NuvexDatabase, and the unique_ptr member needs the whole type to delete it.
RouteState::RouteState() = default;
RouteState::~RouteState() = default;

void RouteState::Refuse(unsigned status, const char* message, std::string_view argument) {
  if (refusalStatus != 0) return;  // the first refusal is the one answered
  refusalStatus = status;
  // The message is kept as a pointer and must outlive the state, as the constants in router.h do;
  // the argument is copied and may be a temporary.
  refusalMessage = message;
  refusalArgument.assign(argument);
}

bool AddOption(RouteState* state, std::string_view option) {
  // Once a piece has been refused, later and shorter ones are dropped too, so the text stays an
  // unbroken run of the pieces before the refusal.
  if (state->refusalStatus != 0) return false;
  const std::size_t used = std::strlen(state->renderOptions);
  // One byte is kept for the terminator: with 1000 characters used, a piece of 23 still fits and
  // one of 24 is refused.
  const std::size_t room = sizeof state->renderOptions - 1 - used;
  if (option.size() > room) {
    // Never a cut inside an option: the request is refused, naming the piece that did not fit.
    state->Refuse(400, kOptionTextTooLong, option);
    return false;
  }
  // The view need not be null-terminated, so its bytes are copied by count and the terminator is
  // set afterwards; the next call's strlen depends on it.
  std::memcpy(state->renderOptions + used, option.data(), option.size());
  state->renderOptions[used + option.size()] = '\0';
  return true;
}

bool AddQuotedOption(RouteState* state, std::string_view key, std::string_view value) {
  const char quote = QuoteCharFor(value.data(), value.size());
  // The picked character is checked against the value itself, since a value with all four quote
  // characters leaves no usable one and would end its own quoting early.
  if (value.find(quote) != std::string_view::npos) {
    state->Refuse(400, kOptionValueUnquotable, value);
    return false;
  }
  // The piece is put together first and handed over in one call, so the option text cannot end up
  // with a key or an opening quote without its rest.
  std::string option(key);
  option += quote;
  option += value;
  option += quote;
  option += ' ';
  return AddOption(state, option);
}

// Example: "/apps/x.nsf/api/kelvo/documents/ABC?save=no" gives slot 0 "apps/x.nsf", slot 1
// "documents", slot 2 "ABC" and the query "save=no". When false is returned, *nothing_after has
// not been written.
bool SplitKelvoUrl(std::string_view url, RouteState* state, bool* nothing_after) {
  state->url.assign(url.substr(0, kMaxUrlCopy));
  // The old slots may point into the text just replaced, so they are emptied before anything can
  // return.
  for (auto& slot : state->segments) slot = {};
  state->query = nullptr;
  std::string& copy = state->url;
  if (const std::size_t mark = copy.find('?'); mark != std::string::npos) {
    // The zero byte ends the path for the c_str() view below, while the query behind it runs on to
    // the string's own terminator. Both stay valid only as long as the url member is not changed.
    copy[mark] = '\0';
    state->query = copy.c_str() + mark + 1;
  }
  const std::string_view path(copy.c_str());
  const std::size_t kelvo = FindNoCaseIn(path, kKelvoSegment);
  if (kelvo == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start < kelvo && path[start] == '/') ++start;
  // The database path as the file is named: percent-decoded ("apps/B%C3%BCcher.nsf").
  state->databasePath = PercentDecoded(path.substr(start, kelvo - start));
  // This slot views databasePath, not the URL copy, because decoding can change the length;
  // databasePath must stay untouched while the slot is in use.
  state->segments[0] = state->databasePath;
  // An offset into the undecoded copy, so it cannot be applied to databasePath.
  state->replyPathEnd = kelvo;
  const std::size_t after = kelvo + std::strlen(kKelvoSegment);
  *nothing_after = after >= path.size();
  // "/api/kelvo/" does not count as ending here: the trailing '/' makes the path one character
  // longer, and the loop below leaves slot 1 empty.
  if (*nothing_after) return true;

  // Slot 1 starts after the character that follows "/api/kelvo".
  std::size_t slot_start = after + 1;
  for (std::size_t slot = 1; slot <= kLastSlot; ++slot) {
    // Searching from the slot's second character means a '/' in first place belongs to the slot:
    // after "documents//items/x" is cut at "documents", slot 2 is "/items" and slot 3 "x".
    const std::size_t from = std::min(slot_start + 1, path.size());
    // The last slot looks for no further '/', so it takes the whole rest of the path, slashes
    // included.
    const std::size_t slash = slot == kLastSlot ? std::string_view::npos : path.find('/', from);
    // A '/' that ends the path opens no new slot and stays in the current one: "documents/" is
    // kept with its slash.
    if (slash == std::string_view::npos || slash + 1 >= path.size()) {
      state->segments[slot] = path.substr(std::min(slot_start, path.size()));
      break;
    }
    state->segments[slot] = path.substr(slot_start, slash - slot_start);
    slot_start = slash + 1;
  }
  return true;
}

// The result points into the query, still encoded. When null is returned, the length is left
// unwritten, so callers test the pointer first. The '=' in the name keeps "&page=" from matching
// "&pagesize=".
const char* FindQueryModifier(const char* query, const char* name, std::uint16_t* length) {
  if (!query || !*query || !name || name[0] != '&') return nullptr;
  const std::string_view bare(name + 1);
  const char* value = nullptr;
  // The start of the query is tried first, so in "key=a&key=b" the value is "a".
  if (EqualsNoCaseAt(query, 0, bare)) {
    value = query + bare.size();
  } else if (const char* found = FindNoCase(query, name)) {
    value = found + std::strlen(name);
  } else {
    return nullptr;
  }
  if (length) {
    const char* end = std::strchr(value, '&');
    const std::size_t n = end ? static_cast<std::size_t>(end - value) : std::strlen(value);
    *length = static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
  }
  return value;
}

const char* FindBoundedModifier(const char* query, const char* name) {
  std::uint16_t length = 0;
  const char* value = FindQueryModifier(query, name, &length);
  // An empty value counts as absent here, unlike in FindQueryModifier, which returns a pointer
  // with length 0.
  if (!value || length == 0) return nullptr;
  // The name as it stands before the value: without '&' at the query's start.
  const std::size_t name_length = value - query == static_cast<std::ptrdiff_t>(std::strlen(name) - 1)
                                      ? std::strlen(name) - 1
                                      : std::strlen(name);
  // For "&active=" (8 characters) the value may have 1992 characters, or 1993 at the query's
  // start, where the '&' is missing.
  return name_length + length <= kBoundedModifierSpan ? value : nullptr;
}

// A test of the beginning, not of the whole word: "yes" also accepts "yes1". The length is checked
// first so that the comparison cannot run into the next modifier.
bool ModifierBegins(const char* value, std::uint16_t length, std::string_view prefix) {
  return value && length >= prefix.size() && plat::EqualsNoCase(std::string_view(value, prefix.size()), prefix);
}

long ModifierNumber(const char* value, std::uint16_t length) {
  long number = 0;
  // Reading stops at the first non-digit, so "12abc" gives 12, while "-5", an empty value and a
  // null pointer give 0. The cast keeps bytes above 127 from reaching isdigit as negative numbers.
  for (std::uint16_t i = 0; value && i < length && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    number = std::min(number * 10 + (value[i] - '0'), 0x7FFFFFFFL / 10);
  }
  return number;
}

void ReadRpcModifiers(RouteState* state) {
  std::uint16_t n = 0;
  const char* save = FindQueryModifier(state->query, "&save=", &n);
  // Saving is on by default: an absent, empty or unknown value leaves it on, and just "no..." or
  // "false..." turns it off.
  state->saveFlag = !save || !(ModifierBegins(save, n, "no") || ModifierBegins(save, n, "false"));
  const char* store = FindQueryModifier(state->query, "&storereturns=", &n);
  // The default is the reverse of the save flag: without a value beginning with "yes" or "true"
  // this stays off.
  state->storeReturns = store && (ModifierBegins(store, n, "yes") || ModifierBegins(store, n, "true"));
}

void ReadComputeModifiers(RouteState* state) {
  std::uint16_t n = 0;
  const char* compute = FindQueryModifier(state->query, "&computewithform=", &n);
  state->computeWithForm = compute && (ModifierBegins(compute, n, "yes") || ModifierBegins(compute, n, "true"));
  // "&computeform=" has no effect by itself; it is read only after "&computewithform=" has
  // switched computing on.
  if (!state->computeWithForm) return;
  const char* form = FindQueryModifier(state->query, "&computeform=", &n);
  if (form && n > 0) CopyQueryValue(state->computeForm, form, n, 131);
}

void ReadViewingModifiers(RouteState* state, bool items_header) {
  std::uint16_t n = 0;
  if (!state->query || !*state->query) return;
  if (const char* images = FindBoundedModifier(state->query, "&dataimgs=")) {
    // FindBoundedModifier hands back no length, so the same name is looked up again for it; both
    // calls find the same place.
    FindQueryModifier(state->query, "&dataimgs=", &n);
    if (ModifierBegins(images, n, "max")) {
      // The pieces carry a blank at each end, so they stay separated whatever was appended before
      // or comes next.
      AddOption(state, " DataImages='max' ");
    } else if (const long number = ModifierNumber(images, n); number <= 256) {
      // This also takes values without digits, which read as 0: "&dataimgs=none" gives
      // DataImages=no, while 300 gives DataImages='300'.
      AddOption(state, " DataImages=no ");
    } else {
      char option[48];
      std::snprintf(option, sizeof option, " DataImages='%ld' ", number);
      AddOption(state, option);
    }
  }
  if (const char* fragment = FindBoundedModifier(state->query, "&fragment=")) {
    FindQueryModifier(state->query, "&fragment=", &n);
    const bool yes = ModifierBegins(fragment, n, "yes") || ModifierBegins(fragment, n, "true");
    // Any value other than yes or true asks for 'whole'; without the modifier neither piece is
    // added.
    AddOption(state, yes ? " Generation='fragment' " : " Generation='whole' ");
  }
  if (const char* active = FindBoundedModifier(state->query, "&active=")) {
    FindQueryModifier(state->query, "&active=", &n);
    if (ModifierBegins(active, n, "true") || ModifierBegins(active, n, "yes")) {
      AddOption(state, " UseJavaScript='Yes' ");
    } else if (ModifierBegins(active, n, "false") || ModifierBegins(active, n, "no")) {
      AddOption(state, " UseJavaScript='No' ");
    } else if (ModifierBegins(active, n, "pseudo")) {
      AddOption(state, " UseJavaScript='Pseudo' ");
    }
  }
  // The lookup is skipped when the header supplied the items, so the header's list takes
  // precedence over the URL's.
  const char* items = items_header ? nullptr : FindQueryModifier(state->query, "&items=", &n);
  // The length is that of the encoded text. Outside 1 to 2000 the list is ignored rather than cut,
  // and itemList stays as it was; for view entries PrepareViewEntries may then fill it from the
  // view's columns.
  if (items && n >= 1 && n <= 2000) {
    // Item names are looked up as stored, in LMBCS.
    CopyLmbcsField(state->itemList, QueryValue(items, n, 2000));
    AddOption(state, " ShowAllItems=Yes ");
  }
}

void ReadMetadataModifier(RouteState* state) {
  std::uint16_t n = 0;
  const char* metadata = FindQueryModifier(state->query, "&metadata=", &n);
  // An empty value has to be turned away here, because it would count as a prefix of "false"
  // below.
  if (!metadata || n < 1 || n > 10) return;
  const std::string_view word(metadata, n);
  // The reverse of ModifierBegins: the value may be a shortened form of the full word, so "f" and
  // "fal" mean "false", but "falsey" does not.
  const auto prefix_of = [&word](std::string_view full) {
    return word.size() <= full.size() && plat::EqualsNoCase(full.substr(0, word.size()), word);
  };
  if (prefix_of("false") || prefix_of("none")) {
    AddOption(state, " DominoMetadata='No' IncludeUnid='No' ");
    // "false" and "none" add the same options; the flag tells the later steps that "none", or a
    // short form of it, was asked for.
    if (!prefix_of("false")) state->metadataNone = true;
  } else if (prefix_of("true")) {
    AddOption(state, " DominoMetadata='Yes' IncludeUnid='Yes' ");
  } else {
    AddOption(state, " IncludeUnid='Yes' ");
  }
}

void ReadPassthruModifier(RouteState* state) {
  std::uint16_t n = 0;
  const char* passthru = FindQueryModifier(state->query, "&classicpassthru=", &n);
  if (passthru && (ModifierBegins(passthru, n, "yes") || ModifierBegins(passthru, n, "true"))) {
    AddOption(state, " MarkDelimitedHTML=Yes ");
  }
}

void ReadChunkModifier(RouteState* state) {
  std::uint16_t n = 0;
  const char* chunk = FindQueryModifier(state->query, "&chunk=", &n);
  // An absent or empty value keeps the default "Everything".
  if (chunk && n > 0) CopyLmbcsField(state->chunkDefinition, QueryValue(chunk, n, 63), 63);
}

// The order of these calls is the order of the pieces in renderOptions, and it decides which piece
// is refused when the room runs out.
void ReadRenderingModifiers(RouteState* state, bool items_header) {
  ReadViewingModifiers(state, items_header);
  ReadMetadataModifier(state);
  ReadPassthruModifier(state);
  ReadChunkModifier(state);
}

void ReadPagingModifiers(RouteState* state, bool json_or_xml, bool csv) {
  std::uint16_t n = 0;
  const char* by_chunk = FindQueryModifier(state->query, "&bychunk=", &n);
  // "&bychunk=" wins over "&byitem="; the latter is looked at only when the former is absent or
  // its length is outside 1 to 32.
  if (by_chunk && n >= 1 && n <= 32) {
    // The chunk definition is read like every other query value ('+' and "%20" for its blanks), and goes
    // into a Key='Value' piece, quoted by a character it does not hold.
    if (AddOption(state, " IncludeUNID='yes' RepeatBy='Chunk' ")) {
      AddQuotedOption(state, "RepeatChunk=", QueryValue(by_chunk, n, 32));
    }
  } else if (const char* by_item = FindQueryModifier(state->query, "&byitem=", &n); by_item && n >= 1 && n <= 32) {
    // The number is held between 1 and 15: "0" or a text without digits gives 1, and "40" gives
    // 15.
    const long items = std::clamp(ModifierNumber(by_item, n), 1L, 15L);
    AddOption(state, " RepeatBy='Item' RepeatItems='" + std::to_string(items) + "' ");
    if (json_or_xml) AddOption(state, " IncludeRepeatInfo='yes' ");
  }
  const char* repeat = csv ? FindQueryModifier(state->query, "&repeatpos=", &n) : nullptr;
  if (repeat && n >= 4 && ModifierBegins(repeat, n, "true")) AddOption(state, " IncludeRepeatInfo='yes' ");
  const char* size = FindQueryModifier(state->query, "&pagesize=", &n);
  if (size && n >= 1 && n <= 32) {
    state->pageSize = static_cast<std::uint16_t>(std::min(ModifierNumber(size, n), 65535L));
    state->pagingOn = true;
  }
  if (const char* page = FindQueryModifier(state->query, "&page=", &n)) {
    const long number = ModifierNumber(page, n);
    // Pages are counted from 1 in the URL and from 0 in the state. Page 1 does not switch paging
    // on by itself, so "&start=" and "&count=" are still read with it.
    state->pageIndex = number >= 2 ? static_cast<std::uint16_t>(std::min(number - 1, 65535L)) : 0;
    if (number >= 2) state->pagingOn = true;
  }
  // Paging replaces "&start=" and "&count=". "&pagesize=50&page=3" gives count 50 and skip 100;
  // "&page=3" alone uses the default size of 20 and skips 40.
  if (state->pagingOn) {
    state->count = state->pageSize;
    // Widened before multiplying: the largest product, 65535 * 65535 = 4294836225, still fits 32
    // unsigned bits but not a signed int.
    state->skip = static_cast<std::uint32_t>(state->pageIndex) * state->pageSize;
    return;
  }
  const char* start = FindQueryModifier(state->query, "&start=", &n);
  if (start && n >= 1 && n <= 32) {
    const long number = ModifierNumber(start, n);
    state->skip = static_cast<std::uint32_t>(number >= 2 ? number - 1 : number);
  }
  const char* count = FindQueryModifier(state->query, "&count=", &n);
  if (count && n > 0) state->count = static_cast<std::uint16_t>(std::min(ModifierNumber(count, n), 65535L));
}

void ReadKeyModifier(RouteState* state) {
  std::uint16_t n = 0;
  const char* key = FindQueryModifier(state->query, "&key=", &n);
  // The key stays in UTF-8 here and FillViewEntries converts it to LMBCS for the lookup.
  // PrepareViewEntries calls this only when the X-Key-Value header is empty.
  if (key && n > 0) CopyQueryValue(state->matchValue, key, n, 63);
}

std::string ReadFormatModifier(const RouteState& state) {
  std::uint16_t n = 0;
  const char* format = FindQueryModifier(state.query, "&format=", &n);
  // Read like every other query value: "%78ml" and "x%6Dl" name XML as "xml" does.
  return format && n < 32 ? QueryValue(format, n, std::string::npos) : std::string();
}

bool RpcContentTypeAccepted(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  // Without a semicolon the find result is npos, and substr then takes the whole value.
  const std::string_view media = Trim(content_type.substr(0, semicolon));
  if (!plat::EqualsNoCase(media, "application/json") && !plat::EqualsNoCase(media, "text/plain")) return false;
  if (semicolon == std::string_view::npos) return true;
  // One parameter, and it must be charset=UTF-8 (the value may be quoted).
  const std::string_view parameter = Trim(content_type.substr(semicolon + 1));
  const std::size_t equals = parameter.find('=');
  // A bare trailing semicolon, as in "application/json;", leaves an empty parameter and is refused
  // here.
  if (equals == std::string_view::npos || !plat::EqualsNoCase(Trim(parameter.substr(0, equals)), "charset")) {
    return false;
  }
  std::string_view value = Trim(parameter.substr(equals + 1));
  // The size test keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  // A second parameter is refused by this comparison, since it is still part of the value: "utf-8;
  // x=1" is not "utf-8".
  return plat::EqualsNoCase(value, "utf-8");
}

bool AcceptsJson(std::string_view accept) {
  return accept.empty() || FindNoCaseIn(accept, "application/json") != std::string_view::npos ||
         accept.find("*/*") != std::string_view::npos;
}
