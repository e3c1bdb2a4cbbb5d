// Another field's HTML imported into the item, a MIME field's hotspots kept in step with the note's
// attachments, its Content-ID pictures written to a folder, and a MIME field rendered to a stream or
// "ActOnText" from its own parts. Messages are built by python's email module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "mime/mime_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/mime_note.h"
#include "richtext/item/mimefield.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/textruns.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

namespace fs = std::filesystem;
using itemtest::Runs;
using itemtest::TextRun;

// Checks what a rich text item does with a field held as MIME parts, by reading the note back
// after each call rather than trusting the item. A test stores the parts of a python-built message
// and any attachments first, then connects an item and runs one operation on it. The note is the
// state shared by all the steps: the helpers below decode its HTML part, list its synchronisation
// field and fetch the text cached in the session. The first test differs, as it starts from a rich
// text body and imports a text field holding HTML.
class MimeField : public itemtest::MimeNote {
 protected:
  // Makes a new item at each call, so a second call in one test starts from what the note holds
  // and not from what the first item remembers. The checks are EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  NuvexRTItem* ConnectMime() {
    auto* item = new NuvexRTItem(session_.get());  // deleted with the session
    EXPECT_EQ(item->ConnectMimeBackend(note_, "Body", 0, nullptr), plat::NOERROR);
    EXPECT_EQ(item->IsConnected, 1);
    return item;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on and reports the missing
  // file in its own checks.
  void Attach(const std::string& name) {
    ASSERT_EQ(AttachBufferAsFile(db_, note_, name, std::vector<std::uint8_t>{'d', 'a', 't', 'a'}), plat::NOERROR);
  }
  // Gives the entries in stored order and empty when the field is absent or has none. Unlike the
  // attachment names they are not sorted, so the tests also fix the order in which entries are
  // added.
  std::vector<std::string> SynchList() {
    std::vector<std::string> list;
    for (std::uint16_t i = 0; i < plat::nsf::ItemGetTextListCount(note_, kSynchListField); ++i) {
      std::string entry;
      plat::nsf::ItemGetTextListEntry(note_, kSynchListField, i, &entry, 256);
      list.push_back(entry);
    }
    return list;
  }
  // The status of the decoding is dropped, so a failure shows up only as text that lacks what a
  // test looks for. Callers print the text for that reason.
  std::string Html() {
    std::string text;
    DecodeMimeFieldText(note_, "Body", "text/html", 1, &text);
    return text;
  }
  std::string ActOnText() {
    // The length has to be asked for first, as the copy goes into a buffer of exactly that size.
    // With nothing cached the copy is skipped and the answer is empty.
    const std::uint32_t n = session_->LengthOfCachedStuff(kActOnTextName);
    std::string text(n, '\0');
    if (n) session_->CopyFromCachedStuff(n, kActOnTextName, text.data());
    return text;
  }
};

// The links are pasted into a python literal in single quotes, so they must hold no single quote,
// backslash or line end. The program leaves the message in `msg`, with the HTML as the second
// alternative after a plain part.
std::string MessageWithLinks(const std::string& links) {
  return "from email.mime.multipart import MIMEMultipart\n"
         "from email.mime.text import MIMEText\n"
         "msg = MIMEMultipart('alternative')\n"
         "msg.attach(MIMEText('plain', 'plain'))\n"
         "msg.attach(MIMEText('<html><body><p>Text</p>" +
         links + "</body></html>', 'html'))\n";
}

// Uses double quotes only, which keeps it valid inside the python literal of MessageWithLinks. The
// file name appears twice, in the address and as the visible text, so a search for a changed
// address has to include "$File/".
std::string Link(const std::string& file) { return "<p><a href=\"db.nsf/0/U/$File/" + file + "\">" + file + "</a></p>"; }

