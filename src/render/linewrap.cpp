// Line wrapping of the output sink. Each line is found by one forward scan from its start that keeps a
// break candidate (line end, before a tag, after a tag or entity, before a blank), a secondary break
// point and the last blank, then the line is ended with the break the output kind needs.
#include "render/linewrap.h"

#include <algorithm>
#include <array>
#include <cstring>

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

}  // namespace

std::uint16_t WrapOutputText(const RenderContext* context, std::string_view t, int final_flag, std::string* out) {
  out->clear();
  if (!context) return 0;
  const Pos L = context->MaxLineLength;
  const Pos n = static_cast<Pos>(t.size());
  if (L == 0) {
    out->assign(t);
    return 0;
  }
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
  return 0;
}
