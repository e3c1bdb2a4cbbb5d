// Output sink: the encodings' rules, flush thresholds, the first-quote and CSV cut rules, delivery to a
// caller's file, a part file, events and rich text (read back as records), and independent read-backs of
// the output with python's quopri, json and csv modules.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "collection/colli.h"
#include "render/linewrap.h"
#include "render/outputsink.h"
#include "render/render_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "richtext/records/writeback.h"
#include "session/zipstor.h"
#include "platform/core/bytes.h"
#include "support/file_text.h"
#include "support/required_tool.h"
#include "support/temp_env.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"

namespace {

using rendertest::RenderTest;

class SinkTest : public RenderTest {
 protected:
  // Encodes `text` alone (no destination) and gives the encoded buffer (NUL marks included).
  std::string Encode(const std::string& text, std::uint32_t kind) {
    ctx_->OutputKindFlags = kind;
    ResetRenderOutput(ctx_, 3, 0);
    Put(text);
    ctx_->fill = 0;
    EncodeOutputBuffer(ctx_, 0);
    return std::string(ctx_->output_buffer, ctx_->fill);
  }
  // Runs the sink with a caller's file and gives what reached the file.
  std::string ThroughFile(const std::vector<std::string>& pieces) {
    std::string path = tmp_.File("out.txt");
    ctx_->caller_file = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Put(pieces[i]);
      EXPECT_EQ(RunOutputSink(ctx_, i + 1 == pieces.size()), 0);
    }
    std::fclose(ctx_->caller_file);
    ctx_->caller_file = nullptr;
    return qvtest::Slurp(path);
  }
  int Python(const std::string& program, const std::string& file, std::string* output = nullptr) {
    std::ofstream(tmp_.File("check.py")) << program;
    std::string cmd = "python3 '" + tmp_.File("check.py") + "' '" + file + "' >'" + tmp_.File("py.txt") + "' 2>&1";
    int status = std::system(cmd.c_str());
    if (output) *output = qvtest::Slurp(tmp_.File("py.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  qvtest::TempDir tmp_;
};

TEST_F(SinkTest, QuotedPrintableRules) {
  ctx_->TabWidth = 3;
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"From here", "=46rom here"},
      {"say From me", "say =46rom me"},
      {"From", "From"},  // needs "From " with the blank
      {"a=b", "a=3Db"},
      {"\tx", "   x"},
      {"a\r\nb", "a\r\nb"},
      {"a\n\nb", "a\r\nb"},
      {"a=\nb", "a=\r\nb"},
      {"x\x7fy", "x=7Fy"},
  };
  for (const Row& r : rows) EXPECT_EQ(Encode(r.in, kKindQuotedPrintable), r.out) << r.in;
  ctx_->TabWidth = 0;
  EXPECT_EQ(Encode("\t", kKindQuotedPrintable), " ");
  // A two-byte character: each byte escaped; with wrapping on, each escape is followed by a break mark.
  ctx_->MaxLineLength = 0;
  EXPECT_EQ(Encode("\x01\x82", kKindQuotedPrintable), "=01=82");
  ctx_->MaxLineLength = 76;
  EXPECT_EQ(Encode("\x01\x82", kKindQuotedPrintable), std::string("=01\0=82\0", 8));
}

TEST_F(SinkTest, JsonEscapesAndFirstQuote) {
  EXPECT_EQ(Encode("\"a\"/\\\t\n\f\r\x1f\b", kKindJson), "\"a\\\"\\/\\\\\\t\\n\\f\\r\\u001F\\b");
  // After the first flush of a rendering, a quote at the buffer start is text and gets its backslash.
  ctx_->fill = 0;
  EXPECT_EQ(Encode("\"b", kKindJson), "\\\"b");
  // In a collection the sink writes the opening quote itself; every quote of the text is escaped.
  NuvexCollection coll(session_.get());
  ResetContext();
  ctx_->collection = &coll;
  ctx_->EncodedOutput = 1;
  EXPECT_EQ(Encode("\"q\"", kKindJson), "\"\\\"q\\\"");
  EXPECT_EQ(ctx_->EncodedOutput, 0u);
}

TEST_F(SinkTest, FormulaAndIcsEncodings) {
  ctx_->EncodedOutput = 1;
  EXPECT_EQ(Encode("say \"hi\"", kKindFormula), "\"say \\\"hi\\\"");
  ctx_->EncodedOutput = 0;
  ctx_->OutputFormat = 0;
  // Only the escapes of an iCalendar TEXT value: a tab stays a tab.
  EXPECT_EQ(Encode("a,b;c\\d\te", kKindIcs), "a\\,b\\;c\\\\d\te");
  ResetContext();
  ctx_->OutputFormat = 2;
  // The HTML value is a TEXT value too.
  EXPECT_EQ(Encode("a,b:c", kKindIcs), "a\\,b\r\n :c");
  // Folding: the column starts at 30 for HTML output with EncodedOutput, and no line passes 75 octets.
  ResetContext();
  ctx_->EncodedOutput = 1;
  std::string folded = Encode(std::string(200, 'x'), kKindIcs);
  EXPECT_EQ(folded.substr(0, 42), std::string(42, 'x'));
  EXPECT_EQ(folded.substr(42, 3), "\r\n ");
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find("\r\n", start);
    if (end == std::string::npos) end = folded.size();
    EXPECT_LE(end - start, 75u);
    start = end + 2;
  }
}

