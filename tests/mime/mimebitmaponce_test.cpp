// Bitmaps in a MIME export convert once each: whatever the conversion option before the rendering says,
// the probe of the body, the page and the parts share one GIF per bitmap; the message read back by
// python's email module carries a GIF part of the bitmap's size for each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mime/bitmap_records.h"
#include "mime/mimebitmap.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

using enginetest::Bytes;
using enginetest::Text;

using mimetest::BitmapGraphic;

// The GIF parts of a message: their count, then each one's width and height from its header.
constexpr char kGifParts[] = R"(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
gifs = [p.get_content() for p in msg.walk() if p.get_content_type() == 'image/gif']
print('GIFS', len(gifs))
for g in gifs:
    print('SIZE', g[:6].decode('latin-1'), int.from_bytes(g[6:8], 'little'), int.from_bytes(g[8:10], 'little'))
)";

class MimeBitmapOnce : public enginetest::EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import email' 2>/dev/null") == 0, "python3");
  }
};

TEST_F(MimeBitmapOnce, EachBitmapConvertsOncePerExport) {
  struct Row {
    const char* render_options;
    std::uint64_t conversions;  // by the message writer: the ones the body still holds as bitmaps
  } rows[] = {
      {"", 2},          // no option: nothing converted before the rendering
      {"CVTB=No", 2},   // switched off
      {"CVTB=B", 0},    // the body's bitmaps became GIF images before the rendering
  };
  std::ofstream(ini_.File("gifs.py")) << kGifParts;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.render_options);
    std::vector<Bytes> records{Text("first ")};
    for (Bytes& r : BitmapGraphic()) records.push_back(r);
    records.push_back(Text(" second "));
    for (Bytes& r : BitmapGraphic()) records.push_back(r);
    records.push_back(Text(" end"));
    while (plat::nsf::ItemDelete(note_, "Body") == plat::NOERROR) {
    }
    NuvexRTItem* item = Body(records);
    const std::string path = ini_.File("bitmaps.eml");
    const std::uint64_t before = MimeBitmapConversions();
    item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, row.render_options, 0, nullptr);
    ASSERT_EQ(item->last_notes_status, 0);
    EXPECT_EQ(MimeBitmapConversions() - before, row.conversions);
    const std::string out = qvtest::Shell("/usr/bin/python3 '" + ini_.File("gifs.py") + "' '" + path + "'");
    EXPECT_NE(out.find("GIFS 2\n"), std::string::npos) << out << qvtest::Slurp(path);
    EXPECT_EQ(out.find("SIZE GIF89a 4 2\nSIZE GIF89a 4 2\n") != std::string::npos ||
                  out.find("SIZE GIF87a 4 2\nSIZE GIF87a 4 2\n") != std::string::npos,
              true)
        << out;
  }
}

}  // namespace
