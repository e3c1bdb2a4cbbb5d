// Fuzz target: random NOTES.INI filter values through the filter finder (input: a file name, a zero
// byte, then values separated by newlines for EDITIMP1.. and EDITEXP1..), and random CD files and
// images through the image CD file rebuild.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/core/ini.h"
#include "session/filters.h"
#include "session/lsxsessi.h"

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = (std::filesystem::temp_directory_path() / ("qvfuzzfilter" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_dir);
  std::ofstream(g_dir + "/notes.ini") << "[Notes]\nDirectory=" << g_dir << "\n";
  setenv("NOTES_INI", (g_dir + "/notes.ini").c_str(), 1);
  plat::IniReload();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t zero = in.find('\0');
  const std::string name(in.substr(0, zero == std::string_view::npos ? in.size() : zero));
  std::string_view values = zero == std::string_view::npos ? std::string_view() : in.substr(zero + 1);

  plat::IniClearOverrides();
  for (int n = 1; n <= 8 && !values.empty(); ++n) {
    const std::size_t nl = values.find('\n');
    const std::string value(values.substr(0, nl));
    plat::IniOverride("EDITIMP" + std::to_string(n), value);
    plat::IniOverride("EDITEXP" + std::to_string(n), value);
    values = nl == std::string_view::npos ? std::string_view() : values.substr(nl + 1);
  }
  {
    LSXLsiSession session;
    char module[kFilterNameSize], entry[kFilterNameSize];
    for (int mode = 0; mode < 4; ++mode) FindEditFilter(&session, name.c_str(), module, entry, mode & 1, mode & 2);
  }
  plat::IniClearOverrides();

  // The same bytes as a CD file and as the image: the rebuild must never read or write out of bounds.
  const std::string cd = g_dir + "/in.cd", image = g_dir + "/image", out = g_dir + "/out.cd";
  std::ofstream(cd, std::ios::binary).write(in.data(), static_cast<std::streamsize>(in.size()));
  std::ofstream(image, std::ios::binary).write(in.data(), static_cast<std::streamsize>(in.size() / 2));
  RebuildImageCDFile(image.c_str(), cd.c_str(), out.c_str(), size & 1 ? 1 : 2);
  std::remove(out.c_str());
  return 0;
}
