// Head scripts: the blocks written only for the features present, the colour options, one script
// element shared by tables and sections, the "Onload=" rule, and the "$HTMLCode" item read back from
// the note (records, padding of an odd part); every script passes node --check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "render/headscripts.h"
#include "render/render_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using rendertest::RenderTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// node --check over a script text: "" when its syntax is sound, else node's complaint.
std::string NodeCheck(qvtest::TempNotesIni& ini, const std::string& script) {
  const std::string path = ini.File("script.js");
  std::ofstream(path, std::ios::binary) << script;
  const std::string err = ini.File("node.txt");
  const int rc = std::system(("node --check '" + path + "' 2>'" + err + "'").c_str());
  return rc == 0 ? "" : qvtest::Slurp(err) + script;
}

// The text of a written head block's script: between "<!--" and "//-->" in HTML, between "//<![CDATA["
// and "//]]>" in XHTML.
std::string ScriptOf(const std::string& head) {
  for (const auto& [start, end] : {std::pair<std::string, std::string>{"//<![CDATA[", "//]]>"}, {"<!--", "//-->"}}) {
    const std::size_t open = head.find(start), close = head.find(end);
    if (open != std::string::npos && close != std::string::npos && close > open)
      return head.substr(open + start.size(), close - open - start.size());
  }
  return {};
}

class HeadScriptTest : public RenderTest {
 protected:
  std::string Header(const std::string& props, bool tabbed, bool section, bool click, bool caption) {
    session_->CleanupXMLProperties(ctx_);
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0, sizeof(RenderContext) - kRenderPerRenderBytes);
    ResetContext();
    session_->PreprocessXMLProperties(ctx_, 0, 0, "XHTML 1.0", props.c_str(), static_cast<std::uint16_t>(props.size()),
                                      0, nullptr);
    buffer_.assign(buffer_.size(), '\0');
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ctx_->tabbed_table_present = tabbed;
    ctx_->section_present = section;
    ctx_->click_table_present = click;
    ctx_->caption_table_present = caption;
    EXPECT_EQ(WriteTabbedCSSHeader(ctx_), 0);
    return Buffer();
  }
  qvtest::TempNotesIni ini_;
};

TEST_F(HeadScriptTest, BlocksOnlyForTheFeaturesPresent) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("node"), "node");
  const std::string all = "UseJavaScript=Yes";
  // Nothing present, no form: nothing at all.
  EXPECT_EQ(Header(all, false, false, false, false), "");
  // Sections and a tabbed table share one script element.
  std::string head = Header(all, true, true, false, false);
  EXPECT_TRUE(Has(head, "ul#tabnav {")) << head;
  EXPECT_EQ(head.find("<script"), head.rfind("<script")) << head;
  EXPECT_TRUE(Has(head, "function switchTab(") && Has(head, "function expandCollapseSection(")) << head;
  EXPECT_FALSE(Has(head, "clickTblForward") || Has(head, "switchCaption")) << head;
  EXPECT_EQ(NodeCheck(ini_, ScriptOf(head)), "");
  // Every feature, a selected-tab colour, and the form functions with the load handler.
  head = Header(all + " CSSTabSelTextColor=#123456 OpenFormElement=Yes", true, true, true, true);
  EXPECT_TRUE(Has(head, "  document.getElementById('t'+tbl+'link'+i).style.color='#123456';")) << head;
  EXPECT_TRUE(Has(head, "function clickTblForward(") && Has(head, "function switchCaption(") &&
              Has(head, "function loadSerivaneDesign(") && Has(head, "window.onload = function(){\nloadSerivaneDesign();}"))
      << head;
  EXPECT_EQ(NodeCheck(ini_, ScriptOf(head)), "");
  // A colour option that is not a colour falls back to the default; nothing breaks out of the string.
  head = Header(all + " CSSTabSelTextColor=red';alert(1);'", true, false, false, false);
  EXPECT_FALSE(Has(head, "alert")) << head;
  EXPECT_TRUE(Has(head, ".style.color='#000000';")) << head;
  EXPECT_EQ(NodeCheck(ini_, ScriptOf(head)), "");
  // "Onload=" given: the frame writes it, not the head block.
  head = Header(all + " OpenFormElement=Yes Onload=go()", false, false, false, false);
  EXPECT_TRUE(Has(head, "function toEditMode(")) << head;
  EXPECT_FALSE(Has(head, "window.onload")) << head;
  // Pseudo JavaScript: the tab style sheet stays, no script is written.
  head = Header("UseJavaScript=Pseudo", true, true, true, true);
  EXPECT_TRUE(Has(head, "ul#tabnav {")) << head;
  EXPECT_FALSE(Has(head, "<script")) << head;
  // A given header text stands in for the block.
  head = Header(all + " TabbedCSSHeader=<!--mine-->", true, false, false, false);
  EXPECT_EQ(head, "<!--mine-->");
}

