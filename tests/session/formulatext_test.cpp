// Formula results as text on a real note: the value-type table, item write-back, the append switch and
// the too-long refusal, the number-list builder's limits, and "%g" texts checked against python.
#include "session/formulatext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

namespace {

// Formulas are evaluated against a real note in a scratch database, and both the text they produce
// and the items they leave behind are checked. Each test gets a fresh database, note and session.
// Eval turns a formula into text in the test's own buffer and, given an item name, also stores the
// result on the note. Numbers then decodes that item from its raw bytes, so storage is checked
// apart from the text. The number-list tests skip Eval and call AppendUniqueNumber directly on the
// same note.
class FormulaTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("f.nsf", "F"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("f.nsf", &db_), plat::NOERROR);
    ASSERT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
  }
  void TearDown() override {
    session_.reset();
    // TearDown runs even when an assertion in SetUp failed, so either handle may still be 0. The
    // note goes before the database it belongs to.
    if (note_) nsf::NoteClose(note_);
    if (db_) nsf::DbClose(db_);
  }
  // The defaults start the text over, store no item and pass no running computation, so the
  // formula text itself is evaluated. Its length travels as 16 bits, which limits a formula to
  // 65,535 bytes.
  std::uint16_t Eval(const std::string& formula, char* out, std::uint32_t size, int append = 0,
                     const char* item = nullptr, int separator = 0, std::uint16_t* type = nullptr,
                     std::uint16_t style = 2) {
    return EvaluateFormulaToText(session_.get(), note_, formula.data(), static_cast<std::uint16_t>(formula.size()), 0,
                                 type, out, size, append, style, 0, 0, separator, item);
  }
  // The number list held by an item (its header's pair count must be 0).
  std::vector<double> Numbers(const char* name, std::uint16_t* flags = nullptr) {
    // A missing item gives an empty list and leaves flags untouched. A single number is a 2-byte
    // type word and a double. A list has the type word, a count at offset 2, a pair count at
    // offset 4 and doubles from offset 6, so three entries take 6 + 24 = 30 bytes.
    nsf::ItemRef ref;
    if (nsf::ItemFind(note_, name, &ref) != plat::NOERROR) return {};
    if (flags) *flags = ref.flags;
    std::span<const std::uint8_t> v;
    EXPECT_EQ(nsf::ItemValue(note_, ref.id, &v), plat::NOERROR);
    std::vector<double> out;
    if (ref.type == 0x0300) {
      double d;
      std::memcpy(&d, v.data() + 2, 8);
      return {d};
    }
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a vector.
    EXPECT_EQ(ref.type, 0x0301);
    const std::uint16_t count = plat::LoadU16(v.data() + 2);
    EXPECT_EQ(plat::LoadU16(v.data() + 4), 0);
    EXPECT_EQ(v.size(), 6u + count * 8u);
    for (std::uint16_t i = 0; i < count; ++i) {
      double d;
      // The doubles start at offset 6, which is not a multiple of 8, so they are copied out rather
      // than read through a pointer.
      std::memcpy(&d, v.data() + 6 + i * 8, 8);
      out.push_back(d);
    }
    return out;
  }
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE db_ = 0;
  nsf::NOTEHANDLE note_ = 0;
  std::unique_ptr<LSXLsiSession> session_;
};

TEST_F(FormulaTextTest, ResultsByValueType) {
  // With separator 0, numbers are joined by a comma, and texts and dates by a semicolon. Separator
  // 1 joins texts with "];[" and leaves the outermost brackets off. In these types the low bit
  // marks a list, as in 0x0300 against 0x0301.
  struct Case {
    const char* formula;
    int separator;
    const char* text;
    std::uint16_t type;
  } cases[] = {
      {"3.5", 0, "3.5", 0x0300},
      {"1:2:3", 0, "1,2,3", 0x0301},
      {"\"a\":\"b\":\"c\"", 1, "a];[b];[c", 0x0501},
      {"\"a\":\"b\"", 0, "a;b", 0x0501},
      {"\"hello\"", 0, "hello", 0x0500},
      {"@Date(2020;1;2)", 0, "2020-01-02", 0x0400},
      {"@Date(2020;1;2):@Date(2021;3;4)", 0, "2020-01-02;2021-03-04", 0x0401},
      {"-1e300", 0, "-1e+300", 0x0300},
  };
  for (const auto& c : cases) {
    // The old content shows that a call without the append switch overwrites the buffer instead of
    // adding to it.
    char out[128] = "junk";
    std::uint16_t type = 0;
    EXPECT_EQ(Eval(c.formula, out, sizeof out, 0, nullptr, c.separator, &type), 0) << c.formula;
    EXPECT_STREQ(out, c.text) << c.formula;
    EXPECT_EQ(type, c.type) << c.formula;
  }
}

