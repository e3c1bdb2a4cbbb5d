// Hide-when formula preparation for the rendering mode, checked through the decompiled text and by
// evaluating the prepared formula.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "render/hidewhen.h"
#include "render/page_fixture.h"
#include "render/paragraphs.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "support/cdrecords.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

std::vector<std::uint8_t> Compile(const std::string& text) {
  std::vector<std::uint8_t> compiled;
  EXPECT_EQ(plat::FormulaCompileBytes(text, &compiled, nullptr), plat::NOERROR) << text;
  return compiled;
}

// Prepares `text` in a buffer of `room` bytes and gives the decompiled result.
std::string Prepare(const std::string& text, std::uint32_t mode, std::string_view name = "Subject",
                    std::size_t room = 65342) {
  std::vector<std::uint8_t> buffer = Compile(text);
  const auto old_length = static_cast<std::uint16_t>(buffer.size());
  buffer.resize(std::max(room, buffer.size()));
  const std::uint16_t n = PrepareHideFormula(name, mode, 0, std::span<std::uint8_t>(buffer.data(), room), old_length);
  std::string out;
  EXPECT_EQ(plat::FormulaDecompile(std::span<const std::uint8_t>(buffer.data(), n), &out), plat::NOERROR);
  return out;
}

const char* kAllSix =
    "@IsNewDoc:@IsDocBeingLoaded:@IsDocBeingRecalculated:@IsDocBeingMailed:@IsDocBeingSaved:@IsDocBeingEdited";

TEST(HideWhen, FormulaTrueRows) {
  struct Row {
    const char* label;
    std::uint32_t mode;
    const char* formula;
    const char* expected;
  };
  const Row rows[] = {
      {"no key: as stored", 0, kAllSix, kAllSix},
      {"none: all six false", 0x01, kAllSix, "@No:@No:@No:@No:@No:@No"},
      {"new", 0x03, kAllSix, "@Yes:@No:@No:@No:@No:@No"},
      {"none of the bits 0xbf but 0x40", 0x40, kAllSix, kAllSix},
      {"load", 0x05, kAllSix, "@No:@Yes:@No:@No:@No:@No"},
      {"calc", 0x09, kAllSix, "@No:@No:@Yes:@No:@No:@No"},
      {"mail makes edited true", 0x11, kAllSix, "@No:@No:@No:@Yes:@No:@Yes"},
      {"save makes edited true", 0x21, kAllSix, "@No:@No:@No:@No:@Yes:@Yes"},
      {"edit makes three true", 0x31, kAllSix, "@No:@No:@No:@Yes:@Yes:@Yes"},
      {"all", 0xBF, kAllSix, "@Yes:@Yes:@Yes:@Yes:@Yes:@Yes"},
      {"any letter case", 0x03, "@isnewdoc | @ISDOCBEINGSAVED", "@Yes | @No"},
      // The text is scanned as it stands, so a longer name (here inside a literal, as no function of
      // the engine begins with one of the six) is replaced over the length of the name it starts with.
      {"longer names", 0x21, "\"@IsDocBeingSavedX\" + \"@isNewDocument\"", "\"@YesX\" + \"@Noument\""},
      {"this: name quoted, value bare", 0x81, "@ThisName + \"/\" + @thisvalue", "\"Subject\" + \"/\" + Subject"},
      {"this and new together", 0x83, "@If(@IsNewDoc; @ThisName; \"\")", "@If(@Yes; \"Subject\"; \"\")"},
      {"this without the bit", 0x03, "@ThisName", "@ThisName"},
      {"nothing to replace", 0xBF, "Form = \"Memo\"", "Form = \"Memo\""},
  };
  for (const Row& r : rows) EXPECT_EQ(Prepare(r.formula, r.mode), r.expected) << r.label;
}

TEST(HideWhen, ThisNameCannotInjectFormulaText) {
  // A hostile field name stays one string literal and one field read.
  const std::string name = "x\";@Command([FileExit]);\"";
  const std::string out = Prepare("@ThisName + @ThisValue", 0x81, name);
  EXPECT_EQ(out, "\"x\\\";@Command([FileExit]);\\\"\" + @GetField(\"x\\\";@Command([FileExit]);\\\"\")");
  // The empty name leaves "@This..." alone.
  EXPECT_EQ(Prepare("@ThisName", 0x81, ""), "@ThisName");
}

