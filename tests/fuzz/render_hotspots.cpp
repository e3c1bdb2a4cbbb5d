// Fuzz target: link, popup, computed-text and action hotspots built from the input and rendered as
// XHTML. Each input byte picks the next construct and its values: URL links with target and attribute
// records, resource links, document-link hotspots, popups and computed text (with real compiled formulas
// or broken ones), actions with event records whose scripts are split over blob parts (lengths that
// disagree with the parts included), wiki attribute records, and stray ends. Texts come from fragments
// with quotes, markup, line ends and non-ASCII bytes. The records are stored as the rich-text item of a
// real note, loaded by the body loader and rendered through the chunk "Everything" with options picked
// by the first byte. Every page rendered with status 0 must be well-formed XML.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "render_fuzz.h"
#include "scratch_db.h"

namespace {

plat::nsf::DBHANDLE g_db = 0;
std::vector<std::string> g_formulas;  // compiled at start

using renderfuzz::Input;

const char* const kFragments[] = {"",
                                  "http://e.com/a b\\c&d",
                                  "x\" onclick=\"y",
                                  "<script>a</script>",
                                  "_blank",
                                  "_evil",
                                  "one\r\ntwo\nthree",
                                  "WikiLink",
                                  "Wiki",
                                  "WikiLinks",
                                  "Two Words",
                                  "a'b\"c<d>&e\\",
                                  "go();",
                                  "\x81\x82\xE1",
                                  "&amp;&#x;&",
                                  "javascript:alert(1)"};

class Builder : public renderfuzz::RecordBytes {
 public:
  void Hotspot(std::uint16_t sig, std::uint16_t type, std::uint32_t flags, const std::string& data) {
    const std::size_t at = Record(sig, 12 + data.size());
    plat::StoreU16(bytes.data() + at + 4, type);
    plat::StoreU32(bytes.data() + at + 6, flags);
    plat::StoreU16(bytes.data() + at + 10, static_cast<std::uint16_t>(data.size()));
    Put(at + 12, data);
  }
  void Small(std::uint16_t sig, std::uint16_t construct = 0) {
    const std::size_t at = Record(sig, construct ? 6 : 2);
    if (construct) plat::StoreU16(bytes.data() + at + 4, construct);
  }
  void Target(const std::string& name) {
    const std::size_t at = Record(0xFFF2, 12 + name.size());
    plat::StoreU16(bytes.data() + at + 4, static_cast<std::uint16_t>(name.size()));
    Put(at + 12, name);
  }
  void Attributes(const std::string& id, const std::string& klass, const std::string& title, const std::string& other) {
    const std::size_t at = Record(0xFF7A, 26 + id.size() + klass.size() + title.size() + other.size());
    plat::StoreU16(bytes.data() + at + 4, static_cast<std::uint16_t>(id.size()));
    plat::StoreU16(bytes.data() + at + 6, static_cast<std::uint16_t>(klass.size()));
    plat::StoreU16(bytes.data() + at + 10, static_cast<std::uint16_t>(title.size()));
    plat::StoreU16(bytes.data() + at + 12, static_cast<std::uint16_t>(other.size()));
    Put(at + 26, id + klass + title + other);
  }
  void ResourceLink(std::uint32_t flags, std::uint16_t type, const std::string& data) {
    const std::size_t at = Record(0xFFF6, 26 + data.size());
    plat::StoreU32(bytes.data() + at + 4, flags);
    plat::StoreU16(bytes.data() + at + 8, type);
    plat::StoreU16(bytes.data() + at + 12, static_cast<std::uint16_t>(data.size()));
    Put(at + 26, data);
  }
  // An event record and its script in blob parts; the stored script length may disagree with them.
  void Event(std::uint16_t event, std::uint16_t action, const std::string& script, std::uint32_t length, std::size_t part) {
    const std::size_t at = Record(0xFFF9, 16);
    plat::StoreU16(bytes.data() + at + 8, event);
    plat::StoreU16(bytes.data() + at + 10, action);
    plat::StoreU32(bytes.data() + at + 12, length);
    for (std::size_t k = 0; k < script.size(); k += part) {
      const std::string piece = script.substr(k, part);
      const std::size_t b = Record(0xFFDC, 18 + piece.size());
      plat::StoreU16(bytes.data() + b + 6, static_cast<std::uint16_t>(piece.size()));
      Put(b + 18, piece);
    }
  }
};

std::string Fragment(Input& in) { return kFragments[in.Byte() % std::size(kFragments)]; }

// A formula: a compiled one, or a fragment that is not one.
std::string Formula(Input& in) {
  const std::uint8_t pick = in.Byte();
  if (pick & 0x80 || g_formulas.empty()) return Fragment(in);
  return g_formulas[pick % g_formulas.size()];
}

// The records a link run may hold besides its text.
void RunExtras(Builder& b, Input& in) {
  const std::uint8_t extras = in.Byte();
  if (extras & 1) b.Target(Fragment(in));
  if (extras & 2) b.Attributes(Fragment(in), Fragment(in), Fragment(in), extras & 8 ? "href=\"z\" lang=\"en\"" : "");
  if (extras & 4) b.Target(Fragment(in));
  if (extras & 16) b.Text(Fragment(in));
  if (extras & 32) {
    b.Record(129, 2);
    // With bit 8 as well the break opens a new paragraph: the link goes on over two paragraphs.
    if (extras & 8) {
      const std::size_t at = b.Record(131, 4);  // may move the bytes: take the address after it
      plat::StoreU16(b.bytes.data() + at + 2, 1);
    }
  }
  if (extras & 64) b.Text(Fragment(in));
  if (extras & 128) b.Small(164);
}

void Construct(Builder& b, Input& in) {
  const std::uint8_t kind = in.Byte();
  switch (kind % 10) {
    case 0: {  // URL link, its data a URL or a formula
      const bool formula = kind & 0x10;
      b.Hotspot(0xFFAD, 11, 0x1000 | (formula ? 0x10 : 0), formula ? Formula(in) : Fragment(in));
      RunExtras(b, in);
      b.Small(kind & 0x20 ? 174 : 170);
      break;
    }
    case 1: {  // a resource link inside a run
      b.Hotspot(0xFFAD, kind & 0x10 ? 11 : 40, kind & 0x20 ? 0x1000 : 0, Fragment(in));
      const std::uint16_t type = in.Byte() & 1 ? 2 : 1;
      const bool formula = kind & 0x40;
      b.ResourceLink(formula ? 1 : 0, type, formula ? Formula(in) : Fragment(in));
      RunExtras(b, in);
      b.Small(174);
      break;
    }
    case 2: {  // a hotspot holding document links
      b.Hotspot(0xFFAD, 11, 0x1, "");
      const int links = in.Byte() % 3;
      for (int i = 0; i < links; ++i) {
        const std::size_t at = b.Record(0xFF92, 60);
        for (std::size_t k = 4; k < 60; ++k) b.bytes[at + k] = in.Byte();
      }
      RunExtras(b, in);
      b.Small(174);
      break;
    }
    case 3: {  // popup or computed text
      static constexpr std::uint32_t kFlags[] = {0, 0x8, 0x10, 0x100000, 0x40000, 0x40010, 0x40018, 0x100018};
      const std::uint32_t flags = kFlags[in.Byte() % 8];
      b.Hotspot(0xFFA9, kind & 0x10 ? 22 : 1, flags, (flags & 0x10) ? Formula(in) : Fragment(in));
      RunExtras(b, in);
      b.Small(170);
      break;
    }
    case 4: {  // action with events, a formula action with wiki attributes, or a LotusScript action
      static constexpr std::uint32_t kFlags[] = {0x200000, 0x10, 0x100, 0x200010, 0};
      const std::uint32_t flags = kFlags[in.Byte() % 5];
      b.Hotspot(0xFFAD, 2, flags, flags & 0x10 ? Formula(in) : "");
      const int events = in.Byte() % 5;
      for (int i = 0; i < events; ++i) {
        const std::string script = Fragment(in) + Fragment(in);
        const std::uint8_t mode = in.Byte();
        const std::uint32_t length = mode & 1 ? static_cast<std::uint32_t>(script.size()) : in.Byte();
        b.Event(in.Byte() % 24, mode & 2 ? 3 : 4, script, length, 1 + (mode >> 2) % 7);
      }
      if (kind & 0x10) b.Attributes("", Fragment(in), Fragment(in), "");
      RunExtras(b, in);
      b.Small(174);
      break;
    }
    case 5: b.Small(221, 0xFFAD); break;
    case 6: b.Small(222, 0xFFAD); break;
    case 7: b.Small(kind & 0x10 ? 174 : 170); break;
    default:
      b.Text(Fragment(in));
      if (kind & 0x10) b.Record(129, 2);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_db = OpenScratchDatabase();
  renderfuzz::InitXmlCheck();
  for (const char* text : {"\"http://x/\\\"><b>\"", "2.5 * 3", "\"a\" : \"b<\" : \"c\"", "\"\"", "1 : 2 : 3",
                           "\"line\" + @NewLine + \"two\""}) {
    std::vector<std::uint8_t> compiled;
    if (plat::FormulaCompileBytes(text, &compiled, nullptr) == plat::NOERROR)
      g_formulas.emplace_back(compiled.begin(), compiled.end());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || !g_db || size > 4096) return 0;
  const std::uint8_t pick = data[0];
  std::string options = "ForceFontSize=No ForceFontFace=No ForceFontColor=No ResolveWiki='/w?a=\"&<' ";
  // The VarnLinks page has no document type: its characters go out as numeric references.
  if (pick & 1) options += " VarnLinks=Yes UseXMLEntities=Yes";
  if (pick & 2) options += " UseJavaScript=Yes";
  if (pick & 4) options += " URLEncodeFilenames=No";
  if (pick & 8) options += " DisableDoclinks=Yes";
  if (pick & 16) options += " StandardFontTags=Yes";
  if (pick & 32) options += " RaiseLinkEvent=All";
  if (pick & 64) options += " SuppressLinks=Yes";
  if (pick & 128) options += " VarnLinksSections=Yes UseJavaScript=No";
  Input in(data + 1, size - 1);
  Builder b;
  b.Record(0xFF82, 90);
  plat::StoreU16(b.bytes.data() + 4, 1);
  while (!in.Done() && b.bytes.size() < 30000) Construct(b, in);
  renderfuzz::AbortUnlessWellFormed(renderfuzz::RenderStoredBody(g_db, b.bytes, options, {{"Subject", "s"}}, true));
  return 0;
}
