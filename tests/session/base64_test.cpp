// Base64: line modes checked against coreutils base64 and python's json module, image record chains,
// named-buffer writers, capacity refusals and the decoder's skipping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/time/python_check.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

// The same length and seed always give the same bytes, and a shorter request with that seed is a
// prefix of a longer one.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::string EncodeToString(std::span<const std::uint8_t> data, std::uint16_t mode, std::uint32_t breaks) {
  // Three characters a byte covers the worst case, mode 3 with nothing but slashes: 57 bytes
  // become 152 escaped characters and a 4-character line end, 156 against the 171 allowed before
  // the extra 64.
  std::vector<char> out(data.size() * 3 + 64);
  std::uint32_t count = 0;
  EXPECT_EQ(EncodeBufferBase64(nullptr, out, data, nullptr, mode, breaks, &count), 0);
  return std::string(out.data(), count);
}

// Sends the text to a temporary file instead of an area. The count starts at 99 so that the zero
// expected afterwards must come from the call.
std::string EncodeToStream(std::span<const std::uint8_t> data, std::uint16_t mode, std::uint32_t breaks) {
  std::FILE* f = std::tmpfile();
  std::uint32_t count = 99;
  EXPECT_EQ(EncodeBufferBase64(nullptr, {}, data, f, mode, breaks, &count), 0);
  EXPECT_EQ(count, 0u);
  // The position after writing is the length of the text, so it has to be read before the rewind.
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
  return text;
}

// Reads from the start up to the current position, which must be the end of the written text. The
// caller keeps the file and closes it; a short read gives an empty string.
std::string ReadFile(std::FILE* f) {
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  return text;
}

// Asks for the stored length first and copies just that much; a name with nothing stored gives an
// empty string without a copy call.
std::string CacheText(LSXLsiSession& s, const char* name) {
  std::string text(s.LengthOfCachedStuff(name), '\0');
  if (!text.empty()) s.CopyFromCachedStuff(static_cast<std::uint32_t>(text.size()), name, text.data());
  return text;
}

// An image chain: header (125), optional byte-form record (82), segments (124) of the given sizes.
struct ImageChain {
  // Owns the records, in chain order. Pass the chain by reference, as BuildImage takes it: a copy
  // would free the same records twice.
  std::vector<cdrecord_info*> nodes;
  ~ImageChain() {
    for (auto* n : nodes) {
      // Record data comes from NewRecordData, so it goes back through FreeRecordData before its
      // node is deleted.
      FreeRecordData(n->data);
      delete n;
    }
  }
  cdrecord_info* Add(std::uint16_t sig, std::uint32_t length) {
    auto* n = new cdrecord_info();
    n->signature = sig;
    n->record_length = length;
    n->data = NewRecordData(length);
    // The new record is linked behind the last one before it joins the vector; afterwards back()
    // would be the new record itself.
    if (!nodes.empty()) nodes.back()->InsertAfter(n);
    nodes.push_back(n);
    return n;
  }
  // Needs at least one record: front() on an empty vector is undefined.
  cdrecord_info* head() { return nodes.front(); }
};

// Cuts the image into consecutive segments of the given sizes. The sizes must not add up to more
// than the image, as the copy doesn't check, and each must fit in 16 bits.
void BuildImage(ImageChain& chain, std::span<const std::uint8_t> image, const std::vector<std::size_t>& sizes,
                bool byte_form) {
  auto* h = chain.Add(SIG_CD_IMAGEHEADER, 24);
  // With a byte-form record the header gets a length of 1 and the true length goes into that
  // record, so a reader that trusted the header would produce almost nothing.
  plat::StoreU32(h->data + 12, static_cast<std::uint32_t>(byte_form ? 1 : image.size()));
  if (byte_form) {
    auto* b = chain.Add(SIG_CD_IMAGEBYTEFORM, 10);
    plat::StoreU32(b->data + 4, static_cast<std::uint32_t>(image.size()));
  }
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    // Each segment has 10 bytes ahead of its data. The data size is stored low byte first at
    // offset 6: 900 becomes 0x84, 0x03.
    auto* seg = chain.Add(SIG_CD_IMAGESEGMENT, static_cast<std::uint32_t>(10 + size));
    seg->data[6] = static_cast<std::uint8_t>(size);
    seg->data[7] = static_cast<std::uint8_t>(size >> 8);
    std::memcpy(seg->data + 10, image.data() + at, size);
    at += size;
  }
}

}  // namespace

