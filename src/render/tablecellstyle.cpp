// Table cell styling: the borders of a cell by the table's border state and options, the width two
// neighbouring cells agree on for their shared edge, the background colour or gradient (its plain end
// chosen by contrast against the text colour), the table colour styles, background images, padding and
// row height.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/core/log.h"
#include "platform/os/path.h"
#include "render/optionbits.h"
#include "render/frame.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/imagesize.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"
#include "session/formattext.h"
#include "render/rendercontext.h"
#include "render/tablecolor.h"
#include "render/tablewalk.h"
#include "render/textrun.h"
#include "richtext/records/colors.h"

namespace {

// The facing width of a neighbour: right for a left side, left for a right side, bottom for a top side,
// top for a bottom side.
int FacingWidth(const cdrecord_info* neighbour, std::uint16_t side_mask) {
  // CellBorders fills the array as left, right, top, bottom; CellBorderMarkup relies on the same
  // order. The edge shared with a right-hand neighbour is therefore that neighbour's b[0].
  int b[4];
  CellBorders(neighbour, b);
  switch (side_mask) {
    case 0x000F: return b[1];
    case 0x00F0: return b[0];
    case 0x0F00: return b[3];
    default: return b[2];
  }
}

// The first record of `signature` in the cell's own content, or null.
const cdrecord_info* InCell(const cdrecord_info* cell, std::uint16_t signature) {
  // A nested table is jumped over by moving to its end record, so a record inside an inner cell is
  // not taken for this cell's own. The search stops at the next cell or the table's end.
  for (const cdrecord_info* r = cell ? cell->next : nullptr; r && !IsTableCell(r) && !IsTableEnd(r); r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) return nullptr;
      continue;
    }
    if (r->signature == signature) return r;
  }
  return nullptr;
}

// Either source is enough: one of the two style bits in the table's begin record, or the colour
// bit in its pre-table record. A table with only the second gets a "solid" kind from BorderStyle.
bool ThreeD(const RenderContext* c, const TableLevelState& l) {
  (void)c;
  return (RecordU16(l.begin, 12) & 0x000C) != 0 || (RecordU16(l.pre_table, 32) & 0x0001);
}

// The three colour bytes count only while bit 0 of the word at 32 is set; otherwise the border is
// black.
std::string BorderColour(const TableLevelState& l) {
  if (RecordU16(l.pre_table, 32) & 0x0001)
    return FormatText("#%02x%02x%02x", RecordU8(l.pre_table, 34), RecordU8(l.pre_table, 35), RecordU8(l.pre_table, 36));
  return "black";
}

// Ridge wins when both style bits are set.
const char* BorderStyle(const TableLevelState& l) {
  const std::uint16_t f = RecordU16(l.begin, 12);
  return (f & 0x0008) ? "ridge" : (f & 0x0004) ? "groove" : "solid";
}

// Spacing is held in 1440ths of an inch, and CSS takes the vertical value first: vspace 72 and
// hspace 144 give "padding: 0.0500in 0.1000in; ". When both are zero no declaration is written at
// all.
std::string Padding(const TableLevelState& l) {
  if (!l.vspace && !l.hspace) return {};
  return FormatText("padding: %6.4fin %6.4fin; ", l.vspace / 1440.0, l.hspace / 1440.0);
}

// A background-image name made safe for url(...) and an attribute value: characters that would end
// either are percent-encoded.
std::string UrlSafe(std::string_view name) {
  // The bytes are read as unsigned so that those from 0x7F up compare correctly and format as two
  // hex digits: "a b" becomes "a%20b". A '/' passes unchanged, which lets the callers hand in
  // whole paths.
  std::string out;
  for (unsigned char ch : name) {
    if (ch < 0x21 || ch == '"' || ch == '\'' || ch == '(' || ch == ')' || ch == '<' || ch == '>' || ch == '&' ||
        ch == '\\' || ch >= 0x7F)
      out += FormatText("%%%02X", ch);
    else
      out += static_cast<char>(ch);
  }
  return out;
}

constexpr std::uint16_t kImageHandlingDisk = 2;