TEST(HideWhen, GrowsWithoutCuttingAndKeepsTheOldFormulaWhenNoRoom) {
  // Every "@ThisName" grows by the name length minus 7: a long name, many times over.
  const std::string name(300, 'N');
  std::string formula = "@ThisName";
  std::string expected = "\"" + name + "\"";
  for (int i = 0; i < 40; ++i) {
    formula += " + @ThisName";
    expected += " + \"" + name + "\"";
  }
  EXPECT_EQ(Prepare(formula, 0x81, name), expected);
  // A buffer too small for the recompiled formula keeps the stored one.
  const std::vector<std::uint8_t> stored = Compile(formula);
  EXPECT_EQ(Prepare(formula, 0x81, name, stored.size() + 16), formula);
}

TEST(HideWhen, CompileFailureAndUndecodableBytesKeepTheLength) {
  std::vector<std::uint8_t> junk(64, 0xEE);
  EXPECT_EQ(PrepareHideFormula(std::string_view("F"), 0xBF, 0, junk, 64), 64);
  EXPECT_EQ(junk, std::vector<std::uint8_t>(64, 0xEE));
  std::vector<std::uint8_t> empty(8);
  EXPECT_EQ(PrepareHideFormula(std::string_view("F"), 0xBF, 0, empty, 0), 0);
}

TEST(HideWhen, PreparedFormulaEvaluatesInTheMode) {
  auto run = [](std::uint32_t mode) {
    std::vector<std::uint8_t> buffer = Compile("@IsDocBeingSaved");
    buffer.resize(1024);
    const std::uint16_t n = PrepareHideFormula(std::string_view("F"), mode, 0, buffer, static_cast<std::uint16_t>(
                                                   Compile("@IsDocBeingSaved").size()));
    plat::HCOMPUTE compute = 0;
    EXPECT_EQ(plat::ComputeStart(std::span<const std::uint8_t>(buffer.data(), n), &compute), plat::NOERROR);
    plat::MEMHANDLE result = 0;
    std::uint32_t length = 0;
    EXPECT_EQ(plat::ComputeEvaluate(compute, nullptr, &result, &length, nullptr, nullptr), plat::NOERROR);
    const auto* block = static_cast<const std::uint8_t*>(plat::MemLock(result));
    double value = -1;
    if (block && length >= 10 && plat::LoadU16(block) == 768) std::memcpy(&value, block + 2, sizeof value);
    plat::MemUnlock(result);
    plat::MemFree(result);
    plat::ComputeStop(compute);
    return value;
  };
  EXPECT_EQ(run(0x21), 1.0);
  EXPECT_EQ(run(0x03), 0.0);
}

}  // namespace

// ---- hidden paragraphs over a real note ----

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

// A paragraph hide-when formula record 0xFFBB: definition id at 4, 8 reserved bytes, the formula at 14.
void HideWhen(CdRecords& r, std::uint16_t id, const std::string& formula) {
  const std::vector<std::uint8_t> compiled = Compile(formula);
  CdRecords::Bytes body(10 + compiled.size(), 0);
  body[0] = static_cast<std::uint8_t>(id);
  body[1] = static_cast<std::uint8_t>(id >> 8);
  std::copy(compiled.begin(), compiled.end(), body.begin() + 10);
  r.Raw(0xFFBB, body);
}

CdRecords HiddenFixture() {
  CdRecords r;
  // Distinct spacing keeps the definitions apart when paragraph styles are consolidated.
  r.PabDefinition(1).U16(10, 1);
  r.PabDefinition(2).U16(10, 2).U16(68, 0x0001);  // hide in the web client
  r.PabDefinition(3).U16(10, 3).U16(62, 0x0800);  // hide when its formula says so
  r.PabDefinition(4).U16(10, 4).U16(62, 0x0800);
  r.PabDefinition(5).U16(10, 5).U16(62, 0x0010);  // hide when reading
  r.PabDefinition(6).U16(10, 6).U16(62, 0x0040);  // hide when printing
  r.PabDefinition(7).U16(10, 7).U16(62, 0x0800);
  HideWhen(r, 3, "Secret = \"yes\"");
  HideWhen(r, 4, "@Length(Secret) = 9");
  HideWhen(r, 7, "@IsDocBeingSaved");
  r.PabReference(1).Text("alpha").Paragraph();
  r.PabReference(2).Text("t-web").PabReference(1).Text("after-ref").Paragraph();
  r.PabReference(3).Text("t-formula1").Paragraph();
  r.PabReference(4).Text("t-formula0").Paragraph();
  r.PabReference(5).Text("t-read").Paragraph();
  r.PabReference(6).Text("t-print").Paragraph();
  r.PabReference(7).Text("t-saved").Paragraph();
  r.PabReference(1).Text("omega");
  return r;
}

