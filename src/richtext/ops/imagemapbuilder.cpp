// Image maps: areas, the map element, and the shape parser.
#include "richtext/ops/imagemapbuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "htmlimport/htmlimport.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/htmlattributes.h"
#include "session/lsxsessi.h"

using rtbuild::Form;
using rtbuild::Record;
using rtbuild::Sequence;

namespace {

// Writes one clickable area of an image map, along with as much of the surrounding map as the
// place in the record list calls for. BuildImageMap first settles whether the map is already open,
// ends at the current record, must be begun, or must be copied with a higher region count. It then
// writes the area between its own begin and end records, taking coordinates from
// ParseImageMapShape and adding identity, link or event code, and target. The first failed write
// ends the work and its status is returned.
constexpr std::uint16_t kSigMap = 0xFFF4;
constexpr std::uint16_t kSigArea = 0xFFF5;
constexpr std::uint16_t kSigIdName = 0xFF7A;
constexpr std::uint16_t kSigResource = 0xFFF6;
constexpr std::uint16_t kSigEvent = 0xFFF9;
constexpr std::uint16_t kSigClientEvent = 0xFF66;
constexpr std::uint16_t kSigTarget = 0xFFF2;

// The numbers of a comma-separated list, each followed by whether a comma came after it.
struct Number {
  long value;
  bool comma;
};
// Reading stops at the first number without a comma after it: "1, 2,3 4" gives 1, 2 and 3, and the
// 4 is ignored.
std::vector<Number> Numbers(const char* text) {
  std::vector<Number> numbers;
  const char* p = text;
  while (*p) {
    while (*p == ' ') ++p;
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // Nothing could be converted, as after a trailing comma or at a word; the numbers found so far
    // are kept.
    if (end == p) break;
    p = end;
    while (*p == ' ') ++p;
    const bool comma = *p == ',';
    numbers.push_back({v, comma});
    if (!comma) break;
    ++p;
    // Bounds the list for overlong text, with room for kMaxMapPoints pairs and one closing pair.
    if (numbers.size() > 2 * (kMaxMapPoints + 1)) break;
  }
  return numbers;
}

// An absent key gives 0 like a written zero, so callers that care must look at present.
long Option(const char* properties, const char* key, bool* present) {
  std::string v;
  *present = rtbuild::Value(properties, key, &v);
  return *present ? rtbuild::Decimal(v) : 0;
}

// Sums and differences of the edges saturate at the long range: coordinates and options are outside
// text, any number strtol reads, and the result is clamped to 32 bits anyway.
long Add(long a, long b) {
  long sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only if both operands have the same sign, so the sign of b tells which end was
  // passed.
  return b > 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
}
long Sub(long a, long b) {
  long difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // The signs are reversed here: taking away a negative number can only overflow upwards.
  return b < 0 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
}

std::int32_t Clamp32(long v) {
  // The lowest value is spelled as -0x7FFFFFFF - 1 because 0x80000000 does not fit a 32-bit int.
  return v > 0x7FFFFFFFL ? 0x7FFFFFFF : v < -0x7FFFFFFFL - 1 ? static_cast<std::int32_t>(-0x7FFFFFFF - 1) : static_cast<std::int32_t>(v);
}

bool IsBracket(const cdrecord_info* n, std::uint16_t bracket_sig, std::uint16_t inner) {
  // Begin and end records name the signature they enclose at offset 4, hence the minimum length of
  // 6. A null record gives false, so a caller may pass the next pointer of the last record.
  return n && n->signature == bracket_sig && n->data && n->record_length >= 6 && plat::LoadU16(n->data + 4) == inner;
}

int ShapeIndex(const char* shape) {  // region slot: 0 default, 1 rectangle, 2 circle, 3 polygon
  // Matching is by contained word, so "rect" also takes "rectangle". An unknown shape falls
  // through to the rectangle.
  if (rtbuild::Contains(shape, "default")) return 0;
  if (rtbuild::Contains(shape, "rect")) return 1;
  if (rtbuild::Contains(shape, "circle")) return 2;
  if (rtbuild::Contains(shape, "poly")) return 3;
  return 1;
}

}  // namespace

