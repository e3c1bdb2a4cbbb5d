// What one evaluation may spend and touch: the value limit over every kind of value, the step and byte
// budgets (from NOTES.INI), nesting that compiles always loading, and NOTES.INI writes (read-only mode,
// the per-evaluation cap, failures). Runaway formulas are shown to stop by the error they end with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/ini.h"
#include "platform/formula/compiled.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/formula.h"
#include "support/file_text.h"
#include "support/temp_env.h"
#include "test_note.h"

namespace plat::formula {
namespace {

// A list of 2^n ones, built by doubling.
std::string Doubled(const std::string& first, int n) {
  return "x := " + first + "; @For(n := 1; n <= " + std::to_string(n) + "; n := n + 1; x := x : x); ";
}

struct BudgetCase {
  std::string settings;  // NOTES.INI lines
  std::string formula;
  std::string expected;
};

std::string Eval(const std::string& text, bool read_only = false) {
  Formula f;
  f.SetReadOnly(read_only);
  FormulaError err;
  if (f.Compile(text, &err) != NOERROR) return "COMPILE " + err.Describe(text);
  MapNote note;
  Value v;
  if (f.Evaluate(&note, &v) != NOERROR) return "EVALUATE FAILED";
  return Show(v);
}

TEST(FormulaLimits, BudgetsStopRunawayFormulasWithAnError) {
  const std::string too_large = std::string("ERROR(") + kMsgTooLarge + ")";
  const std::string steps = std::string("ERROR(") + kMsgStepLimit + ")";
  const std::string bytes = std::string("ERROR(") + kMsgByteLimit + ")";
  const BudgetCase cases[] = {
      // The value limit counts every kind of list, not only text bytes.
      {"", Doubled("1", 30), too_large},
      {"", Doubled("\"\"", 30), too_large},
      {"", Doubled("[1/1/2026]", 30), too_large},
      {"", Doubled("1", 30) + "@Elements(x)", too_large},
      // A limit that ran out cannot be caught and ignored.
      {"", Doubled("1", 30) + "@If(@IsError(x); \"caught\"; \"no\")", too_large},
      {"", "s := \";;;;;;;;\"; @For(n := 1; n <= 20; n := n + 1; s := s + s); @Elements(@Explode(s; \";\"; 1))",
       too_large},
      // 2^21 numbers take exactly the limit and are allowed.
      {"", Doubled("1", 21) + "@Elements(x)", "2097152"},
      // Nested @Transform over two 2^20-entry lists ends at the step budget.
      {"", Doubled("1", 20) + "@Elements(@Transform(x; \"a\"; @Elements(@Transform(x; \"b\"; a + b))))", steps},
      // 1,000 loop passes each copying 16 MB end at the byte budget.
      {"", Doubled("1", 21) + "@For(i := 1; i <= 1000; i := i + 1; y := x); @Elements(y)", bytes},
      // Every operator, call and loop pass counts; so do @Transform elements, [CustomSort] comparisons and
      // pairs of list elements that an @function compares.
      {"QuorvelFormulaMaxSteps=1000\n", "@For(i := 1; i <= 1000; i := i + 1; 0)", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("1", 10) + "@Elements(@Transform(x; \"v\"; v))", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("1", 8) + "@Elements(@Sort(x; [CUSTOMSORT]; $A > $B))", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"a\"", 8) + "@Contains(x; x)", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"a\"", 8) + "@Replace(x; x; \"b\")", steps},
      // Searching and matching long texts, and permuted operators, count the work of their pairs.
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"ab\"", 14) + "t := @Implode(x; \"\"); @Matches(t; \"*a*b*c\")", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"ab\"", 14) + "t := @Implode(x; \"\"); @ReplaceSubstring(t; \"zz\"; \"y\")",
       steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"abcdefgh\"", 7) + "x *= x", steps},
      {"QuorvelFormulaMaxSteps=1000\n", Doubled("\"abcdefgh\"", 4) + "x *= x", "1"},
      {"QuorvelFormulaMaxSteps=1000\n", "@For(i := 1; i <= 100; i := i + 1; 0)", "1"},
      {"QuorvelFormulaMaxBytes=100000\n", "s := \"0123456789\"; @For(i := 1; i <= 20; i := i + 1; s := s + \"x\"); @Length(s)",
       "30"},
      {"QuorvelFormulaMaxBytes=100000\n", "s := \"0123456789\"; @For(i := 1; i <= 20; i := i + 1; s := s + s); @Length(s)",
       bytes},
      // @Unique and @IsMember stay linear over long lists of distinct elements.
      {"", "x := 1; @For(n := 1; n <= 18; n := n + 1; x := x : (x + @Elements(x))); @Elements(@Unique(x)) : "
           "@IsMember(x; x) : @IsMember(0; x)",
       "262144 : 1 : 0"},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.settings + c.formula);
    qvtest::TempNotesIni ini(c.settings);
    EXPECT_EQ(Eval(c.formula), c.expected);
  }
}

