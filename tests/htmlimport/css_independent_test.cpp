// The declaration lists of the style lookups against an independent CSS tokenizer: python's tinycss2
// splits each declaration text into name/value pairs; taking the first of each name and sorting by name
// bytes must give exactly the list the import parses (names and values compared with outer blanks cut).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "htmlimport/cascade.h"
#include "render/cssrules.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

// Probes once per process and keeps the answer. The command gives 0 only if the interpreter starts
// and can import tinycss2; an empty string means that neither candidate could.
const std::string& TinyCssPython() {
  static const std::string python = [] {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string probe = std::string(candidate) + " -c 'import tinycss2' >/dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

// A text of blanks alone gives an empty string. Otherwise the +1 keeps the last character that is
// not blank: " ab " has first 1 and last 2, so two characters are taken from 1.
std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

TEST(IndependentCss, DeclarationListsMatchTinycss2) {
  QV_REQUIRE_TOOL(!TinyCssPython().empty(), "python3-tinycss2");
  // One text becomes one line of the input file and one line of the script's output, so no text
  // may contain a line break.
  const std::vector<std::string> texts = {
      "color: red; color: blue",
      "COLOR: blue; color: red",
      "margin: 1px 2px",
      "margin: 1px 2px 3px",
      "border: 1px solid #ff0000",
      "border: solid red 2px",
      "border-left: thin solid red",
      "border-left: .5em solid",
      "border-width: 1px 2px 3px 4px",
      "background: rgb(255, 0, 0) url(a.gif)",
      "background: url(a.gif) no-repeat",
      "font-family: 'a;b', \"c;d\"; font-size: 9pt",
      "  padding : 0 ;margin:0;;",
  };
  qvtest::TempNotesIni dir;
  const std::string input = dir.File("texts.txt");
  {
    // The inner block closes the stream, so the texts are on disk before python opens the file.
    std::ofstream out(input);
    for (const std::string& t : texts) out << t << "\n";
  }
  const std::string script = dir.File("split.py");
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // before it is run.
  std::ofstream(script) << R"PY(
import sys, tinycss2
for line in open(sys.argv[1], encoding='utf-8'):
    pairs, seen = [], set()
    for d in tinycss2.parse_declaration_list(line.rstrip('\n'), skip_comments=True, skip_whitespace=True):
        if d.type != 'declaration' or d.name in seen:
            continue
        seen.add(d.name)
        # tinycss2 writes every string with double quotes: compare quotes as one kind
        pairs.append((d.name, tinycss2.serialize(d.value).strip().replace("'", '"')))
    pairs.sort(key=lambda p: p[0].encode())
    print('|'.join(n + '=' + v for n, v in pairs))
)PY";
  const std::string command = TinyCssPython() + " '" + script + "' '" + input + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char buffer[4096];
  // A line longer than the buffer would arrive in pieces and upset the count below; these texts
  // give far shorter ones.
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  // Waits for python to end. An exception in the script shows here as a non-zero status, not as a
  // puzzling difference in the lists.
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CssDeclaration* list = ParseCssDeclarations(texts[i].c_str());
    std::string ours;
    // The list is not sorted here, because its order is part of what is tested. For "  padding : 0
    // ;margin:0;;" both sides must read "margin=0|padding=0".
    for (const CssDeclaration* d = list; d; d = d->Next) {
      std::string value = Trim(d->Value);
      // The script turns single quotes into double ones as well, so both sides write strings
      // alike.
      for (char& ch : value)
        if (ch == '\'') ch = '"';
      ours += (ours.empty() ? "" : "|") + Trim(d->Name) + "=" + value;
    }
    FreeCssDeclarations(list);
    EXPECT_EQ(ours, lines[i]) << texts[i];
  }
}

}  // namespace