TEST_F(FormulaTextTest, ItemsWrittenWhenNamed) {
  char out[64];
  ASSERT_EQ(Eval("3.5", out, sizeof out), 0);
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "N"));
  ASSERT_EQ(Eval("3.5", out, sizeof out, 0, "N"), 0);
  EXPECT_EQ(Numbers("N"), std::vector<double>{3.5});

  // A list rebuilds the item through the number-list builder (an old text item goes first).
  ASSERT_EQ(nsf::ItemSetText(note_, "L", "old"), plat::NOERROR);
  // The repeated 2 must survive: storing a formula's list keeps duplicates, unlike
  // AppendUniqueNumber with its last argument 0.
  ASSERT_EQ(Eval("1:2:3:2", out, sizeof out, 0, "L"), 0);
  EXPECT_STREQ(out, "1,2,3,2");
  EXPECT_EQ(Numbers("L"), (std::vector<double>{1, 2, 3, 2}));

  ASSERT_EQ(Eval("\"x\" + \"y\"", out, sizeof out, 0, "T"), 0);
  std::string text;
  ASSERT_EQ(nsf::ItemGetText(note_, "T", &text), plat::NOERROR);
  EXPECT_EQ(text, "xy");
}

TEST_F(FormulaTextTest, AppendAndTooLong) {
  char out[16] = "ab;";
  ASSERT_EQ(Eval("\"cd\"", out, sizeof out, 1), 0);
  EXPECT_STREQ(out, "ab;cd");
  // "ab;cd" + 11 bytes reaches the size: refused, the buffer as it was.
  EXPECT_EQ(Eval("\"0123456789a\"", out, sizeof out, 1), kFormulaTooLong);
  EXPECT_STREQ(out, "ab;cd");
  // Five characters plus ten make 15, and the NUL fills the sixteenth byte, so this is the longest
  // text that fits.
  ASSERT_EQ(Eval("\"0123456789\"", out, sizeof out, 1), 0);
  EXPECT_STREQ(out, "ab;cd0123456789");
  // Without the append switch the text starts over.
  ASSERT_EQ(Eval("7", out, sizeof out), 0);
  EXPECT_STREQ(out, "7");

  // A number whose "%g" text passes the room is refused rather than cut; a list stops at its last whole
  // entry.
  char small[12] = {};
  // This text has 13 characters and the buffer holds 11 plus the NUL.
  EXPECT_EQ(Eval("-1.23456e-300", small, sizeof small), kFormulaTooLong);
  EXPECT_STREQ(small, "");
  char list[32] = {};
  // Each entry is 12 characters, so two with a comma take 25. The third would bring it to 38, past
  // the 31 available, yet the first two stay in the buffer although the call reports failure.
  EXPECT_EQ(Eval("1.23456e300:2.34567e300:3.45678e300", list, sizeof list), kFormulaTooLong);
  EXPECT_STREQ(list, "1.23456e+300,2.34567e+300");
  char times[30] = {};
  // Dates follow the same rule: two take 21 characters and a third would need 32 where 29 fit.
  EXPECT_EQ(Eval("@Date(2020;1;2):@Date(2021;3;4):@Date(2022;5;6)", times, sizeof times), kFormulaTooLong);
  EXPECT_STREQ(times, "2020-01-02;2021-03-04");
}

TEST_F(FormulaTextTest, ArgumentsAndFailures) {
  char out[32] = "keep";
  const std::string f = "1";
  // Three calls each break one precondition: no note, a zero buffer size, and neither a formula
  // nor a running computation.
  EXPECT_EQ(EvaluateFormulaToText(session_.get(), 0, f.data(), 1, 0, nullptr, out, sizeof out, 0, 0, 0, 0, 0,
                                  nullptr),
            kFormulaBadArgument);
  EXPECT_EQ(EvaluateFormulaToText(session_.get(), note_, f.data(), 1, 0, nullptr, out, 0, 0, 0, 0, 0, 0, nullptr),
            kFormulaBadArgument);
  EXPECT_EQ(EvaluateFormulaToText(session_.get(), note_, nullptr, 0, 0, nullptr, out, sizeof out, 0, 0, 0, 0, 0,
                                  nullptr),
            kFormulaBadArgument);
  // A formula that does not compile answers the compiler's status and writes nothing.
  EXPECT_NE(Eval("1 +", out, sizeof out), 0);
  EXPECT_STREQ(out, "keep");

  // A running computation handed in is used and left running; a compiled formula is taken as it is.
  std::vector<std::uint8_t> code;
  ASSERT_EQ(plat::FormulaCompileBytes("2*21", &code, nullptr), plat::NOERROR);
  plat::HCOMPUTE compute = 0;
  ASSERT_EQ(plat::ComputeStart(code, &compute), plat::NOERROR);
  // The second pass would fail if the first had stopped the computation. It stays the caller's to
  // stop, which is why ComputeStop must still succeed afterwards.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(EvaluateFormulaToTextDefault(session_.get(), note_, nullptr, 0, compute, nullptr, out, sizeof out, 0, 0,
                                           0),
              0);
    EXPECT_STREQ(out, "42");
  }
  EXPECT_EQ(plat::ComputeStop(compute), plat::NOERROR);
  // The final 1 goes with compiled bytes in place of formula text. They are binary, so the length
  // comes from the vector.
  ASSERT_EQ(EvaluateFormulaToTextDefault(session_.get(), note_, code.data(), static_cast<std::uint16_t>(code.size()),
                                         0, nullptr, out, sizeof out, 0, 0, 1),
            0);
  EXPECT_STREQ(out, "42");
}

