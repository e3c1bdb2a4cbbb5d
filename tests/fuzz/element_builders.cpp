// Fuzz target: the element builders (table, image and graphic, hotspot, layer, image map, links and
// pop-ups, attachment icon, form field with its writer) and the length and shape readers, with property strings made of the builders'
// keys and random values and random texts. Every record a builder writes must reach the writer with an
// even length, and the body must load again from the note record for record as it was written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/ops/fieldbuilder.h"
#include "richtext/ops/fieldwriter.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/ops/imagemapbuilder.h"
#include "richtext/ops/layerbuilder.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

constexpr const char* kKeys[] = {
    "TableWidth", "CellBorder", "TableName", "TextFont", "ColumnWidth", "TableMarginLeft", "CellColor",
    "CellImage", "RowLabel", "TableLabel", "Repeat", "ImageType", "ImageWidth", "ImageHeight", "ImageHTMLID",
    "ImageHTMLClass", "ImageHTMLStyle", "MakeInLine", "Border", "ButtonWidth", "ButtonFit", "ButtonWrap", "Sign",
    "Z", "CtlWidth", "CtlHeight", "Target", "REPID", "VIEWID", "UNID", "Style", "PopUpFont", "Title",
    "HotspotHTMLID", "AddBorder", "LeaveHotspotUnfinished", "Left", "Top", "Width", "Height", "left", "top",
    "width", "height", "right", "bottom", "NumPoints", "x1", "y1", "x2", "y2", "TabIndex", "CommonJavaScript",
    "AlreadyAttached", "IconFont", "IconPtSize", "FileIcon", "UseText", "UseGraphic", "BackgroundColor",
    "Multiple", "OSStyle", "FieldHTMLID", "Unit", "DynamicSize", "MaxChars", "NumberFormat", "DateFormat",
    "TimeFormat", "DTMonthFormat", "ChoiceStyle", "NumberKeywordColumns", "KeywordBorder", "InputDelimiters",
    "DisplayDelimiter", "ComputedHTML", "ChoicesNotInList", "TabOrder", "NumberAttribs", "ISOCountry",
};

// A form field from random arguments, written by the field writer with or without its wrapping.
void RunField(std::uint16_t n, const std::string& p, const std::string& a, const std::string& b, AlterContext* c) {
  static constexpr const char* kTypes[] = {"Text",  "Number",  "Date",     "Rich Text", "Formula",
                                           "Radio", "Checkbox", "Names",   "Authors",   "Readers",
                                           "Listbox", "Combobox", "Password", "Dialog list", ""};
  static constexpr const char* kKinds[] = {"Editable", "Computed", "Computed for display", "Computed when composed"};
  const auto blen = static_cast<std::uint16_t>(b.size());
  NuvexRTChunk chunk(c->session, c->item);
  if (chunk.AllocateFieldRecordBuffers() != plat::NOERROR) return;
  c->chunk = &chunk;
  if (BuildField(1, c->item, a.c_str(), kTypes[n % std::size(kTypes)], kKinds[(n >> 4) % std::size(kKinds)],
                 b.c_str(), n & 0x100 ? blen : 0, nullptr, 0, nullptr, 0, "", b.c_str(), blen, a.c_str(), p.c_str(), 0,
                 &chunk) == plat::NOERROR) {
    if (n & 0x200) chunk.SetEventRetString(1, b.c_str(), blen);
    UpdateFieldsItem(n & 0x400 ? a.c_str() : nullptr, n & 0x800 ? "" : nullptr, n & 0x1000, "Add", c);
  }
  c->chunk = nullptr;
}

// The next NUL-ended piece of the input (the rest when there is no NUL).
std::string Piece(const std::uint8_t* data, std::size_t size, std::size_t* at) {
  std::string piece;
  while (*at < size && data[*at]) piece += static_cast<char>(data[(*at)++]);
  if (*at < size) ++*at;
  return piece;
}

// Keys chosen by the bytes of `pick`, with the values of `values` ('|' between them).
std::string Properties(const std::string& pick, const std::string& values) {
  std::string out;
  std::size_t from = 0;
  for (const char k : pick) {
    const std::size_t bar = values.find('|', from);
    const std::string value = values.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    from = bar == std::string::npos ? values.size() : bar + 1;
    out += kKeys[static_cast<std::uint8_t>(k) % std::size(kKeys)];
    out += "='" + value + "' ";
  }
  return out;
}

