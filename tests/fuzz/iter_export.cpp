// Fuzz target: the iteration export of one document whose items have fuzzed data types, flags and
// bytes. Each input is split into up to six items (a type byte, a flags byte, a length byte, then the
// value bytes), with three counts and property groups of the first item after them; the document is
// exported as CSV (comma and tab), JSON (default and Domino layouts) and XML (with CDATA sections). The JSON must parse with cJSON, the XML must be well formed for libxml2, and the CSV must read back
// as one row with one field per item definition, read by characters of the stored set.
#include <cJSON.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collection/colli.h"
#include "collection/iteritems.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
LSXLsiSession* g_session = nullptr;
std::string g_out;

constexpr std::uint16_t kTypes[] = {1280, 1281, 768, 769, 1024, 1025, 4, 1, 25, 3};

std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_out.append(text, length);
  return 0;
}

void Quiet(void*, const char*, ...) {}

// Prints the output that failed its check (to reproduce a crash input by hand) and stops.
[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "iter_export: %s does not check:\n", what);
  std::fwrite(text.data(), 1, text.size(), stderr);  // whole, NUL bytes included
  std::fputc('\n', stderr);
  std::abort();
}

// The character at text[i] of a CSV export in the stored character set, as the codec reads it: a
// multi-byte LMBCS group is one character, whatever its later bytes are ('"', ',', a line feed).
plat::charset::LmbcsChar CharAt(const std::string& text, std::size_t i) {
  return plat::charset::DecodeLmbcsChar(std::string_view(text).substr(i));
}

// Fields of the CSV rows (RFC 4180 with the given separator, read by characters); false for a quoting
// error.
bool CsvRows(const std::string& text, char sep, std::vector<std::size_t>* fields) {
  std::size_t i = 0, count = 1;
  bool any = false;
  const auto syntax = [&](std::size_t at, char what) { return CharAt(text, at).code == static_cast<unsigned char>(what); };
  while (i < text.size()) {
    any = true;
    if (syntax(i, '"')) {
      i += CharAt(text, i).length;
      for (;;) {
        if (i >= text.size()) return false;
        if (syntax(i, '"')) {
          const std::size_t next = i + CharAt(text, i).length;
          if (next < text.size() && syntax(next, '"')) {
            i = next + CharAt(text, next).length;
            continue;
          }
          i = next;
          break;
        }
        i += CharAt(text, i).length;
      }
      if (i < text.size() && !syntax(i, sep) && !syntax(i, '\n')) return false;
    } else {
      while (i < text.size() && !syntax(i, sep) && !syntax(i, '\n')) {
        if (syntax(i, '"') || syntax(i, '\r')) return false;
        i += CharAt(text, i).length;
      }
    }
    if (i < text.size() && syntax(i, sep)) {
      ++count;
      i += CharAt(text, i).length;
    } else if (i < text.size() && syntax(i, '\n')) {
      fields->push_back(count);
      count = 1;
      any = false;
      i += CharAt(text, i).length;
    }
  }
  if (any) fields->push_back(count);
  return true;
}

std::string Export(NuvexCollection& c, std::uint16_t mode, const char* items, const char* options) {
  g_out.clear();
  const std::string p = std::string(options) + " OutputToEvent='Yes'";
  c.SaveAsIterInternal(nullptr, nullptr, items, nullptr, mode, p.c_str(), 0, nullptr, 0, nullptr, nullptr, Collect);
  return g_out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_session = new LSXLsiSession();
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096 || !g_db) return 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  std::string items;
  std::size_t at = 0;
  int n = 0;
  while (at + 3 <= size && n < 6) {
    const std::uint16_t type = kTypes[data[at] % (sizeof kTypes / sizeof kTypes[0])];
    const std::uint16_t flags = static_cast<std::uint16_t>(data[at + 1] & 0x0465);  // summary, authors, names, readers
    std::size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    const std::string name = "I" + std::to_string(n);
    plat::nsf::ItemAppend(note, flags, name, type, std::span<const std::uint8_t>(data + at, length));
    at += length;
    items += (n ? "," : "") + name;
    ++n;
  }
  if (n == 0) {
    plat::nsf::NoteClose(note);
    return 0;
  }
  // Counts and property groups of the first item (empty unless it is rich text).
  items += ",I0[#Table]=P0,I0[%GraphicWidth;$GraphicHeight]=P1,I0[Table *%GraphicHeight;$GraphicWidth]{A}=P2";
  const int fields = n + 3;
  plat::nsf::NoteUpdate(note, 0);
  plat::nsf::NOTEID id = 0;
  plat::nsf::NoteIdGet(note, &id);
  plat::UNIVERSALNOTEID unid{};
  plat::nsf::NoteUnidGet(note, &unid);
  plat::nsf::NoteClose(note);
  {
    NuvexCollection c(g_session);
    if (c.AddDoc("", "fuzz.nsf", plat::UnidToText(unid).c_str())) {
      for (const char* options : {"", "JSONFormat='domino' Single='No' PrettyPrint='Yes'"}) {
        const std::string json = Export(c, kIterJSON, items.c_str(), options);
        const char* end = nullptr;
        cJSON* parsed = cJSON_ParseWithLengthOpts(json.c_str(), json.size(), &end, 0);
        if (!parsed) Fail("JSON", json);
        cJSON_Delete(parsed);
      }
      for (const char* options : {"SeparateListEntries='Yes'"}) {
        const std::string xml = Export(c, kIterXML, items.c_str(), options);
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "export.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
        if (!doc) Fail("XML", xml);
        xmlFreeDoc(doc);
      }
      for (char sep : {',', '\t'}) {
        const std::string csv = Export(c, kIterCSV, items.c_str(), sep == ',' ? "" : "Separator='tab'");
        std::vector<std::size_t> rows;
        if (!CsvRows(csv, sep, &rows) || rows.size() != 1 || rows[0] != static_cast<std::size_t>(fields)) Fail("CSV", csv);
      }
    }
  }
  plat::nsf::NoteDelete(g_db, id, 0);
  return 0;
}
