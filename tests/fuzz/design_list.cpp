// Fuzz target: the view-name decoder over the input, and the design-list writer over design notes whose
// title items and comments come from the input (read as stored text, as the server reads them). Every
// list of every kind must parse: the XML with libxml2, the JSON with cJSON giving back each title, alias
// and comment whole, and the CSV read back by an RFC 4180 reader giving back each field.
#include <libxml/parser.h>

#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "webfilter/designlists.h"
#include "webfilter/replies.h"
#include "webfilter/router.h"
#include "webfilter/viewlists.h"

namespace {

void Check(bool holds, const std::string& text) {
  if (holds) return;
  std::fprintf(stderr, "failed on:\n%s\n", text.substr(0, 4000).c_str());
  std::abort();
}

// The first `limit` bytes of a UTF-8 text, never cutting a character (as the lists read stored texts).
std::string Cut(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

// Fields of an RFC 4180 text; false when it is not one.
bool ReadCsv(std::string_view text, std::vector<std::vector<std::string>>* rows) {
  std::vector<std::string> row(1);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' && row.back().empty()) {
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            row.back() += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        row.back() += text[i++];
      }
      if (i < text.size() && text[i] != ',' && text[i] != '\n') return false;
    } else if (c == ',') {
      row.emplace_back();
      ++i;
    } else if (c == '\n') {
      rows->push_back(row);
      row.assign(1, std::string());
      ++i;
    } else if (c == '"' || c == '\r') {
      return false;
    } else {
      row.back() += c;
      ++i;
    }
  }
  return row.size() == 1 && row[0].empty();
}

// A text as the C string it reaches the lists as: up to its first NUL (an LMBCS group may decode to
// one).
std::string AsCString(std::string text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::string JsonMember(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsString(item) ? item->valuestring : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Stored texts reach the lists as C strings: no NUL inside.
  std::string input(reinterpret_cast<const char*>(data), size);
  std::erase(input, '\0');

  const std::string name = DecodeViewName(input);
  Check(name.size() <= kViewNameLimit, input);
  // A '+' of the path is a blank; only "%2B" gives one.
  Check(name.find('+') == std::string::npos || input.find("%2B") != std::string::npos ||
            input.find("%2b") != std::string::npos,
        input);

  // Rows: title items and comments alternate between 0x01 bytes.
  std::vector<DesignListRow> rows;
  std::size_t at = 0;
  while (at <= input.size() && rows.size() < 16) {
    const std::size_t end = std::min(input.find('\x01', at), input.size());
    const std::string title_item = Cut(AsCString(plat::charset::LmbcsToUtf8(input.substr(at, end - at))), kDesignTextLimit);
    at = end + 1;
    const std::size_t comment_end = std::min(input.find('\x01', at), input.size());
    std::string comment;
    if (at <= input.size()) {
      comment = Cut(AsCString(plat::charset::LmbcsToUtf8(input.substr(at, comment_end - at))), kDesignTextLimit);
    }
    at = comment_end + 1;
    DesignListRow row;
    SplitDesignTitle(title_item, &row.title, &row.alias);
    Check(row.alias.find_first_of("|,<&\"") == std::string::npos, row.alias);
    row.comment = comment;
    row.unid = "0123456789ABCDEF0123456789ABCDEF";
    row.modified = "2026-12-13T10:00:00.00+00:00";
    row.calendar = rows.size() & 1;
    row.writesCalendar = rows.size() & 2;
    row.isPrivate = rows.size() & 4;
    row.html = rows.size() & 8;
    rows.push_back(row);
  }

  for (const ResourceKind kind : {ResourceKind::Folders, ResourceKind::Views, ResourceKind::Forms}) {
    const bool view_kind = kind != ResourceKind::Forms;
    DesignListWriter xml_writer(kind, kFormatXml, "apps/a&b.nsf");
    DesignListWriter json_writer(kind, kFormatJson, "apps/a&b.nsf");
    DesignListWriter csv_writer(kind, kFormatCsv, "apps/a,b.nsf");
    std::string xml = xml_writer.Begin(), json = json_writer.Begin(), csv = csv_writer.Begin();
    for (const DesignListRow& row : rows) {
      xml += xml_writer.Row(row);
      json += json_writer.Row(row);
      csv += csv_writer.Row(row);
    }
    xml += xml_writer.End();
    json += json_writer.End();
    csv += csv_writer.End();

    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "list.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    Check(doc != nullptr, xml);
    xmlFreeDoc(doc);

    cJSON* parsed = cJSON_Parse(json.c_str());
    Check(cJSON_IsArray(parsed) && cJSON_GetArraySize(parsed) == static_cast<int>(rows.size()), json);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const cJSON* object = cJSON_GetArrayItem(parsed, static_cast<int>(i));
      Check(JsonMember(object, "@title") == rows[i].title, json);
      Check(JsonMember(object, "@alias") == rows[i].alias, json);
      Check(JsonMember(object, "@comment") == rows[i].comment, json);
    }
    cJSON_Delete(parsed);

    std::vector<std::vector<std::string>> fields;
    Check(ReadCsv(csv, &fields) && fields.size() == rows.size() + 1, csv);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::vector<std::string>& row = fields[i + 1];
      Check(row.size() == (view_kind ? 9u : 5u) && row[0] == rows[i].title, csv);
      if (view_kind) Check(row[2] == rows[i].alias && row[3] == rows[i].comment, csv);
    }
  }
  return 0;
}
