// The collection's thread list: its entries in walk order (title, document flag, universal id, level),
// kept while the entries stay and made again after a fill, a retitling or a sort.
#include <cstring>
#include <string>
#include <vector>

#include "collection/threadlist.h"
#include "collection_fixture.h"

namespace colltest {
namespace {

// "UNID/level/flags/title" per entry of the collection's thread list.
std::vector<std::string> Rows(NuvexCollection& c) {
  std::vector<std::string> out;
  for (const thread_list_entry* e = c.ThreadList(); e; e = e->next) {
    plat::UNIVERSALNOTEID unid{};
    std::memcpy(&unid, e->unid, sizeof unid);
    out.push_back(plat::UnidToText(unid) + "/" + std::to_string(e->level) + "/" + std::to_string(e->flags) + "/" +
                  e->title);
  }
  return out;
}

TEST_F(CollectionTest, ThreadListFollowsFillsTitlesAndSorts) {
  const auto root = Save(0, {{"Form", "Memo"}, {"Subject", "Root <b>"}});
  const auto child = Save(0, {{"Form", "Memo"}, {"Subject", "Re: Root"}}, &root);
  const auto grandchild = Save(0, {{"Form", "Memo"}, {"Subject", "Re: Re: Root"}}, &child);
  const auto other = Save(0, {{"Form", "Memo"}, {"Subject", "Other"}});
  SubjectView(0, "Threads");
  char key[32];
  std::snprintf(key, sizeof key, "ID:NT%08X", root.id);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByView("", kNames[0], "Threads", key, ""), 3u);
  const std::string doc = std::to_string(kThreadEntryDocument);
  EXPECT_EQ(Rows(c), (std::vector<std::string>{root.Text() + "/0/" + doc + "/", child.Text() + "/1/" + doc + "/",
                                               grandchild.Text() + "/2/" + doc + "/"}));
  const thread_list_entry* kept = c.ThreadList();
  EXPECT_EQ(c.ThreadList(), kept) << "kept while the entries stay";

  // Retitling: the list holds the new titles (as the collection keeps them: escaped by default).
  ASSERT_EQ(c.SetTitleAndCats("Subject", nullptr, nullptr, ""), 0);
  EXPECT_EQ(Rows(c)[0], root.Text() + "/0/" + doc + "/Root &lt;b&gt;");
  // A further fill adds its entries.
  std::snprintf(key, sizeof key, "ID:NT%08X", other.id);
  ASSERT_EQ(c.AddByView("", kNames[0], "Threads", key, ""), 1u);
  ASSERT_EQ(Rows(c).size(), 4u);
  EXPECT_EQ(Rows(c)[3], other.Text() + "/0/" + doc + "/");
  // A sort by title reorders them.
  ASSERT_EQ(c.SetTitleAndCats("Subject", nullptr, nullptr, "Charset=UTF-8"), 0);
  ASSERT_EQ(c.SortEntries(""), 1);
  EXPECT_EQ(Rows(c)[0], other.Text() + "/0/" + doc + "/Other");
}

TEST_F(CollectionTest, ThreadListOfALateBoundFill) {
  SaveNumbered(0, 3);
  View(0, "By category", "SELECT Form = \"Memo\"",
       {Column("Category", "", view::kColCategory | view::kColSorted), Column("Subject", "", view::kColSorted)});
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByView("", kNames[0], "By category", "", "LateBinding=Yes"), 5u);  // 3 documents, 2 categories
  // A walk under way goes on where it stood when the list is made in its middle.
  std::vector<std::string> walked;
  nuvex_collection* e = NextEntry(c.first_entry, 1, 1);
  for (int i = 0; i < 2 && e; ++i, e = NextEntry(e, 0, 1)) walked.push_back(plat::UnidToText(e->link.note));
  std::vector<std::uint16_t> flags;
  for (const thread_list_entry* t = c.ThreadList(); t; t = t->next) flags.push_back(t->flags);
  EXPECT_EQ(flags, (std::vector<std::uint16_t>{0, kThreadEntryDocument, 0, kThreadEntryDocument,
                                               kThreadEntryDocument}));
  for (; e; e = NextEntry(e, 0, 1)) walked.push_back(plat::UnidToText(e->link.note));
  EXPECT_EQ(walked.size(), 5u);
  std::vector<std::string> whole;
  for (nuvex_collection* w = NextEntry(c.first_entry, 1, 1); w; w = NextEntry(w, 0, 1))
    whole.push_back(plat::UnidToText(w->link.note));
  EXPECT_EQ(walked, whole);
}

}  // namespace
}  // namespace colltest
