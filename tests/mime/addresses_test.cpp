// Address texts, abbreviation, escaping, the SMTP host domain and the directory expansion of names and
// groups over a names.nsf made in a scratch data directory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mime/addresses.h"
#include "platform/core/identity.h"
#include "platform/core/ini.h"
#include "platform/directory/users.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using plat::NOERROR;
using plat::NULLHANDLE;

namespace nsf = plat::nsf;

// Checks the address helpers on two levels: functions that work on char buffers alone, and lookups
// that need a directory database. The buffer tests compare the return value with the text left
// behind. The directory tests share a fixture that opens the directory in a scratch environment;
// each test saves the person and group notes it needs there and then resolves names against them
// through one session, mostly by way of Expand. Notes have to be saved before the lookup that
// should find them.
struct PartCase {
  const char* text;
  int mode;
  int result;
  const char* expected;
};

TEST(ExtractAddressPart, PhraseAndAddressModes) {
  const PartCase rows[] = {
      // phrase mode
      {"\"Doe, John\" <jdoe@example.com>", 1, 1, "Doe, John"},
      {"\"Doe, John; Jr\" <jdoe@example.com>", 1, 1, "Doe, John  Jr"},
      {"John Doe <jdoe@example.com>", 1, 1, "John Doe"},
      {"jdoe@example.com", 1, 1, "jdoe"},
      {"John Doe/Acme@AcmeDomain", 1, 1, "John Doe/Acme"},
      {"<jdoe@example.com>", 1, 1, "<jdoe@example.com>"},
      {"\"\" <x@y.z>", 1, 0, "\"\" <x@y.z>"},
      {"@lead", 1, 1, "@lead"},
      // address mode
      {"John Doe <jdoe@example.com>", 0, 1, "jdoe@example.com"},
      {"\"A <fake@x.y>\" <real@example.com>", 0, 1, "real@example.com"},
      {"\"Doe, John\"<jdoe@example.com>", 0, 1, "jdoe@example.com"},
      {"<a@b.c> trailing", 0, 1, "a@b.c"},
      {"jdoe@example.com", 0, 0, "jdoe@example.com"},
      {"\"unclosed <x@y.z>", 0, 0, "\"unclosed <x@y.z>"},
      {"open <x@y.z", 0, 1, "x@y.z"},
  };
  for (const PartCase& row : rows) {
    // The function edits the text in place, so each row gets its own writable copy instead of the
    // literal.
    char buffer[300] = {};
    std::strcpy(buffer, row.text);
    EXPECT_EQ(ExtractAddressPart(buffer, nullptr, row.mode), row.result) << row.text;
    EXPECT_STREQ(buffer, row.expected) << row.text << " mode " << row.mode;
  }
  // Over 255 characters, empty and null: 0 and nothing changed.
  for (int mode : {0, 1}) {
    // 6 characters of "Name <", 245 of filler and 5 of "@b.c>" make 256, one more than the limit;
    // the text further down has 3 + 247 + 5 = 255 and is still accepted.
    std::string long_text = "Name <" + std::string(245, 'a') + "@b.c>";
    ASSERT_EQ(long_text.size(), 256u);
    std::string copy = long_text;
    EXPECT_EQ(ExtractAddressPart(copy.data(), nullptr, mode), 0);
    EXPECT_EQ(copy, long_text);
    char empty[1] = {};
    EXPECT_EQ(ExtractAddressPart(empty, nullptr, mode), 0);
    EXPECT_EQ(ExtractAddressPart(nullptr, nullptr, mode), 0);
  }
  std::string fits = "N <" + std::string(247, 'a') + "@b.c>";
  ASSERT_EQ(fits.size(), 255u);
  EXPECT_EQ(ExtractAddressPart(fits.data(), nullptr, 0), 1);
}

