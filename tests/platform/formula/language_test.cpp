// The formula language, table driven: each formula with the result the language's documentation
// gives for it, and the round trip from text to compiled form and back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/formula/formula.h"
#include "platform/time/time.h"
#include "support/file_text.h"
#include "support/temp_env.h"
#include "test_note.h"

namespace plat::formula {
namespace {

// Feeds formula text to the compiler and evaluator and compares what comes out with expected text.
// One shared table drives two tests: the first compiles and evaluates each row against a new
// fixture note and prints the value, the second turns each row into bytes and back into text. A
// row must therefore both evaluate as stated and survive the round trip. Two more tests look at
// where environment settings are written and how a time made in another zone is shown. The fixture
// fixes the local zone and one setting before each test and undoes both afterwards, because the
// expected texts depend on them.
struct Case {
  // Written as a C++ literal, so one layer of escapes is gone before the formula compiler sees it:
  // the row "\"a\\\"b\"" arrives as "a\"b", where the remaining backslash belongs to the formula
  // language. The text also serves as the label of a failing row.
  const char* formula;
  // The exact output of Show for the result. Text stands in quotes and quotes inside it are not
  // escaped, list elements are joined by " : ", truth is 1 or 0, and a formula that fails while
  // running shows as ERROR(message). Spacing counts, since the comparison is on the whole string.
  const char* expected;
};

// Items of the fixture note.
MapNote FixtureNote() {
  // Built from scratch on each call and handed back by value, so a formula that sets fields
  // changes only its caller's copy.
  MapNote n;
  // Keys are in lower case here, while the rows ask for Subject and SUBJECT and expect the same
  // item. Keep new keys in lower case too, as the zone test does with "t".
  n.items["subject"] = Value::Text("Hello World");
  n.items["form"] = Value::Text("Memo");
  // Stored as a number, so that Count + 1 gives 4 and Count > 2 picks "many". As text, the
  // addition would be a type error, like "a" + 1 in the table.
  n.items["count"] = Value::Number(3);
  // Order and length both matter to the rows: @Member("Bob"; Names) is 2 because positions start
  // at 1, Names[3] is "Cy", and Names[0] and Names[4] are out of range. Adding a name would change
  // the results of @Elements, @Subset and @Count as well.
  n.items["names"] = Value::TextList({"Ann", "Bob", "Cy"});
  // Not in sorted order, so @Sort(Nums) giving 1 : 3 : 4 proves that sorting took place, while
  // @GetField("Nums") giving 4 : 1 : 3 proves that a plain read keeps the stored order.
  n.items["nums"] = Value::NumberList({4, 1, 3});
  // An item that exists but holds no text, for @IsNull(Empty). It differs from a name that is not
  // on the note at all: NoSuchField also reads as "", but @IsAvailable(Nope) is 0.
  n.items["empty"] = Value::Text("");
  // Kept apart from the items. @Attachments counts these entries and expects 2, and
  // @AttachmentNames lists them in this order.
  n.attachments = {"a.txt", "b.png"};
  return n;
}

// Every row must compile, because both loops stop at a compile error; a failure while running is
// an expected value instead. Some results turn on precedence: -1 : 2 is -1 : -2 because ":" binds
// tighter than the minus, and !1 = 2 is 1 because the comparison is done first. Pairing repeats
// the last element of the shorter list, so 1:2:3 + 10:20 is 11 : 22 : 23. The starred form joins
// each left element with each right one, the right side moving fastest, so 1:2:3 *+ 10:20 is 11 :
// 21 : 12 : 22 : 13 : 23.
const Case kCases[] = {
    // Constants and arithmetic.
    {"1", "1"},
    {"1.5", "1.5"},
    {".5", "0.5"},
    {"1E3", "1000"},
    {"\"text\"", "\"text\""},
    {"{braced \"text\"}", "\"braced \"text\"\""},
    {"\"a\\\"b\"", "\"a\"b\""},
    {"\"back\\\\slash\"", "\"back\\slash\""},
    {"1 + 2 * 3", "7"},
    {"(1 + 2) * 3", "9"},
    {"10 / 4", "2.5"},
    {"10 - 2 - 3", "5"},
    {"2 * 3 / 4", "1.5"},
    {"-3 + 5", "2"},
    {"- -3", "3"},
    {"-(2 + 3) * 4 + (1 - 3)", "-22"},
    {"+4", "4"},
    {"1 / 0", "ERROR(Division by zero)"},
    {"0.1 + 0.2", "0.3"},
    {"1E20 * 10", "1E+21"},
    {"\"a\" + \"b\"", "\"ab\""},
    {"\"a\" + 1", "ERROR(Incorrect data type for operator or @Function)"},
    {"\"a\" * \"b\"", "ERROR(Incorrect data type for operator or @Function)"},
    // Lists: concatenation, pairing, permutation.
    {"1 : 2 : 3", "1 : 2 : 3"},
    {"\"a\" : \"b\"", "\"a\" : \"b\""},
    {"1 : \"a\"", "ERROR(Incorrect data type for operator or @Function)"},
    {"-1 : 2", "-1 : -2"},
    {"1 : -2", "1 : -2"},
    {"\"A\":\"B\":\"C\" + \"1\":\"2\":\"3\"", "\"A1\" : \"B2\" : \"C3\""},
    {"\"A\":\"B\":\"C\" + \"1\":\"2\"", "\"A1\" : \"B2\" : \"C2\""},
    {"\"A\":\"B\":\"C\" + \"1\"", "\"A1\" : \"B1\" : \"C1\""},
    {"\"A\":\"B\":\"C\" *+ \"1\":\"2\":\"3\"", "\"A1\" : \"A2\" : \"A3\" : \"B1\" : \"B2\" : \"B3\" : \"C1\" : \"C2\" : \"C3\""},
    {"\"A\":\"B\":\"C\" *+ \"1\":\"2\"", "\"A1\" : \"A2\" : \"B1\" : \"B2\" : \"C1\" : \"C2\""},
    {"1:2:3 + 10:20:30", "11 : 22 : 33"},
    {"1:2:3 + 10:20", "11 : 22 : 23"},
    {"1:2:3 + 10", "11 : 12 : 13"},
    {"1:2:3 *+ 10:20:30", "11 : 21 : 31 : 12 : 22 : 32 : 13 : 23 : 33"},
    {"1:2:3 *+ 10:20", "11 : 21 : 12 : 22 : 13 : 23"},
    {"1:2 * 3:4", "3 : 8"},
    {"1:2 ** 3:4", "3 : 4 : 6 : 8"},
    {"10:20 - 1", "9 : 19"},
    {"10:20 *- 1:2", "9 : 8 : 19 : 18"},
    {"12:24 / 2:4", "6 : 6"},
    {"12 */ 2:3", "6 : 4"},
    {"(1:2:3)[2]", "2"},
    {"Names[3]", "\"Cy\""},
    {"Names[4]", "ERROR(List subscript out of range)"},
    {"Names[0]", "ERROR(List subscript out of range)"},
    // Comparisons, pairwise and permuted.
    {"\"A\":\"B\":\"C\" = \"B\":\"C\":\"A\"", "0"},
    {"\"A\":\"B\":\"C\" = \"B\":\"C\"", "1"},
    {"\"B\":\"B\":\"C\" = \"B\":\"C\"", "1"},
    {"\"A\":\"B\":\"C\" *= \"B\":\"C\":\"A\"", "1"},
    {"\"A\":\"B\":\"C\" *= \"B\":\"C\"", "1"},
    {"\"B\":\"B\":\"C\" *= \"D\":\"E\"", "0"},
    {"1:2:3 = 2:3:1", "0"},
    {"1:2:3 = 2:3", "1"},
    {"2:3:3 = 2:3", "1"},
    {"2:3:3 = 3:1", "0"},
    {"1:2:3 *= 2:3:1", "1"},
    {"1:2:3 *= 2:3", "1"},
    {"1:2:3 *= 4:5", "0"},
    {"1:2 != 1:2", "0"},
    {"1:2 != 1:3", "1"},
    {"1:2 <> 1:3", "1"},
    {"1 =! 2", "1"},
    {"1 >< 1", "0"},
    {"1:2 *<> 1", "1"},
    {"1 *!= 1", "0"},
    {"3 > 2", "1"},
    {"3 < 2", "0"},
    {"2 <= 2", "1"},
    {"2 >= 3", "0"},
    {"1:5 > 4", "1"},
    {"1:2 *> 2:3", "0"},
    {"1:5 *< 2", "1"},
    {"1:2 *>= 2", "1"},
    {"1:2 *<= 0", "0"},
    {"\"London\" = \"Lon\" + \"don\"", "1"},
    {"\"London\" != \"Tokyo\"", "1"},
    {"\"abc\" = \"ABC\"", "0"},
    {"\"apple\" < \"Banana\"", "1"},
    {"\"a\" < \"A\"", "1"},
    {"\"b\" > \"A\"", "1"},
    {"1 = \"1\"", "ERROR(Incorrect data type for operator or @Function)"},
    {"[1-1-90]:[2-2-90]:[3-3-90] = [3-3-90]:[2-2-90]:[1-1-90]", "1"},
    {"[1-1-90]:[2-2-90]:[3-3-90] = [2-2-90]:[3-3-90]", "1"},
    {"[1-1-90]:[2-2-90]:[3-3-90] *= [4-4-90]:[5-5-90]", "0"},
    {"[1/1/2026] < [1/2/2026]", "1"},
    // Logical operators.
    {"1 & 0", "0"},
    {"1 & 2", "1"},
    {"0 | 0", "0"},
    {"0 | 3", "1"},
    {"!1", "0"},
    {"!0", "1"},
    {"!1 = 2", "1"},
    {"1 = 1 & 2 = 2", "1"},
    {"1 = 2 | 2 = 2 & 0", "0"},
    {"\"a\" & 1", "ERROR(Incorrect data type for operator or @Function: Number expected)"},
    {"0 & @Error", "0"},
    // Statements and variables.
    {"x := 5; x * 2", "10"},
    {"x := 1; x := x + 1; x", "2"},
    {"X := 2; x", "2"},
    {"REM \"a comment\"; 7", "7"},
    {"7; REM {trailing}", "7"},
    {"a := \"x\"; b := a + \"y\"; b + a", "\"xyx\""},
    {"Subject", "\"Hello World\""},
    {"SUBJECT", "\"Hello World\""},
    {"NoSuchField", "\"\""},
    {"Count + 1", "4"},
    {"Subject := \"temp\"; Subject", "\"temp\""},
    {"FIELD NewItem := 42; NewItem", "42"},
    {"DEFAULT Missing := \"dflt\"; Missing", "\"dflt\""},
    {"DEFAULT Subject := \"dflt\"; Subject", "\"Hello World\""},
    {"SELECT Form = \"Memo\"", "1"},
    {"1;;2", "2"},
    // @If, @Do and loops.
    {"@If(1; \"yes\"; \"no\")", "\"yes\""},
    {"@If(0; \"yes\"; \"no\")", "\"no\""},
    {"@If(0; 1; 0; 2; 3)", "3"},
    {"@If(0; 1; 1; 2; 3)", "2"},
    {"@If(\"x\"; 1; 2)", "ERROR(Incorrect data type for operator or @Function: Number expected)"},
    {"@If(Count > 2; \"many\"; \"few\")", "\"many\""},
    {"@Do(x := 2; y := 3; x * y)", "6"},
    {"n := 0; @For(i := 1; i <= 5; i := i + 1; n := n + i); n", "15"},
    {"n := 1; @While(n < 100; n := n * 2); n", "128"},
    {"n := 10; @DoWhile(n := n + 1; n < 5); n", "11"},
    {"@While(1; 0)", "ERROR(Formula loop ran more than the allowed number of times)"},
    {"@Transform(1:2:3; \"v\"; v * 10)", "10 : 20 : 30"},
    {"@Transform(\"a\":\"bb\":\"c\"; \"w\"; @If(@Length(w) > 1; @Nothing; @UpperCase(w)))", "\"A\" : \"C\""},
    // Truth values, errors and types.
    {"@True", "1"},
    {"@False", "0"},
    {"@Yes + @No", "1"},
    {"@Success", "1"},
    {"@All", "1"},
    {"@Failure(\"bad value\")", "\"bad value\""},
    {"@Error", "ERROR(ERROR)"},
    {"@IsError(@Error)", "1"},
    {"@IsError(1)", "0"},
    {"@IsError(1/0)", "1"},
    {"@Error + 1", "ERROR(ERROR)"},
    {"@IsNumber(1:2)", "1"},
    {"@IsNumber(\"1\")", "0"},
    {"@IsText(\"a\")", "1"},
    {"@IsText(@Error)", "0"},
    {"@IsTime([1/1/2026])", "1"},
    {"@IsTime(\"1/1/2026\")", "0"},
    {"@IsNull(\"\")", "1"},
    {"@IsNull(\"\":\"\")", "1"},
    {"@IsNull(Empty)", "1"},
    {"@IsNull(Subject)", "0"},
    {"@IsAvailable(Subject)", "1"},
    {"@IsAvailable(Nope)", "0"},
    {"@IsUnavailable(Nope)", "1"},
    {"@IsNewDoc", "0"},
    {"@IsDocBeingSaved | @IsDocBeingEdited | @IsDocBeingLoaded", "0"},
    {"@Command([FileSave])", "\"\""},
    {"@PostedCommand([ToolsRefreshAllDocs]); 5", "5"},
    {"@Prompt([Ok]; \"Title\"; \"Text\")", "\"\""},
    // Text conversions.
    {"@Text(12.5)", "\"12.5\""},
    {"@Text(1:2)", "\"1\" : \"2\""},
    {"@Text(1234.567; \"F2\")", "\"1234.57\""},
    {"@Text(1234567; \",F0\")", "\"1,234,567\""},
    {"@Text(0.25; \"%0\")", "\"25%\""},
    {"@Text(\"a\")", "\"a\""},
    {"@Text(\"a\"; \"F2\")", "\"a\""},
    {"@Text(123.45)", "\"123.45\""},
    {"@Text(800; \"C,2\")", "\"$800.00\""},
    {"@Text(1234.5; \"C\")", "\"$1234.50\""},
    {"@Text(1234.5; \"C\" : \",\")", "\"$1,234.50\""},
    {"@Text(800; \"S\")", "\"8.00E+02\""},
    {"@Text(800 : (-600); \"S\")", "\"8.00E+02\" : \"-6.00E+02\""},
    {"@Text(0.000123; \"S1\")", "\"1.2E-04\""},
    {"@Text(1234567.891; \",F1\")", "\"1,234,567.9\""},
    {"@Text(-1234567; \",G\")", "\"-1,234,567\""},
    {"@Text(3.14159; \"G2\")", "\"3.14\""},
    {"@Text(2.5; \"G3\")", "\"2.5\""},
    {"@Text(0.256; \"%1\")", "\"25.6%\""},
    {"@Text(0.5; \"%\")", "\"50%\""},
    {"@Text(-5; \"()\")", "\"(5)\""},
    {"@Text(5; \"()\")", "\"5\""},
    {"@Text(-1234.5; \"C,()\")", "\"($1,234.50)\""},
    {"@Text(-1234.5; \"C,\")", "\"-$1,234.50\""},
    {"@Text(-0.001; \"F2\")", "\"0.00\""},
    {"@Text([04/11/1993 10:43:30])", "\"04/11/1993 10:43:30\""},
    {"@Text([04/11/1993 10:43:30]; \"D1S0\")", "\"04/11/1993\""},
    {"@Text(@Today; \"D1S0\") = @Left(@Text(@Today; \"D0S0\"); 5)", "1"},
    {"@Text([04/11/1993 10:43:30]; \"D1S1\")", "\"10:43:30\""},
    {"@Text([04/11/1993 10:43:30]; \"D3T1\")", "\"04/1993 10:43\""},
    {"@Text([04/11/1993 10:43:30]; \"T1S1\")", "\"10:43\""},
    {"@Text([04/11/1993 10:43:30]; \"D2S2\")", "\"04/11 10:43:30\""},
    {"@Text([04/11/1993 10:43:30]; \"d0s0\")", "\"04/11/1993\""},
    {"@Text([04/11/1993]; \"S2\")", "\"04/11/1993\""},
    {"@Text([10:43:30]; \"Sx\")", "\"10:43:30\""},
    {"@Text([10:43:30]; \"S0\")", "\"\""},
    {"@Text(@Today; \"S3\")", "\"Today\""},
    {"@Text(@Yesterday; \"D0S3\")", "\"Yesterday\""},
    {"@Begins(@Text(@Now; \"S3T1\"); \"Today \")", "1"},
    {"@Text([1/1/2026 - 1/5/2026]; \"D2\")", "\"01/01 - 01/05\""},
    {"@Text([04/11/1993 10:43:30]; \"Z2\")", "\"04/11/1993 10:43:30 GMT\""},
    {"@Text([04/11/1993 10:43:30]; \"Z1\")", "\"04/11/1993 10:43:30\""},
    {"@TextToNumber(\"12.5\")", "12.5"},
    {"@TextToNumber(\"1,234\")", "1234"},
    {"@TextToNumber(\"1\":\"2\") + 1", "2 : 3"},
    {"@TextToNumber(\"abc\")", "ERROR(The value cannot be converted to a Number.)"},
    {"@TextToNumber(7)", "7"},
    {"@Text(@TextToTime(\"12/25/2026\"))", "\"12/25/2026\""},
    {"@TextToTime(\"not a time\")", "\"\""},
    {"@IsTime(@TextToTime(\"10:30 PM\"))", "1"},
    // Parts of strings.
    {"@Left(\"Hello\"; 2)", "\"He\""},
    {"@Left(\"Hello\"; 10)", "\"Hello\""},
    {"n := 1E308 * 10; @Left(\"Hello\"; n - n) + \"|\" + @RightBack(\"Hello\"; n - n)", "\"|Hello\""},
    {"@Left(\"Hello\"; 0)", "\"\""},
    {"@Left(\"Hello\"; -1)", "\"\""},
    {"@Left(\"Lennard Wallace\"; \" \")", "\"Lennard\""},
    {"@Left(\"abc\"; \"x\")", "\"\""},
    {"@Left(Names; 1)", "\"A\" : \"B\" : \"C\""},
    {"@Right(\"Hello\"; 3)", "\"llo\""},
    {"@Right(\"Hello\"; 9)", "\"Hello\""},
    {"@Right(\"Lennard Wallace\"; \" \")", "\"Wallace\""},
    {"@Right(\"a.b.c\"; \".\")", "\"b.c\""},
    {"@LeftBack(\"Hello\"; 2)", "\"Hel\""},
    {"@LeftBack(\"a.b.c\"; \".\")", "\"a.b\""},
    {"@LeftBack(\"Hi\"; 5)", "\"\""},
    {"@RightBack(\"Hello\"; 2)", "\"llo\""},
    {"@RightBack(\"a.b.c\"; \".\")", "\"c\""},
    {"@Middle(\"North Carolina\"; 4; 6)", "\"h Caro\""},
    {"@Middle(\"North Carolina\"; \"North\"; 4)", "\" Car\""},
    {"@Middle(\"North Carolina\"; 0; 5)", "\"North\""},
    {"@Middle(\"North Carolina\"; 4; -2)", "\"rt\""},
    {"@Middle(\"North Carolina\"; \"N\"; \"C\")", "\"orth \""},
    {"@Middle(\"abc\"; 10; 2)", "\"\""},
    {"@Middle(\"North Carolina\"; 4; 3)", "\"h C\""},
    {"@Middle(\"North Carolina\"; 4; -3)", "\"ort\""},
    {"@Middle(\"North Carolina\"; \" \"; 3)", "\"Car\""},
    {"@Middle(\"North Carolina\"; \"th\"; -2)", "\"or\""},
    {"@Middle(\"North Carolina\"; \"zz\"; 2)", "\"\""},
    {"@MiddleBack(\"North Carolina\"; 8; 3)", "\"Car\""},
    {"@MiddleBack(\"a/b/c/d\"; \"/\"; 5)", "\"d\""},
    {"@Length(\"Hello\")", "5"},
    {"@Length(\"\")", "0"},
    {"@Length(\"ab\":\"cde\")", "2 : 3"},
    {"@Length(\"\xC3\xA9t\xC3\xA9\")", "3"},
    {"@Length(5)", "ERROR(Incorrect data type for operator or @Function: Text expected)"},
    // Searching text.
    {"@Contains(\"Hello World\"; \"o W\")", "1"},
    {"@Contains(\"Hello World\"; \"world\")", "0"},
    {"@Contains(Names; \"o\")", "1"},
    {"@Contains(\"abc\"; \"x\":\"b\")", "1"},
    {"@Begins(\"Hello\"; \"He\")", "1"},
    {"@Begins(\"Hello\"; \"lo\")", "0"},
    {"@Ends(\"Hello\"; \"lo\")", "1"},
    {"@Ends(\"Hello\"; \"He\")", "0"},
    {"@Matches(\"ABC\"; \"abc\")", "1"},
    {"@Matches(\"AXC\"; \"A?C\")", "1"},
    {"@Matches(\"AXXC\"; \"A?C\")", "0"},
    {"@Matches(\"anything\"; \"*\")", "1"},
    {"@Matches(\"AB\"; \"{ABC}{ABC}\")", "1"},
    {"@Matches(\"ab\"; \"{ABC}{ABC}\")", "0"},
    {"@Matches(\"hello Z\"; \"+?{A-Z}\")", "1"},
    {"@Matches(\"hello\"; \"+{!A-Z}\")", "1"},
    {"@Matches(\"hEllo\"; \"+{!A-Z}\")", "0"},
    {"@Matches(\"cat\"; \"dog|cat\")", "1"},
    // Many "*" against a long run that does not match: answered at once, not by an exponential search.
    {"@Matches(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"; \"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\")", "0"},
    {"@Matches(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\"; \"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b\")", "1"},
    {"@Matches(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"; \"+a+a+a+a+a+a+a+a+a+a+a+ab\")", "0"},
    {"@Matches(\"abc\"; \"abc+\")", "1"},
    {"@Matches(\"abcd\"; \"abc+\")", "0"},
    {"@Matches(\"cat\"; \"!dog\")", "1"},
    {"@Matches(\"cat\"; \"c*&*t\")", "1"},
    {"@Matches(\"a?\"; \"a\\\\?\")", "1"},
    {"@Like(\"Hello\"; \"H%o\")", "1"},
    {"@Like(\"Hello\"; \"H_llo\")", "1"},
    {"@Like(\"Hello\"; \"h%\")", "0"},
    {"@Like(\"50%\"; \"50!%\"; \"!\")", "1"},
    {"@Like(\"a_c\" : \"abc\"; \"a!_c\"; \"!\")", "1"},
    {"@Like(\"abc\"; \"a!_c\"; \"!\")", "0"},
    {"@Like(\"ab!\"; \"ab!\"; \"!\")", "1"},
    {"@Like(\"abcbd\"; \"%b%d%\")", "1"},
    {"@Like(\"abcbe\"; \"%b_d\")", "0"},
    // Many '%' against a long near-match answers at once instead of trying every split.
    {"@Like(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"; \"%a%a%a%a%a%a%a%a%a%a%a%a%b\")", "0"},
    // Case and spacing.
    {"@UpperCase(\"Hello\")", "\"HELLO\""},
    {"@LowerCase(\"HeLLo\")", "\"hello\""},
    {"@ProperCase(\"the QUICK fox\")", "\"The Quick Fox\""},
    {"@UpperCase(\"\xC3\xA9t\xC3\xA9\")", "\"\xC3\x89T\xC3\x89\""},
    {"@Trim(\"  a   b  \")", "\"a b\""},
    {"@Trim(\"a\" : \"\" : \" b \")", "\"a\" : \"b\""},
    {"@Trim(\"\" : \"\")", "\"\""},
    // Replacing, words, lists of words.
    {"@ReplaceSubstring(\"I like apples\"; \"like\"; \"love\")", "\"I love apples\""},
    {"@ReplaceSubstring(\"a-b-c\"; \"-\"; \"\")", "\"abc\""},
    {"@ReplaceSubstring(\"abc\"; \"a\":\"b\"; \"1\":\"2\")", "\"12c\""},
    {"@ReplaceSubstring(\"aa\"; \"a\"; \"aa\")", "\"aaaa\""},
    {"@ReplaceSubstring(\"first\"; \"first\":\"second\"; \"second\":\"third\")", "\"third\""},
    {"@ReplaceSubstring(\"a-b_c\"; \"-\":\"_\":\"c\"; \"+\")", "\"a+b++\""},
    {"@Replace(\"Red\":\"Orange\":\"Yellow\":\"Green\"; \"Orange\":\"Blue\"; \"Black\":\"Brown\")", "\"Red\" : \"Black\" : \"Yellow\" : \"Green\""},
    {"@ReplaceSubstring(\"cat\":\"bat\"; \"at\"; \"og\")", "\"cog\" : \"bog\""},
    {"@Replace(\"a\":\"b\":\"c\"; \"b\"; \"x\")", "\"a\" : \"x\" : \"c\""},
    {"@Replace(\"a\":\"b\":\"c\"; \"a\":\"c\"; \"1\")", "\"1\" : \"b\" : \"\""},
    {"@Replace(1:2:3; 2; 20)", "1 : 20 : 3"},
    {"@Word(\"Larson, Collins, and Jensen\"; \" \"; 2)", "\"Collins,\""},
    {"@Word(\"a b c\"; \" \"; -1)", "\"c\""},
    {"@Word(\"a b c\"; \" \"; 5)", "\"\""},
    {"@Word(\"a b c\"; \" \"; 0)", "\"a\""},
    {"@Word(\"a b c\"; \" \"; -4)", "\"\""},
    {"@Word(\"Larson, Collins, and Jensen\":\"Sales, Marketing, and Administration\"; \" \"; 2)", "\"Collins,\" : \"Marketing,\""},
    {"@Word(\"a,,c\"; \",\"; 2)", "\"\""},
    {"@Explode(\"Alpha Beta,Gamma;Delta\")", "\"Alpha\" : \"Beta\" : \"Gamma\" : \"Delta\""},
    {"@Explode(\"a-b--c\"; \"-\")", "\"a\" : \"b\" : \"c\""},
    {"@Explode(\"a-b--c\"; \"-\"; @True)", "\"a\" : \"b\" : \"\" : \"c\""},
    {"@Explode(\"\")", "\"\""},
    {"@Explode([12/30/2026 - 01/02/2027])", "\"12/30/2026\" : \"12/31/2026\" : \"01/01/2027\" : \"01/02/2027\""},
    {"@Explode([12/30/2026 10:00 - 12/31/2026 09:00] : [3/1/2026 - 3/1/2026])", "\"12/30/2026\" : \"12/31/2026\" : \"03/01/2026\""},
    {"@Implode(\"a\":\"b\":\"c\")", "\"a b c\""},
    {"@Implode(\"a\":\"b\"; \", \")", "\"a, b\""},
    {"@Implode(1:2; \"+\")", "\"1+2\""},
    {"@Length(@NewLine)", "1"},
    {"@Char(65) + @Char(98)", "\"Ab\""},
    {"@URLEncode(\"Domino\"; \"a b&c\")", "\"a%20b%26c\""},
    {"@URLDecode(\"Domino\"; \"a%20b%26c\")", "\"a b&c\""},
    // Lists.
    {"@Elements(1:2:3)", "3"},
    {"@Elements(\"\")", "0"},
    {"@Elements(Names)", "3"},
    {"@Count(\"\")", "1"},
    {"@Count(Names)", "3"},
    {"@Subset(Names; 2)", "\"Ann\" : \"Bob\""},
    {"@Subset(Names; -2)", "\"Bob\" : \"Cy\""},
    {"@Subset(Names; 9)", "\"Ann\" : \"Bob\" : \"Cy\""},
    {"@Subset(Names; -9)", "\"Ann\" : \"Bob\" : \"Cy\""},
    {"@Subset(Names; 0)", "ERROR(The second argument to @Subset must not be zero)"},
    {"@Subset(1:2:3; -1)", "3"},
    // Counts far beyond any list or date convert without overflow.
    {"@Subset(Names; 1e30)", "\"Ann\" : \"Bob\" : \"Cy\""},
    {"@Subset(Names; -1e30)", "\"Ann\" : \"Bob\" : \"Cy\""},
    {"@Char(1e20)", "\"\xEF\xBF\xBD\""},
    {"@Date(1e30; 1; 1)", "ERROR(Invalid argument for @Function)"},
    {"@Member(\"Bob\"; Names)", "2"},
    {"@Member(\"bob\"; Names)", "0"},
    {"@Member(3; 1:2:3)", "3"},
    {"@IsMember(\"Cy\"; Names)", "1"},
    {"@IsMember(\"Cy\":\"Ann\"; Names)", "1"},
    {"@IsMember(\"Cy\":\"Zed\"; Names)", "0"},
    {"@IsNotMember(\"Zed\"; Names)", "1"},
    {"@IsNotMember(\"Zed\":\"Ann\"; Names)", "0"},
    {"@Unique(\"a\":\"b\":\"a\":\"A\")", "\"a\" : \"b\" : \"A\""},
    {"@Unique(3:1:3)", "3 : 1"},
    {"@Sort(\"c\":\"a\":\"B\")", "\"a\" : \"B\" : \"c\""},
    {"@Sort(\"c\":\"a\":\"b\"; [DESCENDING])", "\"c\" : \"b\" : \"a\""},
    {"@Sort(Nums)", "1 : 3 : 4"},
    {"@Sort(10:9:100)", "9 : 10 : 100"},
    {"@Sort([3/1/2026]:[1/1/2026]) = [1/1/2026]:[3/1/2026]", "1"},
    {"@Sort(\"cat\":\"CAT\":\"Cat\":\"bat\")", "\"bat\" : \"cat\" : \"Cat\" : \"CAT\""},
    {"@Sort(\"b-\":\"b'\":\"b1\":\"b!\":\"bz\")", "\"b1\" : \"bz\" : \"b'\" : \"b-\" : \"b!\""},
    {"@Sort(\"CAT\":\"cat\":\"Bat\"; [CASEINSENSITIVE])", "\"Bat\" : \"CAT\" : \"cat\""},
    {"@Sort(\"b\":\"a\":\"c\"; [DESCENDING]:[ASCENDING])", "\"a\" : \"b\" : \"c\""},
    {"@Sort(\"c\":\"A\":\"b\"; [DESCENDING]:[CASEINSENSITIVE])", "\"c\" : \"b\" : \"A\""},
    {"@Sort(\"\xC3\xA9" "a\":\"eb\":\"ea\")", "\"ea\" : \"\xC3\xA9" "a\" : \"eb\""},
    {"@Sort(\"\xC3\xA9\":\"e\":\"E\")", "\"e\" : \"E\" : \"\xC3\xA9\""},
    {"@Sort(\"\xC3\xA9\":\"e\"; [ACCENTINSENSITIVE])", "\"\xC3\xA9\" : \"e\""},
    {"@Sort(\"\xEF\xBC\xA1\":\"A\")", "\"A\" : \"\xEF\xBC\xA1\""},
    {"@Sort(\"\xEF\xBC\xA1\":\"A\"; [PITCHINSENSITIVE])", "\"\xEF\xBC\xA1\" : \"A\""},
    {"@Sort(3:1:2; [DESCENDING])", "3 : 2 : 1"},
    {"@Sort((-1):10:2.5)", "-1 : 2.5 : 10"},
    {"@Sort([1/2/2026 09:00]:[1/1/2026 23:00]:[1/2/2026 08:00]) = [1/1/2026 23:00]:[1/2/2026 08:00]:[1/2/2026 09:00]", "1"},
    {"@Text(@Sort([12/12/2000 13:00]:[12/12/2000]))", "\"12/12/2000 13:00:00\" : \"12/12/2000\""},
    {"@Sort(\"Ann\":\"Bo\":\"Cyd\"; [CUSTOMSORT]; @Length($A) < @Length($B))", "\"Ann\" : \"Cyd\" : \"Bo\""},
    {"@Sort(5:12:7; [CUSTOMSORT]; $A > $B)", "5 : 7 : 12"},
    {"@Sort(5:12:7; [CUSTOMSORT]:[DESCENDING]; $A > $B)", "12 : 7 : 5"},
    {"@Sort(1:2; [CUSTOMSORT]; \"x\")", "ERROR(Incorrect data type for operator or @Function: Number expected)"},
    {"@Sort(1:2; [CUSTOMSORT])", "ERROR(Invalid argument for @Function)"},
    {"@Sort(1:2; [CUSTOMSORT]; $A / 0)", "ERROR(Division by zero)"},
    // Numbers.
    {"@Abs(-3:4)", "3 : 4"},
    {"@Sign((-2):0:5)", "-1 : 0 : 1"},
    {"@Integer(3.7)", "3"},
    {"@Integer(-3.7)", "-3"},
    {"@Round(2.5)", "3"},
    {"@Round(2.4)", "2"},
    {"@Round(1234; 100)", "1200"},
    {"@Round(3.14159; 0.01)", "3.14"},
    {"@Sum(1:2:3)", "6"},
    {"@Sum(1:2; 10)", "13"},
    {"@Sum(\"a\")", "ERROR(Incorrect data type for operator or @Function: Number expected)"},
    {"@Max(3:9:4)", "9"},
    {"@Min(3:9:4)", "3"},
    {"@Max(1:5; 3:2)", "3 : 5"},
    {"@Min(1:5; 3)", "1 : 3"},
    {"@Modulo(10; 3)", "1"},
    {"@Modulo(-10; 3)", "-1"},
    {"@Modulo(10:11; 4)", "2 : 3"},
    {"@Modulo(1; 0)", "ERROR(Division by zero)"},
    {"@Power(2; 10)", "1024"},
    {"@Power(-8; 1/3)", "ERROR(Invalid argument for @Function)"},
    {"@Sqrt(16)", "4"},
    {"@Sqrt(-1)", "ERROR(Invalid argument for @Function)"},
    // Times.
    {"@Year([12/25/2026])", "2026"},
    {"@Month([12/25/2026])", "12"},
    {"@Day([12/25/2026])", "25"},
    {"@Weekday([12/25/2026])", "6"},
    {"@Hour([12/25/2026 14:30:15])", "14"},
    {"@Minute([12/25/2026 14:30:15])", "30"},
    {"@Second([12/25/2026 14:30:15])", "15"},
    {"@Hour([12/25/2026])", "-1"},
    {"@Year([10:30])", "-1"},
    {"@Hour([2:05 PM])", "14"},
    {"@Year([1-1-90])", "1990"},
    {"@Year([1/1/30])", "2030"},
    {"@Text(@Date(2026; 2; 14))", "\"02/14/2026\""},
    {"@Text(@Date(2026; 13; 1))", "\"01/01/2027\""},
    {"@Text(@Date(2026; 1; 32))", "\"02/01/2026\""},
    {"@Text(@Date([12/25/2026 14:30]))", "\"12/25/2026\""},
    {"@Text(@Time(14; 30; 0))", "\"14:30:00\""},
    {"@Text(@Time(2026; 2; 14; 9; 5; 1))", "\"02/14/2026 09:05:01\""},
    {"@Text(@Adjust([1/31/2026]; 0; 0; 1; 0; 0; 0))", "\"02/01/2026\""},
    {"@Text(@Adjust([1/15/2026]; 1; 2; 0; 0; 0; 0))", "\"03/15/2027\""},
    {"@Text(@Adjust([1/15/2026 10:00]; 0; 0; 0; 3; 30; 0))", "\"01/15/2026 13:30:00\""},
    {"@Text(@Adjust([12/31/2026 23:00]; 0; 0; 0; 2; 0; 0))", "\"01/01/2027 01:00:00\""},
    {"[1/2/2026] - [1/1/2026]", "86400"},
    {"[1/1/2026 10:00] - [1/1/2026 09:30]", "1800"},
    {"@Text([1/1/2026 10:00] + 60)", "\"01/01/2026 10:01:00\""},
    {"@Text([1/1/2026 10:00] - 3600)", "\"01/01/2026 09:00:00\""},
    {"@Today > [1/1/2000]", "1"},
    {"@Tomorrow - @Today", "86400"},
    {"@Today - @Yesterday", "86400"},
    {"@Now > [1/1/2020]", "1"},
    {"@Text([1/1/2026 - 1/5/2026])", "\"01/01/2026 - 01/05/2026\""},
    {"@Year(\"x\")", "ERROR(Incorrect data type for operator or @Function: Time/Date expected)"},
    // The note, database and user.
    {"@NoteID", "\"NT000008FA\""},
    {"@DocumentUniqueID", "\"0123456789ABCDEF0123456789ABCDEF\""},
    {"@DbName", "\"CN=Srv/O=Acme\" : \"mail/ann.nsf\""},
    {"@DbTitle", "\"Ann's Mail\""},
    {"@UserName", "\"CN=Ann Lee/OU=Sales/O=Acme\""},
    {"@Name([Abbreviate]; @UserName)", "\"Ann Lee/Sales/Acme\""},
    {"@Name([CN]; @UserName)", "\"Ann Lee\""},
    {"@Name([O]; @UserName)", "\"Acme\""},
    {"@Name([OU1]; @UserName)", "\"Sales\""},
    {"@Name([OU2]; @UserName)", "\"\""},
    {"@Name([Canonicalize]; \"Ann Lee/Sales/Acme\")", "\"CN=Ann Lee/OU=Sales/O=Acme\""},
    {"@Name([CN]; \"Ann Lee/Sales/Acme\")", "\"Ann Lee\""},
    {"@Name([Abbreviate]; \"Plain Name\")", "\"Plain Name\""},
    {"@IsResponseDoc", "0"},
    {"@AllChildren | @AllDescendants", "0"},
    {"SELECT Form = \"Memo\" | @AllDescendants", "1"},
    {"@Attachments", "2"},
    {"@AttachmentNames", "\"a.txt\" : \"b.png\""},
    {"@Author", "\"\""},
    {"@GetField(\"Form\")", "\"Memo\""},
    {"@GetField(\"Nums\")", "4 : 1 : 3"},
    {"@SetField(\"Made\"; 9); Made + 1", "10"},
    {"@Platform", "\"Linux\""},
    {"@ThisName", "\"\""},
    {"@Environment(\"FormulaTestKey\")", "\"stored\""},
    {"@SetEnvironment(\"FormulaTestOther\"; \"v\"); @Environment(\"FormulaTestOther\")", "\"v\""},
    {"ENVIRONMENT FormulaTestThird := 12; @Environment(\"FormulaTestThird\")", "\"12\""},
    {"@Environment(\"bad=name\")", "ERROR(Invalid argument for @Function)"},
    {"@Environment(\"k\"; \"two\" + @NewLine + \"lines\")", "ERROR(Invalid argument for @Function)"},
};

// googletest makes a new fixture object for each test, so each one gets its own scratch file. The
// member is constructed before SetUp and destroyed after TearDown, so the scratch file is in place
// for the whole time that overrides are set and formulas run.
class LanguageTest : public ::testing::Test {
 protected:
  // The settings that @SetEnvironment and ENVIRONMENT write go to a scratch NOTES.INI, never into the
  // checkout or the build folder.
  qvtest::TempNotesIni ini_;

