// Standard input that cannot be read (here a folder) fails put, view create and user add with exit 1 and
// one line that says so, rather than reading as empty or partial input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

TEST(NsfStdinReadTest, UnreadableInputIsNoInput) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(qvtest::RunNsf(ini, "create s.nsf").rc, 0);
  const std::string folder = ini.File("folder");
  std::filesystem::create_directories(folder);
  for (const std::string args : {"put s.nsf", "view create s.nsf", "user add 'CN=A/O=B' --password-stdin"}) {
    const std::string cmd = "NOTES_INI='" + ini.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args + " <'" +
                            folder + "' >'" + ini.File("out.txt") + "' 2>'" + ini.File("err.txt") + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 1) << args;
    EXPECT_EQ(qvtest::Slurp(ini.File("out.txt")), "") << args;
    const std::string command = args.substr(0, args.find(' '));
    EXPECT_EQ(qvtest::Slurp(ini.File("err.txt")), "nsf " + command + ": standard input cannot be read\n") << args;
  }
}

}  // namespace
