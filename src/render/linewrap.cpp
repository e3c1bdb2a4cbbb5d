// Line wrapping of the output sink. Quoted-printable and base64 text: each line is found by one forward
// scan from its start that keeps a break candidate (line end, before a tag, after a tag or entity, before
// a blank), a secondary break point and the last blank, then the line is ended with the break the output
// kind needs. Other text: one pass over the flushed text follows the markup (tags, quoted values,
// comments, script and style content, preformatted elements) and ends a line only at a place where a
// line break is harmless, the last such place that keeps the line within the length.
#include "render/linewrap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string.h>  // memrchr

#include "platform/core/text.h"
#include "render/rendercontext.h"

namespace {

using Pos = long long;

struct LineScan {
  Pos candidate = -1;
  Pos secondary = -1;
  Pos last_blank = -1;
  bool hard = false;
  Pos end = 0;  // scan position where the scan stopped
};

bool StartsBr(std::string_view t, Pos p) {
  return p + 3 <= static_cast<Pos>(t.size()) && t[p] == '<' && plat::AsciiLower(t[p + 1]) == 'b' &&
         plat::AsciiLower(t[p + 2]) == 'r';
}

// `capped`: quoted-printable or MIME output, whose lines are cut at L - 1 at the latest. There a blank at
// L - 1 or beyond (with more than L bytes left) settles the line at L - 1 bytes whatever follows it, so
// the scan stops there.
LineScan Scan(std::string_view t, Pos S, Pos L, bool qp, bool capped) {
  const Pos n = static_cast<Pos>(t.size());
  LineScan r;
  bool in_tag = false, closing = false;
  auto len = [S](Pos p) { return p - S + 1; };
  auto eligible = [&](Pos p, Pos existing) {
    return len(p) < L + 1000 && p > S && (existing < 0 || len(p) <= L);
  };
  // Bytes that the rules look at; every other byte only moves the scan on.
  static constexpr auto kInteresting = [] {
    std::array<bool, 256> a{};
    for (unsigned char c : {'\0', '\n', ' ', '/', ';', '<', '>'}) a[c] = true;
    return a;
  }();
  const Pos limit = std::min({n, S + 2 * L, S + L + 1000});
  Pos p = S;
  for (;;) {
    while (p < limit && !kInteresting[static_cast<unsigned char>(t[p])]) ++p;
    if (p - S >= 2 * L || (r.candidate >= 0 && len(r.candidate) >= L) || p - S >= L + 1000 || p >= n) break;
    const char c = t[p];
    if (c == '\0') {
      if (qp && eligible(p, r.candidate)) r.candidate = p;
    } else if (c == '\n') {
      r.secondary = p;
      r.candidate = p;
      if (p != 0 && (L < 100 || p - S >= 4)) {
        r.hard = true;
        ++p;
        break;
      }
    } else if (c == ' ') {
      r.last_blank = p;
      if (capped && L >= 2 && p - S >= L - 1 && n - S > L) {
        ++p;
        break;
      }
      closing = false;
      if (!in_tag) {
        if (eligible(p - 1, r.candidate)) r.candidate = p - 1;
        const bool after_gt = p > 0 && t[p - 1] == '>';
        const bool before_lt = p + 1 < n && t[p + 1] == '<';
        if ((after_gt || before_lt) && eligible(p, r.secondary)) r.secondary = p;
      }
    } else if (c == '/') {
      if (p > 0 && t[p - 1] == '<') closing = true;
    } else if (c == ';') {
      if (eligible(p, r.candidate)) r.candidate = p;
    } else if (c == '<') {
      in_tag = true;
      if (eligible(p - 1, r.candidate)) r.candidate = p - 1;
    } else if (c == '>') {
      in_tag = false;
      const bool next_open = p + 1 < n && t[p + 1] == '<' && !(p + 2 < n && t[p + 2] == '/') && !StartsBr(t, p + 1);
      if ((closing || next_open) && eligible(p, r.secondary)) r.secondary = p;
      const bool take = (r.candidate < 0 && len(p) > L + 100) || p >= n - 3 || !StartsBr(t, p + 1);
      if (take && eligible(p, r.candidate)) r.candidate = p;
      closing = false;
    }
    ++p;
    if (r.candidate >= 0 && len(r.candidate) >= L) break;
  }
  r.end = p;
  return r;
}

// Moves a cut back so that no "=XX" escape is split (keeps at least one byte).
Pos KeepEscapeWhole(std::string_view t, Pos S, Pos q) {
  for (Pos back = 1; back <= 3; ++back) {
    if (q - back < 0) break;
    if (t[S + q - back] == '=') return std::max<Pos>(1, q - back);
  }
  return q;
}

// ---- Markup-safe wrapping (output other than quoted-printable and base64) ----

enum class Mode : std::uint8_t { kText, kTagOpen, kTagName, kInTag, kQuoted, kComment, kRaw };

// The wrapper's state at the end of a flush, kept in the context for the next one (all zero at the start
// of a rendering).
struct Carry {
  std::uint32_t column;  // bytes on the current output line
  Mode mode;
  std::uint8_t quote;        // the quote that ends a quoted attribute value
  std::uint8_t end_tag;      // the tag being read is an end tag ("</")
  std::uint8_t element;      // the tag being read names an element (not "<!" or "<?")
  std::uint8_t expect_value; // "=" seen in a tag: a quote opens a value
  std::uint8_t slash;        // the tag's last byte was "/"
  std::uint8_t name_len;     // bytes of the tag name (the first 8 kept, lower case, in name)
  std::uint8_t raw;          // raw-text element whose end tag is awaited (index in kRawNames)
  std::uint8_t raw_match;    // bytes of "</name" matched inside raw text
  std::uint8_t pre_depth;    // open preformatted elements
  std::uint8_t dashes;       // "-" just seen in a comment
  char name[8];
};
static_assert(sizeof(Carry) <= sizeof(RenderContext::sink_wrap_state));

// Elements whose content is not markup: a line break inside would change a script or style sheet.
constexpr std::string_view kRawNames[] = {"", "script", "style", "textarea", "xmp"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_' || c == '.' || c == '!' || c == '?';
}

class MarkupWrapper {
 public:
  MarkupWrapper(std::string_view t, Pos limit, Pos half, std::string_view newline, bool newline_marks,
                bool plain, std::string* out)
      : t_(t), limit_(limit), half_(half), newline_(newline), newline_marks_(newline_marks), plain_(plain),
        out_(out) {}