TEST(Base64, LengthsAndLineExamples) {
  EXPECT_EQ(Base64EncodedLength(0, 0, 1), 0u);
  // 57 bytes are 19 groups of three, so 76 characters. With breaks on, mode 1 adds an LF for 77
  // and mode 0 a CR LF for 78.
  EXPECT_EQ(Base64EncodedLength(57, 0, 0), 76u);
  EXPECT_EQ(Base64EncodedLength(57, 1, 1), 77u);
  EXPECT_EQ(Base64EncodedLength(57, 0, 1), 78u);
  // Null data counts as no data, even with a length of 10.
  EXPECT_EQ(Base64BufferEncodedLength(nullptr, 10, 0, 1), 0u);
  const auto d = Bytes(300);
  EXPECT_EQ(Base64BufferEncodedLength(d.data(), 108, 2, 1), 146u);

  // 57 bytes make the full first line with CR LF, 78 characters. The last byte makes two
  // characters, two padding signs and another CR LF, 6 more.
  const std::string m0 = EncodeToString(std::span(d).first(58), 0, 1);
  EXPECT_EQ(m0.size(), 78u + 6u);
  EXPECT_EQ(m0.substr(76, 2), "\r\n");
  EXPECT_EQ(m0.substr(80), "==\r\n");
  EXPECT_EQ(EncodeToString(std::span(d).first(57), 0, 1).size(), 78u);
  // Without breaks there is no line end, not even a final one: 100 bytes are 34 groups, or 136
  // characters.
  EXPECT_EQ(EncodeToString(std::span(d).first(100), 0, 0).size(), 136u);

  const std::string m2a = EncodeToString(std::span(d).first(108), 2, 1);
  EXPECT_EQ(m2a.size(), 72u + 2 + 72 + 1);
  EXPECT_EQ(m2a.substr(72, 2), "\n ");
  EXPECT_EQ(m2a.back(), '\n');
  // 110 bytes give 148 characters in lines of 72, 72 and 4. An LF and a blank stand between lines,
  // at 72 and 146, so the last group fills 148 to 151 and ends in the single padding sign; the
  // closing LF makes 153.
  const std::string m2b = EncodeToString(std::span(d).first(110), 2, 1);
  EXPECT_EQ(m2b.size(), 74u + 74 + 4 + 1);
  EXPECT_EQ(m2b.substr(146, 2), "\n ");
  EXPECT_EQ(m2b[151], '=');
  EXPECT_EQ(m2b.back(), '\n');

  // Mode 3: "/" is escaped and the line ends in backslash r backslash n; the count includes the escapes.
  const std::vector<std::uint8_t> slashes(57, 0xFF);  // "////..."
  const std::string m3 = EncodeToString(slashes, 3, 1);
  EXPECT_EQ(m3.size(), 76u * 2 + 4);
  EXPECT_EQ(m3.substr(m3.size() - 4), "\\r\\n");
  EXPECT_EQ(EncodeToStream(slashes, 3, 1), m3);
}

