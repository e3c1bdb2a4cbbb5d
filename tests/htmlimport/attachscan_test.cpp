// The attachment pass's saving of "cid:" pictures: files are made only inside the given directory, under
// plain file names, never over an existing path, and a source is pointed only at a file that is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "htmlimport/attachscan.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "mime/mimeimage.h"
#include "richtext/chunk/altercontext.h"

namespace {

namespace fs = std::filesystem;

struct Scan {
  cleaner_parser_info* parser = NewCleanerParser();
  ~Scan() { FreeCleanerParser(parser); }
  cleaner_node_info* Img(const std::string& src) {
    cleaner_node_info* img = NewCleanerNode(kNodeStartTag, "img", true);
    img->tag = FindCleanerTag("img");
    AddNodeAttribute(img, "src", src.data(), src.size());
    InsertNodeAtEnd(parser->root, img);
    return img;
  }
};

std::string Src(const cleaner_node_info* img) { return img->attributes->value; }

TEST(AttachScan, CidPicturesAreSavedOnlyInsideTheDirectory) {
  const fs::path dir = fs::temp_directory_path() / ("qv_scan_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string directory = (dir / "sub").string() + "/";
  std::uint8_t bytes[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::string climb_name = "../../qv_climb_" + std::to_string(::getpid());
  std::string id2_text = climb_name;
  char id1[] = "part1", id3[] = "taken";
  char* id2 = id2_text.data();
  char photo[] = "photo";
  MimeImagePart taken{bytes, sizeof bytes, 1, 0, id3};
  MimeImagePart evil{bytes, sizeof bytes, 1, 0, id2};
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
  RecurseAlter(&c, &import, s.parser->root->content, 1);

  EXPECT_EQ(Src(png), "photo.PNG");
  EXPECT_TRUE(fs::exists(dir / "sub" / "photo.PNG"));
  EXPECT_EQ(fs::file_size(dir / "sub" / "photo.PNG"), sizeof bytes);
  // "../../name" becomes the plain name inside the directory; nothing is made above it.
  const std::string plain = climb_name.substr(6);
  EXPECT_EQ(Src(climb), plain);
  EXPECT_TRUE(fs::exists(dir / "sub" / plain));
  EXPECT_FALSE(fs::exists(dir / plain));
  EXPECT_FALSE(fs::exists(dir.parent_path() / plain));
  EXPECT_EQ(Src(logo), "cid:_a_logo");
  EXPECT_EQ(Src(existing), "taken");
  std::ifstream kept(dir / "sub" / "taken");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(import.scan_changed, 1);
  fs::remove_all(dir);
}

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

}  // namespace
