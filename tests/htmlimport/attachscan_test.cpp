// The attachment pass's saving of "cid:" pictures: files are made only inside the given directory, under
// plain file names, never over an existing path, and a source is pointed only at a file that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "cleaner_fixture.h"
#include "htmlimport/attachscan.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "import_fixture.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/attachments.h"
#include "support/host_tools.h"
#include "support/required_tool.h"
#include "support/temp_env.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "mime/mimeimage.h"
#include "richtext/chunk/altercontext.h"

namespace {

namespace fs = std::filesystem;
using cleanertest::ScopedImport;

// Owns a parser for the length of a test and frees it on leaving scope, so pointers returned by
// Img must not be used after the Scan is gone.
struct Scan {
  cleaner_parser_info* parser = NewCleanerParser();
  ~Scan() { FreeCleanerParser(parser); }
  // Builds the start tag by hand instead of parsing HTML, so the source reaches the pass exactly
  // as given. Each call appends after the last one, which makes the images siblings in call order.
  cleaner_node_info* Img(const std::string& src) {
    cleaner_node_info* img = NewCleanerNode(kNodeStartTag, "img", true);
    img->tag = FindCleanerTag("img");
    AddNodeAttribute(img, "src", src.data(), src.size());
    InsertNodeAtEnd(parser->root, img);
    return img;
  }
};

// Reads the head of the attribute list without looking at its name. That holds because Img adds
// src as the one attribute; a node without attributes would be a null dereference.
std::string Src(const cleaner_node_info* img) { return img->attributes->value; }

TEST(AttachScan, CidPicturesAreSavedOnlyInsideTheDirectory) {
  // The process id keeps test processes running side by side out of each other's directories.
  const fs::path dir = fs::temp_directory_path() / ("qv_scan_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The pictures go one level down, so that both steps of a climb can be watched: from "sub", one
  // ".." lands in dir and "../.." in dir's parent.
  fs::create_directories(dir / "sub");
  const std::string directory = (dir / "sub").string() + "/";
  std::uint8_t bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::string climb_name = "../../qv_climb_" + std::to_string(::getpid());
  std::string id2_text = climb_name;
  char id1[] = "part1", id3[] = "taken";
  // Points into id2_text, which therefore has to stay alive and unchanged while the parts are in
  // use.
  char* id2 = id2_text.data();
  char photo[] = "photo";
  MimeImagePart taken{bytes, sizeof bytes, 1, 0, id3};
  MimeImagePart evil{bytes, sizeof bytes, 1, 0, id2};
  // The parts are linked from the back: first, then evil, then taken. They live on the stack and
  // share one byte array, so the pass may only borrow them.
  evil.next = &taken;
  MimeImagePart first{bytes, sizeof bytes, 3, 0, id1};
  first.file_name = photo;
  first.next = &evil;
  // An existing file is never written over.
  std::ofstream(dir / "sub" / "taken") << "keep";

  Scan s;
  cleaner_node_info* png = s.Img("cid:part1");
  cleaner_node_info* climb = s.Img("cid:" + climb_name);
  cleaner_node_info* logo = s.Img("cid:_a_logo");  // no part: no file, the source stays
  cleaner_node_info* existing = s.Img("cid:taken");
  htmlimport_info import;
  import.parser = s.parser;
  import.scan_directory = directory.c_str();
  import.scan_parts = &first;
  AlterContext c;
  c.op = kScanSaveCidImages;
  // The walk starts at the first child and goes on through its siblings, so one call handles all
  // four images.
  RecurseAlter(&c, &import, s.parser->root->content, 1);

  // The bytes begin with "GIF89a", yet the name ends in ".PNG": the extension is added to "photo"
  // without being taken from the content.
  EXPECT_EQ(Src(png), "photo.PNG");
  EXPECT_TRUE(fs::exists(dir / "sub" / "photo.PNG"));
  EXPECT_EQ(fs::file_size(dir / "sub" / "photo.PNG"), sizeof bytes);
  // "../../name" becomes the plain name inside the directory; nothing is made above it.
  const std::string plain = climb_name.substr(6);
  // The substr above drops the six characters of "../../", so for process 42 the expected source
  // is "qv_climb_42".
  EXPECT_EQ(Src(climb), plain);
  EXPECT_TRUE(fs::exists(dir / "sub" / plain));
  EXPECT_FALSE(fs::exists(dir / plain));
  EXPECT_FALSE(fs::exists(dir.parent_path() / plain));
  EXPECT_EQ(Src(logo), "cid:_a_logo");
  // The source is still pointed at the name, since a file is there, although the picture's own
  // bytes were not written.
  EXPECT_EQ(Src(existing), "taken");
  std::ifstream kept(dir / "sub" / "taken");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  // Three sources were changed but the value is 1: it is a flag, not a count.
  EXPECT_EQ(import.scan_changed, 1);
  fs::remove_all(dir);
}

// The part matches the source's id, so the directory that does not exist is what keeps the file
// from being made.
TEST(AttachScan, NoWritableFileLeavesTheSourceAndTheFlag) {
  Scan s;
  cleaner_node_info* img = s.Img("cid:part1");
  std::uint8_t bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  char id[] = "part1";
  MimeImagePart part{bytes, sizeof bytes, 1, 0, id};
  htmlimport_info import;
  import.parser = s.parser;
  import.scan_directory = "/nonexistent-qv-dir/";
  import.scan_parts = &part;
  AlterContext c;
  c.op = kScanSaveCidImages;
  RecurseAlter(&c, &import, s.parser->root->content, 1);
  EXPECT_EQ(Src(img), "cid:part1");
  EXPECT_EQ(import.scan_changed, 0);
}


// The tree as our printer writes it, read back by python's html.parser: one line per start tag with its
// attributes in order ("a href=... class=...") and one per text ("text: ...").
std::string ReadBack(const htmlimport_info& import) {
  // The printer fills this fixed buffer of 65536 bytes, and sink.used tells how much of it is
  // output.
  std::vector<char> buffer(1 << 16);
  cleaner_output_info sink;
  sink.encoding = kCleanerUtf8;
  InitCleanerOutput(&sink, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  PrintCleanerNodes(import.parser, import.root->content, &sink);
  qvtest::TempDir dir;
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // python opens it.
  std::ofstream(dir.File("tree.html"), std::ios::binary) << std::string(buffer.data(), sink.used);
  std::ofstream(dir.File("read.py")) << R"(import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        print(tag + "".join(" %s=%s" % (k, v) for k, v in attrs))
    def handle_data(self, data):
        if data.strip(): print("text:" + data)
P().feed(open(sys.argv[1], encoding="utf-8").read())
)";
  // The command has to finish before the return, because dir goes out of scope with the two files
  // in it.
  return qvtest::RunCommand("python3 '" + dir.File("read.py") + "' '" + dir.File("tree.html") + "'");
}

class ScanDb : public qvimport::ImportDb {
 protected:
  // Parses the HTML and then runs one pass, chosen by mode, over the whole tree. Callers set the
  // scan_ fields of s.import beforehand, so parsing has to leave them alone. It returns nothing
  // because ASSERT_EQ needs a void function.
  void Scan(std::uint32_t mode, ScopedImport& s, const std::string& html, NuvexRTItem* item) {
    ASSERT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
    AlterContext c;
    c.item = item;
    c.op = mode;
    RecurseAlter(&c, &s.import, s.import.root, 1);
  }
  std::string Unid() {
    plat::UNIVERSALNOTEID unid;
    EXPECT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
    return plat::UnidToText(unid);
  }
};

TEST_F(ScanDb, CollectTurnsMarkersIntoDownloadLinksAndListsNamedFiles) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  NuvexRTItem* item = Item();
  ScopedImport s;
  attachment_entry_info* list = nullptr;
  // The pass hands its entries back through this pointer to the list's head; the test frees them
  // once the names are copied out.
  s.import.scan_list = &list;
  Scan(kScanCollect, s,
       "<p>See ((report.pdf)) here</p><p>(Attached file: 'q.doc') and ((a)) and (See attached file: 'end.txt')</p>"
       "<p><a href=\"db.nsf/0/x/$File/budget.xls\" title=\"Budget 2024.xls\">b</a></p>",
       item);
  std::vector<std::string> names, given;
  for (attachment_entry_info* e = list; e; e = e->next) {
    names.push_back(e->translated_stored_name);
    given.push_back(e->translated_display_name);
  }
  FreeAttachmentEntries(list);
  // "((a))" names one character; a marker closing at the text's end is not used.
  EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "q.doc", "budget.xls"}));
  // Only the link's title gives a display name; entries made from markers have an empty one.
  EXPECT_EQ(given, (std::vector<std::string>{"", "", "Budget 2024.xls"}));
  const std::string tree = ReadBack(s.import);
  // FilePath may be null, and a std::string must not be built from a null pointer.
  const std::string prefix = "a href=xsp/.ibmmodres/domino/OpenAttachment/" + std::string(item->FilePath ? item->FilePath : "") +
                             "/" + Unid() + "/Body/";
  // The marker splits its text in two: "See" loses its trailing space, while " here" keeps its
  // leading one. The link made here carries href alone, with no title or class.
  EXPECT_NE(tree.find("text:See\n" + prefix + "report.pdf\nimg alt=report.pdf border=0 src=/icons/fileatt.gif\ntext: here"),
            std::string::npos)
      << tree;
  EXPECT_NE(tree.find(prefix + "q.doc\n"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("end.txt\nimg"), std::string::npos) << tree;
}

