// Hide-when formula preparation for the rendering mode, checked through the decompiled text and by
// evaluating the prepared formula.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "render/hidewhen.h"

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