TEST_F(SinkTest, TranslationToTheOutputSetOnceOnly) {
  // Internal text with a character beyond ASCII, translated into UTF-8; text kept by a flush without
  // destination is not translated again by the next one.
  auto table = plat::charset::OpenTranslationTable(plat::charset::kCharsetUtf8);
  ASSERT_NE(table, nullptr);
  ctx_->output_charset = table.get();
  ctx_->OptionFlags1 = kOF1Translation;
  Put(plat::charset::Utf8ToLmbcs("caf\xC3\xA9 "));
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  EXPECT_EQ(Buffer(), "caf\xC3\xA9 ");
  Put(plat::charset::Utf8ToLmbcs("\xC3\xBC"));
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(Buffer(), "caf\xC3\xA9 \xC3\xBC");
  // Quoted-printable after translation escapes each UTF-8 byte.
  ResetContext();
  ctx_->output_charset = table.get();
  ctx_->OptionFlags1 = kOF1Translation;
  ctx_->OutputKindFlags = kKindQuotedPrintable;
  Put(plat::charset::Utf8ToLmbcs("\xC3\xA9"));
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(Buffer(), "=C3=A9");
  ctx_->output_charset = nullptr;
}

TEST_F(SinkTest, FlushThresholds) {
  struct Row {
    std::uint32_t flush, threshold;
  } rows[] = {{8192, 6147}, {16351, 12264}, {32667, 24501}, {64894, 48672}, {0, 0}};
  for (const Row& r : rows) EXPECT_EQ(OutputSinkThreshold(r.flush), r.threshold) << r.flush;
}

TEST_F(SinkTest, CsvQuotesAndFieldSizeCut) {
  NuvexCollection coll(session_.get());
  ctx_->collection = &coll;
  ctx_->OutputKindFlags = kKindCsv | kKindCsvLimit;
  ctx_->EncodedOutput = 1;
  // An empty rendering writes no quotes at all.
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(Buffer(), "");
  // 40,000 bytes in flushes of 10,000 with quotes inside: cut at 32,666 bytes with 20034; the later
  // flushes add nothing, the final one closes the field.
  std::string path = tmp_.File("field.csv");
  ctx_->caller_file = std::fopen(path.c_str(), "wb");
  std::string piece = std::string(4999, 'a') + "\"" + std::string(5000, 'b');
  for (int i = 0; i < 4; ++i) {
    Put(piece);
    EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  }
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  std::fclose(ctx_->caller_file);
  ctx_->caller_file = nullptr;
  EXPECT_EQ(coll.extended_error, kCsvFieldCutError);
  std::string csv = qvtest::Slurp(path);
  EXPECT_EQ(csv.size(), 32667u);  // 32,666 encoded bytes and the closing quote
  std::string out;
  ASSERT_EQ(Python("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                   "assert len(rows)==1 and len(rows[0])==1,rows\nf=rows[0][0]\n"
                   "assert f.startswith('a'*4999+'\"'+'b'*5000),f[:20]\nprint(len(f))\n",
                   path, &out),
            0)
      << out;
  EXPECT_EQ(out, "32662\n");  // 32,665 bytes between the quotes, three of them doubled quotes
}