void RunBuilder(std::uint8_t which, std::uint16_t n, const std::string& p, const std::string& a, const std::string& b,
                AlterContext* c) {
  const auto alen = static_cast<std::uint16_t>(a.size());
  const auto blen = static_cast<std::uint16_t>(b.size());
  c->options = p.c_str();
  c->session->globals->current_option_string = p.c_str();
  const std::size_t scratch = std::min<std::size_t>(b.size(), sizeof c->session->scratch);
  std::memcpy(c->session->scratch, b.data(), scratch);
  c->session->scratch_length = static_cast<std::uint16_t>(scratch);
  switch (which % 13) {
    case 0: BuildTable(static_cast<std::uint16_t>(1 + n % 12), static_cast<std::uint16_t>(1 + (n >> 8) % 6), c); break;
    case 1: BuildImage(static_cast<std::uint16_t>(n % 4), 19, a.c_str(), p.c_str(), n & 0x100, c); break;
    case 2: BuildGraphic(2, a.c_str(), p.c_str(), c); break;
    case 3: BuildHotspot(static_cast<std::uint16_t>(n % 40), static_cast<std::uint32_t>(n) << 4 | 0x08, a.c_str(), alen,
                         ("Sign=No " + p).c_str(), blen, c);
      break;
    case 4: BuildLayer(n, c, p.c_str(), a.c_str()); break;
    case 5: {
      // An area added after a graphic's record, as the set-image-hotspot operation does.
      if (c->item->state->output_body && c->item->state->output_body->first_record)
        c->current_record = c->item->state->output_body->first_record;
      BuildImageMap(a.c_str(), b.c_str(), n & 1 ? a.c_str() : nullptr, n & 2 ? b.c_str() : nullptr, nullptr, 1, 1,
                    p.c_str(), 0, c);
      c->current_record = nullptr;
      break;
    }
    case 6: AppendUrlLink(a.c_str(), alen, b.c_str(), blen, c); break;
    case 7: AppendPopup(a.c_str(), b.c_str(), p.c_str(), c); break;
    case 8: AppendLinkText(a.c_str(), alen, b.c_str(), blen, c, n & 1); break;
    // The options read first win: the file is never attached and nothing needs the server's key.
    case 9: AttachFileWithIcon(a.c_str(), b.empty() ? "x" : b.c_str(), a.c_str(), n & 1,
                               ("AlreadyAttached=Yes Sign=No " + p).c_str(), c);
      break;
    case 12: RunField(n, p, a, b, c); break;
    case 10: {
      LENGTH_VALUE value{};
      ParseLengthValueCSS(&value, a.c_str(), n & 1);
      break;
    }
    default: {
      std::uint8_t shape[2 + 8 * 101] = {};
      if (ParseImageMapShape(c->session, a.c_str(), n & 1 ? b.c_str() : nullptr, p.c_str(), shape) > sizeof shape)
        std::abort();
      break;
    }
  }
}

// The records in the body's list, each cut to the length its header gives.
std::vector<std::vector<std::uint8_t>> Records(const rtbody_info* body, bool check_even) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const cdrecord_info* r = body ? body->first_record : nullptr; r; r = r->next) {
    if (check_even && r->signature != 0xFF85 && r->record_length % 2) std::abort();
    // The length the header gives (the writer may have added a pad byte).
    const std::uint8_t* d = r->data;
    std::uint32_t length = r->record_length;
    if (length >= 2) {
      const std::uint16_t word = plat::cd::LoadU16(d);
      const std::uint32_t told = (word >> 8) == 0xFF ? (length >= 4 ? plat::cd::LoadU16(d + 2) : length)
                                 : (word >> 8) == 0  ? (length >= 6 ? plat::cd::LoadU32(d + 2) : length)
                                                     : d[1];
      if (told <= length) length = told;
    }
    out.emplace_back(d, d + length);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || !g_db) return 0;
  const std::uint8_t which = data[0];
  const auto n = static_cast<std::uint16_t>(data[1] | data[2] << 8);
  std::size_t at = 3;
  const std::string pick = Piece(data, size, &at);
  const std::string values = Piece(data, size, &at);
  const std::string a = Piece(data, size, &at);
  const std::string b = Piece(data, size, &at);
  const std::string properties = Properties(pick.substr(0, 24), values);

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    if (item->ConnectBackend(note, "Body", 1) == plat::NOERROR && item->state) {
      AlterContext context;
      context.session = &session;
      context.item = item;
      context.note_handle = note;
      context.out.session = &session;
      context.out.target_item = item;
      SetWriterFixup(0);
      SetWriterLastSignature(0);
      if (StartOutputSegment(&context.out) == plat::NOERROR) {
        RunBuilder(which, n, properties, a, b, &context);
        CloseOutputSegment(&context.out);
        rtbody_info* written = item->state->output_body;
        const auto records = Records(written, true);
        if (written && !records.empty()) {
          if (ReplaceItemRecords(written, item) != plat::NOERROR) std::abort();
          plat::STATUS status = 0;
          rtbody_info* again = LoadItemRecords(item, 0, nullptr, note, "Body", &status);
          if (status != plat::NOERROR || !again) std::abort();
          // Text runs may be joined or split on the way; every other record comes back as written.
          std::vector<std::vector<std::uint8_t>> kept, loaded;
          for (const auto& r : records)
            if (r.size() < 2 || plat::cd::LoadU16(r.data()) != 0xFF85) kept.push_back(r);
          for (const auto& r : Records(again, false))
            if (r.size() < 2 || plat::cd::LoadU16(r.data()) != 0xFF85) loaded.push_back(r);
          if (kept != loaded) std::abort();
          FreeRecordBody(&session, again);
          PoolFree(&session, __LINE__, "fuzz", again);
        }
      }
      ReleaseOutputHandles(&context.out, 0);
    }
  }
  plat::nsf::NoteClose(note);
  return 0;
}