  void Run(Carry& s, bool final_flag) {
    const Pos n = static_cast<Pos>(t_.size());
    line_start_ = -static_cast<Pos>(s.column);
    Pos p = 0;
    while (p < n) {
      const char c = t_[static_cast<std::size_t>(p)];
      switch (s.mode) {
        case Mode::kText:
          if (c == '<') {
            s.mode = Mode::kTagOpen;
            s.end_tag = s.element = s.expect_value = s.slash = s.name_len = 0;
          } else if (c != '\n' && c != '\0') {
            // Text up to the next tag or line end; its blanks are the places to break.
            const Pos e = Find('<', p, Hard(p));
            if (s.pre_depth == 0) TextSpan(p, e);
            p = e;
            continue;
          }
          break;
        case Mode::kTagOpen:
          if (c == '/' && !s.end_tag) {
            s.end_tag = 1;
          } else if ((Lower(c) >= 'a' && Lower(c) <= 'z') || c == '!' || c == '?') {
            s.element = (c != '!' && c != '?') ? 1 : 0;
            s.mode = Mode::kTagName;
            AddName(s, c);
          } else {
            s.mode = Mode::kText;  // a "<" that opens no tag is text
            continue;              // the byte is looked at again as text
          }
          break;
        case Mode::kTagName:
          if (IsNameByte(c)) {
            AddName(s, c);
            if (!s.element && s.name_len == 3 && std::string_view(s.name, 3) == "!--") {
              s.mode = Mode::kComment;
              s.dashes = 0;
            }
            break;
          }
          s.mode = Mode::kInTag;
          continue;  // the end of the name is read as part of the tag
        case Mode::kInTag:
          if (IsBlank(c)) {
            Candidate(p);
            s.slash = 0;
          } else if (c == '>') {
            if (s.element && !s.slash) Candidate(p);  // "/>" stays whole
            EndTag(s);
          } else if (c == '/') {
            if (s.element && p + 1 < n && t_[static_cast<std::size_t>(p) + 1] == '>') Candidate(p);
            s.slash = 1;
            s.expect_value = 0;
          } else if (c == '=') {
            s.expect_value = 1;
            s.slash = 0;
          } else if ((c == '"' || c == '\'') && s.expect_value) {
            s.mode = Mode::kQuoted;
            s.quote = static_cast<std::uint8_t>(c);
          } else if (c != '\0' && c != '\n' && c != '\r') {
            s.expect_value = 0;
            s.slash = 0;
          }
          break;
        case Mode::kQuoted:
          // Nothing inside a quoted value is a break; only its quote and line ends matter.
          if (c == static_cast<char>(s.quote)) {
            s.mode = Mode::kInTag;
            s.expect_value = 0;
            s.slash = 0;
          } else if (c != '\n' && c != '\0') {
            p = Find(static_cast<char>(s.quote), p, Hard(p));
            continue;
          }
          break;
        case Mode::kComment:
          if (c == '>' && s.dashes >= 2) {
            s.mode = Mode::kText;
          } else if (IsBlank(c)) {
            Candidate(p);
          }
          s.dashes = c == '-' ? static_cast<std::uint8_t>(std::min(s.dashes + 1, 2)) : 0;
          break;
        case Mode::kRaw: {
          // Waits for "</" and the element's name; nothing inside is a break.
          if (s.raw_match == 0 && c != '<' && c != '\n' && c != '\0') {
            p = Find('<', p, Hard(p));
            continue;
          }
          const std::string_view name = kRawNames[s.raw];
          const std::size_t m = s.raw_match;
          const bool next = m == 0 ? c == '<' : m == 1 ? c == '/' : Lower(c) == name[m - 2];
          s.raw_match = next ? static_cast<std::uint8_t>(m + 1) : (c == '<' ? 1 : 0);
          if (s.raw_match == name.size() + 2) {
            // The end tag: read on as a tag named like the element.
            s.mode = Mode::kTagName;
            s.end_tag = 1;
            s.element = 1;
            s.expect_value = s.slash = 0;
            s.name_len = 0;
            for (char nc : name) AddName(s, nc);
            s.raw = 0;
            s.raw_match = 0;
          }
          break;
        }
      }
      if (c == '\n' || c == '\0') {
        LineEnd(p, c == '\0' || (newline_marks_ && !(p > 0 && t_[static_cast<std::size_t>(p) - 1] == '\r')));
        // Plain text has no markup: a "<" or a quote there must not hold back the next line's breaks.
        if (plain_) s.mode = Mode::kText;
      }
      ++p;
    }
    // The end of the flushed text: a line that is too long already ends at its last break; before more
    // text, so does a line more than half full, because that break cannot be taken any more later.
    if (last_break_ > line_start_ && (n - line_start_ > limit_ || (!final_flag && n - line_start_ > half_)))
      BreakAt(last_break_);
    out_->append(t_.substr(static_cast<std::size_t>(emitted_)));
    if (final_flag && n > 0 && n > line_start_) out_->append(newline_);
    s.column = final_flag ? 0 : static_cast<std::uint32_t>(std::min<Pos>(n - line_start_, 0xFFFFFFF));
  }