TEST(AbbreviateName, IntoBufferInPlaceAndCut) {
  char name[64] = "CN=John Doe/OU=Sales/O=Acme";
  char out[256] = {};
  EXPECT_EQ(AbbreviateName(name, out, sizeof out), 19u);
  EXPECT_STREQ(out, "John Doe/Sales/Acme");
  EXPECT_STREQ(name, "CN=John Doe/OU=Sales/O=Acme");
  // The capacity counts the terminator: 5 bytes hold "John" and its null, and the result is the
  // length after the cut.
  EXPECT_EQ(AbbreviateName(name, out, 5), 4u);
  EXPECT_STREQ(out, "John");
  // A null output rewrites the name itself. This has to follow the calls above, which need the
  // canonical form still in place.
  EXPECT_EQ(AbbreviateName(name, nullptr, 256), 19u);
  EXPECT_STREQ(name, "John Doe/Sales/Acme");
  EXPECT_EQ(AbbreviateName(nullptr, out, 256), 0u);
  EXPECT_EQ(AbbreviateName(name, out, 0), 0u);
  char plain[32] = "jdoe@example.com";
  EXPECT_EQ(AbbreviateName(plain, nullptr, 256), 16u);
  EXPECT_STREQ(plain, "jdoe@example.com");
  char canonical[64] = "CN=John Doe/O=Acme";
  EXPECT_EQ(AbbreviateToCommonName(canonical, out, sizeof out), 8u);
  EXPECT_STREQ(out, "John Doe");
}

TEST(EscapeAddressHtml, EscapesMarkupAndAmpersandWithinCapacity) {
  char text[64] = "a<b>\"c\"";
  EscapeAddressHtml(text, sizeof text);
  EXPECT_STREQ(text, "a&lt;b&gt;&quot;c&quot;");
  // "<" and ">" grow by 3 characters each and the two quotes by 5 each, together 16.
  EXPECT_EQ(std::strlen(text), std::strlen("a<b>\"c\"") + 16);
  char amp[64] = "Smith & Sons <s@x.y>";
  EscapeAddressHtml(amp, sizeof amp);
  EXPECT_STREQ(amp, "Smith &amp; Sons &lt;s@x.y&gt;");
  // No room: the text ends before the entity that would not fit, never past the capacity.
  char tight[16] = "abc<def";
  // "abc" with "&lt;" is 7 characters and needs an eighth byte for the terminator, so a capacity
  // of 7 drops the entity whole and "def" with it.
  EscapeAddressHtml(tight, 7);
  EXPECT_STREQ(tight, "abc");
}

// A scratch data directory with names.nsf holding persons, groups and a server document.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::directory::DirectoryEnsure(), NOERROR);
    ASSERT_EQ(nsf::DbOpen(plat::directory::kDirectoryPath, &db_), NOERROR);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed before the open, and one test closes the database
    // itself and clears the handle; the check covers both.
    if (db_) nsf::DbClose(db_);
  }
  void Note(const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
    nsf::NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(nsf::NoteCreate(db_, &note), NOERROR);
    for (const auto& [name, values] : items) {
      std::vector<std::string_view> views(values.begin(), values.end());
      ASSERT_EQ(nsf::ItemSetTextList(note, name, views), NOERROR);
    }
    // The note reaches the database only here, so the update has to come before the close. A
    // failed assertion in this helper leaves the helper only, not the calling test.
    ASSERT_EQ(nsf::NoteUpdate(note, 0), NOERROR);
    nsf::NoteClose(note);
  }
  void Person(const std::string& canonical, const std::string& address) {
    // FullName lists the canonical and the abbreviated name, which lets a test look up "CN=Bob
    // Ray/O=Acme" as well as "Bob Ray/Acme".
    std::vector<std::pair<std::string, std::vector<std::string>>> items{
        {"Form", {"Person"}}, {"FullName", {canonical, plat::AbbreviateName(canonical)}}};
    // An empty address leaves the item out altogether; it does not store an empty text.
    if (!address.empty()) items.push_back({"InternetAddress", {address}});
    Note(items);
  }
  void Group(const std::string& name, const std::vector<std::string>& members) {
    Note({{"Form", {"Group"}}, {"ListName", {name}}, {"Members", members}});
  }
  std::string Expand(const char* name, int group_flag, int* written, std::uint16_t* status,
                     std::uint32_t size = 1024) {
    // The buffer is filled with 'x' and not zeros, so the returned string ends where the call put
    // a terminator, not at leftover zero bytes.
    std::vector<char> out(size, 'x');
    *status = ExpandAddressEntry(&session_, nullptr, "$Users", name, "InternetAddress", out.data(), size, group_flag,
                                 group_flag ? 0 : 1, 0, 0, nullptr, nullptr, 0, written, nullptr);
    return out.data();
  }

  // Declared first, the scratch environment is set up before the session and outlives it on
  // destruction.
  qvtest::TempNotesIni ini_;
  nsf::DBHANDLE db_ = NULLHANDLE;
  LSXLsiSession session_;
};

