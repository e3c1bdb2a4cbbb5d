// Hide-when formula preparation and the hidden / hide-if list lookups.
#include "render/hidewhen.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "render/rendercontext.h"
#include "session/lsxsessi.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char a = text[at + i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The name as a formula string literal: quotes and backslashes are escaped so that a field name can
// never end the literal and add formula text of its own.
std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// True when the name reads as a field name in formula text (letters, digits, "_", "$", "." and bytes
// above 127, not starting with a digit); anything else would change what the formula does.
bool IsFieldIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '.' || c >= 0x80;
  });
}

struct ModeName {
  std::string_view name;
  std::uint32_t bits;
};
constexpr std::array<ModeName, 6> kModeNames{{{"@IsNewDoc", 0x02},
                                              {"@IsDocBeingLoaded", 0x04},
                                              {"@IsDocBeingRecalculated", 0x08},
                                              {"@IsDocBeingMailed", 0x10},
                                              {"@IsDocBeingSaved", 0x20},
                                              {"@IsDocBeingEdited", 0x30}}};

}  // namespace

std::uint16_t PrepareHideFormula(std::string_view name, std::uint32_t mode, std::uint32_t,
                                 std::span<std::uint8_t> buffer, std::uint16_t length) {
  if (!(mode & kFormulaTrueActive) || length == 0 || length > buffer.size()) return length;
  std::string text;
  if (plat::FormulaDecompile(buffer.first(length), &text) != plat::NOERROR) return length;

  // The working text is a growing string: no replacement is ever cut short.
  bool replaced = false;
  std::string out;
  out.reserve(text.size());
  if ((mode & 0x80) && !name.empty()) {
    const std::string quoted = QuotedName(name);
    // A name that is no field identifier is read through @GetField, which gives the same value
    // without letting the name add formula text.
    const std::string bare = IsFieldIdentifier(name) ? std::string(name) : "@GetField(" + quoted + ")";
    for (std::size_t i = 0; i < text.size();) {
      if (StartsWithNoCase(text, i, "@ThisName")) {
        out += quoted;
        i += 9;
        replaced = true;
      } else if (StartsWithNoCase(text, i, "@ThisValue")) {
        out += bare;
        i += 10;
        replaced = true;
      } else {
        out += text[i++];
      }
    }
    text.swap(out);
    out.clear();
  }
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '@') {
      for (const ModeName& m : kModeNames) {
        if (!StartsWithNoCase(text, i, m.name)) continue;
        out += (mode & m.bits) ? "@Yes" : "@No";
        i += m.name.size();
        matched = replaced = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  if (!replaced) return length;

  std::vector<std::uint8_t> compiled;
  if (plat::FormulaCompileBytes(out, &compiled, nullptr) != plat::NOERROR || compiled.empty() ||
      compiled.size() > buffer.size() || compiled.size() > 0xFFFF)
    return length;
  std::memcpy(buffer.data(), compiled.data(), compiled.size());
  return static_cast<std::uint16_t>(compiled.size());
}

std::uint16_t PrepareHideFormula(const char* item_name, std::uint32_t mode, std::uint32_t selection,
                                 std::uint8_t* formula, std::uint16_t length) {
  if (!formula) return length;
  return PrepareHideFormula(item_name ? std::string_view(item_name) : std::string_view(), mode, selection,
                            std::span<std::uint8_t>(formula, kScratchSize), length);
}

bool IsHiddenParagraph(const RenderContext* render, std::uint16_t pab_id) {
  if (!render) return false;
  const std::uint16_t count = std::min(render->hidden_para_count, kMaxHiddenParas);
  return std::find(render->hidden_para_ids, render->hidden_para_ids + count, pab_id) != render->hidden_para_ids + count;
}

bool IsHideIfParagraph(const RenderContext* render, std::uint16_t pab_id) {
  if (!render) return false;
  const std::uint16_t count = std::min(render->hide_if_para_count, kMaxHideIfParas);
  return std::find(render->hide_if_para_ids, render->hide_if_para_ids + count, pab_id) != render->hide_if_para_ids + count;
}
