// Fuzz target: find-and-replace and text highlighting with random search and replacement texts, scope
// words and wildcard switch over a body holding running text, a pop-up and a URL hotspot, a button, a
// section title, a tab label and a hide-when formula (plus random records after them). Whatever the
// operation writes must load again whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/formula/formula.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "body_reload.h"
#include "scratch_db.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Stays 0 until the initializer opens the database. While it is 0, each input returns before a
// note is created.
plat::nsf::DBHANDLE g_db = 0;
// Built once at start-up and copied for each input, so what one run changes never reaches the
// next.
Bytes g_fixture;

constexpr const char* kScopes[] = {"",        "TEXT",   "NONTEXT", "FORMULA", "HIDEWHEN",    "URL",
                                   "EVERYTHING", "NONTEXT TEXT", "URL FORMULA", "HIDEWHEN NONTEXT"};
constexpr const char* kDefinitions[] = {"Everything", "Paragraph *", "Section 1", "Hotspot *", "Text 2"};

// Appends one record: `head` bytes holding the signature and the length word, then the payload.
// The length is stored before the pad byte goes in, so it counts head and payload only. An odd
// record is followed by one zero byte, which keeps the next record at an even offset.
void Put(Bytes* body, std::uint16_t signature, const Bytes& payload, std::size_t head) {
  Bytes r(head, 0);
  plat::cd::StoreU16(r.data(), signature);
  r.insert(r.end(), payload.begin(), payload.end());
  plat::cd::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  body->insert(body->end(), r.begin(), r.end());
  if (r.size() & 1) body->push_back(0);
}
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Fixture() {
  Bytes body;
  body.insert(body.end(), {0x81, 0x02});
  auto put_text = [&](const std::string& s) {
    Bytes t = Of(s);
    Bytes r(8, 0);
    plat::cd::StoreU16(r.data(), 0xFF85);
    r[4] = 1;
    r[7] = 10;
    r.insert(r.end(), t.begin(), t.end());
    plat::cd::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
    body.insert(body.end(), r.begin(), r.end());
    if (r.size() & 1) body.push_back(0);
  };
  put_text("a cat sat on a mat");
  // A pop-up hotspot (type 1) and a URL link hotspot (type 11, flag 0x1000), each closed by 170.
  Bytes popup(12, 0);
  // Offsets here count from the record start. The first four bytes are dropped below because Put
  // writes its own head, so the type at 4 lands at 4 again. The URL hotspot's buffer leaves the
  // head out instead, so its type sits at 0.
  plat::cd::StoreU16(popup.data(), 0xFFA9);
  plat::cd::StoreU16(popup.data() + 4, 1);
  // The closing zero counts in the stored data length: "cat popup" gives 10, not 9.
  Bytes data = Of(std::string("cat popup") + '\0');
  plat::cd::StoreU16(popup.data() + 10, static_cast<std::uint16_t>(data.size()));
  Bytes pop_payload(popup.begin() + 4, popup.end());
  pop_payload.insert(pop_payload.end(), data.begin(), data.end());
  Put(&body, 0xFFA9, pop_payload, 4);
  put_text("inside");
  body.insert(body.end(), {170, 2});
  Bytes url(8, 0);
  plat::cd::StoreU16(url.data(), 11);
  plat::cd::StoreU32(url.data() + 2, 0x1000);
  Bytes link = Of(std::string("http://cat.example/") + '\0');
  plat::cd::StoreU16(url.data() + 6, static_cast<std::uint16_t>(link.size()));
  url.insert(url.end(), link.begin(), link.end());
  Put(&body, 0xFFA9, url, 4);
  put_text("link");
  body.insert(body.end(), {170, 2});
  Bytes button(12, 0);
  button[8] = 1;
  button[11] = 10;
  Bytes press = Of("press the cat");
  button.insert(button.end(), press.begin(), press.end());
  Put(&body, 0xFFAB, button, 4);
  Bytes bar(8, 0);
  Bytes caption = Of("cat section");
  bar.insert(bar.end(), caption.begin(), caption.end());
  Put(&body, 0xFFAC, bar, 4);
  Bytes label(128, 0);
  std::memcpy(label.data(), "cat label", 9);
  Put(&body, 0xFFE3, label, 4);
  std::vector<std::uint8_t> compiled;
  plat::FormulaError error;
  // If the formula does not compile, the fixture simply has no hide-when record and the other
  // records still run.
  if (plat::FormulaCompileBytes("Form = \"cat\" | Subject = \"mat\"", &compiled, &error) == plat::NOERROR) {
    Bytes hide(10, 0);
    hide.insert(hide.end(), compiled.begin(), compiled.end());
    Put(&body, 0xFFBB, hide, 4);
  }
  put_text("the end cat");
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  g_fixture = Fixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Four control bytes and at least one more are required, so `size - at` below cannot wrap
  // around.
  if (size < 5 || !g_db) return 0;
  // Byte 0: scope and definition; byte 1: switches (1 highlight, 2 wildcards, 4 case); byte 2: search
  // length; byte 3: replacement length; then the two texts and records to append to the fixture.
  const char* scope = kScopes[data[0] % std::size(kScopes)];
  // The remainder picks the scope and the quotient the definition, so the two vary independently:
  // byte 23 gives scope 3, "FORMULA", and definition 2, "Section 1".
  const char* definition = kDefinitions[(data[0] / std::size(kScopes)) % std::size(kDefinitions)];
  const std::uint8_t switches = data[1];
  std::size_t at = 4;
  // Both lengths are cut to the bytes left. With size 10 and a search length of 200, the search
  // text takes all 6 remaining bytes and the replacement is empty.
  const std::size_t find_length = std::min<std::size_t>(data[2], size - at);
  const std::string find(reinterpret_cast<const char*>(data + at), find_length);
  at += find_length;
  const std::size_t replace_length = std::min<std::size_t>(data[3], size - at);
  const std::string replacement(reinterpret_cast<const char*>(data + at), replace_length);
  at += replace_length;
  Bytes body = g_fixture;
  // The leftover bytes go in raw, without Put, so their signatures and lengths can be
  // inconsistent.
  body.insert(body.end(), data + at, data + size);

  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) return 0;
  plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, body);
  {
    // The inner block destroys the session before the note is closed.
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);
    if (item->ConnectBackend(note, "Body", 0) == plat::NOERROR) {
      if (NuvexRTChunk* chunk = item->DefineChunk(definition)) {
        chunk->TextWildcards = (switches & 2) ? 1 : 0;
        chunk->CaseSensitive = (switches & 4) ? 1 : 0;
        // Highlighting uses neither the replacement nor the scope. Switches 5, for example,
        // highlights case-sensitively without wildcards.
        const std::uint16_t status =
            (switches & 1) ? chunk->HighlightText(find.c_str(), static_cast<std::uint16_t>(find.size()))
                           : chunk->ReplaceText(find.c_str(), static_cast<std::uint16_t>(find.size()),
                                                replacement.c_str(), static_cast<std::uint16_t>(replacement.size()),
                                                scope);
        // A refused operation is an accepted outcome; only a successful one has its body checked.
        if (status == plat::NOERROR) {
          // The body the operation wrote loads again without damage.
          RequireBodyLoadsAgain(session, item, note);
        }
      }
    }
  }
  // Also reached when the item does not connect or the definition yields no chunk.
  plat::nsf::NoteClose(note);
  return 0;
}