 private:
  void AddName(Carry& s, char c) {
    if (s.name_len < sizeof s.name) s.name[s.name_len] = Lower(c);
    if (s.name_len < 255) ++s.name_len;
  }
  std::string_view Name(const Carry& s) const {
    return s.name_len <= sizeof s.name ? std::string_view(s.name, s.name_len) : std::string_view();
  }
  // The ">" of a tag: raw-text and preformatted elements open and close here.
  void EndTag(Carry& s) {
    s.mode = Mode::kText;
    if (!s.element) return;
    const std::string_view name = Name(s);
    if (name == "pre" || name == "listing" || name == "plaintext") {
      if (s.end_tag) {
        if (s.pre_depth) --s.pre_depth;
      } else if (!s.slash && s.pre_depth < 255) {
        ++s.pre_depth;
      }
      return;
    }
    if (s.end_tag || s.slash) return;
    for (std::uint8_t i = 1; i < std::size(kRawNames); ++i) {
      if (name == kRawNames[i]) {
        s.mode = Mode::kRaw;
        s.raw = i;
        s.raw_match = 0;
        return;
      }
    }
  }
  // Position of the first `c` in [from, to), else `to`.
  Pos Find(char c, Pos from, Pos to) const {
    if (from >= to) return to;
    const void* f = std::memchr(t_.data() + from, c, static_cast<std::size_t>(to - from));
    return f ? static_cast<const char*>(f) - t_.data() : to;
  }
  // Position of the next line end (LF or NUL mark) at or after p, else the end of the text.
  Pos Hard(Pos p) {
    const Pos n = static_cast<Pos>(t_.size());
    if (next_lf_ < p) next_lf_ = Find('\n', p, n);
    if (next_nul_ < p) next_nul_ = Find('\0', p, n);
    return std::min(next_lf_, next_nul_);
  }
  // Text from p to e (no tag or line end inside): its blanks are places to break. Only the last blank
  // within the line's length matters, and the first one past it when the line must end.
  void TextSpan(Pos p, Pos e) {
    for (;;) {
      const Pos last_fit = line_start_ + limit_;  // a break before it keeps the line within the length
      const Pos hi = std::min(e, last_fit + 1);
      if (hi > p) {
        const void* f = ::memrchr(t_.data() + p, ' ', static_cast<std::size_t>(hi - p));
        if (f) last_break_ = static_cast<const char*>(f) - t_.data();
      }
      if (e <= last_fit + 1) return;
      const Pos over = Find(' ', std::max(p, last_fit + 1), e);
      if (over >= e) return;
      Candidate(over);
      p = over + 1;
    }
  }
  // A place before byte p where a line break is harmless.
  void Candidate(Pos p) {
    if (p - line_start_ <= limit_) {
      last_break_ = p;
      return;
    }
    if (last_break_ > line_start_) {
      BreakAt(last_break_);
      if (p - line_start_ <= limit_) {
        last_break_ = p;
        return;
      }
    }
    BreakAt(p);  // a line without an earlier place: it ends at the first one
  }
  // Ends the line before byte b (moved back over blanks while the line stays half long).
  void BreakAt(Pos b) {
    const Pos floor = std::max(emitted_, line_start_ + 1);
    while (b - 1 >= floor && IsBlank(t_[static_cast<std::size_t>(b - 1)]) && b - 1 - line_start_ >= half_) --b;
    if (b <= line_start_ || b < emitted_) return;
    out_->append(t_.substr(static_cast<std::size_t>(emitted_), static_cast<std::size_t>(b - emitted_)));
    out_->append(newline_);
    emitted_ = b;
    line_start_ = b;
    last_break_ = -1;
  }
  // A line end of the text at p; `convert`: the byte becomes the destination's line break.
  void LineEnd(Pos p, bool convert) {
    if (last_break_ > line_start_ && p - line_start_ > limit_) BreakAt(last_break_);
    if (convert) {
      out_->append(t_.substr(static_cast<std::size_t>(emitted_), static_cast<std::size_t>(p - emitted_)));
      out_->append(newline_);
      emitted_ = p + 1;
    }
    line_start_ = p + 1;
    last_break_ = -1;
  }