// Gives the number of bytes stored: 16 for a rectangle or circle, 2 + 8 * n for a polygon of n
// points, and 0 for a polygon that is refused. The caller's buffer must have room for
// kMaxMapPoints points.
std::uint16_t ParseImageMapShape(LSXLsiSession*, const char* shape, const char* coordinates, const char* properties,
                                 std::uint8_t* output) {
  const bool list = coordinates && *coordinates;
  if (rtbuild::Contains(shape, "poly")) {
    std::vector<std::pair<long, long>> points;
    if (list) {
      const std::vector<Number> numbers = Numbers(coordinates);
      // An odd number at the end has no partner and is dropped.
      for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
        // Listed polygon coordinates keep their low 16 bits: 65537 becomes 1 and -1 becomes 65535.
        points.emplace_back(numbers[i].value & 0xFFFF, numbers[i + 1].value & 0xFFFF);
        if (!numbers[i + 1].comma) break;
      }
      // One point over the limit is let through for now, since it may be the closing point removed
      // next.
      if (points.empty() || points.size() > kMaxMapPoints + 1) return 0;
      // A last point equal to the first is dropped: 0,0,10,0,10,10,0,0 is stored as three points.
      if (points.size() > 2 && points.back() == points.front()) points.pop_back();
      if (points.size() > kMaxMapPoints) return 0;
    } else {
      bool present = false;
      const long count = Option(properties, "NumPoints=", &present);
      // A missing NumPoints= reads as 0 and is refused here as well.
      if (count < 1 || count > kMaxMapPoints) return 0;
      for (long i = 1; i <= count; ++i) {
        const std::string x = "x" + std::to_string(i) + "=", y = "y" + std::to_string(i) + "=";
        // A missing coordinate counts as 0. These values are not cut to 16 bits as listed ones
        // are, only clamped when stored.
        points.emplace_back(Option(properties, x.c_str(), &present), Option(properties, y.c_str(), &present));
      }
    }
    // The count is followed by pairs of 32-bit numbers: the first point lies at offsets 2 and 6,
    // the second at 10 and 14.
    plat::StoreU16(output, static_cast<std::uint16_t>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
      plat::StoreU32(output + 2 + 8 * i, static_cast<std::uint32_t>(Clamp32(points[i].first)));
      plat::StoreU32(output + 6 + 8 * i, static_cast<std::uint32_t>(Clamp32(points[i].second)));
    }
    return static_cast<std::uint16_t>(2 + 8 * points.size());
  }
  // This 20 by 20 square remains when the list has too few numbers or no key is given.
  long r[4] = {0, 0, 20, 20};  // left, top, right, bottom
  if (list) {
    const std::vector<Number> n = Numbers(coordinates);
    if (rtbuild::Contains(shape, "circ")) {
      // The list is centre x, centre y and radius; anything after the third number is ignored.
      if (n.size() >= 3) {
        r[0] = Sub(n[0].value, n[2].value);
        r[1] = Add(n[1].value, n[2].value);
        r[2] = Add(n[0].value, n[2].value);
        r[3] = Sub(n[1].value, n[2].value);
      }
    } else if (n.size() >= 4) {
      for (int i = 0; i < 4; ++i) r[i] = n[i].value;
    }
  } else {
    bool present = false;
    long v = Option(properties, "left=", &present);
    // The left and top edges are settled before width and height, which are measured from them. An
    // edge that would leave no extent pushes the opposite one 20 away: left=30 alone makes the
    // right edge 50.
    if (present) {
      r[0] = v;
      if (r[2] <= r[0]) r[2] = Add(r[0], 20);
    }
    v = Option(properties, "top=", &present);
    if (present) {
      r[1] = v;
      if (r[3] <= r[1]) r[3] = Add(r[1], 20);
    }
    v = Option(properties, "width=", &present);
    if (present) {
      // A width wins over right= and is never less than 20: left=30 with width=5 gives 50.
      r[2] = std::max(Add(r[0], v), Add(r[0], 20));
    } else if (v = Option(properties, "right=", &present); present) {
      r[2] = v;
      // Here the left edge gives way: left=30 with right=10 moves it to -10.
      if (r[0] >= r[2]) r[0] = Sub(r[2], 20);
    }
    v = Option(properties, "height=", &present);
    if (present) {
      // The vertical edges follow the same rules, with height= ahead of bottom=.
      r[3] = std::max(Add(r[1], v), Add(r[1], 20));
    } else if (v = Option(properties, "bottom=", &present); present) {
      r[3] = v;
      if (r[1] >= r[3]) r[1] = Sub(r[3], 20);
    }
  }
  for (int i = 0; i < 4; ++i) plat::StoreU32(output + 4 * i, static_cast<std::uint32_t>(Clamp32(r[i])));
  return 16;
}

