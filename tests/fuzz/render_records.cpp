// Fuzz target: random record lists rendered as XHTML. The input is cut into records with valid headers:
// each starts with a selector byte (a known signature, or a random one from the next two bytes), a
// payload length byte and the payload; BEGIN and END records take their construct signature from the
// payload. Two selectors make text runs of their own: one of multi-byte LMBCS characters (each payload
// byte pair a code point), one that repeats its payload into a run longer than the output buffer. The
// records are stored as the rich-text item of a real note, loaded by the body loader and rendered
// through the chunk "Everything"; the first input byte picks the options: font tags, passthrough on or
// off, "Translation=Yes", "Charset=ISO-8859-1" and rendering into a file (where pages of any length are
// whole). Every page rendered without passthrough with status 0 must be well-formed XML (the XHTML DTD
// loaded through the XML catalog, never the network). A third text selector makes a run of random LMBCS
// bytes in a random font (face, attributes, colour, size from its payload); text effects, colours,
// attribute records, borders, paragraphs and paragraph definitions come from the known signatures, and
// the first byte also picks class-mode styles with paragraph ids, automatic links with p elements, and
// face names of random bytes in the item's font table. The same bit 32 also renders a chunk
// definition built from the last two input bytes (a target type, an occurrence, a range or a list) instead
// of "Everything": the engine hands only the chunk's targets to the page, which must be well-formed too.
// Selectors 0xE3 to 0xE5 make a button with its colours, a graphic with an alternate text and a paragraph
// hide-when formula; passthrough with font tags also renders the chunk as plain text. Selector 0xE6 makes
// a list paragraph (a bulleted or numbered definition with hide flags and margins, its reference, a run
// and a paragraph); with translation and Latin-1 together, hidden paragraphs are respected in web mode.
#include <libxml/parser.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;

constexpr std::uint16_t kKnown[] = {0xFF85, 129,    131,    0xFF82, 221,    222, 0xFFC9, 210,
                                    0xFFCB, 0xFF68, 0xFFE4, 163,    164,    165, 0xFFCC, 0xFFCD,
                                    0xFFAD, 174,    0xFFA9, 170,    0xFF7E, 127, 153,    183,
                                    0xFF8A, 0xFF8F, 0xFF91, 0xFFAC, 0xFFFB, 110, 111,    166,
                                    0xFFC3, 0xFF7A, 0xFF7B, 0xFFFC, 129,    131, 0xFF82, 210};
constexpr std::uint16_t kConstructs[] = {0xFF85, 0xFFE4, 0xFFC9, 0xFFFB, 108, 0xFF8A, 0xFFF7, 0xFFAD,
                                         0xFFA9, 0xFF7E, 0xFFAC, 163,    174, 0x1234};

