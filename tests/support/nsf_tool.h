// Test helper: runs the nsf tool as a program with a scratch NOTES.INI, feeding standard input from a
// text, and gives its exit status and both outputs.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_env.h"

namespace qvtest {

struct ToolResult {
  int rc = -1;
  std::string out, err;
};

// Runs "nsf ARGS" (ARGS as a shell would split them) under the settings of `ini`.
inline ToolResult RunNsf(const TempNotesIni& ini, const std::string& args, const std::string& input = "") {
  std::ofstream(ini.File("stdin.txt"), std::ios::binary) << input;
  const std::string cmd = "NOTES_INI='" + ini.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args + " <'" +
                          ini.File("stdin.txt") + "' >'" + ini.File("stdout.txt") + "' 2>'" + ini.File("stderr.txt") +
                          "'";
  ToolResult r;
  const int status = std::system(cmd.c_str());
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(ini.File("stdout.txt"));
  r.err = Slurp(ini.File("stderr.txt"));
  return r;
}

}  // namespace qvtest
