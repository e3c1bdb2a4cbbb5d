// Hotspot builder: the records of each hotspot kind, buttons and embedded elements, the time-zone text,
// and the signature of formula data (checked with libsodium here and with python's nacl against the
// public key the nsf tool stores).
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "builder_fixture.h"
#include "platform/core/log.h"
#include "platform/directory/idfile.h"
#include "richtext/ops/hotspotbuilder.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

// Each test leaves the hotspot's code in the session's scratch buffer, calls BuildHotspot with a
// type, flags, text and properties, and reads the written records back as raw bytes. The code is
// thus an input that does not show in the argument list. Loops call SetUp again for every case,
// which starts the output afresh, so a count or an exact list covers one case only.
class HotspotBuilderTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    SetData("@Command([FileSave])");
  }
  // Copies the bytes without a terminating zero; scratch_length alone marks the end. The text must
  // fit the scratch buffer, as nothing is checked here. SetUp puts the 20-character default back,
  // so a test that wants other code must call this after SetUp, not before.
  void SetData(const std::string& data) {
    std::memcpy(session_.scratch, data.data(), data.size());
    session_.scratch_length = static_cast<std::uint16_t>(data.size());
  }
  // Tells word signatures from short ones by the second byte: 0xFFA9 is stored as A9 FF, while a
  // signature below 0x100 has a zero or its length there. Asking for 153 therefore cannot match a
  // record of 0xFF99. Each record needs at least two bytes.
  std::vector<Bytes> OfSignature(std::uint16_t sig) const {
    std::vector<Bytes> found;
    for (const Bytes& r : Written())
      if (r[0] == (sig & 0xFF) && (sig < 0x100 ? r[1] != 0xFF : r[1] == 0xFF)) found.push_back(r);
    return found;
  }
  // Uses EXPECT because an ASSERT cannot return from a function that has a result. With no match
  // the test is marked failed and goes on with empty bytes; with several it goes on with the
  // first.
  Bytes Only(std::uint16_t sig) const {
    const std::vector<Bytes> found = OfSignature(sig);
    EXPECT_EQ(found.size(), 1u) << sig;
    return found.empty() ? Bytes{} : found[0];
  }

  // Constructed before SetUp runs and kept until the test object goes. SignedFormulaVerifies also
  // keeps its data, signature block and script in this directory.
  qvtest::TempNotesIni ini_;
};

TEST_F(HotspotBuilderTest, ImporterPopupIsLeftOpen) {
  ASSERT_EQ(BuildHotspot(1, 0x0C, nullptr, 0, "LeaveHotspotUnfinished='Yes'", 0, ctx()), 0);
  const std::string data = "@Command([FileSave])";
  // Comparing the whole list is what proves the hotspot stays open: a closing 174 or 222 would
  // make it longer. The length is 12 fixed bytes plus the 20 of the code, so 32.
  const std::vector<Bytes> expected = {
      BeginRecord(0xFFAD, 0),
      Expect().U16(0xFFA9).U16(static_cast<std::uint16_t>(12 + data.size())).U16(1).U32(0x0C)
          .U16(static_cast<std::uint16_t>(data.size())).Text(data)};
  EXPECT_EQ(Written(), expected);
}