// A successful import replaces the old text of the field, and a refused one leaves it exactly as
// it was; the expected status of the row decides which of the two is checked.
TEST_F(MimeField, ConvertFromHtmlBackendImportsTheSourceFieldAndKeepsThePrefixWhole) {
  struct Row {
    const char* source;
    const char* prefix;
    plat::STATUS status;
  };
  const Row rows[] = {
      {"Source", nullptr, plat::NOERROR},
      // A prefix holding the usual quote is quoted with another; the text after it stays part of it.
      {"Source", "/x' UseStyleSheet='missing.css", plat::NOERROR},
      // No quote character is left to hold this prefix whole.
      {"Source", "a'b\"c|d~e", plat::ERR_NOT_FOUND},
      {"Missing", nullptr, plat::ERR_BAD_ARGUMENT_SYS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix ? row.prefix : row.source);
    // The rows share one note, so the field left by the row before is removed first, and the
    // source field is written anew.
    plat::nsf::ItemDelete(note_, "Body");
    plat::nsf::ItemSetText(note_, "Source", "<p>Hello <b>bold</b> &amp; more</p>");
    NuvexRTItem* item = Body({enginetest::Text("old text")});
    // A null prefix must not reach strlen, so it counts as length 0. The prefix a'b"c|d~e has
    // length 9.
    const auto prefix_length = static_cast<std::uint16_t>(row.prefix ? std::strlen(row.prefix) : 0);
    EXPECT_EQ(item->ConvertFromHTMLBackend(0, row.source, "", 0, row.prefix, prefix_length), row.status);
    std::string all;
    bool bold = false;
    for (const TextRun& r : Runs(Stored())) {
      all += r.text;
      // Matches only if the converter gave the word a run of its own; bold merged into a
      // neighbouring run would leave the flag false.
      if (r.text == "bold") bold = (r.attributes & 1) != 0;
    }
    if (row.status == plat::NOERROR) {
      EXPECT_NE(all.find("Hello"), std::string::npos) << all;
      // The source has "&amp;", so finding a bare "&" proves the entity was decoded on the way
      // into the runs.
      EXPECT_NE(all.find("& more"), std::string::npos) << all;
      EXPECT_TRUE(bold) << all;
      EXPECT_EQ(all.find("old text"), std::string::npos) << all;
    } else {
      EXPECT_EQ(all, "old text");
    }
  }
}

TEST_F(MimeField, SynchronizeAttachmentsBringsHotspotsAndAttachmentsTogether) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  // listed.pdf was given a hotspot by an earlier run, which is gone now; lonely.txt has none and is not
  // listed; report.001.pdf is named by its shown name "report.pdf"; kept.doc is linked as stored.
  Store(MessageWithLinks(Link("report.pdf") + Link("kept.doc")));
  for (const char* name : {"listed.pdf", "lonely.txt", "report.001.pdf", "kept.doc"}) Attach(name);
  // The entry differs in case from the attached "listed.pdf", so the removal expected below works
  // only if names are compared without regard to case.
  ASSERT_EQ(plat::nsf::ItemSetTextList(note_, kSynchListField, {"LISTED.pdf"}), plat::NOERROR);
  NuvexRTItem* item = ConnectMime();
  // Starts at a value the call does not give, so a call that never writes the flag fails the
  // check.
  int changed = -1;
  ASSERT_EQ(item->SynchronizeAttachments(0, 0, &changed), plat::NOERROR);
  EXPECT_EQ(changed, 1);
  // listed.pdf goes because it is listed and no longer linked. lonely.txt is not linked either,
  // but it was never listed, so it is kept and gets a link.
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"kept.doc", "lonely.txt", "report.001.pdf"}));
  // The entry of the removed file stays in the list, and the file that was just given a link is
  // appended to it.
  EXPECT_EQ(SynchList(), (std::vector<std::string>{"LISTED.pdf", "lonely.txt"}));
  const std::string html = Html();
  EXPECT_NE(html.find("$File/report.001.pdf"), std::string::npos) << html;
  // The closing quote ties the search to the link's address; "report.pdf" may still stand as the
  // visible text.
  EXPECT_EQ(html.find("$File/report.pdf\""), std::string::npos) << html;
  EXPECT_NE(html.find("$File/kept.doc"), std::string::npos) << html;
  EXPECT_NE(html.find("/lonely.txt"), std::string::npos) << html;
  EXPECT_NE(html.find("<p>Text</p>"), std::string::npos) << html;
  // A second run finds every attachment referenced and changes nothing.
  NuvexRTItem* again = ConnectMime();
  changed = -1;
  ASSERT_EQ(again->SynchronizeAttachments(0, 0, &changed), plat::NOERROR);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"kept.doc", "lonely.txt", "report.001.pdf"}));
  // lonely.txt is now both listed and linked. Had the first run not written its link, this run
  // would take the file for one the user removed and delete it.
  EXPECT_EQ(SynchList(), (std::vector<std::string>{"LISTED.pdf", "lonely.txt"}));
  EXPECT_EQ(Html(), html);
}

