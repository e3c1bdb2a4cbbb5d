// XPage dependencies on real databases: the status lines of a scan without a target (every element kind,
// the ".jss" names, gotoPage), the log lines of a copy with Overwrite=Yes and No (a failed copy keeps
// the target's note), the refusals, and the XPage lookup by name.
#include "htmlimport/xpagedeps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "support/design_dbs.h"

namespace nsf = plat::nsf;

namespace {

// Each test fills source_, and for copies target_, through Design, runs the dependency code over
// an XPage text built by Page, then checks what came back. Scan results are read from lines_, copy
// results from a captured log, and Marker tells which database a view in the target came from.
class XPageDepsTest : public qvtest::DesignDbs {
 protected:
  // A target of 0 with null ids selects the reporting mode: nothing is copied, and each dependency
  // looked up adds a line to lines_.
  std::uint16_t Scan(const std::string& xml) {
    return ProcessXPageDependencies(session_.get(), source_, 0, nullptr, nullptr, nullptr, xml.c_str(), xml.size(),
                                    nullptr);
  }
  // One zeroed id serves for all three id arguments; with a target they must not be null, or the
  // call returns 257.
  std::uint16_t Copy(const std::string& xml, const char* options) {
    const plat::TIMEDATE id{};
    return ProcessXPageDependencies(session_.get(), source_, target_, &id, &id, &id, xml.c_str(), xml.size(),
                                    options);
  }
  // Reads the Marker item of the named view, which holds the last argument given to Design.
  // "(none)" keeps an absent view distinct from one whose marker is empty. The open is checked
  // with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Marker(nsf::DBHANDLE db, const char* view) {
    nsf::NOTEID id = 0;
    if (!FindViewNote(db, view, &id)) return "(none)";
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteOpen(db, id, 0, &note), plat::NOERROR);
    std::string text;
    nsf::ItemGetText(note, "Marker", &text);
    nsf::NoteClose(note);
    return text;
  }
  // The root declares both prefixes, xp for the built-in elements and xc for custom controls, so
  // that a body using either is well-formed XML.
  static std::string Page(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xp:view xmlns:xp=\"http://www.ibm.com/xsp/core\" "
           "xmlns:xc=\"http://www.ibm.com/xsp/custom\">" + body + "</xp:view>";
  }

};

TEST_F(XPageDepsTest, StatusLinesWithoutATarget) {
  Design(source_, 512, "lib", "h");       // client-side JavaScript library
  Design(source_, 512, "server", ".");    // server-side JavaScript library
  Design(source_, 512, ".jss", ".");
  Design(source_, 4, "bundle.properties", "g");
  Design(source_, 4, "Order", "");
  Design(source_, 8, "Orders", "");
  Design(source_, 4, "logo.gif", "i");
  Design(source_, 4, "header.xsp", "g;");
  Design(source_, 4, "home.xsp", "gK");
  // The script sources cover the name rules: "/server.JSS" loses its slash and its suffix in
  // either case, "/.jss" keeps ".jss" because nothing would be left, and "lib.jss" without the
  // slash gives an empty name, hence the expected line that begins with a blank. Each xc element
  // yields two lines, first for its own name plus ".xsp", then for its gotoPage, so 15 elements
  // give 18 lines.
  const std::string page = Page(
      "<xp:script src=\"/lib.jss\" clientSide=\"true\"/>"
      "<xp:script src=\"/server.JSS\"/>"
      "<xp:script src=\"/.jss\"/>"
      "<xp:script src=\"lib.jss\"/>"
      "<xp:bundle src=\"/bundle.properties\"/>"
      "<xp:bundle src=\"/gone.properties\"/>"
      "<xp:dominoDocument formName=\"Order\"/>"
      "<xp:dominoDocument formName=\"Invoice\"/>"
      "<xp:dominoView viewName=\"Orders\"/>"
      "<xp:dominoView viewName=\"Invoices\"/>"
      "<xp:image url=\"/logo.gif\"/><xp:image url=\"/none.gif\"/>"
      "<xc:header gotoPage=\"/home.xsp\"/>"
      "<xc:footer gotoPage=\"/header.xsp\"/>"
      "<xc:nav gotoPage=\"/away.xsp\"/>");
  ASSERT_EQ(Scan(page), 0);
  const std::vector<std::string> expected = {
      "lib exists",
      "server exists",
      ".jss exists",
      " does not exist in this database",
      "bundle.properties exists",
      "gone.properties does not exist in this database",
      "Order form exists",
      "Invoice form does not exist in this database",
      "Orders view exists",
      "Invoices view does not exist in this database",
      "logo.gif image resource exists",
      "none.gif image resource does not exist in this database",
      "header.xsp exists",
      "home.xsp exists (xpage via gotoPage)",
      "footer.xsp does not exist in this database",
      "header.xsp exists (cc via gotoPage)",
      "nav.xsp does not exist in this database",
      "away.xsp does not exist in this database  (via gotoPage)",
  };
  // Comparing the whole vector also fixes the order, which is that of the elements in the page,
  // and rules out extra lines.
  EXPECT_EQ(lines_, expected);
}

TEST_F(XPageDepsTest, ClientSideLibraryIsAskedForByClientSideTrueOnly) {
  Design(source_, 512, "lib", ".");  // server-side only
  // The attribute value is compared with case: "true" looks for a client-side library and finds
  // none, while "TRUE" counts as not client-side and finds the server-side one.
  ASSERT_EQ(Scan(Page("<xp:script src=\"/lib.jss\" clientSide=\"true\"/><xp:script src=\"/lib.jss\" clientSide=\"TRUE\"/>")), 0);
  EXPECT_EQ(lines_, (std::vector<std::string>{"lib does not exist in this database", "lib exists"}));
}

