// The scratch data directory a benchmark program works in: a fresh temporary folder holding a notes.ini
// that names it as the data directory, made the settings file of this process.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/ini.h"

inline std::string MakeScratchDataDirectory() {
  std::string dir = (std::filesystem::temp_directory_path() / "qvbenchXXXXXX").string();
  if (!::mkdtemp(dir.data())) std::abort();
  std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\n";
  ::setenv("NOTES_INI", (dir + "/notes.ini").c_str(), 1);
  plat::IniReload();
  return dir;
}
