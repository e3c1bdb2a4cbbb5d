// nsf search runs its formula read-only: a formula that tries to write NOTES.INI gets an error value and
// the settings file keeps what it had.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"
#include "support/temp_env.h"

namespace {

TEST(NsfSearch, FormulasCannotWriteSettings) {
  qvtest::TempNotesIni ini;
  auto nsf = [&](const std::string& args, const std::string& input = "") {
    std::ofstream(ini.File("in.txt")) << input;
    const std::string cmd = "NOTES_INI='" + ini.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args + " <'" +
                            ini.File("in.txt") + "' >'" + ini.File("out.txt") + "' 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args << ": " << qvtest::Slurp(ini.File("out.txt"));
    return qvtest::Slurp(ini.File("out.txt"));
  };
  nsf("create s.nsf");
  const std::string unid = nsf("put s.nsf", R"({"Form": "Memo"})");
  const std::string before = qvtest::Slurp(ini.IniPath());
  // The document is selected only when the write was refused.
  EXPECT_EQ(nsf("search s.nsf 'SELECT @IsError(@SetEnvironment(\"SearchKey\"; \"1\"))'"), unid);
  EXPECT_EQ(nsf("search s.nsf 'ENVIRONMENT SearchKey := \"1\"; SELECT @All'"), unid);
  EXPECT_EQ(qvtest::Slurp(ini.IniPath()), before);
}

}  // namespace