TEST_F(SinkTest, CallerFileGetsLfLineEnds) {
  EXPECT_EQ(ThroughFile({"<p>a</p>\r\n<p>b</p>\r\n"}), "<p>a</p>\n<p>b</p>\n");
  // Quoted-printable is written exactly.
  ctx_->OutputKindFlags = kKindQuotedPrintable;
  EXPECT_EQ(ThroughFile({"x\r\ny"}), "x\r\ny");
}

TEST_F(SinkTest, FileTextOverManyFlushesArrivesWholeAndInOrder) {
  // Far more text than one held piece of the file text, in flushes of many sizes.
  std::vector<std::string> pieces;
  std::string expected;
  for (int i = 0; i < 1500; ++i) pieces.push_back("<p>paragraph " + std::to_string(i) + " " + std::string(i % 1000, 'a' + i % 26) + "</p>");
  for (const std::string& p : pieces) expected += p;
  EXPECT_EQ(ThroughFile(pieces), expected);
  ASSERT_GT(expected.size(), 2 * kFileTextPiece);
  // Flushes that quoted-printable makes 180,000 bytes long each, between short ones.
  ctx_->OutputKindFlags = kKindQuotedPrintable;
  const std::string signs(60000, '=');
  std::string qp;
  for (std::size_t i = 0; i < signs.size(); ++i) qp += "=3D";
  EXPECT_EQ(ThroughFile({"head ", signs, "mid ", signs, signs, " tail"}), "head " + qp + "mid " + qp + qp + " tail");
}

TEST_F(SinkTest, HeldFileTextPrecedesBase64WrittenStraightIntoTheFile) {
  // Markup delivered through the held file text, then a part whose base64 goes straight into the same
  // file: the markup comes first, then the base64 lines, then what follows them.
  ctx_->MimeMode = 1;
  const std::string path = tmp_.File("mixed.txt");
  ctx_->caller_file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(ctx_->caller_file, nullptr);
  Put("<p>before</p>\r\n");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  ctx_->OutputKindFlags = kKindBase64;
  Put("encoded part");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  ctx_->OutputKindFlags = 0;
  Put("<p>after</p>");
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  std::fclose(ctx_->caller_file);
  ctx_->caller_file = nullptr;
  EXPECT_EQ(qvtest::Slurp(path), "<p>before</p>\nZW5jb2RlZCBwYXJ0\n<p>after</p>");
}

TEST_F(SinkTest, QuotedPrintableReadBackByPython) {
  // Mixed HTML with long lines, "=" signs, "From " and blanks near line ends, over several flushes.
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "<p class=\"c" + std::to_string(i) + "\">From here a=b; x " + std::string(i % 90, 'w') + " end </p>\r\n";
  ctx_->OutputKindFlags = kKindQuotedPrintable;
  ctx_->MaxLineLength = 76;
  ctx_->MimeMode = 1;
  ctx_->OptionFlags6 = kOF6RenderBegin;  // no part file
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += 9000) pieces.push_back(text.substr(at, 9000));
  std::string encoded = ThroughFile(pieces);
  std::ofstream(tmp_.File("expected.txt"), std::ios::binary) << text;
  std::string path = tmp_.File("out.txt");
  std::string out;
  ASSERT_EQ(Python("import quopri,sys\nraw=open(sys.argv[1],'rb').read()\n"
                   "assert max(len(l) for l in raw.split(b'\\n'))<=76\n"
                   "dec=quopri.decodestring(raw).replace(b'\\r\\n',b'\\n')\n"
                   "exp=open(sys.argv[1].replace('out.txt','expected.txt'),'rb').read().replace(b'\\r\\n',b'\\n')\n"
                   "assert dec==exp,(dec[:200],exp[:200])\n",
                   path, &out),
            0)
      << out;
}

