// Find-and-replace in the names of URL link resources: links appended through the chunk and resource
// records with hints, formula names and pad bytes, read back from the stored body, as a property and as
// rendered HTML.
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

constexpr std::uint16_t kResource = 0xFFF6;
constexpr std::uint16_t kHotspot = 0xFFAD;

// A URL resource: flags, the server and file hints, then the name (its length word at 12).
Bytes Resource(std::uint32_t flags, const std::string& server, const std::string& file, const Bytes& name) {
  Bytes r(26, 0);
  StoreU16(r.data(), kResource);
  StoreU32(r.data() + 4, flags);
  StoreU16(r.data() + 8, 1);
  StoreU16(r.data() + 12, static_cast<std::uint16_t>(name.size()));
  StoreU16(r.data() + 14, static_cast<std::uint16_t>(server.size()));
  StoreU16(r.data() + 16, static_cast<std::uint16_t>(file.size()));
  r.insert(r.end(), server.begin(), server.end());
  r.insert(r.end(), file.begin(), file.end());
  r.insert(r.end(), name.begin(), name.end());
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ReplaceInLinkResources : public EngineDb {
 protected:
  // The stored records of one signature, each as long as its length word says.
  std::vector<Bytes> Stored(std::uint16_t signature) {
    std::vector<Bytes> some;
    for (const Bytes& v : StoredValues("Body")) {
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == signature) some.emplace_back(r, r + length);
        return plat::NOERROR;
      });
    }
    return some;
  }
  // The resource's name as its length word gives it, after the hints.
  static std::string Name(const Bytes& r) {
    const std::size_t at = 26 + LoadU16(r.data() + 14) + LoadU16(r.data() + 16);
    return std::string(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + LoadU16(r.data() + 12)));
  }
  std::string LinkUrl(NuvexRTItem* item) {
    char buffer[512] = {};
    Chunk(item, "Hyperlink 1")->GetPropertyText("LinkURL", buffer, sizeof buffer, nullptr);
    return buffer;
  }
};

}  // namespace

TEST_F(ReplaceInLinkResources, AppendedLinksByScope) {
  const std::string old_url = "http://old.example/x";
  const struct {
    const char* with;
    const char* filter;
    std::string resource;  // the resource's URL afterwards
    std::string hotspot;   // the hotspot's URL afterwards
  } rows[] = {
      {"new", "URL", "http://new.example/x", "http://new.example/x"},        // same length: in place
      {"newer", "URL", "http://newer.example/x", "http://newer.example/x"},  // longer: rebuilt
      {"n", "NONTEXT", "http://n.example/x", old_url},                       // the hotspot's URL needs "URL"
      {"new", "TEXT FORMULA HIDEWHEN", old_url, old_url},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.with) + " " + row.filter);
    NuvexRTItem* item = Body({Paragraph(), Text("see ")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendLink("click", 0, old_url.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(chunk->ReplaceText("old", 3, row.with, 0, row.filter), 0);
    const std::vector<Bytes> resources = Stored(kResource);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(Name(resources[0]), row.resource);
    EXPECT_EQ(LoadU16(resources[0].data() + 2), 26 + row.resource.size());
    const std::vector<Bytes> hotspots = Stored(kHotspot);
    ASSERT_EQ(hotspots.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hotspots[0].data() + 12)), row.hotspot);
    EXPECT_EQ(LinkUrl(item), row.resource);
    ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);
  }
}

TEST_F(ReplaceInLinkResources, RenderedLinkTakesTheNewUrl) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  NuvexRTItem* item = Body({Paragraph(), Text("see ")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendLink("click", 0, "http://old.example/x", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(chunk->ReplaceText("old", 3, "newer", 0, "URL"), 0);
  char* page = Chunk(item, "Everything")->GenerateHTML("Everything", "HTML", "", 0);
  ASSERT_NE(page, nullptr);
  qvtest::TempDir dir;
  const std::string path = dir.File("page.html");
  std::ofstream(path, std::ios::binary) << page;
  EXPECT_EQ(qvtest::Shell("xmllint --html --xpath 'string(//a/@href)' " + path), "http://newer.example/x\n") << page;
}

TEST_F(ReplaceInLinkResources, HintsFormulasAndPadBytes) {
  // Hints stay ahead of the name; a length change that makes the total odd adds one zero pad byte, and
  // that pad is not carried into the next rebuild.
  NuvexRTItem* item = Body({Paragraph(), Text("x"), Resource(0, "srv", "f.nsf", Of("http://old.example/x"))});
  ASSERT_EQ(Chunk(item, "Everything")->ReplaceText("old", 3, "ne", 0, "URL"), 0);
  Bytes r = Stored(kResource).at(0);
  EXPECT_EQ(std::string(r.begin() + 26, r.begin() + 34), "srvf.nsf");
  EXPECT_EQ(Name(r), "http://ne.example/x");
  ASSERT_EQ(LoadU16(r.data() + 2), 34 + 19 + 1);
  EXPECT_EQ(r.back(), 0);
  ASSERT_EQ(Chunk(item, "Everything")->ReplaceText("ne", 2, "new", 0, "URL"), 0);
  r = Stored(kResource).at(0);
  EXPECT_EQ(Name(r), "http://new.example/x");
  EXPECT_EQ(LoadU16(r.data() + 2), 34 + 20);
  ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);

  // A name held as a compiled formula is replaced inside the formula and compiled again.
  std::vector<std::uint8_t> compiled;
  plat::FormulaError error;
  ASSERT_EQ(plat::FormulaCompileBytes("\"http://old.example/\" + Path", &compiled, &error), plat::NOERROR);
  item = Body({Paragraph(), Text("x"), Resource(1, "", "", Bytes(compiled.begin(), compiled.end()))});
  ASSERT_EQ(Chunk(item, "Everything")->ReplaceText("old", 3, "newer", 0, "URL"), 0);
  r = Stored(kResource).at(0);
  const std::string name = Name(r);
  std::string formula;
  ASSERT_EQ(plat::FormulaDecompile(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()), &formula),
            plat::NOERROR);
  EXPECT_NE(formula.find("http://newer.example/"), std::string::npos) << formula;
  EXPECT_EQ(formula.find("old"), std::string::npos) << formula;
}