TEST_F(DirectoryTest, PersonsAndGroupsResolve) {
  Person("CN=Ann Lee/O=Acme", "\"Ann Lee\" <ann@acme.example>");
  Person("CN=Bob Ray/O=Acme", "bob@acme.example");
  Person("CN=Cy Dot/O=Acme", "cy@acme.example");
  Person("CN=No Mail/O=Acme", "");
  Note({{"Form", {"Resource"}}, {"FullName", {"CN=Room 1/O=Acme"}}});
  // The members mix canonical names, an abbreviated one, an outside address and an empty entry;
  // the empty one must leave no stray separator in the result.
  Group("Team", {"CN=Ann Lee/O=Acme", "CN=Bob Ray/O=Acme", "Cy Dot/Acme", "ext@partner.example", ""});

  std::uint16_t status = 0;
  int written = 0;
  // A group of three people and an internet address: all four, separated by ",".
  EXPECT_EQ(Expand("Team", 1, &written, &status), " \"Ann Lee\" <ann@acme.example>,bob@acme.example,"
                                                   "cy@acme.example,ext@partner.example");
  EXPECT_EQ(status, kAddressGroupExpanded);
  // Without the group flag: the person's address; an unknown name keeps its text and answers 1028.
  EXPECT_EQ(Expand("CN=Bob Ray/O=Acme", 0, nullptr, &status), "bob@acme.example");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Expand("Nobody Here/Acme", 0, nullptr, &status), "Nobody Here/Acme");
  EXPECT_EQ(status, kAddressNotFound);
  // A person without an address: nothing more written, the read's status.
  EXPECT_EQ(Expand("No Mail/Acme", 0, nullptr, &status), "No Mail/Acme");
  EXPECT_NE(status, 0);
  // A note that "$Users" does not list (neither person nor group): not found, the name kept.
  EXPECT_EQ(Expand("Room 1/Acme", 0, nullptr, &status), "Room 1/Acme");
  EXPECT_EQ(status, kAddressNotFound);
  // No room for the name and 15 bytes: 257.
  EXPECT_EQ(ExpandAddressEntry(&session_, nullptr, "$Users", "Bob Ray/Acme", nullptr, std::vector<char>(20).data(),
                               20, 0, 1, 0, 0, nullptr, nullptr, 0, nullptr, nullptr),
            kAddressNoRoom);
}

TEST_F(DirectoryTest, GroupsThatHoldThemselvesEnd) {
  Person("CN=Ann Lee/O=Acme", "ann@acme.example");
  // The group names itself first, so the repeat must be passed over without ending the walk, or
  // Ann would be missing. The ring does the same over two groups: Ring B leads to Ring A, which
  // names Ring B again and then Ann.
  Group("Loop", {"Loop", "CN=Ann Lee/O=Acme"});
  Group("Ring A", {"Ring B", "CN=Ann Lee/O=Acme"});
  Group("Ring B", {"Ring A"});
  std::uint16_t status = 0;
  int written = 0;
  EXPECT_EQ(Expand("Loop", 1, &written, &status), " ann@acme.example");
  EXPECT_EQ(status, kAddressGroupExpanded);
  written = 0;
  EXPECT_EQ(Expand("Ring B", 1, &written, &status), " ann@acme.example");
  EXPECT_EQ(status, kAddressGroupExpanded);
}