// Every mode decodes with coreutils base64 to the input; breaks off equals base64 -w0 and mode 0 equals
// base64 -w76 with CR LF line ends; the stream writer writes the same text as the area writer.
TEST(Base64, ModesAgreeWithCoreutilsAndPython) {
  qvtest::TempDir dir;
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // These repeat some lengths from the loop above, which is why the files are numbered by case and
  // not by length.
  for (std::size_t n : {57, 58, 100, 108, 110, 100000}) lengths.push_back(n);
  std::ostringstream list;
  int cases = 0;
  for (std::size_t n : lengths) {
    const auto data = Bytes(n, static_cast<unsigned>(n));
    const std::string in = dir.File("in" + std::to_string(cases));
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                              static_cast<std::streamsize>(data.size()));
    for (int variant = 0; variant < 5; ++variant) {
      // Variants 0 to 3 are the modes with line breaks; variant 4 is mode 0 without them, for
      // comparison with base64 -w0.
      const std::uint16_t mode = static_cast<std::uint16_t>(variant == 4 ? 0 : variant);
      const std::uint32_t breaks = variant == 4 ? 0 : 1;
      const std::string text = EncodeToString(data, mode, breaks);
      // Empty input must give no text at all, not even a line end, and has nothing to pass on to
      // the script.
      if (n == 0) {
        EXPECT_TRUE(text.empty());
        continue;
      }
      ASSERT_EQ(EncodeToStream(data, mode, breaks), text) << n << " " << variant;
      const std::string out = dir.File("out" + std::to_string(cases) + "_" + std::to_string(variant));
      std::ofstream(out, std::ios::binary) << text;
      // The script splits each line at white space into three fields, so the directory's path must
      // not contain a blank.
      list << in << " " << out << " " << variant << "\n";
    }
    ++cases;
  }
  // The temporary stream is closed at the end of this statement, so the list is complete before
  // Python opens it.
  std::ofstream(dir.File("list")) << list.str();
  // The raw string is interrupted once to insert the list's path. The script undoes the mode 3
  // escapes by reading the text as a JSON string, and removes the CRs of mode 0 before coreutils
  // decodes it, since that call runs without -i.
  const std::string script = R"(
import base64, json, subprocess, sys
bad = 0
checked = 0
for line in open(')" + dir.File("list") + R"('):
    src, out, variant = line.split()
    data = open(src, 'rb').read()
    text = open(out, 'rb').read()
    if variant == '3':
        text = json.loads('"' + text.decode('ascii') + '"').encode('ascii')
    # Every case through python's decoder (strict: only the line ends of the mode are removed) ...
    plain = text.replace(b'\r\n', b'').replace(b'\n ', b'').replace(b'\n', b'')
    if base64.b64decode(plain, validate=True) != data:
        print('decode', out); bad += 1
    # ... and a tenth of the lengths, with every named length, through coreutils.
    if len(data) % 10 and len(data) not in (57, 58, 100, 108, 110, 100000):
        continue
    checked += 1
    flags = ['-d'] if variant in ('0', '1', '4') else ['-d', '-i']
    dec = subprocess.run(['base64'] + flags, input=text.replace(b'\r', b'') if variant == '0' else text,
                         capture_output=True).stdout
    if dec != data:
        print('coreutils', out); bad += 1
    if variant == '4' and text != subprocess.run(['base64', '-w0', src], capture_output=True).stdout:
        print('w0', out); bad += 1
    if variant == '0':
        ref = subprocess.run(['base64', '-w76', src], capture_output=True).stdout.replace(b'\n', b'\r\n')
        if text != ref:
            print('w76', out); bad += 1
print('checked', checked, 'bad', bad)
)";
  const auto result = qvtest::RunPython(script);
  QV_REQUIRE_TOOL(result.has_value(), "python3 with coreutils base64");
  EXPECT_NE(result->find(" bad 0"), std::string::npos) << *result;
  // Guards against an empty pass: no bad cases would mean nothing if no case had reached
  // coreutils.
  EXPECT_EQ(result->find("checked 0 "), std::string::npos);
}