TEST_F(SinkTest, JsonReadBackByPython) {
  NuvexCollection coll(session_.get());
  ctx_->collection = &coll;
  ctx_->OutputKindFlags = kKindJson;
  ctx_->EncodedOutput = 1;
  std::string text = "\"quoted\" <a href=\"/x\">back\\slash</a>\ttab\x1c\x1f line\r\nend";
  std::string body = ThroughFile({text.substr(0, 10), text.substr(10)});
  std::string path = tmp_.File("v.json");
  std::ofstream(path, std::ios::binary) << body << "\"";
  std::ofstream(tmp_.File("expected.txt"), std::ios::binary) << text;
  std::string out;
  ASSERT_EQ(Python("import json,sys\nv=json.load(open(sys.argv[1]))\n"
                   "exp=open(sys.argv[1].replace('v.json','expected.txt'),newline='').read()\n"
                   "assert v==exp.replace('\\r\\n','\\n') or v==exp,(v,exp)\n",
                   path, &out),
            0)
      << out;
}

TEST_F(SinkTest, Base64OverSeveralFlushesDecodesWhole) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "<p>line " + std::to_string(i) + "</p>\r\n";
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < text.size(); at += 1001) pieces.push_back(text.substr(at, 1001));
  std::ofstream(tmp_.File("expected.txt"), std::ios::binary) << text;
  const std::string check =
      "import base64,sys\nraw=open(sys.argv[1],'rb').read()\n"
      "assert all(len(l)<=76 for l in raw.split(b'\\n')),'long line'\n"
      "exp=open(sys.argv[1].rsplit('/',1)[0]+'/expected.txt','rb').read()\n"
      "assert base64.b64decode(raw)==exp\n";
  // MIME mode with the caller's file: written straight into the file with line breaks.
  ctx_->OutputKindFlags = kKindBase64;
  ctx_->MimeMode = 1;
  std::string written = ThroughFile(pieces);
  EXPECT_NE(written.find('\n'), std::string::npos);
  std::string out;
  EXPECT_EQ(Python(check, tmp_.File("out.txt"), &out), 0) << out;
  // Without a file: one unbroken line that stays in the buffer across the flushes.
  ResetContext();
  ctx_->MimeMode = 0;
  ctx_->OutputKindFlags = kKindBase64;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Put(pieces[i]);
    EXPECT_EQ(RunOutputSink(ctx_, i + 1 == pieces.size()), 0);
  }
  EXPECT_EQ(Buffer().find('\n'), std::string::npos);
  std::ofstream(tmp_.File("mem.txt"), std::ios::binary) << Buffer();
  EXPECT_EQ(Python("import base64,sys\nraw=open(sys.argv[1],'rb').read()\n"
                   "exp=open(sys.argv[1].rsplit('/',1)[0]+'/expected.txt','rb').read()\n"
                   "assert base64.b64decode(raw,validate=True)==exp\n",
                   tmp_.File("mem.txt"), &out),
            0)
      << out;
}

// Events: the text goes to the chunk's ActOnText in flushes, and the final flush keeps it unless
// OutputAllToEvent is set.
std::string g_events;
void CollectEvent(NuvexRTChunk*, const char* text, std::uint16_t length) { g_events.append(text, length); }

TEST_F(SinkTest, EventDelivery) {
  NuvexRTChunk chunk(session_.get());
  chunk.state->act_on_text = reinterpret_cast<void*>(&CollectEvent);
  ctx_->chunk = &chunk;
  ctx_->OptionFlags1 = kOF1OutputToEvent;
  g_events.clear();
  Put("first ");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  EXPECT_EQ(g_events, "first ");
  EXPECT_EQ(Buffer(), "");
  Put("last");
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(g_events, "first ");
  EXPECT_EQ(Buffer(), "last");
  ctx_->OptionFlags3 = kOF3OutputAllToEvent;
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(g_events, "first last");
}

TEST_F(SinkTest, KeptTextIsNotEncodedTwice) {
  ctx_->OutputKindFlags = kKindFormula;
  ctx_->EncodedOutput = 1;
  Put("a\"b");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  EXPECT_EQ(Buffer(), "\"a\\\"b");
  Put("c\"");
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  EXPECT_EQ(Buffer(), "\"a\\\"bc\\\"\"");
  EXPECT_EQ(ctx_->output_cursor, ctx_->output_buffer + Buffer().size());
}

