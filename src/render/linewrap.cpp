// Line wrapping of the output sink. Each line is found by one forward scan from its start that keeps a
// break candidate (line end, before a tag, after a tag or entity, before a blank), a secondary break
// point and the last blank, then the line is ended with the break the output kind needs.
#include "render/linewrap.h"

#include <algorithm>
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

LineScan Scan(std::string_view t, Pos S, Pos L, bool qp) {
  const Pos n = static_cast<Pos>(t.size());
  LineScan r;
  bool in_tag = false, closing = false;
  auto len = [S](Pos p) { return p - S + 1; };
  auto eligible = [&](Pos p, Pos existing) {
    return len(p) < L + 1000 && p > S && (existing < 0 || len(p) <= L);
  };
  Pos p = S;
  for (;;) {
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
  std::string line;
  line.reserve(static_cast<std::size_t>(L) + 1024);

  Pos S = 0;
  while (S < n) {
    LineScan scan = Scan(t, S, L, qp);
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
    }
    if (qp && q < remaining) q = KeepEscapeWhole(t, S, q);

    // Copy the line.
    line.clear();
    const std::string_view src = t.substr(static_cast<std::size_t>(S), static_cast<std::size_t>(q));
    if (qp || part_file) {
      Pos last_break = -1;
      for (Pos i = 0; i < q; ++i) {
        const char c = src[i];
        if (c == '\r' || c == '\n') last_break = i;
        if (c == '\0') {
          const bool keep = scan.hard || i == 0 || (last_break >= 0 && last_break >= L / 2);
          if (keep) {
            if (!qp) line.push_back('\0');  // a line end of the text; quoted-printable break marks go
          } else if (i == q - 1) {
            if (qp) line.push_back('=');
            line.append(qp ? newline : std::string_view("\n"));
          }
          continue;
        }
        if (part_file && c == '\r' && i + 1 < q && src[i + 1] == '\n') continue;
        line.push_back(c);
      }
    } else {
      line.assign(src);
    }

    // End the line.
    const Pos next = S + q;
    const bool text_ends = next >= n;
    const bool ends_lf = !line.empty() && line.back() == '\n';
    if (qp) {
      if (from_step4) {
        if (!line.empty() && line.back() == ' ') {
          line.pop_back();
          line += "=20=";
          if (!text_ends && t[next] != '\r' && t[next] != '\n') line.append(newline);
        } else if (line.size() > 1 && line.back() != '=' && !ends_lf && !text_ends && t[next] != '\r') {
          line += '=';
          line.append(newline);
        }
      } else if (!ends_lf && !text_ends) {
        line += '=';
        line.append(newline);
      }
      // The last line of a flush that more text follows ends in a soft break, so that lines stay short
      // across flushes.
      if (text_ends && !final_flag && !line.empty() && line.back() != '\n') {
        line += '=';
        line.append(newline);
      }
    } else if (from_step4 && !scan.hard && !add_crlf && !add_nl) {
      line.append(newline);
    }
    if (add_crlf && !scan.hard) line.append(newline);
    if (add_nl) {
      if (!qp) std::replace(line.begin(), line.end(), '\n', '\0');
      line.push_back('\0');
    }
    out->append(line);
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