TEST(Base64, ImageChainEncodesAsItsConcatenation) {
  const auto image = Bytes(5000, 3);
  std::mt19937 rng(11);
  for (std::uint16_t mode : {0, 1, 2, 3}) {
    for (int round = 0; round < 6; ++round) {
      std::vector<std::size_t> sizes;
      for (std::size_t left = image.size(); left;) {
        // Odd rounds cut segments of 1 to 60 bytes, even rounds 1 to 900, so groups of three and
        // whole lines run across segment ends. The minimum of 1 makes the loop end.
        const std::size_t s = std::min<std::size_t>(left, 1 + rng() % (round % 2 ? 60 : 900));
        sizes.push_back(s);
        left -= s;
      }
      ImageChain chain;
      BuildImage(chain, image, sizes, round == 3);
      // 5,000 bytes give 6,668 characters, leaving more than 2,300 for line ends, the mode 3
      // escapes and the NUL.
      std::vector<char> out(9000);
      std::uint32_t count = 0;
      ASSERT_EQ(EncodeImageBase64(nullptr, out, chain.head(), nullptr, mode, 1, nullptr, &count), 0);
      EXPECT_EQ(std::string(out.data(), count), EncodeToString(image, mode, 1)) << mode << " " << round;
    }
  }
  ImageChain png;
  BuildImage(png, image, {2000, 3000}, true);
  // The header of this chain says 1, so a length for 5,000 bytes can only come from the byte-form
  // record.
  EXPECT_EQ(Base64LengthOfImage(png.head(), 0, 0), Base64EncodedLength(5000, 0, 0));
  ImageChain lone;
  // A header with no segments is an image without data: length 0, and encoding succeeds and sets
  // the count from 5 to 0.
  lone.Add(SIG_CD_IMAGEHEADER, 24);
  EXPECT_EQ(Base64LengthOfImage(lone.head(), 0, 0), 0u);
  std::vector<char> out(100);
  std::uint32_t count = 5;
  EXPECT_EQ(EncodeImageBase64(nullptr, out, lone.head(), nullptr, 0, 1, nullptr, &count), 0);
  EXPECT_EQ(count, 0u);

  // The 64-byte reader steps across segments and zero-fills the rest.
  ImageChain small;
  BuildImage(small, image, {30, 20}, false);
  // Record 0 is the header, so reading starts at the first segment. The 64 bytes asked for exceed
  // the 30 and 20 available, hence the result of 50.
  const cdrecord_info* rec = small.nodes[1];
  std::uint32_t off = 0;
  std::array<std::uint8_t, 64> area{};
  EXPECT_EQ(ReadImageBytes64(&rec, &off, area), 50);
  EXPECT_EQ(std::memcmp(area.data(), image.data(), 50), 0);
  EXPECT_EQ(area[50], 0);
  // The readers take the record and offset by address, so both are set back to the start before
  // the next one is tried.
  rec = small.nodes[1];
  off = 0;
  EXPECT_EQ(NextImageByte(&rec, &off), image[0]);
}

TEST(Base64, NamedBufferWriters) {
  LSXLsiSession s;
  const auto image = Bytes(57 * 700, 5);  // more than one run of the scratch buffer, ends on a line boundary
  ImageChain chain;
  // The sizes add up to the 39,900 bytes of the image. Neither 10,000 nor 17 is divisible by
  // three, so groups straddle both joins.
  BuildImage(chain, image, {10000, 17, 29883}, false);
  const std::uint32_t total = EncodeImageBase64ToCache(&s, "img", chain.head(), 1, 1);
  const std::string text = CacheText(s, "img");
  EXPECT_EQ(total, text.size());
  EXPECT_TRUE(text == EncodeToString(image, 1, 1));

  // Mode 2 into a named buffer: 72-character lines, LF alone.
  EncodeImageBase64ToCache(&s, "img2", chain.head(), 2, 1);
  const std::string folded = CacheText(s, "img2");
  EXPECT_EQ(folded.find(' '), std::string::npos);
  EXPECT_EQ(folded.substr(72, 1), "\n");

  const auto data = Bytes(100000, 9);
  // 100,000 bytes give 133,336 characters in 1,755 lines, which with CR LF on each come to
  // 136,846.
  EXPECT_EQ(EncodeBufferBase64ToCache(&s, data, "buf", 0, 1), Base64EncodedLength(100000, 0, 1));
  EXPECT_TRUE(CacheText(s, "buf") == EncodeToString(data, 0, 1));
  EncodeBufferBase64ToCache(&s, data, "buf2", 2, 1);
  const std::string b2 = CacheText(s, "buf2");
  // Mode 2 breaks a plain buffer at 76 characters here, whereas the image above breaks at 72.
  EXPECT_EQ(b2.substr(76, 1), "\n");
  EXPECT_EQ(EncodeBufferBase64ToCache(&s, {}, "buf3", 0, 1), 0u);
}