TEST_F(ScanDb, AddLinkRenameAndMarkReferenced) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  NuvexRTItem* item = Item();
  {
    ScopedImport s;
    // A single entry on the stack, lent to the pass, which sets its mark once the link is in the
    // tree.
    attachment_entry_info entry;
    std::snprintf(entry.translated_stored_name, sizeof entry.translated_stored_name, "x.pdf");
    std::snprintf(entry.translated_display_name, sizeof entry.translated_display_name, "X file.pdf");
    s.import.scan_entry = &entry;
    Scan(kScanAddLink, s, "<p>text</p>", item);
    EXPECT_EQ(entry.mark, 1u);
    const std::string tree = ReadBack(s.import);
    // The new link comes after the existing content, set off by an hr.
    const std::size_t text = tree.find("text:text\nhr\na href=xsp/.ibmmodres/domino/OpenAttachment/");
    EXPECT_NE(text, std::string::npos) << tree;
    // The stored name goes into the address, the display name into the title and the icon's alt
    // text.
    EXPECT_NE(tree.find("/" + Unid() + "/Body/x.pdf title=X file.pdf class=xspLinkFileDownload\n"
                        "img alt=X file.pdf border=0 src=/icons/fileatt.gif"),
              std::string::npos)
        << tree;
  }
  {
    ScopedImport s;
    s.import.scan_old_name = "x.pdf";
    s.import.scan_new_name = "y.pdf";
    Scan(kScanRename, s,
         "<p><a href=\"xsp/.ibmmodres/domino/OpenAttachment/db/U/Body/X.PDF\">1</a>"
         "<a href=\"db/0/U/$File/x.pdf\">2</a><a href=\"db/0/U/$File/z.pdf\">3</a></p>",
         item);
    const std::string tree = ReadBack(s.import);
    // "X.PDF" is renamed although the old name was given as "x.pdf": this comparison ignores case,
    // unlike the one for marking below.
    EXPECT_NE(tree.find("a href=xsp/.ibmmodres/domino/OpenAttachment/db/U/Body/y.pdf\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("a href=db/0/U/$File/y.pdf\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("a href=db/0/U/$File/z.pdf\n"), std::string::npos) << tree;
  }
  {
    // Web names compare exactly; every plain entry of the name is marked.
    auto* first = new attachment_entry_info();
    auto* second = new attachment_entry_info();
    auto* other = new attachment_entry_info();
    std::snprintf(first->translated_stored_name, 256, "a.pdf");
    std::snprintf(second->translated_stored_name, 256, "a.pdf");
    std::snprintf(other->translated_stored_name, 256, "b.pdf");
    first->next = second;
    second->next = other;
    // This pass finds its entries through the item's state, not through a scan_ field. They are
    // made with new because the item still points to them after this block ends.
    item->state->attachments = first;
    ScopedImport s;
    Scan(kScanMarkReferenced, s,
         "<p><a href=\"db/0/U/$File/a.pdf\">a</a><a href=\"xsp/.ibmmodres/domino/OpenAttachment/db/U/Body/B.pdf\">b</a></p>",
         item);
    EXPECT_EQ(first->mark, 1u);
    EXPECT_EQ(second->mark, 1u);
    // The link to "B.pdf" differs from "b.pdf" in case alone, and that is enough to leave the
    // entry unmarked.
    EXPECT_EQ(other->mark, 0u);
  }
}

}  // namespace
