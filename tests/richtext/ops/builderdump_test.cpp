// The builders' records (a form field's among them) stored in a real note and read back by
// "nsf rt ... dump": a python walker checks that every record's header agrees with the dump (the dump
// gives the exact length; the pad byte of an odd record is checked where it is handed to the writer, in
// the builder tests), that begin and end records pair up by the record they wrap, and that every hotspot
// begin has its end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/ops/fieldbuilder.h"
#include "richtext/ops/fieldwriter.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/ops/imagemapbuilder.h"
#include "richtext/ops/layerbuilder.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

constexpr const char* kWalker = R"PY(
import json, subprocess, sys
out = subprocess.run([sys.argv[1], 'rt', 'b.nsf', sys.argv[2], 'Body', 'dump'], capture_output=True, text=True)
assert out.returncode == 0, out.stderr
records = json.loads(out.stdout)
assert len(records) > 20, len(records)
stack, hotspots = [], 0
for r in records:
    raw = bytes.fromhex(r['hex'])
    if raw[1] == 0xFF:
        told = int.from_bytes(raw[2:4], 'little')
    elif raw[1] == 0:
        told = int.from_bytes(raw[2:6], 'little')
    else:
        told = raw[1]
    assert told == r['length'] and len(raw) >= told, (told, r)
    if r['signature'] == 221:
        stack.append(int.from_bytes(raw[4:6], 'little'))
    elif r['signature'] == 222:
        assert stack, r
        wrapped = int.from_bytes(raw[4:6], 'little')
        opened = stack.pop()
        assert wrapped == opened or (opened, wrapped) in ((0xFFAD, 174), (0xFFF4, 0xFFF4)), (opened, wrapped)
    elif r['signature'] in (0xFFA9, 0xFFAD):  # hotspot begins (both forms)
        hotspots += 1
    elif r['signature'] in (170, 174):  # and their ends
        hotspots -= 1
        assert hotspots >= 0
assert not stack, stack
assert hotspots == 0, (hotspots, [(r['sig'], r['signature']) for r in records])
print('ok', len(records))
)PY";

TEST(BuilderDump, StoredOutputWalksClean) {
  qvtest::TempNotesIni ini;
  const std::string nsf = QUORVEL_BINARY_DIR "/tools/nsf";
  QV_REQUIRE_TOOL(std::ifstream(nsf).good(), "the nsf tool (build target nsf)");
  ASSERT_EQ(plat::nsf::DbCreate("b.nsf", "Builders"), 0);
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("b.nsf", &db), 0);
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db, &note), 0);
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    ASSERT_EQ(item->ConnectBackend(note, "Body", 1), 0);
    AlterContext c;
    c.session = &session;
    c.item = item;
    c.note_handle = note;
    c.out.session = &session;
    c.out.target_item = item;
    ASSERT_EQ(StartOutputSegment(&c.out), 0);
    const char code[] = "@Command([FileSave])";
    std::memcpy(session.scratch, code, sizeof code - 1);
    session.scratch_length = sizeof code - 1;
    c.options = "TableName=T CellBorder=SDN1";
    ASSERT_EQ(BuildTable(3, 2, &c), 0);
    c.options = nullptr;
    ASSERT_EQ(BuildImage(1, 19, "images/a.gif?OpenImageResource", "ImageHTMLID='a'", 0, &c), 0);
    ASSERT_EQ(BuildHotspot(3, kHotspotFormula, "Go", 2, "Sign=No ButtonWidth=1", 0, &c), 0);
    ASSERT_EQ(BuildHotspot(2, kHotspotFormula, "link", 4, "Sign=No Target=_blank", 0, &c), 0);
    ASSERT_EQ(AppendUrlLink("site", 4, "http://example.com/", 19, &c), 0);
    ASSERT_EQ(AppendPopup("anchor", "the pop-up", "Style=none", &c), 0);
    ASSERT_EQ(BuildLayer(5, &c, "Left=2in Top=12pt Width=3in Height=1in", "absolute"), 0);
    ASSERT_EQ(AttachFileWithIcon("c:\\f\\report.pdf", "report.pdf", nullptr, 1, "AlreadyAttached=Yes Sign=No", &c), 0);
    {
      NuvexRTChunk chunk(&session, item);
      ASSERT_EQ(chunk.AllocateFieldRecordBuffers(), 0);
      c.chunk = &chunk;
      ASSERT_EQ(BuildField(1, item, "Total", "Combobox", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, "", "a,b", 0,
                           "", "OSStyle=Native FieldHTMLID='t'", 0, &chunk),
                0);
      chunk.SetEventRetString(1, "Javascript:OnBlur:alert(1)", 100);
      ASSERT_EQ(UpdateFieldsItem("Total", "", 1, "Add", &c), 0);
      c.chunk = nullptr;
    }
    CloseOutputSegment(&c.out);
    ASSERT_EQ(ReplaceItemRecords(item->state->output_body, item), 0);
    ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), 0);
  }
  plat::nsf::NOTEID id = 0;
  ASSERT_EQ(plat::nsf::NoteIdGet(note, &id), 0);
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);

  std::ofstream(ini.File("walk.py")) << kWalker;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
  const std::string cmd = "cd '" + ini.dir() + "' && NOTES_INI='" + ini.IniPath() + "' python3 walk.py '" + nsf +
                          "' " + hex + " >walk.txt 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(ini.File("walk.txt")).rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
  EXPECT_EQ(text.str().rfind("ok ", 0), 0u) << text.str();
}

}  // namespace