// The writers encode into a named buffer's segments in place: the segments must come out as appending
// the same text would leave them, each filled to the brim (a line running over a segment's end goes on
// in the next), after text already there and after a closed piece.
TEST(Base64, NamedBufferSegmentsAreThoseOfAppendedText) {
  const auto data = Bytes(40000, 3);
  // Walks the segments stored under a name and records capacity, contents and closed mark of each.
  // Comparing the lists therefore checks where the text was split, not just the text.
  const auto segments = [](LSXLsiSession& s, const char* name) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    for (cachedstuff_info* c = s.GetNextCache(name, nullptr); c; c = s.GetNextCache(name, c))
      out.emplace_back(c->capacity, std::string(c->data, c->used) + (c->closed ? "|closed" : ""));
    return out;
  };
  for (const char* name : {kActOnTextName, "buf"}) {
    for (const bool piece : {false, true}) {
      SCOPED_TRACE(std::string(name) + (piece ? " after a piece" : ""));
      // One session gets the text from the encoder, the other gets finished text through plain
      // appending; both begin with the same stored pieces, so any difference comes from encoding
      // in place.
      LSXLsiSession encoded, appended;
      for (LSXLsiSession* s : {&encoded, &appended}) {
        s->CopyToCachedStuff(5, name, "start", 0);
        if (piece) s->CopyToCachedStuff(5, name, "piece", 2);
      }
      const std::uint32_t n = EncodeBufferBase64ToCache(&encoded, data, name, 0, 1);
      const std::string text = EncodeToString(data, 0, 1);
      EXPECT_EQ(n, text.size());
      appended.CopyToCachedStuff(static_cast<std::uint32_t>(text.size()), name, text.data(), 0);
      // Unbroken, then a second run after the first.
      EncodeBufferBase64ToCache(&encoded, data, name, 0, 0);
      const std::string plain = EncodeToString(data, 0, 0);
      appended.CopyToCachedStuff(static_cast<std::uint32_t>(plain.size()), name, plain.data(), 0);
      EXPECT_TRUE(segments(encoded, name) == segments(appended, name));
    }
  }
}

TEST(Base64, WrappingEncodedTextGivesTheModesLines) {
  const auto data = Bytes(500, 31);
  const std::string plain = EncodeToString(data, 0, 0);
  for (std::uint16_t mode : {0, 1, 2, 3}) {
    std::vector<char> out(2000);
    std::uint32_t count = 0;
    // Takes text that is already encoded and only lays out its lines, yet must equal encoding the
    // bytes directly, including the escaped slashes of mode 3.
    ASSERT_EQ(WrapBase64Text(out, plain, nullptr, mode, 1, &count), 0);
    EXPECT_EQ(std::string(out.data(), count), EncodeToString(data, mode, 1)) << mode;
  }
}