TEST_F(MimeField, SynchronizeAttachmentsWithoutAnHtmlPartChangesNothing) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store("from email.mime.text import MIMEText\nmsg = MIMEText('only plain', 'plain')\n");
  Attach("lonely.txt");
  // Holds the raw stored values, so the comparison below also catches parts that were rewritten
  // with the same meaning but other bytes.
  const std::vector<std::vector<std::uint8_t>> before = StoredValues("Body");
  NuvexRTItem* item = ConnectMime();
  int changed = -1;
  EXPECT_EQ(item->SynchronizeAttachments(0, 0, &changed), plat::NOERROR);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(StoredValues("Body"), before);
  EXPECT_EQ(Attachments(), (std::vector<std::string>{"lonely.txt"}));
  // The list field must not be created either: a listed file without a link is one that a later
  // run removes.
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, kSynchListField));
}

// A raw string, so that the backslash escapes reach python, which turns them into the picture's
// bytes. Both pictures have identical content, and only the Content-ID and file name tell them
// apart.
constexpr char kTwoPictures[] = R"(
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.mime.image import MIMEImage
gif = b'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;'
msg = MIMEMultipart('related')
msg.attach(MIMEText('<html><body><p>Hello pictures</p><img src="cid:one@x"><img src="cid:two@x"></body></html>', 'html'))
for cid, name in (('one@x', 'one.gif'), ('two@x', 'two.gif')):
    part = MIMEImage(gif, 'gif')
    part.add_header('Content-ID', '<%s>' % cid)
    part.add_header('Content-Disposition', 'inline', filename=name)
    msg.attach(part)
)";

// The same item is used for both calls, so the refused web run must also leave it fit for the one
// that succeeds.
TEST_F(MimeField, ConvertCidToDiskWritesBothPicturesAndPointsTheHtmlAtThem) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(kTwoPictures);
  const fs::path dir = fs::path(ini_.dir()) / "pictures";
  fs::create_directories(dir);
  NuvexRTItem* item = ConnectMime();
  {
    // A web run names no server folder: nothing is written.
    WebRunScope web(session_.get());
    int converted = -1;
    EXPECT_EQ(item->ConvertCIDToDisk(dir.c_str(), &converted), plat::ERR_NOT_FOUND);
    EXPECT_EQ(converted, 0);
    EXPECT_TRUE(fs::is_empty(dir));
  }
  int converted = 0;
  ASSERT_EQ(item->ConvertCIDToDisk(dir.c_str(), &converted), plat::NOERROR);
  // This is a flag and not a count: two pictures are converted and it is still 1.
  EXPECT_EQ(converted, 1);
  // Each picture the HTML now shows is a GIF file of the folder.
  const std::string html = Html();
  EXPECT_EQ(html.find("cid:"), std::string::npos) << html;
  std::vector<std::string> sources;
  // Skips the 5 characters of src=" and reads up to the closing quote. With src="a.gif" found at
  // 10, the name starts at 15 and the quote is at 20, so the length is 20 - 10 - 5 = 5.
  for (std::size_t at = html.find("src=\""); at != std::string::npos; at = html.find("src=\"", at + 5))
    sources.push_back(html.substr(at + 5, html.find('"', at + 5) - at - 5));
  // Has to stop the test on failure, because the next line indexes both entries.
  ASSERT_EQ(sources.size(), 2u) << html;
  // As the pictures have equal bytes, only distinct names show that each reference got a file of
  // its own.
  EXPECT_NE(sources[0], sources[1]);
  for (const std::string& source : sources) {
    // A bare file name, relative to the folder; the join with `dir` below depends on it.
    EXPECT_EQ(source.find('/'), std::string::npos) << source;
    EXPECT_EQ(qvtest::Slurp((dir / source).string()).rfind("GIF89a", 0), 0u) << source;
  }
  // Nothing was written beside the folder.
  for (const auto& entry : fs::directory_iterator(ini_.dir()))
    EXPECT_FALSE(entry.path().extension() == ".gif") << entry.path();
}