// A width is the property value times 1440: 30 is cut to 22.75 and gives 32760, 0.1 is raised to
// 0.25 and gives 360, and 2 gives 2880. The last case names no width and gets the same 2880. Only
// a width that had to be changed leaves a message.
TEST_F(HotspotBuilderTest, ButtonWidthFitAndMessages) {
  struct Case {
    const char* properties;
    std::uint16_t width;
    std::uint16_t flags;
    const char* message;
  } const cases[] = {
      {"Sign=No ButtonWidth=30", 32760, 0, "ZALTO: Maximum button width of 22.75 used."},
      {"Sign=No ButtonWidth=0.1", 360, 0, "ZALTO: Minimum button width of 0.25 used."},
      {"Sign=No Width=2 ButtonFit=minimum", 2880, 0x0400, nullptr},
      {"Sign=No ButtonFit=Max ButtonWrap=no", 2880, 0x0002, nullptr},
  };
  for (const Case& c : cases) {
    SetUp();
    // The messages are compared as a whole list, so one left from the case before would fail this
    // one.
    messages_.clear();
    ASSERT_EQ(BuildHotspot(3, kHotspotFormula, "Go", 2, c.properties, 0, ctx()), 0) << c.properties;
    const Bytes button = Only(0xFFAB);
    // 16 fixed bytes and the two letters of "Go"; the size is asserted before the fixed offsets
    // below are read.
    ASSERT_EQ(button.size(), 18u);
    EXPECT_EQ(plat::LoadU16(button.data() + 4), c.flags) << c.properties;
    EXPECT_EQ(plat::LoadU16(button.data() + 6), c.width) << c.properties;
    EXPECT_EQ(std::string(button.begin() + 16, button.end()), "Go");
    if (c.message) {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    // An unsigned button: flags OR 0x0C, no signature after the data.
    const Bytes begin = Only(0xFFA9);
    EXPECT_EQ(plat::LoadU32(begin.data() + 6), kHotspotFormula | 0x0C);
    EXPECT_EQ(begin.size(), 12u + session_.scratch_length);
  }
  // Looks at the output of the last case, which is still there after the loop: the button record
  // comes right before the two closing records.
  const std::vector<std::uint16_t> tail = {0xFFAB, 174, 222};
  const std::vector<std::uint16_t> sigs = Signatures();
  EXPECT_EQ(std::vector<std::uint16_t>(sigs.end() - 3, sigs.end()), tail);
}

// The script travels in its own 0xFFDC record, so no 0xFFA9 record appears in the list.
// CommonJavaScript=Yes adds the second pair, 0xFF66 and 0xFF65, after the first and before the
// link's text run.
TEST_F(HotspotBuilderTest, JavaScriptLinkWritesBothEventPairs) {
  SetData("alert(1)");
  ASSERT_EQ(BuildHotspot(2, kHotspotJavaScript, "link", 4, "CommonJavaScript=Yes", 0, ctx()), 0);
  const std::vector<std::uint16_t> expected = {221, 0xFFAD, 0xFFF9, 0xFFDC, 0xFF66, 0xFF65, 0xFF85, 174, 222};
  EXPECT_EQ(Signatures(), expected);
  EXPECT_EQ(Only(0xFFDC), Bytes(Expect().U16(0xFFDC).U16(26).U16(0xFFF9).U16(8).U16(20000).Zeros(8).Text("alert(1)")));
  // The record is only its 32 fixed bytes: it gives the script's length, 8, while the text itself
  // stands in the 0xFFDC record.
  EXPECT_EQ(Only(0xFFF9), Bytes(Expect().U16(0xFFF9).U16(32).Zeros(4).U16(1).U16(4).U32(8).Zeros(16)));
}

TEST_F(HotspotBuilderTest, TimeZoneControlText) {
  // The sign is turned round, and the text from the dollar sign on is ignored. The four digits of
  // -3005 are read as minutes 30 and hours 05, which gives GMT+05:30. The shorter values count as
  // whole hours, even 330.
  struct Case {
    const char* value;
    const char* zone;
  } const cases[] = {{"-3005$DO=0", "GMT+05:30"}, {"5", "GMT-05:00"}, {"10", "GMT-10:00"}, {"+330", "GMT-330:00"}};
  for (const Case& c : cases) {
    char zone[32];
    TimeZoneText(c.value, zone, sizeof zone);
    EXPECT_STREQ(zone, c.zone) << c.value;
  }
  // The zone is found behind "Z=" although the text length passed below is 0.
  const char* text = "Z=-3005$DO=0";
  ASSERT_EQ(BuildHotspot(35, 0x08, text, 0, "xTimeZoneCtl='yes'", 0, ctx()), 0);
  const std::vector<std::uint16_t> expected = {221, 0xFFAD, 0xFF85, 0xFFEA, 0xFFF7, 174, 222};
  EXPECT_EQ(Signatures(), expected);
  const Bytes run = Only(0xFF85);
  // The run's text starts after eight fixed bytes and holds the converted zone alone, with nothing
  // of the raw value.
  EXPECT_EQ(std::string(run.begin() + 8, run.end()), "GMT+05:30");
  const Bytes element = Only(0xFFEA);
  EXPECT_EQ(plat::LoadU16(element.data() + 4), 28);  // written as an embedded control
  EXPECT_EQ(plat::LoadU16(element.data() + 36), 0x09);
  EXPECT_EQ(plat::LoadU16(element.data() + 42), 0x01);
  EXPECT_EQ(plat::LoadU16(Only(0xFFF7).data() + 16), 6);
}

TEST_F(HotspotBuilderTest, EmbeddedControlSizesAreClamped) {
  // 99999 comes down to 14400, 50 goes up to 120 and 2000 passes unchanged. Without properties the
  // width is 1440.
  struct Case {
    const char* properties;
    std::uint16_t width;
  } const cases[] = {{"CtlWidth=99999", 14400}, {"CtlWidth=50", 120}, {"CtlWidth=2000", 2000}, {nullptr, 1440}};
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(BuildHotspot(28, 0, nullptr, 0, c.properties, 0, ctx()), 0);
    // Type 28: no wrapper, no hotspot begin, no closing.
    EXPECT_EQ(Signatures(), std::vector<std::uint16_t>{0xFFEA});
    EXPECT_EQ(plat::LoadU16(Only(0xFFEA).data() + 10), c.width) << (c.properties ? c.properties : "(none)");
  }
}

