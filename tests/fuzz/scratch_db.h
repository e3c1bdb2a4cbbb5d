// The scratch database a fuzz target works in: a folder of its own under the temporary directory, with a
// notes.ini naming it as the data directory, and one database "fuzz.nsf" opened in it.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"

inline plat::nsf::DBHANDLE OpenScratchDatabase() {
  const std::string dir = (std::filesystem::temp_directory_path() / ("qvfuzz" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/notes.ini") << "[Notes]\nDirectory=" << dir << "\n";
  setenv("NOTES_INI", (dir + "/notes.ini").c_str(), 1);
  plat::IniReload();
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::DbCreate("fuzz.nsf", "Fuzz");
  plat::nsf::DbOpen("fuzz.nsf", &db);
  return db;
}