// The least byte and step budgets that let a formula finish: literals, variables read as values and as
// operands, variables holding lists and errors, reassignments, loop and @Transform variables, and
// fields each charge exactly their share, whichever way the evaluator reaches them.
TEST(FormulaLimits, LeastBudgetsThatFinishAreExact) {
  struct Case {
    const char* formula;
    std::uint64_t bytes, steps;
    const char* result;
  };
  const Case cases[] = {
      {"x := 1; x", 32, 4, "1"},
      {"t := \"abc\"; u := t + \"de\"; t + u", 365, 10, "\"abcabcde\""},
      {"x := 1 : 2 : 3; y := x * 2; x + y", 224, 10, "3 : 6 : 9"},
      {"e := 1 / 0; f := @If(@IsError(e); \"err\"; \"ok\"); g := e; f + \"!\"", 269, 15, "\"err!\""},
      {"@Transform(\"a\" : \"bb\" : \"ccc\"; \"v\"; v + v)", 765, 16, "\"aa\" : \"bbbb\" : \"cccccc\""},
      {"FIELD Subject := \"hello\"; s := Subject; @Length(s) + @Length(Form) + Size", 285, 11, "13 : 16"},
      {"x := \"a\"; x := x + x; x := x + x; @Length(x) + @Elements(x)", 444, 16, "5"},
      {"s := \"\"; @For(i := 1; i <= 5; i := i + 1; s := s + \"x\"); s", 1151, 65, "\"xxxxx\""},
      {"SELECT Size > 3 & Form = \"Memo\"", 136, 9, "1"},
      {"a := Size; b := a ** a; (-b) : (a *+ 1)", 328, 13, "-16 : -28 : -28 : -49 : 5 : 8"},
      {"x := 5; y := x : 6; z := y[2] + x; @Subset(y; 1) : z", 192, 18, "5 : 11"},
  };
  auto run = [](const std::string& formula, const std::string& settings) {
    qvtest::TempNotesIni ini(settings);
    Formula f;
    if (f.Compile(formula) != NOERROR) return std::string("COMPILE");
    MapNote note;
    note.items["form"] = Value::Text("Memo");
    note.items["size"] = Value::NumberList({4, 7});
    Value v;
    f.Evaluate(&note, &v);
    return Show(v);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(run(c.formula, ""), c.result);
    const struct {
      const char* key;
      std::uint64_t least;
      const char* message;
    } budgets[] = {{kIniMaxBytes, c.bytes, kMsgByteLimit}, {kIniMaxSteps, c.steps, kMsgStepLimit}};
    for (const auto& b : budgets) {
      EXPECT_EQ(run(c.formula, std::string(b.key) + "=" + std::to_string(b.least) + "\n"), c.result) << b.key;
      if (b.least > 1) {
        EXPECT_EQ(run(c.formula, std::string(b.key) + "=" + std::to_string(b.least - 1) + "\n"),
                  std::string("ERROR(") + b.message + ")")
            << b.key;
      }
    }
  }
}