TEST_F(HotspotBuilderTest, TargetsOnlyForEmbeddedViews) {
  SetData("By Date");
  ASSERT_EQ(BuildHotspot(19, 0, nullptr, 0, "Target=_blank", 0, ctx()), 0);
  // 12 fixed bytes and the six letters of the target make 18. The view record below works alike,
  // with 34 fixed bytes and the seven of "By Date" making 41.
  EXPECT_EQ(Only(0xFFF2), Bytes(Expect().U16(0xFFF2).U16(18).U16(6).Zeros(6).Text("_blank")));
  EXPECT_EQ(Only(0xFF71), Bytes(Expect().U16(0xFF71).U16(41).Zeros(4).U16(3).U16(2).U16(7).Zeros(12).Zeros(8).Text("By Date")));
  // The begin carries the view name and its zero.
  const Bytes begin = Only(0xFFAD);
  // Seven letters and the terminating zero, whereas the 0xFF71 record counts the name without it.
  EXPECT_EQ(plat::LoadU16(begin.data() + 10), 8);
  SetUp();
  ASSERT_EQ(BuildHotspot(4, 0, nullptr, 0, "Target=_blank", 0, ctx()), 0);
  // The same property on type 4 gives no target record, just the begin and end. The outer
  // parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(Written(), (std::vector<Bytes>{BeginRecord(0xFFAD, 0), EndRecord(174, 0)}));
}

// A link or a button with plain text for its code (no formula, script or JavaScript bit) is refused and
// writes nothing, not a wrapper and end around no hotspot at all; a pop-up takes plain text.
TEST_F(HotspotBuilderTest, PlainTextCodeOnlyForPopups) {
  for (std::uint16_t type : {2, 3}) {
    SetUp();
    SetData("plain words");
    EXPECT_EQ(BuildHotspot(type, 0, "Go", 2, nullptr, 0, ctx()), plat::ERR_NOT_FOUND) << type;
    EXPECT_TRUE(Written().empty()) << type;
  }
  SetUp();
  SetData("plain words");
  ASSERT_EQ(BuildHotspot(1, 0, "Go", 2, nullptr, 0, ctx()), 0);
  const Bytes begin = Only(0xFFA9);
  // Guards the slice below: the text runs from offset 12 for 11 bytes. Bytes after it are allowed.
  ASSERT_GE(begin.size(), 23u);
  EXPECT_EQ(std::string(begin.begin() + 12, begin.begin() + 23), "plain words");
}