  std::string_view t_;
  const Pos limit_, half_;
  const std::string_view newline_;
  const bool newline_marks_, plain_;
  std::string* out_;
  Pos line_start_ = 0;
  Pos last_break_ = -1;
  Pos emitted_ = 0;
  Pos next_lf_ = -1, next_nul_ = -1;
};

// Quoted-printable and base64 text: lines found by the forward scan of each line, ended with the soft
// breaks of quoted-printable.
void WrapScanned(const RenderContext* context, std::string_view t, int final_flag, std::string* out) {
  const Pos L = context->MaxLineLength;
  const Pos n = static_cast<Pos>(t.size());
  const bool qp = (context->OutputKindFlags & kKindQuotedPrintable) != 0;
  const bool mime = context->MimeMode != 0;
  const bool file_open = context->part_file || context->caller_file;
  const bool part_file = context->part_file != nullptr;
  const std::string_view newline = file_open ? std::string_view("\n") : std::string_view("\r\n");
  const bool add_crlf = (context->OptionFlags1 & kOF1CrlfNewlines) != 0;
  const bool add_nl = (context->OptionFlags1 & kOF1Newlines) != 0;
  out->reserve(t.size() + t.size() / static_cast<std::size_t>(L) * 3 + 16);

  Pos S = 0;
  while (S < n) {
    LineScan scan = Scan(t, S, L, qp, qp || mime);
    if (scan.end >= n - 1) scan.candidate = std::min(scan.end, n - 1);
    const Pos remaining = n - S;
    auto len = [S](Pos p) { return p - S + 1; };
    Pos q;
    bool from_step4;
    if (scan.candidate >= 0 || (scan.last_blank >= 0 && remaining > L)) {
      from_step4 = true;
      const Pos cand = scan.candidate, sec = scan.secondary, blank = scan.last_blank;
      auto up_to_candidate = [&]() { return cand > S ? len(cand) : (L < 2 ? 70 : L - 1); };
      if (scan.hard && cand >= 0 && len(cand) <= L) {
        q = len(cand);
      } else if (blank < 0 || len(blank) < L / 2) {
        if (cand >= 0 && sec >= 0 && sec < cand && len(sec) < L / 2) q = up_to_candidate();
        else if (sec < 0 || (sec > cand && len(sec) > L)) q = up_to_candidate();
        else q = len(sec);
      } else {
        q = blank - S;
      }
      if (mime || qp) {
        if (q > L - 1) {
          q = L - 1;
        } else if (q > 64 && q < L / 2) {
          if (blank >= 0 && blank - S > 6 && len(blank) < L) q = blank - S;
          else if (remaining > L && L >= 70) q = L - 1;
        }
      }
      q = std::min(q, remaining);
      while (q >= L / 2 && q > 0 && t[S + q - 1] == ' ') --q;
      if (q <= 0) q = std::min<Pos>(std::max<Pos>(L - 1, 1), remaining);
    } else {
      from_step4 = false;
      q = std::min(L, remaining);
      // Room for the soft break "=" of a quoted-printable line that more text follows.
      if (qp && (q < remaining || !final_flag) && q >= L && L > 1) q = L - 1;
    }
    if (qp && (q < remaining || !final_flag)) {
      if (!from_step4) {
        q = KeepEscapeWhole(t, S, q);
      } else if (q >= 1 && t[S + q - 1] == '=') {  // a cut inside an escape: before it, or after it
        q = q > 1 ? q - 1 : std::min<Pos>(3, remaining);
      } else if (q >= 2 && t[S + q - 2] == '=') {
        q = q > 2 ? q - 2 : std::min<Pos>(3, remaining);
      }
    }
    // A quoted-printable line that ends in a blank ends in "=20=": keep room for the three extra bytes.
    if (qp && from_step4)
      while (q > 1 && q + 3 > L && t[S + q - 1] == ' ') --q;

    // Copy the line.
    const std::size_t base = out->size();  // the line is built at the end of the output
    const std::string_view src = t.substr(static_cast<std::size_t>(S), static_cast<std::size_t>(q));
    const bool has_nul = std::memchr(src.data(), '\0', src.size()) != nullptr;
    const bool has_cr = part_file && std::memchr(src.data(), '\r', src.size()) != nullptr;
    if ((qp || part_file) && (has_nul || has_cr)) {
      Pos last_break = -1;
      for (Pos i = 0; i < q; ++i) {
        const char c = src[i];
        if (c == '\r' || c == '\n') last_break = i;
        if (c == '\0') {
          const bool keep = scan.hard || i == 0 || (last_break >= 0 && last_break >= L / 2);
          if (keep) {
            if (!qp) out->push_back('\0');  // a line end of the text; quoted-printable break marks go
          } else if (i == q - 1) {
            if (qp) out->push_back('=');
            out->append(qp ? newline : std::string_view("\n"));
          }
          continue;
        }
        if (part_file && c == '\r' && i + 1 < q && src[i + 1] == '\n') continue;
        out->push_back(c);
      }
    } else {
      out->append(src);
    }

    // End the line.
    const Pos next = S + q;
    const bool text_ends = next >= n;
    auto empty = [&]() { return out->size() == base; };
    const bool ends_lf = !empty() && out->back() == '\n';
    if (qp) {
      if (from_step4) {
        if (!empty() && out->back() == ' ') {
          out->pop_back();
          *out += "=20=";
          if (!text_ends && t[next] != '\r' && t[next] != '\n') out->append(newline);
        } else if (q > 1 && !empty() && out->back() != '=' && !ends_lf && !text_ends && t[next] != '\r') {
          *out += '=';
          out->append(newline);
        }
      } else if (!ends_lf && !text_ends) {
        *out += '=';
        out->append(newline);
      }
      // The last line of a flush that more text follows ends in a soft break, so that lines stay short
      // across flushes.
      if (text_ends && !final_flag && !empty() && out->back() != '\n') {
        *out += '=';
        out->append(newline);
      }
    } else if (from_step4 && !scan.hard && !add_crlf && !add_nl) {
      out->append(newline);
    }
    if (add_crlf && !scan.hard) out->append(newline);
    if (add_nl) {
      if (!qp) std::replace(out->begin() + static_cast<std::ptrdiff_t>(base), out->end(), '\n', '\0');
      out->push_back('\0');
    }
    S = next;
  }
  // Line-end marks become the destination's line break.
  if (out->find('\0') != std::string::npos) {
    std::string converted;
    converted.reserve(out->size() + 64);
    for (char c : *out) {
      if (c == '\0') converted.append(newline);
      else converted.push_back(c);
    }
    out->swap(converted);
  }
}

}  // namespace

std::uint16_t WrapOutputText(RenderContext* context, std::string_view t, int final_flag, std::string* out) {
  out->clear();
  if (!context) return 0;
  const Pos L = context->MaxLineLength;
  if (L == 0) {
    out->assign(t);
    return 0;
  }
  if (context->OutputKindFlags & (kKindQuotedPrintable | kKindBase64)) {
    WrapScanned(context, t, final_flag, out);
    return 0;
  }
  const bool file_open = context->part_file || context->caller_file;
  const std::string_view newline = file_open ? std::string_view("\n") : std::string_view("\r\n");
  // MIME lines stay below the length, so that the line break still fits.
  const Pos limit = std::max<Pos>(1, context->MimeMode ? L - 1 : L);
  const bool marks = (context->OptionFlags1 & kOF1Newlines) != 0;
  Carry carry{};
  std::memcpy(&carry, context->sink_wrap_state, sizeof carry);
  out->reserve(t.size() + t.size() / static_cast<std::size_t>(limit) * 2 + 16);
  MarkupWrapper(t, limit, L / 2, newline, marks, context->OutputFormat == 0, out).Run(carry, final_flag != 0);
  std::memcpy(context->sink_wrap_state, &carry, sizeof carry);
  return 0;
}