// Saves the image resource `name` (a cleaned resource name, never a path) below the image directory,
// from the chunk's database or else the "ResourcePath=" database. Nothing is written while the web face
// refuses server paths, or when the name would leave the directory.
void SaveBackgroundImage(RenderContext* c, const std::string& name) {
  if (!c->session || WebRefusesFilePath(c->session) || !c->ImageDirectory || !*c->ImageDirectory) return;
  const std::string dir = c->ImageDirectory;
  // The result is kept in the context, so the directory is made once per context; after a failure
  // it stays 0 and the next image tries again.
  if (!c->image_directory_made) c->image_directory_made = CreateDirectoryPath(dir.c_str()) ? 1 : 0;
  std::string root, host;
  if (!c->image_directory_made || plat::os::HostPath(dir, &root) != plat::NOERROR ||
      plat::os::ConfinedPath(root, name, &host) != plat::NOERROR)
    return;
  if (QuorvelDebugLevel() > 0)
    plat::LogEvent(0, "DBG: Saving image resource '%s' to '%s'", name.c_str(), (dir + "\\" + name).c_str());
  // The databases in the order they are searched: the collection's current document's, the chunk's,
  // the "ResourcePath=" one, then the collection's others. The first that has the resource saves it.
  const char* server = c->item && c->item->Server ? c->item->Server : "";
  std::vector<std::pair<const char*, const char*>> databases;
  const NuvexCollection* collection = c->collection;
  // Clamping to kCollectionSlots keeps the loops inside the slot arrays. Without a collection
  // there are no slots and current is -1, so the lambda below never runs on a null collection.
  const int slots = collection ? std::min<int>(collection->slot_count, kCollectionSlots) : 0;
  const int current = collection && collection->current_slot < slots ? collection->current_slot : -1;
  // A slot without a path is skipped, and a missing server name becomes an empty one.
  const auto slot = [&](int i) {
    if (collection->file_paths[i] && *collection->file_paths[i])
      databases.emplace_back(collection->server_names[i] ? collection->server_names[i] : "", collection->file_paths[i]);
  };
  if (current >= 0) slot(current);
  if (c->item && c->item->FilePath) databases.emplace_back(server, c->item->FilePath);
  if (c->ResourcePath && *c->ResourcePath) databases.emplace_back(server, c->ResourcePath);
  for (int i = 0; i < slots; ++i)
    if (i != current) slot(i);
  // The flag belongs to the session, not to this search, so its old value is put back afterwards.
  // The loop leaves by break rather than return, so that the restoring line is reached.
  const int quiet = c->session->quiet_lookup;
  c->session->quiet_lookup = 1;
  for (const auto& [db_server, db_path] : databases)
    if (SaveImageResourceToFile(c->session, db_server, db_path, name.c_str(), host.c_str()) == plat::NOERROR) break;
  c->session->quiet_lookup = quiet;
}

