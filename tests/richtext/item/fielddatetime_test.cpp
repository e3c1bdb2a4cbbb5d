// A form field's own date and time display: a time field whose second extended record asks for a named
// month shows the month's name through the field text, a record that opts out (or chooses nothing) keeps
// the stored format, and the display's settings as rows on one value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/time/time.h"
#include "richtext/item/fielddatetime.h"
#include "richtext/item/fieldtext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/rtfixture.h"

using rtfix::Bytes;
namespace fm = plat::formula;

namespace {

// 3 March 2021, 14:05:09 Greenwich time (a Wednesday), made in Greenwich.
plat::TIMEDATE Value() {
  plat::TimeFields f;
  f.year = 2021;
  f.month = 3;
  f.day = 3;
  f.hour = 14;
  f.minute = 5;
  f.second = 9;
  plat::TIMEDATE t;
  EXPECT_EQ(plat::FieldsToTime(f, &t), plat::NOERROR);
  return t;
}

// A second extended field record with the settings at their offsets (byte 47 set as the builder does).
Bytes Display(std::vector<std::pair<std::size_t, std::uint8_t>> settings, std::uint32_t flags = 0) {
  Bytes r(80, 0);
  plat::StoreU16(r.data(), 0xFFFE);
  plat::StoreU16(r.data() + 2, 80);
  r[47] = 1;
  plat::StoreU32(r.data() + 52, flags);
  for (const auto& [at, v] : settings) r[at] = v;
  return r;
}

// A time field record (type 1024) of `name`: date and time shown (structure 2), full date, seconds.
Bytes TimeField(const std::string& name) {
  Bytes r(kFieldRecordFixed, 0);
  plat::StoreU16(r.data(), 0xFF8A);
  plat::StoreU16(r.data() + 4, 0x0002);
  plat::StoreU16(r.data() + 6, 1024);
  r[17] = 2;
  plat::StoreU16(r.data() + 30, static_cast<std::uint16_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}

cdrecord_info Node(Bytes& r) {
  cdrecord_info node;
  node.data = r.data();
  node.record_length = static_cast<std::uint32_t>(r.size());
  node.signature = plat::LoadU16(r.data());
  return node;
}

// The value's fields in the machine's zone: Greenwich for these tests.
class GreenwichZone {
 public:
  GreenwichZone() { plat::SetLocalZoneForTesting("UTC"); }
  ~GreenwichZone() { plat::SetLocalZoneForTesting(""); }
};

class FieldDateTime : public rtfix::RichTextDb {
 protected:
  GreenwichZone zone_;
  std::string FieldText(Bytes display) {
    Bytes field = TimeField("Due");
    cdrecord_info f = Node(field), d;
    if (!display.empty()) d = Node(display);
    EXPECT_EQ(GetFieldOrFormulaText(session_.get(), nullptr, note_, &f, nullptr, display.empty() ? nullptr : &d,
                                    nullptr, 0),
              plat::NOERROR);
    f.data = d.data = nullptr;  // the bytes belong to the vectors
    return std::string(session_->scratch, session_->scratch_length);
  }
};

TEST_F(FieldDateTime, NamedMonthThroughTheFieldText) {
  ASSERT_EQ(plat::nsf::ItemSetTime(note_, "Due", Value()), plat::NOERROR);
  EXPECT_EQ(FieldText(Display({{58, 3}})), "Mar 03, 2021 14:05:09");   // DTMonthFormat=MMM
  EXPECT_EQ(FieldText(Display({{58, 4}, {59, 1}})), "March 3, 2021 14:05:09");
  // Opted out (bit 0x1 at 52), nothing chosen, or no record: the stored format.
  EXPECT_EQ(FieldText(Display({{58, 3}}, 1)), "03/03/2021 14:05:09");
  EXPECT_EQ(FieldText(Display({})), "03/03/2021 14:05:09");
  EXPECT_EQ(FieldText({}), "03/03/2021 14:05:09");
}

TEST(FieldDateTimeDisplay, SettingsAsRows) {
  struct Row {
    std::vector<std::pair<std::size_t, std::uint8_t>> settings;
    std::uint8_t structure;
    const char* text;
  } rows[] = {
      {{{58, 3}}, 0, "Mar 03, 2021"},
      {{{58, 2}, {59, 1}}, 0, "03/3/2021"},
      {{{58, 1}, {57, 1}}, 0, "3/03/21"},
      {{{57, 1}, {65, 0x02}}, 0, "03/03/2021"},              // four digits always
      {{{64, 2}, {58, 4}}, 0, "March 2021"},                 // YM
      {{{64, 6}, {58, 3}}, 0, "Mar 03"},                     // MD
      {{{64, 1}, {56, 1}, {58, 3}}, 0, "Wed Mar 03, 2021"},  // ALL with the weekday
      {{{64, 3}, {56, 4}, {58, 4}}, 0, "(Wednesday) March 03"},
      {{{64, 4}}, 0, "Wednesday"},
      {{{64, 9}}, 0, "2021"},
      {{{66, 2}}, 1, "14:05"},
      {{{66, 1}}, 2, "03/03/2021 14"},
      {{{66, 3}, {58, 3}}, 2, "Mar 03, 2021 14:05:09"},
  };
  const GreenwichZone zone;
  for (const Row& row : rows) {
    Bytes display = Display(row.settings);
    fm::StoredTimeFormat stored;
    stored.structure = row.structure;
    EXPECT_EQ(FormatFieldDateTime(display, Value(), stored), row.text) << row.text;
  }
  // Records too short for the settings select nothing.
  EXPECT_FALSE(UsesFieldDateTimeDisplay(std::span<const std::uint8_t>(Display({{58, 3}})).first(60)));
}

}  // namespace