// The folder comes in stored text (LMBCS), directly or as the base path of a rendering to a stream; the
// pictures go into the folder's UTF-8 form, and nothing is made under the stored bytes.
TEST_F(MimeField, ContentIdPicturesGoIntoTheUtf8FormOfAFolderGivenInStoredText) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  // These characters have other bytes in LMBCS than in UTF-8, so a folder made from the
  // unconverted name would appear as a second entry.
  const std::string name = "Bilder-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";  // Bilder-äöü-日本
  const struct {
    const char* label;
    void (*run)(NuvexRTItem*, const std::string& stored_folder, const std::string& page);
  } rows[] = {
      {"ConvertCIDToDisk",
       [](NuvexRTItem* item, const std::string& folder, const std::string&) {
         int converted = 0;
         EXPECT_EQ(item->ConvertCIDToDisk(folder.c_str(), &converted), plat::NOERROR);
         EXPECT_EQ(converted, 1);
       }},
      {"rendering to a stream",
       [](NuvexRTItem* item, const std::string& folder, const std::string& page) {
         std::FILE* stream = std::fopen(page.c_str(), "w");
         ASSERT_NE(stream, nullptr);
         // The quotes are needed because the path contains this row's label, which has spaces;
         // unquoted, the value would end at the first one.
         const std::string options = "BasePathname='" + folder + "'";
         item->GenerateHTMLForRTItem(1, "HTML", options.c_str(), 0, nullptr, nullptr, nullptr, nullptr, stream, nullptr,
                                     nullptr);
         std::fclose(stream);
         EXPECT_EQ(item->last_notes_status, 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    while (plat::nsf::ItemIsPresent(note_, "Body")) ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);
    Store(kTwoPictures);
    // Each row has a root of its own, so what one row makes cannot hide or upset the result of the
    // other.
    const fs::path root = fs::path(ini_.dir()) / row.label;
    const fs::path folder = root / name;
    fs::create_directories(folder);
    NuvexRTItem* item = ConnectMime();
    // Only the folder is turned into stored text. The page path goes straight to fopen and keeps
    // its UTF-8 form.
    row.run(item, plat::charset::Utf8ToLmbcs(folder.string()), (root / "page.htm").string());
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path().filename() != "page.htm") made.push_back(entry.path().filename().string());
    // The one entry must be the folder made above; a folder under the LMBCS bytes would make a
    // second.
    EXPECT_EQ(made, std::vector<std::string>{name});
    int pictures = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      pictures += qvtest::Slurp(entry.path().string()).rfind("GIF89a", 0) == 0;
    EXPECT_GE(pictures, 2);  // the file parts and the pictures the HTML points at
  }
}

TEST_F(MimeField, AMimeFieldIsRenderedFromItsOwnParts) {
  QV_REQUIRE_TOOL(mimetest::HavePython(), "python3");
  Store(MessageWithLinks("<p>cafe &amp; more</p>"));
  NuvexRTItem* item = ConnectMime();
  // To a stream: the HTML part as stored.
  const std::string path = ini_.File("mime.htm");
  std::FILE* stream = std::fopen(path.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  item->GenerateHTMLForRTItem(1, "HTML", "", 0, nullptr, nullptr, nullptr, nullptr, stream, nullptr, nullptr);
  // Closing flushes the stream, so it must come before the page is read back.
  std::fclose(stream);
  EXPECT_EQ(item->last_notes_status, 0);
  const std::string page = qvtest::Slurp(path);
  EXPECT_NE(page.find("<p>Text</p>"), std::string::npos) << page;
  // The entity is still escaped, unlike in the import into rich text, where it becomes a plain
  // "&".
  EXPECT_NE(page.find("&amp; more"), std::string::npos) << page;
  // Without a stream: into "ActOnText".
  std::vector<char> buffer(65406, '\0');
  std::uint32_t length = 0;
  // The null in the ninth place, where the call above passed the stream, is what sends the result
  // to the cached text.
  item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  const std::string cached = ActOnText();
  EXPECT_NE(cached.find("<p>Text</p>"), std::string::npos) << cached;
  // The field stays MIME.
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Body", &ref), plat::NOERROR);
  // Rendering must not convert the stored field as a side effect.
  EXPECT_EQ(ref.type, plat::nsf::TYPE_MIME_PART);
}

}  // namespace
