// An attachment icon saved in the disk image mode with "UseAttachCaption=" off: the caption is drawn onto
// the icon and that picture is saved, under the digest of its own bytes when MD5 naming is on. python's
// PIL (when there) reads the saved file as a GIF; md5sum names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/imaging/annotate.h"
#include "render/graphics.h"
#include "render/graphics_records.h"
#include "render/outputsink.h"
#include "render/recordstream.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "support/file_text.h"
#include "support/record_list.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using namespace grtest;
namespace fs = std::filesystem;

// A GIF of 2 x 2 pixels.
const Bytes kIcon = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02,
                     0x02, 0x84, 0x51, 0x00, 0x3B};

std::string Md5(const fs::path& path) {
  std::string out;
  if (std::FILE* p = ::popen(("md5sum '" + path.string() + "'").c_str(), "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, p)) out = std::string(line).substr(0, 32);
    ::pclose(p);
  }
  return out;
}

class CaptionedIconTest : public rendertest::RenderTest {
 protected:
  void TearDown() override {
    ReleaseRenderCharsets(ctx_);
    RenderTest::TearDown();
  }
  // The icon group of an attachment hotspot rendered in the disk mode with the options; the page text.
  std::string Icon(const std::string& props, bool marker = true) {
    ReleaseRenderCharsets(ctx_);
    session_->CleanupXMLProperties(ctx_);
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0,
                sizeof(RenderContext) - kRenderPerRenderBytes);
    ResetContext();
    session_->PreprocessXMLProperties(ctx_, 0, 0, "HTML", props.c_str(), static_cast<std::uint16_t>(props.size()), 0,
                                      nullptr);
    buffer_.assign(buffer_.size(), '\0');
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
    ctx_->attachment_icon_pending = 1;
    std::strcpy(ctx_->attachment_caption, "report.pdf");
    std::vector<Bytes> records = {Graphic(), ImageHeader(1, 2, 2, static_cast<std::uint32_t>(kIcon.size()))};
    for (auto& s : Segments(kIcon)) records.push_back(s);
    if (marker) records.push_back(Rec(0xFF76, 8));
    records.push_back(Text("after"));
    qvtest::RecordList list(records);
    ctx_->record_ = list.first();
    PXMLGr(ctx_, 0, 1);
    return Buffer();
  }
  qvtest::TempDir dir_;
};

TEST_F(CaptionedIconTest, TheDrawnIconIsSavedUnderItsOwnDigest) {
  std::vector<std::uint8_t> probe(65406);
  std::uint32_t size = static_cast<std::uint32_t>(probe.size());
  QV_REQUIRE_TOOL(AnnotateGifToBuffer(nullptr, "x.pdf", probe.data(), &size, 1, 12, "pdf", nullptr, nullptr, nullptr,
                                      nullptr) == 0,
                  "the icon drawing library");
  const std::string images = dir_.File("img");
  const std::string base = "ImageHandling=DISK AttachmentHandling=URI ImageDirectory='" + images + "' ";
  const std::string page = Icon(base + "UseAttachCaption=No ImageMD5AsName=Yes");
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(images)) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u) << page;
  const std::string saved = qvtest::Slurp(files[0]);
  EXPECT_EQ(saved.substr(0, 4), "GIF8");
  EXPECT_GT(saved.size(), kIcon.size());  // the caption is drawn on: no longer the stored 2 x 2 picture
  EXPECT_EQ(files[0].filename().string(), Md5(files[0]) + ".gif");
  EXPECT_NE(page.find(" src=\"" + files[0].filename().string() + "\""), std::string::npos) << page;
  // The stored picture's size is not the drawn icon's.
  EXPECT_EQ(page.find("height"), std::string::npos) << page;
  std::string python;
  for (const char* candidate : {"python3", "/usr/bin/python3"})
    if (python.empty() && std::system((std::string(candidate) + " -c 'import PIL' 2>/dev/null").c_str()) == 0)
      python = candidate;
  if (!python.empty()) {
    const std::string check = python + " -c \"from PIL import Image; i = Image.open('" + files[0].string() +
                              "'); assert i.format == 'GIF' and i.height > 2, (i.format, i.size)\"";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }

  // With the caption left to the page, or without a caption marker, the stored picture is saved.
  for (const auto& [props, marker] : {std::pair{base + "UseAttachCaption=No", false},
                                      std::pair{base + "UseAttachCaption=Yes AttachmentImageInLink=Yes", true}}) {
    fs::remove_all(images);
    Icon(props + " ImageMD5AsName=Yes", marker);
    std::vector<fs::path> stored;
    if (fs::exists(images))
      for (const auto& f : fs::directory_iterator(images)) stored.push_back(f.path());
    ASSERT_EQ(stored.size(), 1u) << props;
    EXPECT_EQ(qvtest::Slurp(stored[0]), std::string(kIcon.begin(), kIcon.end())) << props;
  }
}

}  // namespace