// Every budget below the least that finishes stops the evaluation with the budget's error, whichever
// node it runs out at: a literal, a variable read as a value or in place as an operand, a field, an
// assignment, an operator, a call, or a pass of each loop and @Transform. Budgets are given straight
// to the evaluator, so that each one can be tried.
TEST(FormulaLimits, EveryBudgetBelowTheLeastStops) {
  const char* formulas[] = {
      "a := 3; b := \"xy\"; c := a * a; d := b + \"z\"; e := @If(c > 5; d; b); @Length(e) + a",
      "s := \"\"; @For(i := 1; i <= 4; i := i + 1; s := s + \"x\"); n := 0; @While(n < 3; n := n + 1); "
      "@DoWhile(n := n - 1; n > 0); s + @Text(n)",
      "x := 1 : 2 : 3; t := @Transform(x; \"v\"; v * Size); FIELD Out := t; @Sum(t) + @Elements(Form)",
      "a := Size; b := a *+ a; (-b) : a[1]",
  };
  const std::string steps_error = std::string("ERROR(") + kMsgStepLimit + ")";
  const std::string bytes_error = std::string("ERROR(") + kMsgByteLimit + ")";
  for (const char* text : formulas) {
    SCOPED_TRACE(text);
    std::vector<std::uint8_t> compiled;
    ParseError perr;
    ASSERT_EQ(CompileToBytes(text, &compiled, &perr), NOERROR);
    Program program;
    ASSERT_EQ(LoadProgram(compiled, &program), NOERROR);
    auto run = [&](std::uint64_t steps, std::uint64_t bytes) {
      EvalLimits limits;
      limits.max_steps = steps;
      limits.max_bytes = bytes;
      Evaluator ev(program, limits);
      MapNote note;
      note.items["form"] = Value::Text("Memo");
      note.items["size"] = Value::NumberList({4, 7});
      Value v;
      EvalResult r;
      ev.Run(&note, &v, &r);
      return Show(v);
    };
    const std::string finished = run(EvalLimits{}.max_steps, EvalLimits{}.max_bytes);
    ASSERT_EQ(finished.find("ERROR"), std::string::npos) << finished;
    // The least budgets, found by stepping down until the result changes.
    std::uint64_t least_steps = 1, least_bytes = 1;
    while (run(least_steps, EvalLimits{}.max_bytes) != finished) ++least_steps;
    while (run(EvalLimits{}.max_steps, least_bytes) != finished) ++least_bytes;
    for (std::uint64_t b = 1; b < least_steps; ++b) ASSERT_EQ(run(b, EvalLimits{}.max_bytes), steps_error) << b;
    for (std::uint64_t b = 1; b < least_bytes; ++b) ASSERT_EQ(run(EvalLimits{}.max_steps, b), bytes_error) << b;
    // Budgets above the least all finish alike.
    EXPECT_EQ(run(least_steps + 1, least_bytes + 1), finished);
  }
}

TEST(FormulaLimits, EachEvaluationStartsWithAFullBudget) {
  qvtest::TempNotesIni ini("QuorvelFormulaMaxSteps=1000\n");
  Formula f;
  ASSERT_EQ(f.Compile("@For(i := 1; i <= 100; i := i + 1; 0); i"), NOERROR);
  for (int round = 0; round < 20; ++round) {
    Value v;
    ASSERT_EQ(f.Evaluate(nullptr, &v), NOERROR);
    ASSERT_EQ(Show(v), "101");
  }
}