TEST_F(FormulaTextTest, UniqueNumbersAndLimits) {
  EXPECT_EQ(AppendUniqueNumber(session_.get(), 0, "N", 1, 0), kNumberListNoNote);
  EXPECT_EQ(AppendUniqueNumber(session_.get(), note_, nullptr, 1, 0), kNumberListNoName);

  // The item starts as a single number and becomes a list at the first append. A last argument of
  // 0 skips a value already present and still answers 0, while 1 adds it again.
  ASSERT_EQ(nsf::ItemSetNumber(note_, "N", 4), plat::NOERROR);
  EXPECT_EQ(AppendUniqueNumber(session_.get(), note_, "N", 5, 0), 0);
  EXPECT_EQ(AppendUniqueNumber(session_.get(), note_, "N", 4, 0), 0);
  EXPECT_EQ(Numbers("N"), (std::vector<double>{4, 5}));
  EXPECT_EQ(AppendUniqueNumber(session_.get(), note_, "N", 4, 1), 0);
  EXPECT_EQ(Numbers("N"), (std::vector<double>{4, 5, 4}));

  // A stored list that also claims range pairs is rebuilt with its entries only.
  std::vector<std::uint8_t> with_pairs(4 + 8 + 16, 0);
  plat::StoreU16(with_pairs.data(), 1);
  plat::StoreU16(with_pairs.data() + 2, 1);
  const double seven = 7;
  std::memcpy(with_pairs.data() + 4, &seven, 8);
  ASSERT_EQ(nsf::ItemAppend(note_, 0, "P", 0x0301, with_pairs), plat::NOERROR);
  ASSERT_EQ(AppendUniqueNumber(session_.get(), note_, "P", 8, 0), 0);
  EXPECT_EQ(Numbers("P"), (std::vector<double>{7, 8}));

  // Growing one list: the summary flag holds up to 4,087 entries, the list up to 8,167.
  for (int i = 0; i < 4087; ++i) ASSERT_EQ(AppendUniqueNumber(session_.get(), note_, "B", i, 1), 0);
  std::uint16_t flags = 0;
  EXPECT_EQ(Numbers("B", &flags).size(), 4087u);
  EXPECT_TRUE(flags & nsf::ITEM_SUMMARY);
  ASSERT_EQ(AppendUniqueNumber(session_.get(), note_, "B", 4087, 1), 0);
  EXPECT_EQ(Numbers("B", &flags).size(), 4088u);
  EXPECT_FALSE(flags & nsf::ITEM_SUMMARY);
  for (int i = 4088; i < 8166; ++i) ASSERT_EQ(AppendUniqueNumber(session_.get(), note_, "B", i, 1), 0);
  ASSERT_EQ(AppendUniqueNumber(session_.get(), note_, "B", 8166, 1), 0);
  EXPECT_EQ(Numbers("B").size(), 8167u);
  // The list stands at 65,342 bytes, and another entry is refused. The last value must still be
  // 8166, which shows that the refusal left the stored list alone.
  EXPECT_EQ(AppendUniqueNumber(session_.get(), note_, "B", 9999, 1), kNumberListFull);
  const auto full = Numbers("B");
  ASSERT_EQ(full.size(), 8167u);
  EXPECT_EQ(full.back(), 8166);
}

// Number texts match python's "%g" for tiny, huge, negative and integral values.
TEST_F(FormulaTextTest, NumberTextsMatchPython) {
  // The values straddle the point where "%g" changes notation: 100000 stays as it is, while
  // 1000000 becomes 1e+06.
  const std::vector<std::string> formulas = {"0", "1", "-42", "3.5", "1e-300", "-2.5e-7", "123456789",
                                             "1234567", "0.0001", "0.00001", "1e300", "-9.87654321e21", "100000",
                                             "1000000", "2/3"};
  std::string args;
  for (const auto& f : formulas) args += " '" + f + "'";
  // The script needs a real line break because a for statement cannot follow an import on one
  // line. Arguments after -c belong to the script, so -42 is not taken for a python option.
  std::FILE* p = popen(("python3 -c \"import sys\nfor a in sys.argv[1:]: print('%g' % eval(a))\"" + args +
                        " 2>/dev/null").c_str(), "r");
  std::string py;
  if (p) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) py += buf;
    pclose(p);
  }
  QV_REQUIRE_TOOL(!py.empty(), "python3");
  std::string ours;
  for (const auto& f : formulas) {
    char out[64];
    ASSERT_EQ(Eval(f, out, sizeof out), 0) << f;
    // One line per formula, in the order the arguments were passed, mirrors what print writes, so
    // the two outputs compare as whole strings.
    ours += std::string(out) + "\n";
  }
  EXPECT_EQ(ours, py);
}

}  // namespace