// The background image of a cell: its style text and attribute, both empty when the cell has none.
void BackgroundImage(RenderContext* c, const cdrecord_info* cell, std::string* style, std::string* attribute) {
  // Cleared before any test, so each early return below leaves both results empty.
  style->clear();
  attribute->clear();
  if (c->OptionFlags1 & kOF1StandardFontTags) return;
  const cdrecord_info* image = nullptr;
  // Inner tables are skipped as in InCell, but a matching signature alone is not enough here: a
  // record that fails the field tests is passed over and the search goes on.
  for (const cdrecord_info* r = cell->next; r && !IsTableCell(r) && !IsTableEnd(r); r = r->next) {
    if (IsTableBegin(r)) {
      r = TableEndOf(r);
      if (!r) return;
      continue;
    }
    if ((r->signature == kSigImageResource || r->signature == kSigImageResourceAlt) && RecordU16(r, 8) == 3 &&
        RecordU16(r, 10) == 19 && RecordU16(r, 12) > 0) {
      image = r;
      break;
    }
  }
  if (!image) return;
  // The name lies behind 34 bytes and two stretches whose lengths are the words at 14 and 16. With
  // lengths 10 and 6 it starts at 50, and a 12-byte name needs a record of at least 62 bytes; a
  // shorter record gives no image.
  const std::uint32_t at = 34u + RecordU16(image, 14) + RecordU16(image, 16);
  const std::uint32_t length = RecordU16(image, 12);
  if (image->record_length < at + length) return;
  std::string name;
  // Bit 0 marks the name as a formula whose computed text is the name. Otherwise the bytes are
  // copied by length, as they need no terminator.
  if (RecordU32(image, 4) & 0x1) name = std::string(ComputeFormulaText(c, image->data + at, length));
  else name.assign(reinterpret_cast<const char*>(image->data) + at, length);
  // The name is a resource name, never a path: separators become '_' and a '|' ends it.
  if (const std::size_t bar = name.find('|'); bar != std::string::npos) name.resize(bar);
  std::replace(name.begin(), name.end(), '\\', '_');
  std::replace(name.begin(), name.end(), '/', '_');
  // A string copied by length can hold zero bytes, which would cut the name short wherever c_str()
  // is used. After these steps "a/b.gif|x" has become "a_b.gif".
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (name.empty() || name == "." || name == "..") return;
  if (c->ImageHandling == kImageHandlingDisk && (c->OptionFlags7 & kOF7ImageResourceToDisk) && !TblEpub(c)) {
    // The extension is added before the URL is built, so the markup refers to the same name as the
    // saved file: "logo" becomes "logo.gif" in both.
    if (name.find('.') == std::string::npos) name += ".gif";
    SaveBackgroundImage(c, name);
  }
  const std::string safe = UrlSafe(name);
  // The first form that applies wins: package folder, web path, cid reference, image directory,
  // bare name. The package form writes only the style and leaves the attribute empty.
  if (TblEpub(c)) {
    // The package keeps each database's resources in a folder of its own, as the page's images do.
    const std::string folder = c->db_slot ? FormatText("imageres/db%u/", static_cast<unsigned>(c->db_slot)) : "imageres/";
    *style = "background-image: url(" + folder + safe + ");";
  } else if ((c->OptionFlags5 & kOF5VarnLinksWeb) && c->item && c->item->FilePath) {
    std::string path = c->item->FilePath;
    // Backslashes are turned before UrlSafe runs, which would encode them as %5C. The path
    // "dir\file" with the image "x.gif" gives "/dir/file/x.gif".
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string url = "/" + UrlSafe(path) + "/" + safe;
    *style = "background-image: url(" + url + ");";
    *attribute = " background=\"" + url + "\"";
    if (QuorvelDebugLevel() > 2) {
      plat::LogEvent(0, "background_image_str is '%s'", style->c_str());
      plat::LogEvent(0, "background_image_str2 is '%s'", attribute->c_str());
    }
  } else if (c->MimeMode) {
    *style = "background-image: url(cid:" + safe + ");";
    *attribute = " background=\"cid:" + safe + "\"";
  } else if (c->ImageURLDirectory && *c->ImageURLDirectory) {
    const std::string dir = UrlSafe(c->ImageURLDirectory);
    *style = "background-image: url(" + dir + "/" + safe + ");";
    *attribute = " background=\"" + dir + "/" + safe + "\"";
  } else {
    *style = "background-image: url(" + safe + ");";
    *attribute = " background=\"" + safe + "\"";
  }
  // Only the record directly after the image can set the repeat mode; without one the image tiles.
  const cdrecord_info* repeat = image->next && image->next->signature == kSigImageRepeat ? image->next : nullptr;
  if (repeat) {
    // Modes 2 and 3 repeat down or across, 4 and 5 both ways, and the rest show one copy, which
    // mode 6 centres. Mode 5 also scales the image to the full cell.
    const int mode = RecordU8(repeat, 4);
    *style += mode == 4 || mode == 5 ? "background-repeat:repeat;"
              : mode == 2            ? "background-repeat:repeat-y;"
              : mode == 3            ? "background-repeat:repeat-x;"
                                     : "background-repeat:no-repeat;";
    *style += mode == 6 ? "background-position:center;" : "background-position:left top;";
    if (mode == 5) *style += "background-size:100% 100%;";
  } else {
    *style += "background-repeat:repeat;";
  }
}