TEST_F(HeadScriptTest, StoredScriptItemReadsBack) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("node"), "node");
  namespace nsf = plat::nsf;
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbCreate("scripts.nsf", "Scripts"), plat::NOERROR);
  ASSERT_EQ(nsf::DbOpen("scripts.nsf", &db), plat::NOERROR);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  ASSERT_EQ(nsf::ItemSetText(note, "$HTMLCode", "old"), plat::NOERROR);
  ASSERT_EQ(WriteTabbedTableScript(ctx_, note), 0);
  ASSERT_EQ(WriteTabbedTableScript(ctx_, note), 0);  // replaced, not added
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note, "$HTMLCode", &ref), plat::NOERROR);
  std::span<const std::uint8_t> value;
  ASSERT_EQ(nsf::ItemValue(note, ref.id, &value), plat::NOERROR);
  ASSERT_GE(value.size(), 2u);
  EXPECT_EQ(plat::LoadU16(value.data()), nsf::TYPE_COMPOSITE);
  // Walk the records: event, blob parts, event, blob parts, two language entries.
  std::string scripts[2];
  int events = 0, languages = 0;
  for (std::size_t at = 2; at + 4 <= value.size();) {
    const std::uint16_t sig = plat::LoadU16(value.data() + at), length = plat::LoadU16(value.data() + at + 2);
    ASSERT_GE(length, 4);
    ASSERT_LE(at + length, value.size());
    if (sig == 0xFFF9) {
      EXPECT_EQ(length, 32);
      ++events;
    } else if (sig == 0xFFDC) {
      const std::uint16_t data = plat::LoadU16(value.data() + at + 6);
      EXPECT_EQ(length, data + 18);
      EXPECT_EQ(data % 2, 0);
      EXPECT_LE(data, 20000);
      scripts[events - 1].append(reinterpret_cast<const char*>(value.data() + at + 18), data);
    } else if (sig == 0xFF5F) {
      ++languages;
    }
    at += length;
  }
  EXPECT_EQ(events, 2);
  EXPECT_EQ(languages, 2);
  EXPECT_EQ(scripts[1], kStoredLoadText);
  std::string script = scripts[0];
  if (StoredHeaderScript().size() % 2) {
    ASSERT_EQ(script.back(), '\0');
    script.pop_back();
  }
  std::replace(script.begin(), script.end(), '\0', '\n');
  EXPECT_EQ(script, StoredHeaderScript());
  EXPECT_EQ(NodeCheck(ini_, script + scripts[1]), "");
  // Parts: an odd script gets one NUL of padding that both lengths count; a long one is split.
  const std::vector<std::uint8_t> odd = ScriptBlobParts("abc");
  ASSERT_EQ(odd.size(), 18u + 4u);
  EXPECT_EQ(plat::LoadU16(odd.data() + 2), 22);
  EXPECT_EQ(plat::LoadU16(odd.data() + 6), 4);
  EXPECT_EQ(odd.back(), 0);
  const std::vector<std::uint8_t> long_parts = ScriptBlobParts(std::string(45001, 'x'));
  EXPECT_EQ(long_parts.size(), 3 * 18u + 45002u);
  EXPECT_EQ(plat::LoadU16(long_parts.data() + 6), 20000);
  nsf::NoteClose(note);
  nsf::DbClose(db);
}

}  // namespace
