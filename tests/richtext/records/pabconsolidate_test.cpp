// Paragraph-definition consolidation over in-memory record lists: which definitions are taken, which
// fold onto which, the rewritten references, the mapping left in the render context, and the limits.
#include "richtext/records/pabconsolidate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/bytes.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

_CDPABDEFEXT Def(std::uint16_t id, std::uint16_t length = PABDEF_BASE_LENGTH) {
  _CDPABDEFEXT d{};
  d.signature = SIG_CD_PABDEFINITION;
  d.length = length;
  d.pab_id = id;
  d.left_margin = 1440;
  d.first_line_left_margin = 1440;
  d.tabs[0] = 720;
  return d;
}
Bytes Bytes_(const _CDPABDEFEXT& d) {
  Bytes b(d.length);
  std::memcpy(b.data(), &d, std::min<std::size_t>(d.length, sizeof d));
  return b;
}
Bytes Ref(std::uint16_t id) { return {131, 4, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}; }
Bytes Hide(std::uint16_t id) {
  Bytes b(16, 0);
  plat::StoreU16(b.data(), SIG_CD_PABHIDE);
  plat::StoreU16(b.data() + 2, 16);
  plat::StoreU16(b.data() + 4, id);
  return b;
}
Bytes FormRef(std::uint16_t a, std::uint16_t b) {
  Bytes r{SIG_CD_PABFORMREF, 6, 0, 0, 0, 0};
  plat::StoreU16(r.data() + 2, a);
  plat::StoreU16(r.data() + 4, b);
  return r;
}
Bytes StyleName(std::uint16_t id) {
  Bytes r(40, 0);
  r[0] = SIG_CD_STYLENAME;
  r[1] = 40;
  plat::StoreU16(r.data() + 6, id);
  return r;
}

class Consolidation : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    render_ = NewRenderContext(session_.get());
    ASSERT_NE(render_, nullptr);
    render_->session = session_.get();
  }
  void TearDown() override {
    FreeRecordList(session_.get(), &body_);
    DeleteRenderContext(session_.get(), render_);
    session_.reset();
  }
  void Build(const std::vector<Bytes>& records) {
    cdrecord_info* tail = nullptr;
    std::uint32_t number = 0;
    for (const Bytes& r : records) {
      auto* node = new cdrecord_info;
      node->signature = r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
      node->record_length = static_cast<std::uint32_t>(r.size());
      node->record_number = ++number;
      node->flags = kRecordOwnsData;
      node->data = NewRecordData(node->record_length);
      std::memcpy(node->data, r.data(), r.size());
      if (tail) {
        tail->InsertAfter(node);
      } else {
        body_.first_record = node;
      }
      tail = node;
    }
    body_.tail_record = tail;
  }
  plat::STATUS Run() { return ConsolidateParagraphList(session_.get(), body_.first_record, render_); }
  // The ids of the paragraph references, in order.
  std::vector<std::uint16_t> References() const {
    std::vector<std::uint16_t> ids;
    for (cdrecord_info* n = body_.first_record; n; n = n->next)
      if (n->signature == SIG_CD_PABREFERENCE) ids.push_back(plat::LoadU16(n->data + 2));
    return ids;
  }
  std::vector<std::pair<std::uint16_t, std::uint16_t>> Pairs() const {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> p;
    for (std::uint16_t i = 0; i < render_->pab_remap_count; ++i)
      p.emplace_back(render_->pab_remap_keys[i], render_->pab_remap_values[i]);
    return p;
  }

  std::unique_ptr<LSXLsiSession> session_;
  RenderContext* render_ = nullptr;
  rtbody_info body_{};
};

using PairList = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