// `starts` receives the offset of every record.
std::vector<std::uint8_t> BuildRecords(const std::uint8_t* data, std::size_t size, std::vector<std::size_t>& starts) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i + 2 <= size && out.size() < 200000) {
    const std::uint8_t selector = data[i++];
    if (selector == 0xE2) {
      // A run of random LMBCS bytes; its first four payload bytes are the font.
      std::size_t payload = data[i++];
      payload = std::min(payload, size - i);
      const std::size_t length = 8 + (payload > 4 ? payload - 4 : 0);
      const std::size_t at = out.size();
      starts.push_back(at);
      out.resize(at + length, 0);
      plat::StoreU16(out.data() + at, (payload & 1) ? 0xFFE4 : 0xFF85);
      plat::StoreU16(out.data() + at + 2, static_cast<std::uint16_t>(length));
      for (std::size_t k = 0; k < payload; ++k) out[at + 4 + k] = data[i + k];
      i += payload;
      if (length & 1) out.push_back(0);
      continue;
    }
    if (selector >= 0xE3 && selector <= 0xE5) {
      // 0xE3 a button (flags, font and label from the payload) with its text and background colours;
      // 0xE4 a graphic with an alternate text; 0xE5 a paragraph hide-when formula of random bytes.
      std::size_t payload = data[i++];
      payload = std::min(payload, size - i);
      const std::uint8_t* p = data + i;
      i += payload;
      const auto add = [&](std::uint16_t sig, std::size_t length, const std::uint8_t* body, std::size_t n,
                           std::size_t offset) {
        const std::size_t at = out.size();
        starts.push_back(at);
        out.resize(at + length, 0);
        if (sig >= 0xFF00) {
          plat::StoreU16(out.data() + at, sig);
          plat::StoreU16(out.data() + at + 2, static_cast<std::uint16_t>(length));
        } else {
          out[at] = static_cast<std::uint8_t>(sig);
          out[at + 1] = static_cast<std::uint8_t>(length);
        }
        for (std::size_t k = 0; k < n && offset + k < length; ++k) out[at + offset + k] = body[k];
        if (length & 1) out.push_back(0);
      };
      if (selector == 0xE3) {
        add(0xFFAB, 4 + payload, p, payload, 4);
        const std::uint8_t colour[6] = {1, 0, static_cast<std::uint8_t>(payload), 0x40, 0x80, 0};
        add(210, 14, colour, sizeof colour, 2);
        if (payload & 1) add(114, 8, colour, sizeof colour, 2);
      } else if (selector == 0xE4) {
        add(153, 20, p, 0, 2);
        std::vector<std::uint8_t> alt(8 + payload, 0);
        plat::StoreU16(alt.data(), static_cast<std::uint16_t>(payload));
        std::copy(p, p + payload, alt.begin() + 8);
        add(0xFFCA, 4 + alt.size(), alt.data(), alt.size(), 4);
      } else {
        add(0xFFBB, 14 + payload, p, payload, 4);
      }
      continue;
    }
    if (selector == 0xE6 && i + 1 <= size) {
      // A list paragraph: a definition (id, list kind, hide flags, list sub-types and margins from the
      // payload's first four bytes), its reference, a text run of the rest and a paragraph.
      std::size_t payload = data[i++];
      payload = std::min(payload, size - i);
      std::uint8_t b[4] = {};
      for (std::size_t k = 0; k < 4 && k < payload; ++k) b[k] = data[i + k];
      const std::size_t text = payload > 4 ? payload - 4 : 0;
      const std::uint8_t* t = data + i + 4;
      i += payload;
      const std::uint16_t id = static_cast<std::uint16_t>(1 + (b[0] & 7));
      const auto add = [&](std::uint16_t sig, std::size_t length) {
        const std::size_t at = out.size();
        starts.push_back(at);
        out.resize(at + length + (length & 1), 0);
        if (sig >= 0xFF00) {
          plat::StoreU16(out.data() + at, sig);
          plat::StoreU16(out.data() + at + 2, static_cast<std::uint16_t>(length));
        } else {
          out[at] = static_cast<std::uint8_t>(sig);
          out[at + 1] = static_cast<std::uint8_t>(length);
        }
        return at;
      };
      if (!(b[0] & 0x80)) {  // a paragraph may also reuse an earlier definition
        const std::size_t d = add(0xFF82, 90);
        plat::StoreU16(out.data() + d + 4, id);
        const std::uint16_t margin = static_cast<std::uint16_t>(1440 + 360 * ((b[3] & 7)));
        plat::StoreU16(out.data() + d + 14, margin);
        plat::StoreU16(out.data() + d + 18, (b[3] & 8) ? static_cast<std::uint16_t>(margin + 360) : margin);
        std::uint16_t flags = (b[1] & 1) ? 0x1000 : 0x0400;
        if (b[1] & 2) flags = 0;  // not a list
        if (b[1] & 0x10) flags |= 0x0010;
        if (b[1] & 0x20) flags |= 0x0800;
        if (b[1] & 0x40) flags |= 0x8000;
        plat::StoreU16(out.data() + d + 62, flags);
        plat::StoreU16(out.data() + d + 68, static_cast<std::uint16_t>(b[2] & 0x03) |
                                                static_cast<std::uint16_t>((b[2] & 0x3C) << 9) |
                                                ((b[1] & 0x80) ? 0x0004 : 0));
        plat::StoreU16(out.data() + d + 70, static_cast<std::uint16_t>(margin - 1440 * (b[3] >> 7)));
      }
      const std::size_t r = add(131, 4);
      plat::StoreU16(out.data() + r + 2, id);
      const std::size_t run = add(0xFF85, 8 + text);
      out[run + 4] = static_cast<std::uint8_t>(1 + (b[2] >> 6));
      out[run + 7] = 10;
      std::copy(t, t + text, out.begin() + static_cast<std::ptrdiff_t>(run + 8));
      add(129, 2);
      continue;
    }
    if (selector == 0xE0 || selector == 0xE1) {
      // A text run: multi-byte characters, or the payload repeated past the output buffer's size.
      std::size_t payload = data[i++];
      payload = std::min(payload, size - i);
      std::string text;
      if (selector == 0xE0) {
        for (std::size_t k = 0; k + 1 < payload; k += 2) {
          char32_t code = static_cast<char32_t>(data[i + k] | (data[i + k + 1] << 8));
          if (code < 0x80) code += 0x3000;
          plat::charset::AppendLmbcsChar(text, code);
        }
      } else {
        while (payload && text.size() + payload <= 64000) text.append(reinterpret_cast<const char*>(data + i), payload);
      }
      i += payload;
      const std::size_t length = 8 + text.size();
      const std::size_t at = out.size();
      starts.push_back(at);
      out.resize(at + length, 0);
      plat::StoreU16(out.data() + at, 0xFF85);
      plat::StoreU16(out.data() + at + 2, static_cast<std::uint16_t>(length));
      out[at + 4] = 1;
      out[at + 7] = 10;
      std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at + 8));
      if (length & 1) out.push_back(0);
      continue;
    }
    std::uint16_t sig = kKnown[selector % std::size(kKnown)];
    if (selector >= 0xF0 && i + 2 <= size) {  // a random signature
      sig = static_cast<std::uint16_t>(data[i] | (data[i + 1] << 8));
      i += 2;
      if ((sig >> 8) != 0xFF) sig &= 0xFF;
      if (sig == 0) sig = 1;
    }
    std::size_t payload = i < size ? data[i++] : 0;
    payload = std::min(payload, size - i);
    const bool word = sig >= 0xFF00;
    const std::size_t head = word ? 4 : 2;
    std::size_t length = head + payload;
    if (sig == 221 || sig == 222) length = std::max<std::size_t>(length, 6);
    if (!word) length = std::min<std::size_t>(length, 255);
    const std::size_t at = out.size();
    starts.push_back(at);
    out.resize(at + length, 0);
    if (word) {
      plat::StoreU16(out.data() + at, sig);
      plat::StoreU16(out.data() + at + 2, static_cast<std::uint16_t>(length));
    } else {
      out[at] = static_cast<std::uint8_t>(sig);
      out[at + 1] = static_cast<std::uint8_t>(length);
    }
    for (std::size_t k = 0; k < payload && head + k < length; ++k) out[at + head + k] = data[i + k];
    if ((sig == 221 || sig == 222) && payload > 0)
      plat::StoreU16(out.data() + at + 4, kConstructs[data[i] % std::size(kConstructs)]);
    i += payload;
    if (length & 1) out.push_back(0);
  }
  return out;
}