TEST_F(XPageDepsTest, CopyWithOverwriteYesAndNo) {
  Design(source_, 8, "Orders", "", "source");
  Design(target_, 8, "Orders", "", "target");
  Design(source_, 8, "Fresh", "", "source");
  Design(source_, 4, "Order", "");
  Design(target_, 4, "Order", "");
  const std::string page = Page(
      "<xp:dominoView viewName=\"Orders\"/><xp:dominoView viewName=\"Fresh\"/>"
      "<xp:dominoView viewName=\"Missing\"/><xp:script src=\"/nolib.jss\"/><xp:dominoDocument formName=\"Order\"/>");
  {
    plat::ScopedLogCapture log;
    ASSERT_EQ(Copy(page, "Overwrite=No"), 0);
    EXPECT_TRUE(log.Contains("View 'Orders' exists - not overwritten.")) << log.Lines().size();
    // A dependency the target lacks is copied.
    EXPECT_TRUE(log.Contains("Successfully overwrote view 'Fresh'."));
    EXPECT_TRUE(log.Contains("Dependency view 'Missing' not found in source db"));
    EXPECT_TRUE(log.Contains("Form 'Order' exists - not overwritten."));
    EXPECT_FALSE(log.Contains("nolib"));  // script libraries missing from the source log nothing
    // Orders, Fresh, Missing and Order give one line each.
    EXPECT_EQ(log.Lines().size(), 4u);
  }
  EXPECT_TRUE(lines_.empty());  // a copy shows no status lines
  EXPECT_EQ(Marker(target_, "Orders"), "target");
  EXPECT_EQ(Marker(target_, "Fresh"), "source");
  {
    // A new capture, so that lines of the first copy cannot satisfy these checks. Fresh is in the
    // target by now, and the option value is accepted in lower case.
    plat::ScopedLogCapture log;
    ASSERT_EQ(Copy(page, "Overwrite=yes"), 0);
    EXPECT_TRUE(log.Contains("Successfully overwrote view 'Orders'."));
    EXPECT_TRUE(log.Contains("Successfully overwrote form 'Order'."));
  }
  EXPECT_EQ(Marker(target_, "Orders"), "source");
  // One note of the name remains in the target.
  nsf::NOTEID id = 0;
  ASSERT_TRUE(FindViewNote(target_, "Orders", &id));
  std::vector<nsf::NOTEID> ids;
  ASSERT_EQ(nsf::NoteIdsGet(target_, 8, &ids), plat::NOERROR);
  // A replaced note must go: had the old Orders stayed beside its copy, the count would be 3 or
  // more.
  EXPECT_EQ(ids.size(), 2u);  // Orders and Fresh
}

TEST_F(XPageDepsTest, RefusalsAndBadInput) {
  const std::string page = Page("<xp:dominoView viewName=\"Orders\"/>");
  const plat::TIMEDATE id{};
  // With a target, a null second or third id is refused with 257 although the page itself is good.
  EXPECT_EQ(ProcessXPageDependencies(session_.get(), source_, target_, &id, nullptr, &id, page.c_str(), page.size(),
                                     nullptr),
            257);
  EXPECT_EQ(ProcessXPageDependencies(session_.get(), source_, target_, &id, &id, nullptr, page.c_str(), page.size(),
                                     nullptr),
            257);
  // Without a target the null ids are fine, so it is the absent text that gives 259.
  EXPECT_EQ(ProcessXPageDependencies(session_.get(), source_, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 259);
  const char unterminated[1] = {'<'};  // an empty text that is not terminated is never read
  EXPECT_EQ(ProcessXPageDependencies(session_.get(), source_, 0, nullptr, nullptr, nullptr, unterminated, 0, nullptr),
            259);
  EXPECT_TRUE(lines_.empty());
  // A name longer than the name buffer is cut there, between characters.
  const std::string long_name(300, 'v');
  ASSERT_EQ(Scan(Page("<xp:dominoView viewName=\"" + long_name + "\"/>")), 0);
  ASSERT_EQ(lines_.size(), 1u);
  // 300 bytes are cut to 259, the longest name kept.
  EXPECT_EQ(lines_[0], std::string(259, 'v') + " view does not exist in this database");
  // Emptied so that the size check below counts the second scan alone.
  lines_.clear();
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  ASSERT_EQ(Scan(Page("<xp:dominoView viewName=\"" + accents + "\"/>")), 0);
  ASSERT_EQ(lines_.size(), 1u);
  // 150 characters of two bytes make 300 bytes. A cut at 259 would split the 130th character, so
  // the name ends after 129 of them, at 258 bytes.
  EXPECT_EQ(lines_[0], accents.substr(0, 258) + " view does not exist in this database");
}

// A custom control has the same note class and suffix as an XPage and differs here in its flags,
// "g;" against "gK"; it must give 0, just like a name that does not exist. Those two calls pass
// null for the id, so a lookup without a match must cope with having nowhere to store one.
TEST_F(XPageDepsTest, FindXPageByName) {
  const nsf::NOTEID page = Design(source_, 4, "home.xsp", "gK");
  Design(source_, 4, "control.xsp", "g;");
  std::uint32_t id = 0;
  EXPECT_EQ(FindXPageOrFileResource(session_.get(), source_, "home.xsp", &id), 1);
  EXPECT_EQ(id, page);
  EXPECT_EQ(FindXPageOrFileResource(session_.get(), source_, "control.xsp", nullptr), 0);
  EXPECT_EQ(FindXPageOrFileResource(session_.get(), source_, "none.xsp", nullptr), 0);
}

}  // namespace