std::uint16_t BuildImageMap(const char* shape, const char* coordinates, const char* url, const char* id_text,
                            const char* target, int continue_map, int close_map, const char* properties, int,
                            AlterContext* context) {
  AlterContext* c = context;
  if (!c || !c->session) return plat::ERR_NOT_FOUND;
  // During an HTML import the area follows the importer's insert point, or its last record; the
  // importer opens the map with its first area and closes it with its last.
  const htmlimport_info* import = c->import_state;
  const cdrecord_info* place =
      import ? (import->insert_point ? import->insert_point : import->last_record) : c->current_record;
  if (!place) return plat::ERR_NOT_FOUND;
  const int slot = ShapeIndex(shape);
  Sequence seq(&c->out);
  bool new_map = false;
  if (import && !continue_map) {
    // The map is open already.
  } else if (IsBracket(place, SIG_CD_END, kSigMap)) {
    // The area joins the map that ends here.
  } else if (!IsBracket(place->next, SIG_CD_BEGIN, kSigMap)) {
    new_map = true;
    if (!seq.Begin(kSigMap, 1)) return seq.status();
    Record map(kSigMap, 34, Form::kWord);
    // The four region counts start at 1, and the new area's shape gets one more: a first rectangle
    // gives 1, 2, 1, 1.
    for (int i = 0; i < 4; ++i) map.U16(10 + 2 * static_cast<std::size_t>(i), i == slot ? 2 : 1);
    if (!seq.Write(map)) return seq.status();
  } else {
    // The existing map again, up to its end, with one more region of the area's shape.
    for (const cdrecord_info* n = place->next; n && !IsBracket(n, SIG_CD_END, kSigMap); n = n->next) {
      // Records of odd length are followed by a pad byte, which is copied too: 35 bytes become 36.
      // The count is raised in this copy, not in the source record.
      std::vector<std::uint8_t> copy(n->data, n->data + n->record_length + (n->record_length & 1u));
      // Eighteen bytes are what it takes to hold all four counts, at offsets 10 to 17.
      if (n->signature == kSigMap && copy.size() >= 18) {
        const std::size_t at = 10 + 2 * static_cast<std::size_t>(slot);
        plat::StoreU16(copy.data() + at, static_cast<std::uint16_t>(plat::LoadU16(copy.data() + at) + 1));
      }
      if (!seq.WriteRaw(copy.data(), n->signature, copy.size())) return seq.status();
    }
  }

  if (!seq.Begin(kSigArea, 1)) return seq.status();
  Record area(kSigArea, 30, Form::kWord);
  // The default shape has slot 0 but is stored as 4; the others use their slot number.
  area.U16(8, static_cast<std::uint16_t>(slot == 0 ? 4 : slot));
  std::string tab;
  if (rtbuild::Value(properties, "TabIndex=", &tab)) area.U16(10, static_cast<std::uint16_t>(rtbuild::Decimal(tab)));
  // A default area has no coordinates. For a refused polygon n is 0, and the area is written
  // without any.
  if (slot != 0) {
    std::uint8_t data[kShapeDataSize] = {};
    const std::uint16_t n = ParseImageMapShape(c->session, shape, coordinates, properties, data);
    area.Append(data, n);
  }
  if (!seq.Write(area)) return seq.status();

  if (id_text && *id_text) {
    Record id(kSigIdName, 26, Form::kWord);
    // The same cap applies to the length field and the text, so the two always agree.
    id.U16(4, static_cast<std::uint16_t>(std::min<std::size_t>(std::strlen(id_text), 0xFF00)));
    id.Append(std::string_view(id_text, std::min<std::size_t>(std::strlen(id_text), 0xFF00)));
    if (!seq.Write(id)) return seq.status();
  } else {
    std::vector<std::uint8_t> id;
    // Without an id argument the identity comes from the Hotspot keys, and no record is written if
    // the reader returns false.
    if (ReadHTMLAttributeProperties(c->session, kSigIdName, "Hotspot", properties, &id) &&
        !seq.WriteRaw(id.data(), kSigIdName, id.size()))
      return seq.status();
  }
  if (url && *url) {
    Record r(kSigResource, 26, Form::kWord);
    r.U16(8, 1);
    r.U16(12, static_cast<std::uint16_t>(std::strlen(url)));
    r.Append(url);
    if (!seq.Write(r)) return seq.status();
  } else if (c->session->globals && c->session->globals->element_value == kImageMapFormulaCode) {
    // A view of the session's scratch buffer, not a copy, so the buffer must not change until the
    // event records are written. The length is held to the buffer's size.
    const std::string_view code(c->session->scratch,
                                std::min<std::size_t>(c->session->scratch_length, sizeof c->session->scratch));
    const bool client = rtbuild::YesNo(properties, "CommonJavaScript=");
    for (std::uint16_t sig : {kSigEvent, kSigClientEvent}) {
      // The second event record, with the same code, is written only if CommonJavaScript= asks for
      // it.
      if (sig == kSigClientEvent && !client) break;
      Record e(sig, 32, Form::kWord);
      e.U16(8, 1);
      e.U16(10, 1);
      e.U32(12, static_cast<std::uint32_t>(code.size()));
      e.Append(code);
      if (!seq.Write(e)) return seq.status();
    }
  }
  if (target && *target) {
    Record t(kSigTarget, 12, Form::kWord);
    t.U16(4, static_cast<std::uint16_t>(std::strlen(target)));
    t.Append(target);
    if (!seq.Write(t)) return seq.status();
  }
  if (!seq.End(kSigArea, 1)) return seq.status();
  // Only a map begun by this call or by the importer is closed here; one that was copied or joined
  // gets no end record even with close_map set.
  if (close_map && (new_map || import)) seq.End(kSigMap, 1);
  return seq.status();
}
