// The pictures' folder of a file export: the pages name it relative to the export file, whichever
// separator the export's path uses.
#include <filesystem>
#include <memory>
#include <string>

#include "collection/iterrun.h"
#include "collection_fixture.h"

namespace colltest {
namespace {

class IterPictureFolderTest : public CollectionTest {};

TEST_F(IterPictureFolderTest, UrlFolderIsTheSideFolderNameForEitherSeparator) {
  SaveNumbered(0, 1);
  NuvexCollection c(session_.get());
  ASSERT_EQ(c.AddByFormula("", kNames[0], "", ""), 1u);
  std::filesystem::create_directories(ini_.File("out"));
  std::filesystem::create_directories(ini_.File("a.b"));
  // A backslash path (kept below the test's folder: on this host it is one name), a '/' path, and a folder
  // with a dot in its name above an export file named without an extension.
  const struct {
    std::string file;
    std::string side_dir;
  } cases[] = {
      {ini_.File("out") + "\\report.csv", ini_.File("out") + "\\report_files"},
      {ini_.File("out") + "/report.csv", ini_.File("out") + "/report_files"},
      {ini_.File("a.b") + "/report", ini_.File("a.b") + "/report_files"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    std::string options;
    auto run = std::make_unique<iterrun_info>();
    run->collection = &c;
    run->session = session_.get();
    run->mode = kIterCSV;
    run->properties = options.c_str();
    run->to_file = 1;
    run->file_name = k.file;
    c.last_error = 0;
    ASSERT_EQ(IterSetup(run.get()), 0);
    EXPECT_EQ(run->side_dir, k.side_dir);
    EXPECT_EQ(run->url_dir, "report_files");
    EXPECT_NE(std::string(run->render_props).find("DefaultURLDirectory='report_files/'"), std::string::npos)
        << run->render_props;
    IterRelease(run.get());
  }
}

}  // namespace
}  // namespace colltest