void Quiet(void*, const char*, ...) {}

// A chunk definition from two bytes: a target type, then one occurrence, a range or a list.
std::string ChunkDefinition(std::uint8_t type, std::uint8_t shape) {
  static constexpr const char* kTypes[] = {"Text",      "Table",     "Hotspot",      "Section", "Field",
                                           "Paragraph", "Row",       "Graphic",      "Button",  "Anchor",
                                           "HR",        "Layer",     "PassthruHTML", "Record",  "NonBlankText",
                                           "Table 1; Row", "Table 1; Column", "Section 1; Text"};
  const std::string name = kTypes[type % std::size(kTypes)];
  const int n = 1 + (shape & 3);
  switch ((shape >> 2) & 3) {
    case 0: return name + " " + std::to_string(n);
    case 1: return name + " " + std::to_string(n) + "-" + std::to_string(n + 1 + ((shape >> 4) & 3));
    case 2: return name + " " + std::to_string(n) + "," + std::to_string(n + 2);
    default: return name + " " + std::to_string(n) + "," + std::to_string(n + 1) + "-" + std::to_string(n + 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db) return 0;
  const std::uint8_t pick = data[0];
  const bool passthrough = (pick & 2) != 0;
  std::string options = passthrough ? "InlineHTML=Yes" : "SkipPassthru=Yes";
  if (pick & 1) options += " StandardFontTags=Yes";
  if (pick & 4) options += " Translation=Yes";
  if (pick & 8) options += " Charset=ISO-8859-1";
  if ((pick & 12) == 12) options += " RespectHiddenFormulas=Yes WebMode=Yes";
  const bool to_file = (pick & 16) != 0;
  if (pick & 64) options += " MoveStylesInline=No CheckParaIDs=Yes";
  if (pick & 128) options += " MakeURLHotspots=Yes UsePTags=Yes";
  const bool faces = (pick & 32) != 0;
  std::vector<std::size_t> starts;
  const std::vector<std::uint8_t> records = BuildRecords(data + 1, size - 1, starts);
  if (records.empty()) return 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  // A body beyond one item's size goes into several items of the name, cut between records, as stored
  // bodies are.
  starts.push_back(records.size());
  for (std::size_t k = 0; k + 1 < starts.size();) {
    std::size_t end = k + 1;
    while (end + 1 < starts.size() && starts[end + 1] - starts[k] <= 60000) ++end;
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE,
                          std::span<const std::uint8_t>(records.data() + starts[k], starts[end] - starts[k]));
    k = end;
  }
  std::string page;
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
      if (faces) {
        // Face names of random bytes (from the input's last bytes) for the faces the runs use.
        auto& state = *item->state;
        for (int f = 0; f < 8 && state.face_count < kFaceTableSize; ++f) {
          rtitem_face_info& face = state.faces[state.face_count++];
          face = rtitem_face_info{};  // slots past the count are not cleared
          face.face_id = static_cast<std::uint8_t>(f);
          for (std::size_t k = 0; k + 1 < sizeof face.name && k < size; ++k)
            face.name[k] = static_cast<char>(data[size - 1 - ((f * 7 + k) % size)] | 0x01);
        }
      }
      const std::string definition =
          (pick & 32) && size >= 4 ? ChunkDefinition(data[size - 1], data[size - 2]) : std::string("Everything");
      NuvexRTChunk* chunk = item->DefineChunk(definition.c_str());
      std::FILE* file = to_file ? std::tmpfile() : nullptr;
      if (chunk) {
        char* text = chunk->GenerateHTML("", "XHTML 1.0", options.c_str(), 0, nullptr, file, nullptr, nullptr,
                                         nullptr);
        // A page that did not fit the buffer (263) is not whole: only whole pages are checked.
        if (chunk->last_notes_status == 0) {
          if (file) {
            std::rewind(file);
            char buf[65536];
            std::size_t got;
            while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) page.append(buf, got);
          }
          if (text) page += text;
        }
        if (text) PoolFree(&session, __LINE__, "fuzz", text);
        // Passthrough with font tags also renders the chunk as plain text.
        if ((pick & 3) == 3) {
          char* plain = chunk->GenerateHTML("", "Plain Text", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
          if (plain) PoolFree(&session, __LINE__, "fuzz", plain);
        }
        delete chunk;
      }
      if (file) std::fclose(file);
    }
  }
  plat::nsf::NoteClose(note);
  if (!page.empty() && !passthrough) {
    xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xhtml", nullptr,
                                  XML_PARSE_DTDLOAD | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                      XML_PARSE_HUGE);
    if (!doc) {
      std::fprintf(stderr, "not well-formed:\n%s\n", page.substr(0, 4000).c_str());
      std::abort();
    }
    xmlFreeDoc(doc);
  }
  return 0;
}