TEST(Base64, AreaCapacityIsEnforced) {
  const auto data = Bytes(57);
  std::vector<char> out(78, 'x');  // 78 characters need 79 bytes with the NUL
  std::uint32_t count = 1;
  EXPECT_EQ(EncodeBufferBase64(nullptr, out, data, nullptr, 0, 1, &count), plat::PC_OUTPUT_LIMIT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(out[0], '\0');
  out.resize(79);
  EXPECT_EQ(EncodeBufferBase64(nullptr, out, data, nullptr, 0, 1, &count), 0);
  EXPECT_EQ(count, 78u);
  EXPECT_EQ(out[78], '\0');

  ImageChain chain;
  const auto image = Bytes(1000);
  BuildImage(chain, image, {1000}, false);
  std::vector<char> small(100);
  // 1,000 bytes need 1,336 characters even without line ends, so the image writer must refuse an
  // area of 100 just as the buffer writer does.
  EXPECT_EQ(EncodeImageBase64(nullptr, small, chain.head(), nullptr, 0, 0, nullptr, &count), plat::PC_OUTPUT_LIMIT);
  EXPECT_EQ(count, 0u);
}

TEST(Base64, DecoderSkipsWhatIsNotAlphabet) {
  const auto data = Bytes(200, 21);
  const std::string text = EncodeToString(data, 0, 0);
  std::string noisy = "  \r\n";
  // Adds a CR LF after characters 0, 3, 6 and so on, which puts most breaks inside a group of four
  // and makes the decoder carry half-read groups across them.
  for (std::size_t i = 0; i < text.size(); ++i) noisy += text.substr(i, 1) + (i % 3 ? "" : "\r\n");
  // 200 bytes leave two over after 66 groups, so the text ends in one padding sign. Without it the
  // decoder must still deliver those last two bytes.
  std::string unpadded = text;
  while (unpadded.back() == '=') unpadded.pop_back();
  for (const std::string& t : {text, noisy, unpadded}) {
    std::vector<std::uint8_t> out(300);
    ASSERT_EQ(DecodeBase64(t, out), 200u);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 200), data);
  }
  std::vector<std::uint8_t> out(10);
  // Padding shortens the result: two characters carry one byte (A) and three carry two (AB).
  EXPECT_EQ(DecodeBase64("QQ==", out), 1u);
  EXPECT_EQ(DecodeBase64("QUI=", out), 2u);
  // Five bytes end in the middle of the second group, so the limit has to hold for each byte and
  // not just for whole groups.
  EXPECT_EQ(DecodeBase64(text, std::span(out).first(5)), 5u);  // never past the capacity
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), std::vector<std::uint8_t>(data.begin(), data.begin() + 5));
  // The padding sign has a value of its own, apart from the -1 given for a character outside the
  // alphabet.
  EXPECT_EQ(Base64CharValue('='), -2);
  EXPECT_EQ(Base64CharValue('/'), 63);
  EXPECT_EQ(Base64CharValue('*'), -1);
}

// With a render context, the text is handed to the render output (here the caller's file) whenever the
// work area holds more than half the render buffer; what is left is the caller's.
TEST(Base64, ImageHandedToTheRenderOutputInPieces) {
  LSXLsiSession s;
  const auto image = Bytes(30000, 17);
  for (std::uint32_t breaks : {0u, 1u}) {
    ImageChain chain;
    BuildImage(chain, image, {10000, 20000}, false);
    RenderContext* context = NewRenderContext(&s);
    ASSERT_NE(context, nullptr);
    // Half of this is 2,048, the mark above which text is handed on. The image makes 40,000
    // characters before line ends, so that happens many times.
    std::vector<char> render(4096);
    SetRenderBuffer(context, render.data(), static_cast<std::uint32_t>(render.size()));
    std::FILE* f = std::tmpfile();
    context->caller_file = f;
    std::vector<char> work(8192);
    std::uint32_t count = 0;
    ASSERT_EQ(EncodeImageBase64(&s, work, chain.head(), nullptr, 1, breaks, context, &count), 0);
    // What remains may exceed the half by the 78 characters allowed here for a line, but no more.
    EXPECT_LE(count, 2048u + 78);
    // Has to come before the position is read: text the output still holds would otherwise be
    // absent from the file.
    EXPECT_EQ(WriteHeldFileText(context), 0);  // what the sink delivered, in the file
    EXPECT_GT(std::ftell(f), 0);
    const std::string handed = ReadFile(f);
    std::fclose(f);
    // The file's text followed by the rest of the work area must be the whole encoding, so a piece
    // lost, repeated or out of order at a hand-over shows up here.
    EXPECT_TRUE(handed + std::string(work.data(), count) == EncodeToString(image, 1, breaks)) << breaks;
    DeleteRenderContext(&s, context);
  }
}