TEST_F(DirectoryTest, NestingDeeperThanTheLimitStops) {
  Person("CN=Deep One/O=Acme", "deep@acme.example");
  // With a limit of n the chain has n + 3 groups and only the last holds the person. From G0 all n
  // + 3 must be opened, which is too deep; from G4 only n - 1 are left, which is within the limit.
  for (int i = 0; i < kMaxGroupDepth + 3; ++i)
    Group("G" + std::to_string(i), {i == kMaxGroupDepth + 2 ? "CN=Deep One/O=Acme" : "G" + std::to_string(i + 1)});
  std::uint16_t status = 0;
  int written = 0;
  EXPECT_EQ(Expand("G0", 1, &written, &status), "");
  written = 0;
  EXPECT_EQ(Expand("G4", 1, &written, &status), " deep@acme.example");
}

TEST_F(DirectoryTest, MemberLoopStopsWhenFewerThan64BytesRemain) {
  std::vector<std::string> members;
  for (int i = 0; i < 10; ++i) members.push_back("member" + std::to_string(i) + "@partner.example");
  Group("Many", members);
  std::uint16_t status = 0;
  int written = 0;
  // Ten members would take 240 bytes. At the stop 48 bytes are left, enough for a fourth member of
  // 24, so it is the 64-byte margin that ends the list and not a full buffer.
  const std::string out = Expand("Many", 1, &written, &status, 120);
  // Each member takes 24 bytes with its separator: the loop enters at 0, 24 and 48 and stops at 72 (48 left).
  EXPECT_EQ(out, " member0@partner.example,member1@partner.example,member2@partner.example");
  EXPECT_LE(out.size() + 1, 120u);
}

TEST_F(DirectoryTest, NameSpaceCachesPairs) {
  std::vector<char> storage(kVRNameSpaceSize + kVRCompanionSize, 0);
  // The session works on this storage from here on. It starts zeroed, so the first 25 lookups fill
  // it in order, P0 to P24, and P25 is answered from the directory without being stored.
  session_.SetVRNameSpace(storage.data());
  for (int i = 0; i < 26; ++i) Person("CN=P" + std::to_string(i) + "/O=Acme", "p" + std::to_string(i) + "@a.example");
  std::uint16_t status = 0;
  for (int i = 0; i < 26; ++i) {
    const std::string name = "P" + std::to_string(i) + "/Acme";
    EXPECT_EQ(Expand(name.c_str(), 0, nullptr, &status), "p" + std::to_string(i) + "@a.example");
  }
  EXPECT_EQ(session_.globals->vr_name_count, 25);
  // The directory is emptied: the 25 cached names still resolve, the 26th does not.
  nsf::DbClose(db_);
  // Cleared so that TearDown does not close the handle a second time.
  db_ = NULLHANDLE;
  ASSERT_EQ(std::remove((ini_.dir() + "/names.nsf").c_str()), 0);
  EXPECT_EQ(Expand("P0/Acme", 0, nullptr, &status), "p0@a.example");
  EXPECT_EQ(status, 0);
  // The lower-case spelling must hit the cached "P24/Acme": the cache compares names without
  // regard to case.
  EXPECT_EQ(Expand("p24/acme", 0, nullptr, &status), "p24@a.example");
  EXPECT_EQ(Expand("P25/Acme", 0, nullptr, &status), "P25/Acme");
  EXPECT_EQ(status, kAddressNotFound);
  // The storage is local and ends with this test while the session lives on in the fixture, so it
  // is detached first.
  session_.UnsetVRNameSpace();
}

