// Documents exported through a form that holds a rich-text field: the document's own rich text of that
// name takes the field's place on the page, whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/rtitem.h"
#include "support/form_design.h"

namespace colltest {
namespace {

std::string g_page;
std::uint16_t Collect(NuvexCollection*, const char* text, std::uint16_t length) {
  g_page.append(text, length);
  return 0;
}

class FormRichFieldTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    g_page.clear();
  }
  // A document of the form "Memo" whose "Body" holds these paragraphs of text.
  Doc SaveDoc(const std::vector<std::string>& paragraphs) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Memo");
    nsf::ItemSetText(note, "Subject", "the subject");
    std::vector<rtfix::Bytes> records{enginetest::PabDef(1)};
    for (const std::string& text : paragraphs) {
      records.push_back(enginetest::Paragraph());
      records.push_back(enginetest::PabRef(1));
      records.push_back(enginetest::Text(text));
    }
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
    return Saved(note);
  }
  std::string Export(const Doc& doc, const char* options) {
    NuvexCollection c(session_.get());
    EXPECT_TRUE(c.AddDoc("", kNames[0], doc.Text().c_str()));
    c.GenerateHTML("HTML", options, 0, nullptr, nullptr, nullptr, Collect, nullptr, nullptr);
    EXPECT_EQ(c.last_error, 0);
    return g_page;
  }
};

TEST_F(FormRichFieldTest, TheDocumentsRichTextFillsTheFormsField) {
  const std::vector<qvtest::FormFieldSpec> fields{qvtest::FormFieldSpec("Subject"),
                                                  qvtest::FormFieldSpec("Body", nsf::TYPE_COMPOSITE)};
  std::vector<std::uint8_t> bare = qvtest::FormBodyRecords(fields);
  // The same fields after a paragraph start of their own.
  std::vector<std::uint8_t> with_paragraph =
      rtfix::Records({enginetest::PabDef(1), enginetest::Paragraph(), enginetest::PabRef(1)});
  with_paragraph.insert(with_paragraph.end(), bare.begin(), bare.end());
  for (const auto* form : {&bare, &with_paragraph}) {
    SCOPED_TRACE(form == &bare ? "fields before any paragraph" : "fields in a paragraph");
    const nsf::NOTEID form_id = qvtest::SaveFormRecords(db_[0], "Memo", *form);
    ASSERT_NE(form_id, 0u);
    const Doc doc = SaveDoc({"alpha one", "beta two", "gamma three"});
    g_page.clear();
    const std::string page = Export(doc, "Capsule='Yes'");
    // Every paragraph of the document's body, in order, after the field's label.
    std::size_t at = 0;
    for (const char* text : {"the subject", "Body:", "alpha one", "beta two", "gamma three"}) {
      const std::size_t found = page.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << page;
      at = found;
    }
    nsf::NoteDelete(db_[0], form_id, 0);
  }
}

// Several rich-text fields before any paragraph: each the document has is filled in its place; one it
// lacks stays unfilled and the walk goes past it.
TEST_F(FormRichFieldTest, EveryFieldBeforeAnyParagraphIsFilledOrPassed) {
  ASSERT_NE(qvtest::SaveForm(db_[0], "Memo",
                             {qvtest::FormFieldSpec("Body", nsf::TYPE_COMPOSITE),
                              qvtest::FormFieldSpec("Missing", nsf::TYPE_COMPOSITE),
                              qvtest::FormFieldSpec("Extra", nsf::TYPE_COMPOSITE)}),
            0u);
  Doc doc = SaveDoc({"body text"});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpen(db_[0], doc.id, 0, &note), plat::NOERROR);
  nsf::ItemAppend(note, 0, "Extra", nsf::TYPE_COMPOSITE,
                  rtfix::Records({enginetest::PabDef(1), enginetest::Paragraph(), enginetest::PabRef(1),
                                  enginetest::Text("extra text")}));
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);
  const std::string page = Export(doc, "Capsule='Yes'");
  std::size_t at = 0;
  for (const char* text : {"Body:", "body text", "Missing:", "Extra:", "extra text"}) {
    const std::size_t found = page.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << page;
    at = found;
  }
}

}  // namespace
}  // namespace colltest
