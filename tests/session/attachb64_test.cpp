// Attachment base64: the direct, streamed and damaged-object paths give the same text, decoding gives the
// attachment back (coreutils base64 and cmp), the line forms, capacity refusals, the status/count split,
// and the CR LF to LF text copies.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/nsf/values.h"
#include "platform/os/files.h"
#include "session/attachb64.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

namespace {

// Byte b is the low byte of draw b from a generator whose sequence the C++ standard fixes, so one
// size and seed give the same bytes in every run and a failing case can be repeated.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Compressible bytes: text-like with runs.
std::vector<std::uint8_t> TextBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The literal holds 27 characters, so the index never reaches its NUL. The added 0, 1 or 2
  // changes every 997 bytes: byte 996 is unshifted, byte 997 is raised by 1, byte 1994 by 2, and
  // byte 2991 is unshifted again.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>("lorem ipsum dolor sit amet\n"[i % 27] + (i / 997) % 3);
  return v;
}

// Takes the length from the current position, so the stream must still stand at the end of what
// was written. A short read gives an empty string, and the caller still has to close the file.
std::string ReadStream(std::FILE* f) {
  std::string text(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  return text;
}

// Keeps one database, one open note and one session for a whole test. Attachments pile up on the
// same note, so each needs its own name.
struct Fixture {
  qvtest::TempNotesIni ini;
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE note = 0;
  LSXLsiSession session;
  Fixture() {
    EXPECT_EQ(nsf::DbCreate("att.nsf", "Att"), plat::NOERROR);
    EXPECT_EQ(nsf::DbOpen("att.nsf", &db), plat::NOERROR);
    EXPECT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  }
  ~Fixture() {
    // The note goes before the database it belongs to. Members are destroyed only after this body,
    // in reverse order, so the temporary ini outlives both closes.
    nsf::NoteClose(note);
    nsf::DbClose(db);
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void Attach(const std::vector<std::uint8_t>& bytes, const std::string& name, std::uint16_t encoding) {
    ASSERT_EQ(nsf::AttachBuffer(note, bytes, name, encoding), plat::NOERROR);
  }
  // A compressed attachment whose stored object is not smaller than the file: deflated bytes followed by
  // zero padding up to the file size and beyond.
  void AttachDamaged(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    // compressBound gives the worst-case length, so compress2 can't run out of room. It then
    // overwrites packed_size with the real length, to which the vector is cut.
    uLongf packed_size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> packed(packed_size);
    ASSERT_EQ(compress2(packed.data(), &packed_size, bytes.data(), static_cast<uLong>(bytes.size()), 9), Z_OK);
    packed.resize(packed_size);
    // At least 10 bytes more than the file size, whatever the deflated length: a file of 100,000
    // bytes gets an object of 100,010. Only the deflated bytes are written into it, from offset 0.
    const std::uint32_t stored = static_cast<std::uint32_t>(std::max(bytes.size() + 10, packed.size()));
    std::uint32_t id = 0;
    ASSERT_EQ(nsf::ObjectAllocate(db, stored, nsf::OBJECT_CLASS_FILE, &id), plat::NOERROR);
    ASSERT_EQ(nsf::ObjectWrite(db, id, 0, packed), plat::NOERROR);
    nsf::FileObject fo;
    fo.ObjectId = id;
    fo.CompressionType = nsf::COMPRESS_DEFLATE;
    // The descriptor says deflated, yet gives a file size below that of the object it points to.
    // This contradiction is what makes the attachment damaged.
    fo.FileSize = static_cast<std::uint32_t>(bytes.size());
    std::vector<std::uint8_t> value;
    nsf::FileObjectWrite(fo, name, &value);
    ASSERT_EQ(nsf::ItemAppend(note, 0, nsf::kAttachmentItem, nsf::TYPE_OBJECT, value), plat::NOERROR);
  }
  // Encodes the attachment twice, first to a stream and then to a memory area, requires the same
  // text from both and returns it. Every call in the tests therefore covers both kinds of output.
  std::string Encode(const std::string& name, std::uint16_t mode) {
    std::FILE* f = std::tmpfile();
    // Starts at 7 so that the zero expected below must have been written by the call: text sent to
    // a stream isn't counted.
    std::uint32_t count = 7;
    EXPECT_EQ(EncodeAttachmentBase64(&session, note, {}, name, nullptr, f, mode, &count), plat::NOERROR) << name;
    EXPECT_EQ(count, 0u);
    std::string text = ReadStream(f);
    std::fclose(f);
    // Exactly the text and its NUL, so the call also shows that this much room is enough.
    std::vector<char> area(text.size() + 1);
    EXPECT_EQ(EncodeAttachmentBase64(&session, note, area, name, nullptr, nullptr, mode, &count), plat::NOERROR);
    EXPECT_TRUE(std::string(area.data(), count) == text) << name << " " << mode;
    return text;
  }
};

}  // namespace

TEST(AttachmentBase64, ThreePathsGiveOneTextThatDecodesToTheFile) {
  Fixture fx;
  std::vector<std::string> log;
  plat::SetLogCapture([&](std::string_view line) { log.emplace_back(line); });
  qvtest::TempDir dir;
  int case_no = 0;
  // 57 bytes fill one line of 76 characters (57 / 3 * 4) and 58 start a second. 51 * 3 bytes fill
  // exactly three lines of 68, the width used when streaming.
  for (std::size_t size : {1, 57, 58, 51 * 3, 1028, 100000}) {
    const auto text = TextBytes(size);
    const auto random = RandomBytes(size, static_cast<unsigned>(size));
    const std::string n = std::to_string(size);
    fx.Attach(random, "plain" + n + ".bin", 0);
    fx.Attach(text, "packed" + n + ".txt", 1);
    fx.Attach(text, "plaintext" + n + ".txt", 0);
    fx.AttachDamaged(text, "damaged" + n + ".txt");
    for (std::uint16_t mode : {0, 1, 2}) {
      // The uncompressed text is the reference for the packed and damaged copies of the same
      // bytes. The upper-case name also shows that attachments are found regardless of case.
      const std::string direct = fx.Encode("PLAINTEXT" + n + ".TXT", mode);
      EXPECT_TRUE(fx.Encode("packed" + n + ".txt", mode) == direct) << size << " " << mode;
      EXPECT_TRUE(fx.Encode("Damaged" + n + ".txt", mode) == direct) << size << " " << mode;
      const std::string plain = fx.Encode("plain" + n + ".bin", mode);
      // Line forms: mode 2 lines begin with a blank and end with LF alone; mode 0 lines end with CR LF.
      for (std::size_t at = 0; at < plain.size();) {
        // Each line must have its LF, the last one too; text that stops without one fails here.
        const std::size_t end = plain.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = plain.substr(at, end - at);
        if (mode == 2) {
          EXPECT_EQ(line[0], ' ');
        }
        if (mode == 0) {
          EXPECT_EQ(line.back(), '\r');
        }
        // Mode 2 allows 68 characters and the leading blank. The others allow 76 and, in mode 0,
        // the CR that remains once the LF is cut off.
        EXPECT_LE(line.size(), mode == 2 ? 69u : 77u);
        at = end + 1;
      }
      for (const auto& [name, bytes, encoded] :
           {std::tuple{std::string("text"), text, direct}, std::tuple{std::string("random"), random, plain}}) {
        const std::string base = dir.File(std::to_string(case_no++));
        // Both temporary streams close at the end of their statements, so the files are complete
        // before the shell command reads them.
        std::ofstream(base + ".b64", std::ios::binary) << encoded;
        std::ofstream(base + ".in", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The -i option makes base64 skip the CRs and leading blanks. Joined by &&, the command
        // returns 0 only if decoding succeeds and cmp finds the files identical.
        const std::string cmd = "base64 -d -i " + base + ".b64 > " + base + ".out && cmp -s " + base + ".in " +
                                base + ".out";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name << " " << size << " " << mode;
      }
    }
  }
  plat::ClearLogCapture();
  int detected = 0, corrected = 0;
  for (const auto& line : log) {
    detected += line.find("Defect detected! Attachment with incorrect compression size.") != std::string::npos;
    corrected += line.find("Defect corrected! Attachment compression size fixed.") != std::string::npos;
  }
  // Every damaged object takes that path: 6 sizes, 3 modes, stream and area each.
  EXPECT_GE(detected, 36);
  // Not every detected object has to be corrected, but at least one must be, and a correction
  // without a detection would break the upper bound.
  EXPECT_GT(corrected, 0);
  EXPECT_LE(corrected, detected);
  // The temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(plat::os::TempDirectory())) {
    // rfind with position 0 tests the start of the name only, so a VR further along doesn't count.
    EXPECT_NE(entry.path().filename().string().rfind("VR", 0), 0u) << entry.path();
  }
}

TEST(AttachmentBase64, StreamedInPiecesOfAnySizeAndNamedBuffer) {
  Fixture fx;
  const auto bytes = TextBytes(20000);
  fx.Attach(bytes, "pieces.bin", 1);
  for (std::uint16_t mode : {0, 1, 2, 3}) {
    const std::string whole = fx.Encode("pieces.bin", mode);
    std::mt19937 rng(mode);
    std::FILE* f = std::tmpfile();
    base64stream_info state(AttachmentLineForm(mode, true), Base64Sink::ToStream(f));
    for (std::size_t at = 0; at < bytes.size();) {
      // Pieces of 0 to 199 bytes, so the callback also gets empty ones and must carry incomplete
      // groups over: a first piece of 100 bytes makes 33 groups of three and leaves one byte.
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, rng() % 200);
      Base64StreamCallback(std::span(bytes).subspan(at, n), &state);
      at += n;
    }
    // Needed before the text is read back: 20,000 bytes are 6,666 groups of three and two bytes
    // more, and those two are written only here, with their padding.
    EncodeAttachmentTail(&state);
    EXPECT_TRUE(ReadStream(f) == whole) << mode;
    std::fclose(f);

    const std::string name = "b64_" + std::to_string(mode);
    std::uint32_t count = 0;
    EXPECT_EQ(EncodeAttachmentBase64ToCache(&fx.session, fx.note, name.c_str(), "PIECES.BIN", nullptr, mode, &count),
              plat::NOERROR);
    std::string cached(fx.session.LengthOfCachedStuff(name.c_str()), '\0');
    fx.session.CopyFromCachedStuff(static_cast<std::uint32_t>(cached.size()), name.c_str(), cached.data());
    EXPECT_EQ(count, cached.size());
    EXPECT_TRUE(cached == whole) << mode;
  }
  // Mode 3: read whole 76 wide, streamed 68 wide; JSON-escaped CR LF.
  fx.Attach(bytes, "direct.bin", 0);
  const std::string direct3 = fx.Encode("direct.bin", 3);
  // The search is for the four literal characters, not for a real CR LF. An escaped slash takes
  // two characters, so each backslash among the first 76 moves the expected place on by one.
  EXPECT_EQ(direct3.find("\\r\\n"), 76u + std::count(direct3.begin(), direct3.begin() + 76, '\\'));
}