// The texts of `all` found in the page in their order, those not found left out.
std::vector<std::string> Present(const std::string& page, const std::vector<std::string>& all) {
  std::vector<std::string> found;
  std::size_t at = 0;
  for (const std::string& t : all) {
    const std::size_t p = page.find(t, at);
    if (p == std::string::npos) {
      EXPECT_EQ(page.find(t), std::string::npos) << t << " out of order in " << page;
      continue;
    }
    found.push_back(t);
    at = p + t.size();
  }
  return found;
}

TEST_F(PageTest, HiddenParagraphsAreSkippedByFlagsAndFormulas) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const std::vector<std::string> all = {"alpha",    "t-web",  "after-ref", "t-formula1", "t-formula0",
                                        "t-read",   "t-print", "t-saved",  "omega"};
  ASSERT_TRUE(Load(HiddenFixture(), {{"Secret", "yes"}}));
  const std::string fonts = "ForceFontSize=No ForceFontFace=No ForceFontColor=No ";
  struct Row {
    const char* options;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      // The formulas run but nothing is hidden without the gate (on by default).
      {"RespectHiddenFormulas=No WebMode=Yes", all},
      {"", {"alpha", "t-web", "after-ref", "t-formula0", "t-print", "t-saved", "omega"}},
      {"RespectHiddenFormulas=Yes WebMode=Yes",
       {"alpha", "after-ref", "t-formula0", "t-print", "t-saved", "omega"}},
      {"RespectHiddenFormulas=Yes WebMode=Yes UsePTags=Yes",
       {"alpha", "after-ref", "t-formula0", "t-print", "t-saved", "omega"}},
      {"RespectHiddenFormulas=Yes", {"alpha", "t-web", "after-ref", "t-formula0", "t-print", "t-saved", "omega"}},
      {"RespectHiddenFormulas=Yes PreviewMode=Yes",
       {"alpha", "t-web", "after-ref", "t-formula0", "t-read", "t-saved", "omega"}},
      {"RespectHiddenFormulas=Yes FormulaTrue=save",
       {"alpha", "t-web", "after-ref", "t-formula0", "t-print", "omega"}},
      {"RespectHiddenFormulas=Yes FormulaTrue=new", {"alpha", "t-web", "after-ref", "t-formula0", "t-print", "t-saved", "omega"}},
  };
  for (const Row& row : rows) {
    const std::string page = Render("XHTML 1.0", fonts + row.options);
    EXPECT_EQ(Present(Body(page), all), row.expected) << row.options << "\n" << page;
    // Hidden definitions get no class rule.
    // The page stays valid XHTML when paragraphs drop out.
    const std::string file = ini_.File("hidden.html");
    std::ofstream(file) << page;
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + file + "' 2>'" +
                           ini_.File("lint.txt") + "'").c_str()),
              0)
        << row.options << "\n" << qvtest::Slurp(ini_.File("lint.txt"));
    if (std::string(row.options).find("WebMode=Yes") != std::string::npos) {
      EXPECT_EQ(page.find("pabid2"), std::string::npos) << page;
    }
  }
}

}  // namespace

// ---- the lists over a hand-built record list ----

namespace {

// Records held for the length of a test, linked in order.
class RecordList {
 public:
  cdrecord_info* Add(std::vector<std::uint8_t> bytes) {
    auto node = std::make_unique<cdrecord_info>();
    data_.push_back(std::move(bytes));
    node->signature = plat::LoadU16(data_.back().data());
    node->record_length = static_cast<std::uint32_t>(data_.back().size());
    node->data = data_.back().data();
    node->record_number = static_cast<std::uint32_t>(nodes_.size() + 1);
    if (!nodes_.empty()) {
      nodes_.back()->next = node.get();
      node->previous = nodes_.back().get();
    }
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
  }
  cdrecord_info* Definition(std::uint16_t id, std::uint16_t flags, std::uint16_t flags2 = 0) {
    std::vector<std::uint8_t> d(90, 0);
    plat::StoreU16(d.data(), 0xFF82);
    plat::StoreU16(d.data() + 2, 90);
    plat::StoreU16(d.data() + 4, id);
    plat::StoreU16(d.data() + 62, flags);
    plat::StoreU16(d.data() + 68, flags2);
    return Add(d);
  }
  cdrecord_info* Formula(std::uint16_t id, const std::string& text) {
    const std::vector<std::uint8_t> compiled = Compile(text);
    std::vector<std::uint8_t> d(14 + compiled.size(), 0);
    plat::StoreU16(d.data(), 0xFFBB);
    plat::StoreU16(d.data() + 2, static_cast<std::uint16_t>(d.size()));
    plat::StoreU16(d.data() + 4, id);
    std::copy(compiled.begin(), compiled.end(), d.begin() + 14);
    return Add(d);
  }
  // Form definition reference 188 (byte signature): source id at 2, destination at 4.
  cdrecord_info* FormReference(std::uint16_t source, std::uint16_t destination) {
    std::vector<std::uint8_t> d(6, 0);
    d[0] = 188;
    d[1] = 6;
    plat::StoreU16(d.data() + 2, source);
    plat::StoreU16(d.data() + 4, destination);
    auto* r = Add(d);
    r->signature = 188;
    return r;
  }
  cdrecord_info* first() { return nodes_.front().get(); }

