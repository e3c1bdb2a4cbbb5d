// The cleaner's input decoding (a table of bytes, encoding and source giving characters and hard-space
// marks), the rich-text source, and the output sink with its spill files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "htmlimport/cleaner_input.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_settings.h"
#include "platform/charset/utf8.h"
#include "richtext/records/cdrecord.h"
#include "support/file_text.h"
#include "support/temp_env.h"

namespace {

// Feeds small byte strings, files and record chains through the cleaner's readers, and characters
// through its writer, comparing both with exact expected results. Readers take their encoding from
// the global g_CleanerSettings when they are opened, so a test sets it first. The decoding table
// goes through ReadAll, which turns a whole input into one printable line, while the run test
// steps two readers over the same bytes and compares their state. The sink tests fill deliberately
// tiny buffers inside a temporary spill directory to force the switch to a file.
enum class Source { kText, kFile };

// Reads every character: code points in hex, a hard space as "_".
std::string ReadAll(const std::string& bytes, std::uint32_t encoding, Source source) {
  // The encoding is swapped only while the input is opened and restored before the first read. The
  // results therefore also show that an open input keeps its own encoding.
  const std::uint32_t saved = g_CleanerSettings.char_encoding;
  g_CleanerSettings.char_encoding = encoding;
  std::FILE* file = nullptr;
  cleaner_input_info* input = nullptr;
  if (source == Source::kFile) {
    file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    input = OpenFileInput(file);
  } else {
    input = OpenStringInput(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  g_CleanerSettings.char_encoding = saved;
  std::string out;
  for (int c; (c = ReadCleanerChar(input)) != kCleanerEndOfInput;) {
    if (!out.empty()) out += ' ';
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", c);
    // The flag belongs to the character just read, so it is looked at before the next read. An
    // ordinary blank, such as one from an expanded tab, prints as 20.
    out += c == ' ' && input->hard_space ? "_" : hex;
  }
  // Freeing the input leaves the FILE open; whoever opened it closes it.
  CleanerFree(input);
  if (file) std::fclose(file);
  return out;
}

// The bytes are a std::string rather than a C string so that a row can hold an embedded NUL with
// an explicit length.
struct DecodeRow {
  const char* name;
  std::string bytes;
  std::uint32_t encoding;
  Source source;
  const char* characters;
};

// A malformed UTF-8 sequence gives up only its lead byte, and reading resumes at the next byte. In
// ED A0 80 the lead comes out as ED, A0 as itself, and 80 as its windows-1252 character 20AC. In
// F4 90 80 80 the 90 has no windows-1252 character and vanishes, which leaves F4 20AC 20AC.
TEST(CleanerInput, DecodingTable) {
  // Literals are split after some hex escapes because an escape takes in every hex digit that
  // follows: "\x93B" would be one escape. Tabs fill up to stops four columns apart, so a tab at
  // column 1 gives four blanks and one at column 3 gives two.
  const DecodeRow rows[] = {
      {"latin1 windows-1252", "A\x93" "B\x81" "C", kCleanerLatin1, Source::kText, "41 201C 42 43"},
      {"latin1 0xFF from text", "\xFF", kCleanerLatin1, Source::kText, "_"},
      {"latin1 0xFF from file", "\xFF", kCleanerLatin1, Source::kFile, "FF"},
      {"five unassigned codes", "\x81\x8D\x8F\x90\x9D", kCleanerLatin1, Source::kText, ""},
      {"utf8", "\xC3\xA9", kCleanerUtf8, Source::kText, "E9"},
      {"utf8 C1 becomes windows-1252", "\xC2\x93", kCleanerUtf8, Source::kText, "201C"},
      {"utf8 lone lead at end", "a\xC3", kCleanerUtf8, Source::kText, "61"},
      {"utf8 lead without continuation", "\xC3" "a", kCleanerUtf8, Source::kText, "C3 61"},
      {"utf8 overlong", "\xC0\xAF", kCleanerUtf8, Source::kText, "C0 AF"},
      {"utf8 surrogate", "\xED\xA0\x80", kCleanerUtf8, Source::kText, "ED A0 20AC"},
      {"utf8 above 10FFFF", "\xF4\x90\x80\x80", kCleanerUtf8, Source::kText, "F4 20AC 20AC"},
      {"utf8 four bytes", "\xF0\x9F\x98\x80", kCleanerUtf8, Source::kText, "1F600"},
      {"utf8 five-byte form", "\xF8\x88\x80\x80\x80", kCleanerUtf8, Source::kText, "F8 2C6 20AC 20AC 20AC"},
      {"utf8 from a file mends too", "\xC3" "a\xC3\xA9", kCleanerUtf8, Source::kFile, "C3 61 E9"},
      {"utf8 0xFF is no hard space", "\xFF", kCleanerUtf8, Source::kText, "FF"},
      {"raw keeps controls and bytes", "\x01\x0D\xE9\x85", kCleanerRaw, Source::kText, "1 D E9 85"},
      {"raw 0xFF", "\xFF", kCleanerRaw, Source::kText, "_"},
      {"controls dropped", "a\x01\x0D\x1F" "b", kCleanerLatin1, Source::kText, "61 62"},
      {"NUL skipped", std::string("a\0b", 3), kCleanerRaw, Source::kText, "61 62"},
      {"ESC kept", "\x1B", kCleanerLatin1, Source::kText, "1B"},
      {"tab at column 1", "\tx", kCleanerUtf8, Source::kText, "20 20 20 20 78"},
      {"tab at column 3", "ab\tx", kCleanerUtf8, Source::kText, "61 62 20 20 78"},
      {"mac roman", "\x8E\xA5", kCleanerMac, Source::kText, "E9 2022"},
      {"mac 0xFF from text", "\xFF", kCleanerMac, Source::kText, "_"},
      {"iso2022", "a\x1B$B\x30\x21\x1B(Bb", kCleanerIso2022, Source::kText, "61 1B 24 42 B0 A1 1B 28 42 62"},
  };
  for (const DecodeRow& row : rows) EXPECT_EQ(ReadAll(row.bytes, row.encoding, row.source), row.characters) << row.name;
}

// A run taken whole must be what the character reader gives from the same state, byte for byte once
// written as libtidy reads it, and leave the same line and column; the whole input reads the same.
TEST(CleanerInput, PlainRunsMatchTheCharacterReader) {
  const std::string inputs[] = {
      "plain <p class=\"x\">text</p>\nsecond line\n",
      "r\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
      "C1 \xC2\x93 nbsp \xC2\xA0 lone \xC3 overlong \xC0\xAF \xE0\x80\xAF surrogate \xED\xA0\x80 high \xF4\x90\x80\x80",
      "tab\there\x01ctl\x1B esc \x7F del \xFF hard \x85 \x93 mac",
      "truncated at the end \xE2\x82",
      "a\x1B$B\x30\x21\x1B(Bb plain",
      // Every byte value after 0 to 10 printable bytes and before more: the run's word-wide scan stops
      // at each byte that is not printable ASCII, wherever it falls in the word.
      [] {
        std::string text;
        for (int b = 0; b < 256; ++b) {
          // The filler length cycles through 0 to 10 and its character stays within 0x20 to 0x7E.
          // For b = 200 that is two '*' (200 % 11 = 2, 0x20 + 200 % 95 = 0x2A), then the byte
          // 0xC8.
          text.append(static_cast<std::size_t>(b % 11), static_cast<char>(0x20 + b % 0x5F));
          text += static_cast<char>(b);
          text += "~ !abcdefghijklmnopqrstuvwxyz";
        }
        return text;
      }(),
  };
  const std::uint32_t encodings[] = {kCleanerRaw, kCleanerAscii, kCleanerLatin1, kCleanerUtf8, kCleanerIso2022, kCleanerMac};
  for (const std::uint32_t encoding : encodings) {
    for (const std::string& text : inputs) {
      const std::uint32_t saved = g_CleanerSettings.char_encoding;
      g_CleanerSettings.char_encoding = encoding;
      // Both readers start from the same text and encoding. One takes runs, the other goes
      // character by character and serves as the reference.
      cleaner_input_info* runs = OpenStringInput(text.data(), static_cast<std::uint32_t>(text.size()));
      cleaner_input_info* chars = OpenStringInput(text.data(), static_cast<std::uint32_t>(text.size()));
      g_CleanerSettings.char_encoding = saved;
      ASSERT_NE(runs, nullptr);
      ASSERT_NE(chars, nullptr);
      // In these two encodings a run holds one byte per character; in the others it holds UTF-8.
      // The character E9 is thus compared as the byte E9 in raw, but as C3 A9 in Latin-1.
      const bool bytes = encoding == kCleanerRaw || encoding == kCleanerIso2022;
      // The bound keeps a reader that never reports its end from hanging the test. The longest
      // input is 8948 bytes, so 20000 rounds are ample even with a tab expanded to blanks.
      for (int guard = 0; guard < 20000; ++guard) {
        const std::string_view run = TakePlainCleanerRun(runs);
        if (!run.empty()) {
          std::string read;
          // The reference reader catches up by byte position, since one character may span several
          // bytes.
          while (chars->position < runs->position) {
            const int c = ReadCleanerChar(chars);
            ASSERT_NE(c, kCleanerEndOfInput);
            // A run is only text and has no place for the hard-space mark, so it has to stop
            // before such a character.
            EXPECT_FALSE(chars->hard_space);
            if (bytes || c < 0x80) read += static_cast<char>(c);
            else plat::charset::AppendUtf8(read, static_cast<char32_t>(c));
          }
          EXPECT_EQ(read, run) << encoding << ": " << text;
          EXPECT_EQ(chars->line, runs->line);
          EXPECT_EQ(chars->column, runs->column);
          EXPECT_EQ(chars->last_column, runs->last_column);
        }
        // Reads the character at which the run stopped. This also moves both readers on when the
        // run was empty.
        const int c = ReadCleanerChar(runs);
        EXPECT_EQ(ReadCleanerChar(chars), c) << encoding << ": " << text;
        EXPECT_EQ(chars->hard_space, runs->hard_space);
        EXPECT_EQ(chars->position, runs->position);
        if (c == kCleanerEndOfInput) break;
      }
      CleanerFree(runs);
      CleanerFree(chars);
    }
  }
}

TEST(CleanerInput, PushBackAndLines) {
  g_CleanerSettings.char_encoding = kCleanerUtf8;
  // A length of 0 makes the reader measure the string up to its NUL.
  cleaner_input_info* input = OpenStringInput("a\nb", 0);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(ReadCleanerChar(input), 'a');
  // Columns count from 1, so after one character the next one stands at column 2.
  EXPECT_EQ(input->column, 2u);
  EXPECT_EQ(ReadCleanerChar(input), '\n');
  EXPECT_EQ(input->line, 2u);
  UngetCleanerChar('\n', input);
  EXPECT_EQ(input->line, 1u);
  EXPECT_EQ(input->column, 2u);
  EXPECT_EQ(ReadCleanerChar(input), '\n');
  EXPECT_EQ(input->line, 2u);
  EXPECT_EQ(ReadCleanerChar(input), 'b');
  EXPECT_EQ(ReadCleanerChar(input), kCleanerEndOfInput);
  CleanerFree(input);
  EXPECT_EQ(OpenStringInput(nullptr, 0), nullptr);
  EXPECT_EQ(OpenFileInput(nullptr), nullptr);
  EXPECT_EQ(OpenRichTextInput(nullptr, 0), nullptr);
}

// Records: text runs, a paragraph record between them, unreadable records passed over; a file segment.
TEST(CleanerInput, RichTextSource) {
  std::vector<std::vector<std::uint8_t>> data;
  // Sized once and never grown, so the record addresses used for the links stay valid.
  std::vector<cdrecord_info> nodes(7);
  rtbody_info body;
  // Builds a text record: an 8-byte header whose third byte is the total length, then the
  // characters. "ab" gives a length of 10. The length is stored in one byte, so texts must stay
  // below 248 characters.
  auto text = [](const std::string& t) {
    std::vector<std::uint8_t> r = {0x85, 0xFF, static_cast<std::uint8_t>(8 + t.size()), 0, 1, 0, 0, 10};
    r.insert(r.end(), t.begin(), t.end());
    return r;
  };
  data = {{0x81, 2}, text("ab"), {0x81, 2}, text(""), {0x85, 0xFF, 8, 0, 1, 0, 0, 10}, text("cd"),
          {96, 0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'e', 'f', 'g', 'h'}};
  // Runs parallel to data: entry i is the signature of record i.
  const std::uint16_t signatures[] = {129, 0xFF85, 129, 0xFF85, 0xFF85, 0xFF85, 96};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].signature = signatures[i];
    nodes[i].record_length = static_cast<std::uint32_t>(data[i].size());
    nodes[i].data = data[i].data();
    if (i) nodes[i - 1].InsertAfter(&nodes[i]);
  }
  // The bytes still look like a text record; only the node's signature differs, so the reader has
  // to decide by the node.
  nodes[4].signature = 0xFF9F;  // not a text record: passed over
  body.first_record = &nodes[0];
  g_CleanerSettings.char_encoding = kCleanerUtf8;
  cleaner_input_info* input = OpenRichTextInput(&body, 0);
  ASSERT_NE(input, nullptr);
  std::string read;
  for (int c; (c = ReadCleanerChar(input)) != kCleanerEndOfInput;) read += static_cast<char>(c);
  EXPECT_EQ(read, "ab cdefgh");  // no leading blank; one blank for the second paragraph
  CleanerFree(input);

  // The loader's translated copy of a text record is read in place of the record's bytes.
  cdtext_extra_info extra;
  char translated[] = "XY";
  extra.text = translated;
  extra.length = 2;
  nodes[1].extra = &extra;
  input = OpenRichTextInput(&body, 0);
  read.clear();
  for (int c; (c = ReadCleanerChar(input)) != kCleanerEndOfInput;) read += static_cast<char>(c);
  EXPECT_EQ(read, "XY cdefgh");
  // Detaches the local extra, which is destroyed before nodes, so that no record is left pointing
  // at it.
  nodes[1].extra = nullptr;
  CleanerFree(input);
}

// Each test gets its own directory, so spill names start unused. The setting is cleared in
// TearDown, while dir_ still exists.
class CleanerSink : public ::testing::Test {
 protected:
  void SetUp() override { SetCleanerSpillDirectory(dir_.path().c_str()); }
  void TearDown() override { SetCleanerSpillDirectory(nullptr); }
  qvtest::TempDir dir_;
};

TEST_F(CleanerSink, SpillsAfterTheBufferFills) {
  char buffer[10];
  cleaner_output_info sink;
  sink.encoding = kCleanerLatin1;
  ASSERT_EQ(InitCleanerOutput(&sink, buffer, sizeof buffer), &sink);
  // The tenth character fills the buffer and opens the file. The buffered text moves there, and
  // the file's name takes its place in the buffer.
  for (char c : std::string("0123456789")) WriteCleanerChar(static_cast<unsigned char>(c), &sink);
  ASSERT_NE(sink.file, nullptr);
  // The name is exactly ten characters long and leaves no room for a NUL, so the length is given
  // explicitly.
  EXPECT_EQ(std::string(buffer, 10), "$MIME_PART");
  EXPECT_EQ(sink.used, 10u);
  WriteCleanerChar('X', &sink);
  // Closing flushes the stream; before that the file on disk may lack the last characters.
  std::fclose(sink.file);
  EXPECT_EQ(qvtest::Slurp(dir_.File("$MIME_PART")), "0123456789X");
  struct stat st{};
  ASSERT_EQ(::stat(dir_.File("$MIME_PART").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With "$MIME_PART" present the next name is taken; a link under a name is never followed.
  ASSERT_EQ(::symlink(dir_.File("target").c_str(), dir_.File("$MIME_PART_1").c_str()), 0);
  cleaner_output_info second;
  char buffer2[10];
  InitCleanerOutput(&second, buffer2, sizeof buffer2);
  for (char c : std::string("abcdefghij")) WriteCleanerChar(static_cast<unsigned char>(c), &second);
  ASSERT_NE(second.file, nullptr);
  EXPECT_STREQ(second.spill_name, "$MIME_PART_2");
  std::fclose(second.file);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("target")));
  EXPECT_EQ(qvtest::Slurp(dir_.File("$MIME_PART_2")), "abcdefghij");
}

TEST_F(CleanerSink, FirstFreeNameIsOne) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // sink looks for a name.
  std::ofstream(dir_.File("$MIME_PART")) << "taken";
  char buffer[16] = {};
  cleaner_output_info sink;
  InitCleanerOutput(&sink, buffer, 10);
  for (char c : std::string("0123456789")) WriteCleanerOutput(static_cast<std::uint8_t>(c), &sink);
  ASSERT_NE(sink.file, nullptr);
  EXPECT_STREQ(sink.spill_name, "$MIME_PART_1");
  EXPECT_EQ(std::string(buffer, sink.used), "$MIME_PART");  // the name, cut to the buffer's capacity
  std::fclose(sink.file);
  EXPECT_EQ(qvtest::Slurp(dir_.File("$MIME_PART")), "taken");
}