TEST_F(SinkTest, TextLongerThanTheBufferGoesToTheFileWhole) {
  // Quoted-printable triples these bytes: far more than the buffer holds, yet all of it is written.
  ctx_->OutputKindFlags = kKindQuotedPrintable;
  std::string text(40000, '=');
  std::string written = ThroughFile({text});
  EXPECT_EQ(written.size(), 120000u);
  // Without a destination such text cannot stay in the buffer: 263, and the buffer is not overrun.
  Put(text);
  EXPECT_EQ(RunOutputSink(ctx_, 1), kRenderStatusNoRoom);
}

TEST_F(SinkTest, WrappedTextLongerThanTheWorkBufferIsNotCut) {
  // FlushSize 0: a nearly full buffer of short words wraps to more than 65,406 bytes.
  std::string text;
  while (text.size() < 65000) text += "ab ";
  ctx_->MaxLineLength = 20;
  std::string written = ThroughFile({text});
  std::string flat;
  for (char c : written)
    if (c != '\n') flat += c;
  std::string expected_flat;
  for (char c : text)
    if (c != ' ') expected_flat += c;
  std::string got_flat;
  for (char c : flat)
    if (c != ' ') got_flat += c;
  EXPECT_EQ(got_flat, expected_flat);
}

TEST_F(SinkTest, FileWriteFailureIsReported) {
  NuvexRTChunk chunk(session_.get());
  ctx_->chunk = &chunk;
  ctx_->caller_file = std::fopen("/dev/full", "wb");
  ASSERT_NE(ctx_->caller_file, nullptr);
  Put("text that cannot be written");
  EXPECT_NE(RunOutputSink(ctx_, 1), 0);
  EXPECT_NE(chunk.last_notes_status, 0);
  std::fclose(ctx_->caller_file);
  ctx_->caller_file = nullptr;
  // A zip destination that refuses the text reports as well.
  zipstorage closed(session_.get());  // an archive with no writer open refuses every member
  ctx_->zip = &closed;
  ctx_->zip_entry_name = "page.html";
  chunk.last_notes_status = 0;
  Put("x");
  EXPECT_NE(RunOutputSink(ctx_, 1), 0);
  EXPECT_NE(chunk.last_notes_status, 0);
  ctx_->zip = nullptr;
}

TEST_F(SinkTest, ZipEntryWrittenThroughTheSinkPassesUnzip) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  ctx_->zip = &archive;
  ctx_->zip_entry_name = "OEBPS/page.html";
  ctx_->zip_new_entry = 1;
  // Three flushes append to the one member the first opened.
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    const std::string piece = "<p>piece " + std::to_string(i) + " " + std::string(20000, 'a' + i) + "</p>\n";
    Put(piece);
    expected += piece;
    ASSERT_EQ(RunOutputSink(ctx_, i == 2 ? 1 : 0), 0);
  }
  ctx_->zip = nullptr;
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string path = tmp_.File("out.zip");
  ASSERT_EQ(WriteZipToFile(&archive, path.c_str()), 0);
  EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
  ASSERT_EQ(std::system(("unzip -p '" + path + "' OEBPS/page.html >'" + tmp_.File("page.html") + "'").c_str()), 0);
  EXPECT_EQ(qvtest::Slurp(tmp_.File("page.html")), expected);
}

TEST_F(SinkTest, PartFilesAreCreatedExclusivelyWithTheNamePattern) {
  qvtest::TempNotesIni ini("$ZaltoTempDirectory=" + tmp_.path() + "\n");
  ctx_->MimeMode = 1;
  ctx_->document_number = 7;
  ctx_->part_file_counter = 2;
  Put("<p>a</p>\r\n");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  ASSERT_NE(ctx_->part_file, nullptr);
  EXPECT_TRUE(std::regex_match(std::string(ctx_->part_file_name), std::regex("MP7_2_[0-9]{1,4}\\.htm")))
      << ctx_->part_file_name;
  EXPECT_EQ(ctx_->part_file_counter, 3);
  EXPECT_EQ(WriteHeldFileText(ctx_), 0);
  std::fclose(ctx_->part_file);
  ctx_->part_file = nullptr;
  EXPECT_EQ(qvtest::Slurp(ctx_->part_file_path), "<p>a</p>\n");
  // Every name of the pattern taken: no file is opened or overwritten, and the text stays in memory.
  ctx_->part_file_counter = 0;
  std::filesystem::path guard = std::filesystem::path(tmp_.path()) / "notadir";
  std::ofstream(guard) << "x";
  qvtest::TempNotesIni bad("$ZaltoTempDirectory=" + guard.string() + "\n");
  Put("kept");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  EXPECT_EQ(ctx_->part_file, nullptr);
  EXPECT_EQ(Buffer(), "kept");
}