 private:
  std::vector<std::unique_ptr<cdrecord_info>> nodes_;
  std::vector<std::vector<std::uint8_t>> data_;
};

class HideListTest : public rendertest::RenderTest {
 protected:
  void Scan(RecordList& records) {
    ctx_->record_ = records.first();
    ctx_->run_last = nullptr;
    BuildParagraphStyles(ctx_);
  }
  void TearDown() override {
    ReleaseParagraphStyles(ctx_);
    RenderTest::TearDown();
  }
};

TEST_F(HideListTest, EvaluatedResultsReplaceTheConsolidationPlaceholders) {
  ResetContext();
  ctx_->OptionFlags2 |= kOF2RespectHiddenFormulas;
  // The consolidation left result-0 entries for 3 and 4.
  ctx_->hide_formula_para_ids[0] = 3;
  ctx_->hide_formula_para_ids[1] = 4;
  ctx_->hide_formula_para_count = 2;
  RecordList r;
  r.Definition(3, 0x0800);
  r.Definition(4, 0x0800);
  r.Definition(5, 0x0800);  // hidden through the form reference whose source's formula says hide
  r.FormReference(8, 5);
  r.Formula(3, "1");
  r.Formula(4, "0");
  r.Formula(3, "0");  // a later formula of the same id does not decide
  r.Formula(9, "@Text(1)");  // a text result never hides
  r.Formula(8, "2 : 0");
  Scan(r);
  EXPECT_TRUE(HideFormulaSaysHide(ctx_, 3));
  EXPECT_FALSE(HideFormulaSaysHide(ctx_, 4));
  EXPECT_FALSE(HideFormulaSaysHide(ctx_, 9));
  EXPECT_TRUE(HideFormulaSaysHide(ctx_, 8));
  EXPECT_TRUE(IsHideIfParagraph(ctx_, 3) && IsHideIfParagraph(ctx_, 4) && IsHideIfParagraph(ctx_, 5));
  EXPECT_FALSE(IsHideIfParagraph(ctx_, 8));
  EXPECT_TRUE(IsHiddenParagraph(ctx_, 3));
  EXPECT_FALSE(IsHiddenParagraph(ctx_, 4));
  EXPECT_TRUE(IsHiddenParagraph(ctx_, 5));
  EXPECT_EQ(ParagraphStyleText(ctx_, 3), "");
}

TEST_F(HideListTest, DefinitionsBeyondAFullHiddenListStayHidden) {
  ResetContext();
  ctx_->OptionFlags2 |= kOF2RespectHiddenFormulas;
  RecordList r;
  for (std::uint16_t id = 1; id <= 520; ++id) r.Definition(id, 0x0010);  // hide when reading
  r.Definition(600, 0);
  Scan(r);
  EXPECT_EQ(ctx_->hidden_para_count, kMaxHiddenParas);
  for (std::uint16_t id = 1; id <= 520; ++id) EXPECT_TRUE(IsHiddenParagraph(ctx_, id)) << id;
  EXPECT_FALSE(IsHiddenParagraph(ctx_, 600));
  // Without the gate nothing enters the hidden list.
  ReleaseParagraphStyles(ctx_);
  ResetContext();
  ctx_->OptionFlags2 &= ~kOF2RespectHiddenFormulas;
  Scan(r);
  EXPECT_EQ(ctx_->hidden_para_count, 0);
  EXPECT_FALSE(IsHiddenParagraph(ctx_, 1));
}

}  // namespace