// Subscript chains, parentheses, unary operators and calls, each nested from shallow to far too deep:
// whatever compiles loads back from its compiled form and runs; what does not compile says why.
TEST(FormulaLimits, WhatCompilesLoadsAndErrorsCarryAMessage) {
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  std::vector<std::string> formulas;
  for (int n : {1, 50, 149, 150, 151, 300, 600, 601, 5000, 100000}) {
    formulas.push_back("a := 1; a" + repeat("[1]", n));
    formulas.push_back("a := 1; (a)" + repeat("[1]", n) + " + 1");
    formulas.push_back(repeat("(1 + ", n) + "1" + repeat(")", n));
    formulas.push_back(repeat("-", n) + "1");
    formulas.push_back(repeat("@Abs(", n) + "1" + repeat(")", n));
    formulas.push_back(repeat("1 : (", n) + "1" + repeat(")", n));
    formulas.push_back(repeat("(1:2)[", n) + "1" + repeat("]", n));
  }
  for (const std::string& text : formulas) {
    SCOPED_TRACE(text.substr(0, 60) + " (" + std::to_string(text.size()) + " bytes)");
    std::vector<std::uint8_t> compiled;
    FormulaError err;
    const STATUS st = FormulaCompileBytes(text, &compiled, &err);
    if (st != NOERROR) {
      EXPECT_EQ(err.status, st);
      EXPECT_EQ(err.Describe(text).find("No error"), std::string::npos) << err.Describe(text);
      continue;
    }
    Formula f;
    ASSERT_EQ(f.Load(compiled), NOERROR);
    Value v;
    ASSERT_EQ(f.Evaluate(nullptr, &v), NOERROR);
    EXPECT_FALSE(v.IsError()) << Show(v);
  }
  // An error value always has a message, whatever made it.
  EXPECT_FALSE(Value::Error("").ErrorText().empty());
  EXPECT_EQ(FormulaError{}.Describe("x").find("No error"), std::string::npos);
}

TEST(FormulaLimits, ReadOnlyEvaluationsCannotWriteSettings) {
  qvtest::TempNotesIni ini("$Kept=old\n");
  const std::string refused = std::string("ERROR(") + kMsgReadOnly + ")";
  const std::pair<const char*, const char*> cases[] = {
      {"@SetEnvironment(\"Kept\"; \"new\")", nullptr},
      {"@Environment(\"Kept\"; \"new\")", nullptr},
      {"ENVIRONMENT Kept := \"new\"", nullptr},
      {"@Environment(\"Kept\")", "\"old\""},  // reading stays allowed
  };
  for (const auto& [formula, expected] : cases) {
    SCOPED_TRACE(formula);
    EXPECT_EQ(Eval(formula, true), expected ? expected : refused);
  }
  IniReload();
  EXPECT_EQ(IniGetString("$Kept"), "old");
  EXPECT_EQ(qvtest::Slurp(ini.IniPath()).find("new"), std::string::npos);
  // The same formula may write where writing is allowed.
  EXPECT_EQ(Eval("@SetEnvironment(\"Kept\"; \"new\")"), "\"new\"");
  IniReload();
  EXPECT_EQ(IniGetString("$Kept"), "new");
}

TEST(FormulaLimits, SettingWritesAreCappedAndFailuresAreErrors) {
  {
    qvtest::TempNotesIni ini("QuorvelFormulaMaxSettingWrites=3\n");
    EXPECT_EQ(Eval("r := \"\"; @For(i := 1; i <= 5; i := i + 1; r := r : @Text(@IsError(@SetEnvironment(\"K\" + "
                   "@Text(i); \"v\")))); @Implode(r; \"\")"),
              "\"00011\"");
    EXPECT_EQ(Eval("ENVIRONMENT A := 1; ENVIRONMENT B := 2; ENVIRONMENT C := 3; ENVIRONMENT D := 4"),
              std::string("ERROR(") + kMsgWriteLimit + ")");
    IniReload();
    EXPECT_EQ(IniGetString("$K3"), "v");
    EXPECT_FALSE(IniGetString("$K4").has_value());
    EXPECT_FALSE(IniGetString("$D").has_value());
  }
  // A settings file that cannot be written gives an error value, not a silent success.
  qvtest::TempDir dir;
  const char* old = std::getenv("NOTES_INI");
  const std::string saved = old ? old : "";
  ::setenv("NOTES_INI", (dir.path() + "/missing/notes.ini").c_str(), 1);
  IniReload();
  const std::string failed = std::string("ERROR(") + kMsgWriteFailed + ")";
  EXPECT_EQ(Eval("@SetEnvironment(\"K\"; \"v\")"), failed);
  EXPECT_EQ(Eval("@Environment(\"K\"; \"v\")"), failed);
  EXPECT_EQ(Eval("ENVIRONMENT K := \"v\""), failed);
  if (old) ::setenv("NOTES_INI", saved.c_str(), 1);
  else ::unsetenv("NOTES_INI");
  IniReload();
}

}  // namespace
}  // namespace plat::formula
