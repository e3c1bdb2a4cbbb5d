// NOTES.INI writes from several processes at once: each keeps the others' keys, and no temporary file is
// left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "support/temp_env.h"

namespace plat {
namespace {

TEST(IniWrites, ProcessesWritingAtOnceLoseNoKeys) {
  qvtest::TempNotesIni ini("Existing=1\n");
  constexpr int kProcesses = 8, kKeys = 30;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int k = 0; k < kKeys; ++k)
        if (IniSetString("$P" + std::to_string(p) + "K" + std::to_string(k), std::to_string(p * 1000 + k)) != NOERROR)
          ++failures;
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  IniReload();
  EXPECT_EQ(IniGetString("Existing"), "1");
  for (int p = 0; p < kProcesses; ++p)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(IniGetNumber("$P" + std::to_string(p) + "K" + std::to_string(k)), p * 1000 + k) << p << "/" << k;
  // Only the file itself and its lock companion remain.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ini.dir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "notes.ini" || name == "notes.ini.lock") << name;
    ++files;
  }
  EXPECT_EQ(files, 2);
}

TEST(IniWrites, AFileThatCannotBeWrittenIsAnError) {
  qvtest::TempDir dir;
  qvtest::TempNotesIni ini;
  ::setenv("NOTES_INI", (dir.path() + "/no/such/folder/notes.ini").c_str(), 1);
  IniReload();
  EXPECT_EQ(IniSetString("$Key", "v"), ERR_INI_WRITE);
}

}  // namespace
}  // namespace plat