TEST_F(SinkTest, ExistingPartFileNamesAreNeverOverwritten) {
  // Every name the first try can form exists already: the sink moves on to the next counter and
  // leaves the existing files as they were.
  qvtest::TempDir dir;
  qvtest::TempNotesIni ini("$ZaltoTempDirectory=" + dir.path() + "\n");
  for (int tick = 0; tick < 10000; ++tick) std::ofstream(dir.File("MP3_0_" + std::to_string(tick) + ".htm")) << "keep";
  ctx_->MimeMode = 1;
  ctx_->document_number = 3;
  Put("<p>new</p>");
  EXPECT_EQ(RunOutputSink(ctx_, 0), 0);
  ASSERT_NE(ctx_->part_file, nullptr);
  EXPECT_EQ(std::string(ctx_->part_file_name).rfind("MP3_1_", 0), 0u) << ctx_->part_file_name;
  EXPECT_EQ(WriteHeldFileText(ctx_), 0);
  std::fclose(ctx_->part_file);
  ctx_->part_file = nullptr;
  EXPECT_EQ(qvtest::Slurp(ctx_->part_file_path), "<p>new</p>");
  int kept = 0;
  for (int tick = 0; tick < 10000; ++tick)
    kept += qvtest::Slurp(dir.File("MP3_0_" + std::to_string(tick) + ".htm")) == "keep";
  EXPECT_EQ(kept, 10000);
}

TEST_F(SinkTest, RichTextDeliveryReadsBackAsRecords) {
  // The item's output body receives paragraph, definition, reference, HTML begin, text, HTML end.
  NuvexRTItem& item = *new NuvexRTItem(session_.get());  // the session deletes it
  auto out_state = std::make_unique<cdoutput_info>();
  cdoutput_info& out = *out_state;
  out.session = session_.get();
  out.target_item = &item;
  ASSERT_EQ(StartOutputSegment(&out), 0);
  std::uint8_t paragraph[2] = {static_cast<std::uint8_t>(SIG_CD_PARAGRAPH), 2};
  std::uint8_t pab[90] = {};
  std::uint8_t ref[4] = {static_cast<std::uint8_t>(SIG_CD_PABREFERENCE), 4, 0, 0};
  RenderRichTextWriter writer{&out, paragraph, pab, ref, nullptr};
  ctx_->richtext_writer = &writer;
  ctx_->richtext_output = 1;
  ctx_->highest_pab_id = 4;
  ctx_->item = &item;
  Put("<b>bold</b>");
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  std::vector<std::uint16_t> sigs;
  std::string text;
  std::uint16_t pab_id = 0, left = 0, ref_id = 0;
  for (cdrecord_info* r = item.state->output_body->first_record; r; r = r->next) {
    sigs.push_back(r->signature);
    if (r->signature == SIG_CD_PABDEFINITION) {
      pab_id = plat::LoadU16(r->data + 4);
      left = plat::LoadU16(r->data + 14);
    }
    if (r->signature == SIG_CD_PABREFERENCE) ref_id = plat::LoadU16(r->data + 2);
    if (r->signature == SIG_CD_TEXT) text.append(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8);
  }
  EXPECT_EQ(sigs, (std::vector<std::uint16_t>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE,
                                              SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND}));
  EXPECT_EQ(pab_id, 5);
  EXPECT_EQ(left, 1440);
  EXPECT_EQ(ref_id, 5);
  EXPECT_EQ(text, "<b>bold</b>");
  EXPECT_EQ(Buffer(), "");
}

}  // namespace

