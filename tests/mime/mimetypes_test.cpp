// The MIME type of a file name: the table's edge cases, its order, and a comparison with the
// media-types package's mime.types (differences are listed; the table wins).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mime/mimetypes.h"
#include "support/required_tool.h"

namespace {

TEST(MimeTypeForFile, Lookups) {
  const std::pair<const char*, const char*> rows[] = {
      {"report.PDF", "application/pdf"},
      {"photo.jpeg", "image/jpeg"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpe", "image/jpeg"},
      {"archive.tar.gz", "application/x-gzip"},
      {"txt", "text/plain"},
      {"README", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"data.cdf", "application/x-cdf"},
      {"data.nc", "application/x-netcdf"},
      {"presentation.odp", "application/octet-stream"},
      {"slides.odt", "application/vnd.oasis.opendocument.text"},
      {"cert.pko", "application/ynd.ms-pkipko"},
      {"x.zzz", "application/octet-stream"},
      {"x.ZIP", "application/zip"},
      {"x.a", "application/octet-stream"},
      {"x.acx", "application/internet-property-stream"},
      {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"x.xlsb", "application/vnd.ms-excel.sheet.binary.macroEnabled.12"},
      {"x.svg", "image/svg+xml"},
      {"x.mht", "message/rfc822"},
      {"x.wrz", "x-world/x-vrml"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : rows) EXPECT_STREQ(MimeTypeForFile(name), type) << name;
  EXPECT_STREQ(MimeTypeForFile(nullptr), "application/octet-stream");
}

TEST(MimeTypeForFile, TableIsSortedAndComplete) {
  std::size_t count = 0;
  for (const mimetype_info* row = MimeTypeTable; row->extension; ++row, ++count) {
    if (count) {
      EXPECT_LT(std::strcmp(row[-1].extension, row->extension), 0) << row->extension;
    }
    // Every row is found by its own extension, in upper case too.
    std::string upper = row->extension;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_STREQ(MimeTypeForFile(("f." + upper).c_str()), row->type);
  }
  EXPECT_EQ(count, kMimeTypeCount);
  EXPECT_EQ(count, 221u);
}

// The media-types package's list, compared extension by extension. The table is what the system writes;
// the differences are printed so that a reader can see where it departs from the common list.
TEST(MimeTypeForFile, ComparedWithMediaTypes) {
  std::ifstream in("/etc/mime.types");
  QV_REQUIRE_TOOL(in.good(), "/etc/mime.types (package media-types)");
  std::map<std::string, std::string> common;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    words >> type;
    while (words >> extension) common.emplace(extension, type);
  }
  ASSERT_GT(common.size(), 500u);
  int same = 0, differ = 0, absent = 0;
  std::string report;
  for (const mimetype_info* row = MimeTypeTable; row->extension; ++row) {
    const auto found = common.find(row->extension);
    if (found == common.end()) {
      ++absent;
      report += std::string("  ") + row->extension + ": " + row->type + " (not in mime.types)\n";
    } else if (found->second != row->type) {
      ++differ;
      report += std::string("  ") + row->extension + ": " + row->type + " (mime.types: " + found->second + ")\n";
    } else {
      ++same;
    }
  }
  std::printf("MIME table vs mime.types: %d same, %d differ, %d absent there\n%s", same, differ, absent,
              report.c_str());
  // The common types agree where both are plain standard types.
  for (const char* extension : {"pdf", "png", "gif", "css", "html", "zip", "rtf", "docx", "xlsx", "pptx", "odt"}) {
    ASSERT_TRUE(common.count(extension)) << extension;
    EXPECT_STREQ(MimeTypeForFile((std::string("x.") + extension).c_str()), common[extension].c_str()) << extension;
  }
  EXPECT_GT(same, 60);
}

}  // namespace