// The python3 that has nacl: the one on PATH, else the system's own.
const std::string& NaclPython() {
  // A static local, so the probing processes run once per test program however often this is
  // called. An empty string means that neither candidate could import nacl.signing.
  static const std::string python = [] {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string probe = std::string(candidate) + " -c 'import nacl.signing' >/dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

// The public key base64 in the file, through the module (the nsf tool stores the same text).
Bytes PublicKey() {
  std::string name, text;
  EXPECT_EQ(plat::directory::ReadIdPublic(&name, &text), 0);
  Bytes key(32);
  std::size_t length = 0;
  // With no end pointer given, libsodium fails unless the whole text was consumed, so stray
  // characters after the key are caught as well.
  EXPECT_EQ(sodium_base642bin(key.data(), key.size(), text.c_str(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  return key;
}

TEST_F(HotspotBuilderTest, SignedFormulaVerifies) {
  std::string public_text;
  // The identity has to exist before the button is built, because signing is on unless Sign=no is
  // given. The base64 public key kept here is what the python check works from.
  ASSERT_EQ(plat::directory::CreateIdFile("CN=Signer/O=Test", false, &public_text), 0);
  ASSERT_EQ(BuildHotspot(3, kHotspotFormula, "Go", 2, nullptr, 0, ctx()), 0);
  const Bytes begin = Only(0xFFA9);
  const std::size_t n = session_.scratch_length;
  EXPECT_EQ(plat::LoadU32(begin.data() + 6), kHotspotFormula | 0x0C | kHotspotSigned);
  EXPECT_EQ(plat::LoadU16(begin.data() + 10), n);
  // Behind the code stand a 16-bit block length and then the block. With 20 bytes of code the
  // length is at offset 32 and the block starts at 34. The assertion below makes sure the two
  // parts fill the record exactly before they are cut out.
  const std::size_t block_length = plat::LoadU16(begin.data() + 12 + n);
  ASSERT_EQ(begin.size(), 12 + n + 2 + block_length);
  const Bytes data(begin.begin() + 12, begin.begin() + 12 + static_cast<long>(n));
  const Bytes block(begin.begin() + 14 + static_cast<long>(n), begin.end());
  std::string signer;
  EXPECT_TRUE(plat::directory::VerifySignatureBlock(data, block, PublicKey(), &signer));
  EXPECT_EQ(signer, "CN=Signer/O=Test");
  // One flipped bit must break the signature, which shows that the check really covers the code.
  Bytes changed = data;
  changed[0] ^= 1;
  EXPECT_FALSE(plat::directory::VerifySignatureBlock(changed, block, PublicKey(), nullptr));

  // The same check by python's nacl, from the base64 key alone.
  QV_REQUIRE_TOOL(!NaclPython().empty(), "python3 with nacl (python3-nacl)");
  const std::string dir = ini_.dir();
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before python opens it. The next file and the script rely on the same.
  std::ofstream(dir + "/data.bin", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  std::ofstream(dir + "/block.bin", std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size());
  // The block starts with a little-endian 16-bit length n, and the signature is what follows the
  // first 2+n bytes. A fourth argument, whatever it says, makes the script flip a bit of the data
  // first.
  const std::string script =
      "import base64,sys,nacl.signing,nacl.exceptions\n"
      "d=open(sys.argv[1],'rb').read(); b=open(sys.argv[2],'rb').read()\n"
      "n=int.from_bytes(b[:2],'little'); sig=b[2+n:]\n"
      "k=nacl.signing.VerifyKey(base64.b64decode(sys.argv[3]))\n"
      "flip=len(sys.argv)>4\n"
      "d=bytes([d[0]^1])+d[1:] if flip else d\n"
      "try:\n  k.verify(d,sig); print('good')\nexcept nacl.exceptions.BadSignatureError:\n  print('bad')\n";
  std::ofstream(dir + "/verify.py") << script;
  // Returns the first line of output. If the command cannot start or prints nothing the result is
  // empty, which matches neither expected word.
  auto run = [&](const std::string& extra) {
    const std::string command = NaclPython() + " " + dir + "/verify.py " + dir + "/data.bin " + dir + "/block.bin " +
                                public_text + extra;
    std::string result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char line[64] = {};
      if (std::fgets(line, sizeof line, pipe)) result = line;
      ::pclose(pipe);
    }
    return result;
  };
  EXPECT_EQ(run(""), "good\n");
  EXPECT_EQ(run(" flip"), "bad\n");
}

TEST_F(HotspotBuilderTest, NoKeyFileWritesNothing) {
  plat::ScopedLogCapture log;
  // The error must come before any record is written, otherwise the output would hold half a
  // button. The single log line has to name the setting that is missing.
  EXPECT_EQ(BuildHotspot(3, kHotspotFormula, "Go", 2, nullptr, 0, ctx()), plat::ERR_NO_SIGNING_KEY);
  EXPECT_TRUE(Written().empty());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("QuorvelIdFile"));
  // Asked not to sign, the same button is written.
  EXPECT_EQ(BuildHotspot(3, kHotspotFormula, "Go", 2, "Sign=no", 0, ctx()), 0);
  EXPECT_FALSE(Written().empty());
}

TEST_F(HotspotBuilderTest, IdFileIsPrivateAndNotReplacedUnasked) {
  ASSERT_EQ(plat::directory::CreateIdFile("CN=A", false, nullptr), 0);
  // The word struct is needed because stat is also the name of the function called below.
  struct stat st {};
  ASSERT_EQ(::stat(plat::directory::IdFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(plat::directory::CreateIdFile("CN=B", false, nullptr), plat::ERR_ID_FILE_EXISTS);
  // Reading the name back shows that the refused call left the first identity in place. Passing
  // true further down is what permits the replacement.
  std::string name;
  ASSERT_EQ(plat::directory::ReadIdPublic(&name, nullptr), 0);
  EXPECT_EQ(name, "CN=A");
  ASSERT_EQ(plat::directory::CreateIdFile("CN=B", true, nullptr), 0);
  ASSERT_EQ(plat::directory::ReadIdPublic(&name, nullptr), 0);
  EXPECT_EQ(name, "CN=B");
}

}  // namespace