TEST_F(Consolidation, SameStylesFoldOntoTheFirstAndEveryReferenceFollows) {
  Build({Bytes_(Def(1)), Bytes_(Def(2)), Bytes_(Def(3)), Bytes_(Def(9)), Ref(1), Ref(2), Hide(7), FormRef(3, 2),
         StyleName(3), Ref(3)});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(render_->pab_definition_count, 3);  // 9 is referenced by nothing
  EXPECT_EQ(Pairs(), (PairList{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(References(), (std::vector<std::uint16_t>{1, 1, 1}));
  EXPECT_EQ(MapParagraphStyleId(render_, 3), 1);
  EXPECT_EQ(MapParagraphStyleId(render_, 9), 9);
  cdrecord_info* n = body_.first_record;
  while (n->signature != SIG_CD_PABFORMREF) n = n->next;
  EXPECT_EQ(plat::LoadU16(n->data + 2), 1);
  EXPECT_EQ(plat::LoadU16(n->data + 4), 1);
  EXPECT_EQ(plat::LoadU16(n->next->data + 6), 1);  // style name
  // The definitions keep their own ids; the hide-when count is empty after the pass.
  EXPECT_EQ(plat::LoadU16(body_.first_record->next->data + 4), 2);
  EXPECT_EQ(render_->hide_formula_para_count, 0);
}

TEST_F(Consolidation, PairsAcrossInterleavedStyles) {
  _CDPABDEFEXT b = Def(2), d = Def(4);
  b.justification = d.justification = 3;
  Build({Bytes_(Def(1)), Bytes_(b), Bytes_(Def(3)), Bytes_(d), Ref(1), Ref(2), Ref(3), Ref(4)});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Pairs(), (PairList{{1, 1}, {3, 1}, {2, 2}, {4, 2}}));
  EXPECT_EQ(References(), (std::vector<std::uint16_t>{1, 2, 1, 2}));
}

// Each row: two definitions (the first is earlier), whether they fold, the RespectHiddenFormulas switch.
struct StyleRow {
  const char* what;
  _CDPABDEFEXT p, s;
  bool same;
  bool respect_hidden = false;
};

TEST_F(Consolidation, SameStyleRules) {
  auto with = [](std::uint16_t id, auto change, std::uint16_t length = PABDEF_BASE_LENGTH) {
    _CDPABDEFEXT d = Def(id, length);
    change(d);
    return d;
  };
  auto none = [](_CDPABDEFEXT&) {};
  auto bullet = [](_CDPABDEFEXT& d) { d.flags |= PABFLAG_BULLET; };
  auto numbered = [](_CDPABDEFEXT& d) { d.flags |= PABFLAG_NUMBERED; };
  auto hide_read = [](_CDPABDEFEXT& d) { d.flags |= PABFLAG_HIDE_READ; };
  auto hide_if = [](_CDPABDEFEXT& d) { d.flags |= PABFLAG_HIDE_IF; };
  auto lm = [](std::uint16_t v, bool dflt) {
    return [=](_CDPABDEFEXT& d) {
      d.left_margin = v;
      if (dflt) d.flags2 |= PABFLAG2_LM_DEFAULT;
    };
  };
  auto offset = [](std::uint16_t v, bool dflt) {
    return [=](_CDPABDEFEXT& d) {
      d.flags2 |= PABFLAG2_LM_OFFSET;
      d.left_margin_offset = v;
      if (dflt) d.flags2 |= PABFLAG2_LM_DEFAULT;
    };
  };
  auto percent = [](std::uint16_t v) {
    return [=](_CDPABDEFEXT& d) {
      d.flags2 |= PABFLAG2_LM_PERCENT;
      d.left_margin_percent = v;
    };
  };
  auto rm_percent = [](std::uint16_t v) {
    return [=](_CDPABDEFEXT& d) {
      d.flags2 |= PABFLAG2_RM_PERCENT;
      d.right_margin_percent = v;
    };
  };
  const std::vector<StyleRow> rows = {
      {"identical", with(1, none), with(2, none), true},
      {"two bullet lists", with(1, bullet), with(2, bullet), false},
      {"bullet and numbered", with(1, bullet), with(2, numbered), false},
      {"list and plain", with(1, none), with(2, bullet), false},
      {"hide flags only", with(1, none), with(2, hide_read), true},
      {"right-to-left and left-to-right", with(1, none), with(2, [](_CDPABDEFEXT& d) { d.flags2 |= PABFLAG2_RTL; }),
       false},
      {"hide flags, respected", with(1, none), with(2, hide_read), false, true},
      {"hide by formula", with(1, hide_if), with(2, hide_if), false},
      {"default 0 and 1440", with(1, lm(0, true)), with(2, lm(1440, false)), true},
      {"720 and 1440", with(1, lm(720, false)), with(2, lm(1440, false)), false},
      {"720 and default 0", with(1, lm(720, false)), with(2, lm(0, true)), false},
      {"default 720 and 1440", with(1, lm(720, true)), with(2, lm(1440, false)), true},
      {"lengths", with(1, none), with(2, none, PABDEF_OFFSETS_LENGTH), false},
      {"paginate before", with(1, none), with(2, [](_CDPABDEFEXT& d) { d.flags |= PABFLAG_PAGINATE_BEFORE; }), false},
      {"spacing after", with(1, none), with(2, [](_CDPABDEFEXT& d) { d.spacing_after = 1; }), false},
      {"tab types with tabs", with(1, [](_CDPABDEFEXT& d) { d.tab_count = 1; }),
       with(2, [](_CDPABDEFEXT& d) { d.tab_count = 1; d.tab_types = 1; }), false},
      {"tab positions only", with(1, [](_CDPABDEFEXT& d) { d.tab_count = 1; d.tabs[0] = 100; }),
       with(2, [](_CDPABDEFEXT& d) { d.tab_count = 1; d.tabs[0] = 200; }), true},
      {"offsets differ", with(1, offset(720, false), 90), with(2, offset(360, false), 90), false},
      {"offset default vs 1440", with(1, offset(1440, false), 90), with(2, offset(360, true), 90), true},
      {"percents differ", with(1, percent(10), 90), with(2, percent(20), 90), false},
      {"percent vs neutral offset", with(1, percent(10), 90), with(2, offset(0, false), 90), false},
      {"offset forms ignored in short records", with(1, offset(720, false)), with(2, offset(360, false)), true},
      {"right percents 50/60", with(1, rm_percent(50), 90), with(2, rm_percent(60), 90), false},
      {"right percents 0/100", with(1, rm_percent(0), 90), with(2, rm_percent(100), 90), true},
  };
  for (const StyleRow& row : rows) {
    render_->OptionFlags2 = row.respect_hidden ? kOF2RespectHiddenFormulas : 0;
    EXPECT_EQ(SameRenderedPabStyle(render_, row.s, row.p, row.respect_hidden), row.same) << row.what;
    // Through the whole pass as well.
    FreeRecordList(session_.get(), &body_);
    Build({Bytes_(row.p), Bytes_(row.s), Ref(1), Ref(2)});
    ASSERT_EQ(Run(), 0) << row.what;
    EXPECT_EQ(MapParagraphStyleId(render_, 2), row.same ? 1 : 2) << row.what;
  }
}

TEST_F(Consolidation, HideWhenIdsKeepTheirDefinitions) {
  Build({Hide(2), Bytes_(Def(1)), Bytes_(Def(2)), Ref(1), Ref(2)});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Pairs(), (PairList{{1, 1}, {2, 2}}));
  EXPECT_EQ(References(), (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(render_->hide_formula_para_count, 0);
}

TEST_F(Consolidation, OneReferencedDefinitionChangesNothing) {
  Build({Bytes_(Def(1)), Bytes_(Def(2)), Ref(1)});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(render_->pab_definitions, nullptr);
  EXPECT_EQ(render_->pab_definition_count, 0);
  EXPECT_EQ(render_->pab_remap_count, 0);
  EXPECT_EQ(MapParagraphStyleId(render_, 2), 2);
}

TEST_F(Consolidation, ARepeatedRunReplacesTheTables) {
  Build({Bytes_(Def(1)), Bytes_(Def(2)), Ref(1), Ref(2)});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(Pairs(), (PairList{{1, 1}, {2, 1}}));
  // After the rewrite only definition 1 is referenced: the second run leaves no tables behind.
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(render_->pab_remap_count, 0);
  EXPECT_EQ(References(), (std::vector<std::uint16_t>{1, 1}));
  EXPECT_EQ(ConsolidateParagraphList(session_.get(), nullptr, render_), 0);
  EXPECT_EQ(render_->pab_remap_count, 0);
  EXPECT_EQ(render_->pab_definitions, nullptr);
}

TEST_F(Consolidation, MoreDefinitionsThanTheListHolds) {
  std::vector<Bytes> records;
  for (std::uint16_t id = 1; id <= kMaxPabDefinitions + 1; ++id) records.push_back(Bytes_(Def(id)));
  for (std::uint16_t id = 1; id <= kMaxPabDefinitions + 1; ++id) records.push_back(Ref(id));
  Build(records);
  EXPECT_EQ(Run(), plat::ERR_NUMBER_LIST_FULL);
  EXPECT_EQ(render_->pab_definition_count, kMaxPabDefinitions);
  // Those in the list fold; the one left out keeps its id.
  EXPECT_EQ(MapParagraphStyleId(render_, kMaxPabDefinitions), 1);
  EXPECT_EQ(MapParagraphStyleId(render_, kMaxPabDefinitions + 1), kMaxPabDefinitions + 1);
  EXPECT_EQ(References().back(), kMaxPabDefinitions + 1);
}

TEST_F(Consolidation, MoreHideWhenIdsThanTheTableHoldsMergesNothing) {
  std::vector<Bytes> records;
  for (std::uint16_t id = 100; id < 100 + kMaxHideFormulaParas + 1; ++id) {
    records.push_back(Hide(id));
    records.push_back(Ref(0));  // the record after a taken one is not examined
  }
  // Definition 100 + 511 has a hide-when record beyond the table's reach.
  const std::uint16_t late = 100 + kMaxHideFormulaParas;
  for (std::uint16_t id : {std::uint16_t{1}, late}) records.push_back(Bytes_(Def(id)));
  records.push_back(Ref(1));
  records.push_back(Ref(late));
  Build(records);
  EXPECT_EQ(Run(), plat::ERR_NUMBER_LIST_FULL);
  EXPECT_EQ(render_->pab_remap_count, 0);
  EXPECT_EQ(MapParagraphStyleId(render_, late), late);
  EXPECT_EQ(References().back(), late);
}

TEST(RenderContextLookups, HideFormulaListAndRemap) {
  auto session = std::make_unique<LSXLsiSession>();
  RenderContext* render = NewRenderContext(session.get());
  ASSERT_NE(render, nullptr);
  render->hide_formula_para_ids[0] = 5;
  render->hide_formula_para_ids[1] = 7;
  render->hide_formula_para_count = 2;
  std::uint16_t index = 99;
  EXPECT_EQ(FindHideFormulaParagraph(render, 7, &index), 1);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(FindHideFormulaParagraph(render, 6, nullptr), 0);
  EXPECT_EQ(FindHideFormulaParagraph(nullptr, 7, nullptr), 0);
  EXPECT_EQ(MapParagraphStyleId(render, 7), 7);  // no remap yet
  DeleteRenderContext(session.get(), render);
}

}  // namespace
