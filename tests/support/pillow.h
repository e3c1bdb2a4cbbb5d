// Runs python3 scripts that use Pillow (python3-pil), the independent reader and writer of image files
// that the imaging checks compare with.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/required_tool.h"

namespace qvtest {

// The python3 that has Pillow: the one on PATH, else the system's own (python3-pil installs there even
// when PATH leads to another python3 first); empty when neither has it.
inline const std::string& PillowPython() {
  static const std::string python = [] {
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
      const std::string probe = std::string(candidate) + " -c 'import PIL.Image' >/dev/null 2>&1";
      if (std::system(probe.c_str()) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

inline bool HavePillow() { return !PillowPython().empty(); }

// Writes `script` to `script_path`, runs it with the python3 that has Pillow and the given arguments, and returns what it
// printed; `ok` tells whether it ended with status 0.
inline std::string RunPython(const std::string& script_path, const std::string& script, const std::string& args,
                             bool* ok) {
  std::ofstream(script_path) << script;
  std::string out;
  FILE* pipe = ::popen((PillowPython() + " '" + script_path + "' " + args + " 2>&1").c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *ok = ::pclose(pipe) == 0;
  return out;
}

}  // namespace qvtest