  void SetUp() override {
    // Date literals carry no zone and are read in the local one, so the zone must not depend on
    // the machine. With UTC the table can expect "Z2" to print GMT and "Z1" to print no zone at
    // all.
    SetLocalZoneForTesting("UTC");
    // The formula in the table asks for FormulaTestKey without the dollar sign, and the setting is
    // stored with it: @Environment puts the "$" in front of the name it looks up. Dropping the
    // sign here would make the row that expects "stored" fail.
    IniOverride("$FormulaTestKey", std::string("stored"));
  }
  // The zone and the overrides are set through free functions and do not live in the fixture
  // object, so they would carry over into later tests of the same program. googletest runs this
  // even when an ASSERT has left the test body early, which also covers the zone test stopping
  // while Paris is still set.
  void TearDown() override {
    IniClearOverrides();
    SetLocalZoneForTesting("");
  }
};

// Takes each row through the steps a caller would use: convert the text, compile it, evaluate it
// against a note, then print the value and compare.
TEST_F(LanguageTest, TableOfFormulas) {
  // Keeps the test from passing on a table that was emptied or cut short by mistake, since a loop
  // over few rows would still succeed. The number is a lower limit and needs no change when rows
  // are added.
  ASSERT_GE(std::size(kCases), 200u);
  for (const Case& c : kCases) {
    // Adds the formula to any failure reported before the end of this loop pass. Without it a
    // failure would name only the source line, which is the same for every row.
    SCOPED_TRACE(c.formula);
    // Formula text reaches the compiler in the stored character set.
    std::string source = charset::Utf8ToLmbcs(c.formula);
    // A new object for each row, so nothing compiled for one formula can affect the next.
    Formula f;
    FormulaError err;
    // ASSERT ends the whole test, so the rows after one that does not compile are not run.
    // Describe gets the converted source and not c.formula, because that is the text the compiler
    // worked on; it is called only when the check fails.
    ASSERT_EQ(f.Compile(source, &err), NOERROR) << err.Describe(source);
    // Made again for each row because some formulas set fields, such as FIELD NewItem := 42 or
    // @SetField("Made"; 9). With one shared note, rows that rely on a field being absent could
    // depend on the order of the table.
    MapNote note = FixtureNote();
    Value v;
    // NOERROR is expected even for rows whose result is an error. 1 / 0 evaluates normally and
    // yields a value that prints as ERROR(Division by zero); the status is a separate channel from
    // the formula's own errors.
    ASSERT_EQ(f.Evaluate(&note, &v), NOERROR);
    // EXPECT and not ASSERT, so a wrong result is reported and the loop goes on. One run then
    // lists all rows with wrong values.
    EXPECT_EQ(Show(v), c.expected);
  }
}

// Environment writes of the table land in the fixture's scratch NOTES.INI; the committed notes.ini holds
// none of the table's keys.
TEST_F(LanguageTest, EnvironmentWritesStayInTheScratchSettings) {
  Formula f;
  // Passed without conversion, since plain ASCII text is the same in the stored character set. The
  // error argument is left out too, because the formula is fixed and the status is enough.
  ASSERT_EQ(f.Compile("@SetEnvironment(\"FormulaTestOther\"; \"v\")"), NOERROR);
  Value v;
  // The formula reads no field, so it can run without a note.
  ASSERT_EQ(f.Evaluate(nullptr, &v), NOERROR);
  // Checks first that the settings file in force is the fixture's scratch file. Otherwise the next
  // check could not tell which file the write was meant for.
  EXPECT_EQ(IniFilePath(), ini_.IniPath());
  // Reads the file back from disk, so the setting must have been written out by the time Evaluate
  // returns and not merely kept in memory. The search is for a part of the line, so it also
  // matches when the stored name has a "$" in front.
  EXPECT_NE(qvtest::Slurp(ini_.IniPath()).find("FormulaTestOther=v"), std::string::npos);
  // Searches for the shared start of FormulaTestKey, FormulaTestOther and FormulaTestThird, so one
  // check covers every key the table stores or reads successfully. A new row that writes a setting
  // should use the same prefix to stay covered.
  EXPECT_EQ(qvtest::Slurp(QUORVEL_SOURCE_DIR "/notes.ini").find("FormulaTest"), std::string::npos);
}

// A time keeps the zone it was made in: @Text shows it there, names that zone (Z1 only when it is not
// this machine's, Z2 always) or converts it to this machine's zone (Z0).
TEST_F(LanguageTest, TimeFormatsShowTheZoneOfAValueMadeElsewhere) {
  // Replaces the UTC from SetUp while the time is being made. On 11 April 1993 Paris was on summer
  // time, two hours ahead of GMT, which is where the GMT+02:00 and the 08:43:30 in the expected
  // texts come from.
  SetLocalZoneForTesting("Europe/Paris");
  Formula make;
  ASSERT_EQ(make.Compile("[04/11/1993 10:43:30]"), NOERROR);
  MapNote note;
  // Evaluates straight into a new item of the note, so the formulas below can read the value as T.
  // This has to happen before the zone changes back, or the literal would be taken as a UTC time
  // and there would be no difference to show.
  ASSERT_EQ(make.Evaluate(nullptr, &note.items["t"]), NOERROR);
  // From here the value's zone and the local zone differ, which the rows of the main table cannot
  // arrange because their times are made and shown under one zone.
  SetLocalZoneForTesting("UTC");
  // Z1 names the zone here, though the same format in the main table prints none, because there
  // the two zones agree. Z0 moves the clock: 10:43:30 at GMT+02:00 becomes 08:43:30 in UTC. The
  // codes combine: in Z0S1T1, S1 keeps only the time part and T1 drops the seconds, leaving 08:43.
  const Case cases[] = {
      {"@Text(T)", "\"04/11/1993 10:43:30\""},
      {"@Text(T; \"Z1\")", "\"04/11/1993 10:43:30 GMT+02:00\""},
      {"@Text(T; \"Z2T1\")", "\"04/11/1993 10:43 GMT+02:00\""},
      {"@Text(T; \"Z0\")", "\"04/11/1993 08:43:30\""},
      {"@Text(T; \"Z0S1T1\")", "\"08:43\""},
  };
  // One note serves all rows, because these formulas only read T. The texts are plain ASCII and go
  // to the compiler unconverted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    Formula f;
    ASSERT_EQ(f.Compile(c.formula), NOERROR);
    Value v;
    ASSERT_EQ(f.Evaluate(&note, &v), NOERROR);
    EXPECT_EQ(Show(v), c.expected);
  }
}

// Covers the same rows without evaluating them. The match is exact, so the compiled form has to
// keep what evaluation does not need: spacing, letter case, extra parentheses, REM comments, and
// which spelling of an operator was used, such as <> or ><.
TEST_F(LanguageTest, DecompileGivesBackTheExactText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.formula);
    std::string source = charset::Utf8ToLmbcs(c.formula);
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(FormulaCompileBytes(source, &compiled, nullptr), NOERROR);
    std::string text;
    // Gets nothing but the bytes, so the text has to be recoverable from the compiled form alone.
    ASSERT_EQ(FormulaDecompile(compiled, &text), NOERROR);
    EXPECT_EQ(text, source);
    // The length worked out from the compiled bytes must cover the whole buffer, with nothing left
    // over behind the formula.
    EXPECT_EQ(FormulaLength(compiled), compiled.size());
    // Compiled formulas take up an even number of bytes. Together with the check above this means
    // that any filler byte needed to reach an even size is part of the length FormulaLength
    // reports.
    EXPECT_EQ(compiled.size() % 2, 0u);
  }
}

}  // namespace
}  // namespace plat::formula