TEST_F(DirectoryTest, AddressListHeaderInBothModes) {
  Person("CN=Bob Ray/O=Acme", "bob@acme.example");
  Person("CN=Ann Lee/O=Acme", "ann@acme.example");
  Group("Team", {"CN=Ann Lee/O=Acme", "x@y.example"});
  nsf::NOTEHANDLE mail = NULLHANDLE;
  // The mail is never saved; the header is read through its open handle, while the names in it are
  // looked up in the saved notes.
  ASSERT_EQ(nsf::NoteCreate(db_, &mail), NOERROR);
  ASSERT_EQ(nsf::ItemSetTextList(mail, "SendTo",
                                 {"\"Doe, Jane\" <jane@example.com>", "CN=Bob Ray/O=Acme", "solo@example.com",
                                  "", "CN=Unknown Person/O=Acme", "Team"}),
            NOERROR);
  char out[4096] = {};
  int written = 0;
  std::uint32_t n = FormatAddressListHeader(&session_, nullptr, "$Users", mail, "SendTo", "InternetAddress", out,
                                            4095, 0, 0, 0, 1, 0, nullptr, nullptr, &written);
  // Names are shortened, the group stays a single entry and the empty value leaves no gap. The
  // second call gives addresses instead, opens the group and keeps the unknown name in its
  // canonical form.
  EXPECT_STREQ(out, "Doe, Jane, Bob Ray/Acme, solo, Unknown Person/Acme, Team");
  EXPECT_EQ(n, std::strlen(out));
  n = FormatAddressListHeader(&session_, nullptr, "$Users", mail, "SendTo", "InternetAddress", out, 4095, 0, 1, 0, 0,
                              0, nullptr, nullptr, &written);
  EXPECT_STREQ(out,
               " \"Doe, Jane\" <jane@example.com>,bob@acme.example,solo@example.com,CN=Unknown Person/O=Acme,"
               "ann@acme.example,x@y.example");
  EXPECT_EQ(n, std::strlen(out));
  // A list that does not fit ends at the last entry that fits.
  n = FormatAddressListHeader(&session_, nullptr, "$Users", mail, "SendTo", "InternetAddress", out, 40, 0, 0, 0, 1, 0,
                              nullptr, nullptr, &written);
  // The text stops at 23 characters although ", solo" would end at 29 of 40, so the room is judged
  // with more than the shortened entry in mind.
  EXPECT_STREQ(out, "Doe, Jane, Bob Ray/Acme");
  // No such item: 0 and the output untouched.
  std::strcpy(out, "keep");
  // The marker text shows that a missing item leaves the buffer alone and does not even empty it.
  EXPECT_EQ(FormatAddressListHeader(&session_, nullptr, "$Users", mail, "CopyTo", "InternetAddress", out, 4095, 0, 1,
                                    0, 0, 0, nullptr, nullptr, &written),
            0u);
  EXPECT_STREQ(out, "keep");
  nsf::NoteClose(mail);
}

TEST_F(DirectoryTest, SmtpHostDomainFromServerDocumentPutWithTheTool) {
  char out[256] = {};
  plat::IniOverride("ServerName", "CN=Mail1/O=Acme");
  EXPECT_EQ(GetSmtpHostDomain(out, sizeof out), kAddressNotFound);
  const auto put = qvtest::RunNsf(
      ini_, "put names.nsf",
      R"({"Form": "Server", "ServerName": "CN=Mail1/O=Acme", "SMTPFullHostDomain": "mail1.acme.example"})");
  ASSERT_EQ(put.rc, 0) << put.err;
  EXPECT_EQ(GetSmtpHostDomain(out, sizeof out), 1);
  EXPECT_STREQ(out, "mail1.acme.example");
  // Six bytes hold five characters and the terminator; a cut domain still returns 1.
  EXPECT_EQ(GetSmtpHostDomain(out, 6), 1);
  EXPECT_STREQ(out, "mail1");
  // KitType 1 reads MailServer instead; an empty one gives 0.
  plat::IniOverride("KitType", "1");
  // The abbreviated name must find the document stored under the canonical one.
  plat::IniOverride("MailServer", "Mail1/Acme");
  EXPECT_EQ(GetSmtpHostDomain(out, sizeof out), 1);
  plat::IniOverride("MailServer", "");
  EXPECT_EQ(GetSmtpHostDomain(out, sizeof out), 0);
  // The overrides are not tied to the fixture, so they are dropped here to keep them out of later
  // tests.
  plat::IniClearOverrides();
}

}  // namespace