// No name can be created: nothing is written past the buffer, and the loss is reported.
TEST_F(CleanerSink, NoSpillFileMeansFailure) {
  SetCleanerSpillDirectory("/nonexistent/dir");
  char buffer[12];
  // The sink is told of 4 bytes out of 12. The other 8 keep their '#' unless something writes
  // beyond the stated capacity.
  std::memset(buffer, '#', sizeof buffer);
  cleaner_output_info sink;
  InitCleanerOutput(&sink, buffer, 4);
  for (char c : std::string("abcdefgh")) WriteCleanerOutput(static_cast<std::uint8_t>(c), &sink);
  EXPECT_EQ(sink.file, nullptr);
  EXPECT_EQ(sink.failed, 1u);
  EXPECT_LE(sink.used, 4u);
  EXPECT_EQ(std::string(buffer + 4, 8), "########");
}

TEST(CleanerOutput, Encodings) {
  char buffer[64] = {};
  cleaner_output_info sink;
  EXPECT_EQ(InitCleanerOutput(&sink, buffer, 0), nullptr);
  EXPECT_EQ(InitCleanerOutput(nullptr, buffer, 4), nullptr);
  // The encoding is set before the sink is initialised and has to survive that call.
  sink.encoding = kCleanerUtf8;
  InitCleanerOutput(&sink, buffer, sizeof buffer);
  for (std::uint32_t c : {0x41u, 0xE9u, 0x20ACu, 0x1F600u, 0x200000u}) WriteCleanerChar(c, &sink);
  // No 5-byte forms: a value beyond U+10FFFF is written as U+FFFD.
  EXPECT_EQ(std::string(buffer, sink.used), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
  cleaner_output_info iso;
  iso.encoding = kCleanerIso2022;
  char out[16] = {};
  InitCleanerOutput(&iso, out, sizeof out);
  // The mirror of the reader's iso2022 row: between the two escape sequences B0 A1 loses its high
  // bits and is written as 30 21. After the second escape, 61 is written unchanged.
  for (std::uint32_t b : {0x1Bu, 0x24u, 0x42u, 0xB0u, 0xA1u, 0x1Bu, 0x28u, 0x42u, 0x61u}) WriteCleanerChar(b, &iso);
  EXPECT_EQ(std::string(out, iso.used), "\x1B$B\x30\x21\x1B(Ba");
  cleaner_output_info latin;
  latin.encoding = kCleanerLatin1;
  char l[4] = {};
  InitCleanerOutput(&latin, l, sizeof l);
  // Only the low byte of a value above FF is written: 1E9 becomes E9.
  WriteCleanerChar(0x1E9, &latin);
  EXPECT_EQ(static_cast<unsigned char>(l[0]), 0xE9);
}

}  // namespace