// An RGB value read from the note is used directly; otherwise the palette index decides, and an
// index outside the palette gives white.
PackedRGB PaperColour(RenderContext* c) {
  COLOR_VALUE v;
  std::uint16_t index = 1;
  ReadInfoColor(c->current_note, &index, &v);
  if (v.flags & COLOR_FLAG_RGB) return PackRGB(v.red, v.green, v.blue);
  return index < kPaletteSize ? ColorPalette[index] : PackRGB(255, 255, 255);
}

// Accepts just the "#rrggbb" form that CellBackgroundColour stores: "#ff8000" gives 255, 128, 0.
// Null or text of another shape gives white.
PackedRGB ParseHex(const char* text) {
  if (!text || text[0] != '#' || std::strlen(text) != 7) return PackRGB(255, 255, 255);
  const unsigned long v = std::strtoul(text + 1, nullptr, 16);
  return PackRGB(static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

// The bgcolor attribute has no transparent value, so a colour flagged as none is written as the
// base colour behind the cell.
std::string HexAttribute(const COLOR_VALUE& v, PackedRGB base) {
  PackedRGB rgb = (v.flags & COLOR_FLAG_NONE)     ? base
                  : (v.flags & COLOR_FLAG_SYSTEM) ? PackRGB(0xf0, 0xf0, 0xf0)
                                                  : PackRGB(v.red, v.green, v.blue);
  return FormatText("#%02x%02x%02x", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

}  // namespace

// Returns 0 only when a neighbour with a different width was found, and then stores that width. It
// returns 1, with neighbour_width untouched, for a non-cell, an outer edge, a missing neighbour or
// an equal width. Any mask other than left, right and top is taken as bottom.
int GetAdjacentCellBorder(RenderContext*, const cdrecord_info* cell, std::uint16_t side_mask, std::int16_t width,
                          std::int16_t* neighbour_width, int holder) {
  if (!IsTableCell(cell)) return 1;
  const int row = CellRow(cell), column = CellColumn(cell);
  if ((side_mask == 0x000F && column == 0) || (side_mask == 0x0F00 && row == 0)) return 1;
  const cdrecord_info* found = nullptr;
  if (side_mask == 0x000F || side_mask == 0x0F00) {
    // The walk relies on cells being stored row by row. For the top side of row 3, column 2, it
    // passes the earlier cells of row 3, then goes back through row 2 to column 2; meeting row 1
    // ends it without a result.
    for (cdrecord_info* r = PreviousCellOrBegin(cell, 0); IsTableCell(r); r = PreviousCellOrBegin(r, 0)) {
      if (side_mask == 0x000F) {
        if (CellRow(r) != row) break;
        if (CellColumn(r) == column - 1) {
          found = r;
          break;
        }
      } else {
        if (CellRow(r) < row - 1) break;
        if (CellRow(r) == row - 1 && CellColumn(r) == column) {
          found = r;
          break;
        }
      }
    }
  } else {
    // The same walk forwards. There is no early test for the last column or row, since leaving the
    // row or reaching the table's end already finds nothing.
    for (cdrecord_info* r = NextCellOrEnd(cell); IsTableCell(r); r = NextCellOrEnd(r)) {
      if (side_mask == 0x00F0) {
        if (CellRow(r) != row) break;
        if (CellColumn(r) == column + 1) {
          found = r;
          break;
        }
      } else {
        if (CellRow(r) > row + 1) break;
        if (CellRow(r) == row + 1 && CellColumn(r) == column) {
          found = r;
          break;
        }
      }
    }
  }
  if (!found) return 1;
  // A neighbour with one of these flags can lie under a span, so the border of the cell holding
  // that span is compared instead. If no holder is found, the neighbour itself is used.
  if (holder && (CellFlags(found) & 0x0C)) {
    if (const cdrecord_info* h = FindSpanHolder(found)) found = h;
  }
  const int facing = FacingWidth(found, side_mask);
  if (facing == width) return 1;
  if (neighbour_width) *neighbour_width = static_cast<std::int16_t>(facing);
  return 0;
}

// `left` is the width the caller settled on and replaces the cell's own left width. Results are
// appended to attrs and style; `other` is only searched for an existing class attribute.
void CellBorderMarkup(RenderContext* c, const cdrecord_info* cell, int left, const std::string& other,
                      std::string& attrs, std::string& style) {
  const TableLevelState& l = c->tables.levels[c->table_level];
  std::string image_style, image_attribute;
  BackgroundImage(c, cell, &image_style, &image_attribute);
  const bool three_d = ThreeD(c, l);
  const std::string colour = BorderColour(l);
  const char* kind = BorderStyle(l);
  // The picture stays with every cell that has one: where no border rule below writes its style, it
  // comes in front of the cell's other declarations (a borderless cell would lose it otherwise).
  bool image_written = false;
  const auto image = [&] {
    if (!image_written) style += image_style;
    image_written = true;
  };
  // In this branch `left` stands for all four sides and the cell's own widths are not read. It
  // returns at its end, so the side-by-side rules below serve only untabbed tables with a negative
  // border state.
  if (l.border_state >= 0 || l.tabbed) {
    if (three_d) {
      attrs += image_attribute;
      image();
      style += Padding(l);
      if (left) {
        // The later left and top declarations override the shorthand, leaving dark edges at the
        // right and bottom and light ones at the left and top.
        if (l.tabbed && (c->Css3Flags & kTblCss3Rgba))
          style += "border:2px groove rgba(0,0,0,0.8);border-left:2px groove rgba(240,240,240,0.6);"
                   "border-top:2px groove rgba(240,240,240,0.6);";
        else if (l.tabbed)
          style += "border:2px groove black;";
        else
          style += FormatText("border:%dpx %s %s;", left, kind, colour.c_str());
      } else {
        style += "border:none;";
      }
    } else if (c->OptionFlags1 & kOF1StandardFontTags) {
      // No image is written here because BackgroundImage gives empty results under this same
      // option.
      attrs += FormatText(" border=\"%d\"", left);
    } else if (left) {
      image();
      style += FormatText("border:%dpx solid black;", left);
    } else {
      image();
      style += "border:none;";
    }
    return;
  }
  // Must come before the return below, or a cell without border rules would lose its image.
  image();
  // An existing class attribute also rules out borders here: the class branch at the end would add
  // a second one, and HTML parsers keep only the first.
  if (!(c->OptionFlags1 & kOF1CSSBorders) || (c->OptionFlags4 & kOF4SparseTable) || l.all_zero ||
      TblHasProperty(other, "class="))
    return;
  int b[4];
  CellBorders(cell, b);
  b[0] = left;
  std::int16_t facing = 0;
  // The cell below decides the shared edge: with a bottom of 1 here and a top of 3 there, both
  // cells end up declaring 3. Cells spanning several columns keep their own bottom width, as more
  // than one cell may lie below them.
  if (CellColumnSpan(cell) == 1 && !GetAdjacentCellBorder(c, cell, 0xF000, static_cast<std::int16_t>(b[3]), &facing, 1))
    b[3] = facing;
  const int top = b[2], right = b[1], bottom = b[3];
  if (three_d) {
    style += Padding(l);
    std::string sides;
    // Four equal widths collapse into one shorthand, and four zeros into "border: none". Otherwise
    // each side is written by itself, zero sides as none.
    if (top == left && left == right && right == bottom) {
      sides = top ? FormatText("border: %dpx %s %s; ", top, kind, colour.c_str()) : "border: none; ";
    } else {
      const auto side = [&](const char* name, int w) {
        sides += w ? FormatText("border-%s: %dpx %s %s; ", name, w, kind, colour.c_str()) : FormatText("border-%s: none; ", name);
      };
      side("top", top);
      side("left", left);
      side("right", right);
      side("bottom", bottom);
    }
    if (!sides.empty() && sides.back() == ' ') sides.pop_back();
    style += sides;
    return;
  }
  // A combination the frame made a border class for: the class (its rule stands in the page head), or
  // with inline styles the class's declarations. Any other combination carries its own border CSS.
  const std::string key = BorderClassKey(static_cast<unsigned>(top), static_cast<unsigned>(right),
                                         static_cast<unsigned>(bottom), static_cast<unsigned>(left));
  // Only combinations with widths up to 15 are looked up. The key and the width list further down
  // both follow the CSS order top, right, bottom, left.
  const char* rule = top <= 15 && right <= 15 && bottom <= 15 && left <= 15 ? FindBorderClassRule(c, key) : nullptr;
  const char* declarations = rule ? std::strchr(rule, '{') : nullptr;
  if (declarations && (c->OptionFlags2 & kOF2MoveStylesInline)) {
    style += std::string(declarations + 1) + ";";
  } else if (declarations) {
    attrs += " class='brdr" + key + "'";
  } else {
    style += FormatText("border-style:solid;border-color:black;border-width:%dpx %dpx %dpx %dpx;", top, right, bottom, left);
  }
}

// The colour comes from the first source that has one: the cell's colour record, its palette
// index, then the table's colour style. The level's background text is updated too, because cells
// of a nested table read it as their base colour.
void CellBackgroundColour(RenderContext* c, const cdrecord_info* cell, std::string& attrs, std::string& style) {
  const int lv = c->table_level;
  TableLevelState& l = c->tables.levels[lv];
  const bool epub = TblEpub(c);
  const TableLevelState* outer = lv > 0 ? &c->tables.levels[lv - 1] : nullptr;
  // The base stands in for colours flagged as none. Levels 0 and 1 use the paper colour; deeper
  // levels use the enclosing level's stored background, or the paper if that is empty.
  const PackedRGB base = (lv <= 1 || !outer || !outer->background[0]) ? PaperColour(c) : ParseHex(outer->background);
  const cdrecord_info* record = InCell(cell, kSigCellColour);
  std::string background;
  if (record && record->record_length >= 8) {
    const COLOR_VALUE start = ReadColorValue(record->data + 2);
    // The gradient needs the second colour value at offset 8, hence the larger minimum length.
    // When a condition fails, the start colour alone is used.
    if ((CellFlags(cell) & 0x10) && (c->Css3Flags & kTblCss3Gradient) && record->record_length >= 14) {
      const std::uint32_t end_at = record->record_length >= 14 ? 8 : 2;
      const COLOR_VALUE end = ReadColorValue(record->data + end_at);
      if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
      bool end_chosen = false;
      const cdrecord_info* text = nullptr;
      const cdrecord_info* text_colour = nullptr;
      // The first text colour record ends the search and outranks the text records, of which the
      // last one seen counts. A nested table also ends the search here instead of being skipped.
      for (const cdrecord_info* r = cell->next; r && !IsTableCell(r) && !IsTableEnd(r) && !IsTableBegin(r);
           r = r->next) {
        if (IsTextRecord(r)) text = r;
        if (r->signature == kSigTextColour && r->record_length >= 8) {
          text_colour = r;
          break;
        }
      }
      if (text_colour) {
        const COLOR_VALUE tc = ReadColorValue(text_colour->data + 2);
        // The end colour must contrast strictly better to be chosen. Black text on a gradient from
        // grey 100 to grey 200 gives ratios of 101 and 201, so the end is taken; a tie, or a cell
        // without text, keeps the start.
        end_chosen = ColorValueContrast(tc, start, base) < ColorValueContrast(tc, end, base);
      } else if (text && text->record_length >= 8) {
        // Without a colour record, byte 6 of the text record is used as a palette index; one
        // outside the palette counts as black.
        const std::uint8_t index = text->data[6];
        const PackedRGB tc = index < kPaletteSize ? ColorPalette[index] : 0;
        end_chosen = ColorRefContrast(tc, start, base) < ColorRefContrast(tc, end, base);
      }
      const COLOR_VALUE& chosen = end_chosen ? end : start;
      const bool rgba = (c->Css3Flags & kTblCss3Rgba) != 0;
      const char* direction = (CellFlags(cell) & 0x40) ? (c->paragraph_rtl ? "to left" : "to right") : "to bottom";
      // background-color has to follow the background shorthand, which resets it. It serves as the
      // plain colour where the gradient is not drawn, and bgcolor carries the same choice.
      style += std::string("background:linear-gradient(") + direction + ", " + FormatCssColor(start, rgba, base) +
               ", " + FormatCssColor(end, rgba, base) + "); background-color:" +
               ((chosen.flags & COLOR_FLAG_NONE) ? std::string("transparent") : FormatCssColor(chosen, false, base)) +
               ";";
      attrs += " bgcolor=\"" + HexAttribute(chosen, base) + "\"";
      l.background[0] = '\0';
      return;
    }
    if (epub) style += "background:" + FormatCssColor(start, false, base) + ";";
    else attrs += " bgcolor=\"" + HexAttribute(start, base) + "\"";
    // A recorded colour leaves the stored background empty, so deeper tables fall back to the
    // paper colour.
    l.background[0] = '\0';
    return;
  }
  // Index 0 and those above 239 count as no colour of the cell's own and leave the choice to the
  // table's style.
  const int index = RecordU16(cell, 16);
  if (index >= 1 && index <= 239) {
    const PackedRGB rgb = ColorPalette[index];
    background = FormatText("#%02x%02x%02x", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
    if (epub) style += "background:" + background + ";";
    else attrs += " bgcolor='" + background + "'";
  } else {
    const std::uint16_t flags = RecordU16(l.begin, 12);
    const cdrecord_info* pre = l.pre_table;
    constexpr std::uint16_t kAll = 0x0080 | 0x0100 | 0x0200 | 0x0400 | 0x0800 | 0x2000 | 0x4000;
    if ((flags & kAll) && l.begin && pre) {
      const int row = CellRow(cell), column = CellColumn(cell);
      const int last = TableColumnCount(l.begin) - 1;
      bool first;
      // The order of the tests decides when several bits are set, and all bits together mean one
      // colour throughout. With 0x0400 alone, column 0 takes the second colour (offset 28) and
      // column 1 the first (offset 24).
      if ((flags & kAll) == kAll) first = true;
      else if (flags & 0x0400) first = column % 2 == 1;
      else if (flags & 0x0800) first = row % 2 == 1;
      else if (flags & 0x0080) first = row == 0 || column == 0;
      else if (flags & 0x0200) first = column == 0;
      else if (flags & 0x0100) first = row == 0;
      else if (flags & 0x2000) first = row == 0 || column == last;
      else first = column == last;
      const PackedRGB rgb = RecordU32(pre, first ? 24 : 28) & 0xFFFFFF;
      background = FormatText("#%02x%02x%02x", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
      if (epub) style += FormatText("background:rgb(%d,%d,%d);", RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
      else attrs += " bgcolor=\"" + background + "\"";
    }
  }
  // With no colour found the text is empty, which also clears what an earlier cell of this level
  // had stored.
  std::snprintf(l.background, sizeof l.background, "%s", background.size() <= 19 ? background.c_str() : "");
}

// Runs the full colour choice but puts the level's background text back, so asking for the
// attribute does not change what nested tables see. The style part is dropped.
std::string CellColourAttribute(RenderContext* c, const cdrecord_info* cell) {
  std::string attrs, style;
  const int lv = c->table_level;
  char keep[sizeof c->tables.levels[0].background];
  std::memcpy(keep, c->tables.levels[lv].background, sizeof keep);
  CellBackgroundColour(c, cell, attrs, style);
  std::memcpy(c->tables.levels[lv].background, keep, sizeof keep);
  return attrs;
}

// Padding is left out for three-d tables because CellBorderMarkup writes it next to their borders,
// and a second copy would repeat it.
void CellPaddingAndHeight(RenderContext* c, const cdrecord_info*, std::string& style) {
  const TableLevelState& l = c->tables.levels[c->table_level];
  if (!ThreeD(c, l)) style += Padding(l);
  // Converts 1440ths of an inch to pixels at 96 per inch and takes 95 percent, rounding down at
  // each division: 720 gives 48, then 45px. A zero height writes nothing.
  if (const std::uint16_t height = RecordU16(l.pre_table, 20))
    style += FormatText("height:%upx;", height * 96u / 1440u * 95u / 100u);
}