TEST(AttachmentBase64, StatusesCountsAndCapacity) {
  Fixture fx;
  const auto bytes = RandomBytes(771, 5);  // 1,028 characters in breaks-off terms; must not read as 1028
  fx.Attach(bytes, "a.bin", 0);
  fx.Attach({}, "empty.bin", 0);
  std::vector<char> area(4096);
  std::uint32_t count = 0;
  // A name that is only the beginning of an attachment's name must not match.
  EXPECT_EQ(EncodeAttachmentBase64(&fx.session, fx.note, area, "a.bi", nullptr, nullptr, 1, &count), plat::ERR_NOT_FOUND);
  EXPECT_EQ(EncodeAttachmentBase64(&fx.session, fx.note, area, "nothere.bin", nullptr, nullptr, 1, &count),
            plat::ERR_NOT_FOUND);
  // An empty attachment counts as found: success with no text, unlike the missing names above.
  EXPECT_EQ(EncodeAttachmentBase64(&fx.session, fx.note, area, "empty.bin", nullptr, nullptr, 1, &count), plat::NOERROR);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(EncodeAttachmentBase64(&fx.session, fx.note, area, "A.BIN", nullptr, nullptr, 1, &count), plat::NOERROR);
  EXPECT_EQ(count, 1028u + 14);  // 14 lines, each with LF
  // Too small for the 1,042 characters and their NUL. The fill of x shows that a refusal puts a
  // NUL at the front and reports a count of 0.
  std::vector<char> small(1000, 'x');
  EXPECT_EQ(EncodeAttachmentBase64(&fx.session, fx.note, small, "a.bin", nullptr, nullptr, 1, &count),
            plat::PC_OUTPUT_LIMIT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(small[0], '\0');
}

TEST(AttachmentBase64, TextCopiesTurnCrLfIntoLf) {
  Fixture fx;
  std::string long_line(5000, 'x');
  // Only the pair CR LF becomes LF; a CR or LF standing alone is kept, as the last case shows.
  const std::pair<std::string, std::string> cases[] = {
      {"one\r\ntwo\r\nthree", "one\ntwo\nthree"},
      {long_line + "\r\nend\r\n", long_line + "\nend\n"},
      {"no line end at all", "no line end at all"},
      {"lone\rcr and lf\n", "lone\rcr and lf\n"},
  };
  int i = 0;
  for (const auto& [in, want] : cases) {
    const std::string name = "t" + std::to_string(i++) + ".txt";
    fx.Attach(std::vector<std::uint8_t>(in.begin(), in.end()), name, 1);
    std::FILE* f = std::tmpfile();
    EXPECT_EQ(ExtractAttachmentToFile(fx.note, name, nullptr, f), plat::NOERROR);
    EXPECT_EQ(ReadStream(f), want);
    std::fclose(f);
  }
  EXPECT_EQ(ExtractAttachmentToFile(fx.note, "missing.txt", nullptr, stdout), plat::ERR_NOT_FOUND);
  // With no file to write to, an attachment that exists still gives success.
  EXPECT_EQ(ExtractAttachmentToFile(fx.note, "t0.txt", nullptr, nullptr), plat::NOERROR);
  EXPECT_EQ(ExtractAttachmentToCache(fx.note, "t0.txt", nullptr, &fx.session), plat::NOERROR);
  // The buffer is sized from the stored length, so the comparison also fails if anything besides
  // this text is held under the name.
  std::string cached(fx.session.LengthOfCachedStuff(kActOnTextName), '\0');
  fx.session.CopyFromCachedStuff(static_cast<std::uint32_t>(cached.size()), kActOnTextName, cached.data());
  EXPECT_EQ(cached, "one\ntwo\nthree");
}
