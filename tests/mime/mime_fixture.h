// Test helpers of the MIME part tests: fixture messages built by python's email module and stored as
// MIME part items of a note (one item per entity part, as a note stored as native MIME holds them), and
// the appending of a single part by hand.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nsf/item.h"
#include "session/base64.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace mimetest {

struct Part {
  int type = 2;  // 1 prolog, 2 body, 3 epilog
  std::uint32_t flags = 0;
  std::string boundary, headers, body;
};

// The value of a MIME part item: type word 25, the 20-byte part header, boundary, headers, body.
inline std::vector<std::uint8_t> PartValue(const Part& p) {
  std::vector<std::uint8_t> v(20, 0);
  const std::size_t count = p.boundary.size() + p.headers.size() + p.body.size();
  v[2] = static_cast<std::uint8_t>(p.flags);
  v[3] = static_cast<std::uint8_t>(p.flags >> 8);
  v[6] = static_cast<std::uint8_t>(p.type);
  v[8] = static_cast<std::uint8_t>(count);
  v[9] = static_cast<std::uint8_t>(count >> 8);
  v[10] = static_cast<std::uint8_t>(p.boundary.size());
  v[11] = static_cast<std::uint8_t>(p.boundary.size() >> 8);
  v[12] = static_cast<std::uint8_t>(p.headers.size());
  v[13] = static_cast<std::uint8_t>(p.headers.size() >> 8);
  v.insert(v.end(), p.boundary.begin(), p.boundary.end());
  v.insert(v.end(), p.headers.begin(), p.headers.end());
  v.insert(v.end(), p.body.begin(), p.body.end());
  return v;
}

inline void AppendPart(plat::nsf::NOTEHANDLE note, const char* item, const Part& p) {
  const auto value = PartValue(p);
  ASSERT_EQ(plat::nsf::ItemAppend(note, 0, item, plat::nsf::TYPE_MIME_PART, value), plat::NOERROR);
}

inline std::string Unbase64(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  const std::uint32_t n = DecodeBase64(text, out);
  return std::string(out.begin(), out.begin() + n);
}

// `raw` as base64 lines (76 characters, CR LF).
inline std::string Base64(const std::string& raw) {
  std::string out(Base64EncodedLength(static_cast<std::uint32_t>(raw.size()), 0, 1) + 1, '\0');
  std::uint32_t count = 0;
  EncodeBufferBase64(nullptr, out, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), nullptr,
                     0, 1, &count);
  out.resize(count);
  return out;
}

// The python program's tail: walks `msg` and prints one line per part: type, flags and the base64 of
// boundary, header text (with its closing blank line) and body, exactly as the message serialises them.
constexpr char kWalker[] = R"(
import base64
from email import policy as _policy
def _b(x):
    return base64.b64encode(x).decode() if x else '-'
def _split(part):
    raw = part.as_bytes(policy=_policy.SMTP)
    head, sep, body = raw.partition(b'\r\n\r\n')
    return head + b'\r\n\r\n', body
def _walk(part, boundary):
    head, body = _split(part)
    if part.is_multipart():
        print(1 if boundary is None else 2, 2, _b(boundary or b''), _b(head), _b(b''))
        inner = ('--' + part.get_boundary()).encode()
        for sub in part.get_payload():
            _walk(sub, inner + b'\r\n')
        print(3, 0, _b(inner + b'--\r\n'), _b(b''), _b(b''))
    else:
        print(2, 2, _b(boundary or b''), _b(head), _b(body))
_walk(msg, None)
)";

// Runs the python program (which builds `msg`) and answers its parts; the test fails when python or the
// program fails.
inline std::vector<Part> PartsFromPython(const qvtest::TempNotesIni& ini, const std::string& program) {
  std::ofstream(ini.File("build.py")) << program << kWalker;
  const std::string cmd = "/usr/bin/python3 '" + ini.File("build.py") + "' >'" + ini.File("parts.txt") + "' 2>&1";
  const int status = std::system(cmd.c_str());
  const std::string out = qvtest::Slurp(ini.File("parts.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::vector<Part> parts;
  std::istringstream lines(out);
  for (std::string type, flags, boundary, headers, body; lines >> type >> flags >> boundary >> headers >> body;) {
    Part p;
    p.type = std::stoi(type);
    p.flags = static_cast<std::uint32_t>(std::stoul(flags));
    p.boundary = Unbase64(boundary);
    p.headers = Unbase64(headers);
    p.body = Unbase64(body);
    parts.push_back(std::move(p));
  }
  return parts;
}

inline bool HavePython() { return std::system("/usr/bin/python3 -c 'import email' 2>/dev/null") == 0; }

}  // namespace mimetest
