// File paths beyond ASCII handed to the chunk's file members: the caller's path is stored text (LMBCS),
// the file on disk is named in UTF-8. The file is found, read, and an attachment keeps its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "engine_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/os/files.h"
#include "richtext/records/attachments.h"

using namespace enginetest;

namespace {

// A file of the data directory under a UTF-8 name, removed at the end.
struct DataFile {
  std::string name;
  std::string path;
  DataFile(const std::string& utf8_name, const std::string& bytes)
      : name(utf8_name), path(plat::IniDataDirectory() + "/" + utf8_name) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~DataFile() { std::remove(path.c_str()); }
};

std::string StoredText(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST_F(EngineDb, AttachmentFromAPathBeyondAsciiKeepsItsName) {
  const DataFile file("na\xC3\xAFve \xE6\x97\xA5\xE6\x9C\xAC.txt", "file bytes");  // "naïve 日本.txt"
  const std::string stored_name = plat::charset::Utf8ToLmbcs(file.name);
  ASSERT_NE(stored_name, file.name);  // the stored form differs from the file system's
  // The path as a host path and as a drive path (a drive letter names the data directory).
  const std::string paths[] = {plat::charset::Utf8ToLmbcs(file.path), "C:\\" + stored_name};
  for (const std::string& path : paths) {
    NuvexRTItem* item = Body({Text("a")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), nullptr, "Sign=No"), 0) << path;
    char found[256] = {};
    EXPECT_EQ(FindAttachment(note_, stored_name.c_str(), 0, std::span<char>(found)), 0) << path;
    // The hotspot names the attachment and shows the same name.
    EXPECT_NE(StoredText(Stored()).find(stored_name + '\0' + stored_name + '\0'), std::string::npos) << path;
  }
}

TEST_F(EngineDb, ImportFromAPathBeyondAsciiReadsTheFile) {
  const DataFile file("r\xC3\xA9sum\xC3\xA9.txt", "imported line");  // "résumé.txt"
  NuvexRTItem* item = Body({Text("a")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  const std::string path = plat::charset::Utf8ToLmbcs(file.path);
  EXPECT_EQ(chunk->AppendImportFile(path.c_str(), "NuvexText.txt"), 0);
  EXPECT_EQ(chunk->last_program_code, 0);
  EXPECT_NE(StoredText(Stored()).find("imported line"), std::string::npos);
}

}  // namespace
