// nsf extract OUT and nsf render --out FILE naming something that is not a regular file (a pipe, a
// socket): refused with exit 1 and one error line, and left in place, never replaced or removed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

class NsfSpecialOutTest : public ::testing::Test {
 protected:
  qvtest::ToolResult Nsf(const std::string& args, const std::string& input = "") {
    return qvtest::RunNsf(ini_, args, input);
  }
  void SetUp() override {
    ASSERT_EQ(Nsf("create s.nsf").rc, 0);
    qvtest::ToolResult put = Nsf("put s.nsf", R"({"Body": {"@cd": "gQKF/w4AAQAACmhlbGxvIQ=="}})");
    ASSERT_EQ(put.rc, 0) << put.err;
    unid_ = put.out.substr(0, 32);
    std::ofstream(ini_.File("a.txt")) << "attached";
    ASSERT_EQ(Nsf("attach s.nsf " + unid_ + " '" + ini_.File("a.txt") + "'").rc, 0);
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
};

TEST_F(NsfSpecialOutTest, PipeAndSocketAreNotReplaced) {
  const std::string pipe = ini_.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string socket_path = ini_.File("sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  for (const std::string& target : {pipe, socket_path}) {
    for (const std::string& args : {"extract s.nsf " + unid_ + " a.txt '" + target + "'",
                                    "render s.nsf " + unid_ + " --out '" + target + "'"}) {
      qvtest::ToolResult r = Nsf(args);
      EXPECT_EQ(r.rc, 1) << args;
      EXPECT_EQ(r.out, "") << args;
      const std::string command = args.substr(0, args.find(' '));
      EXPECT_EQ(r.err, "nsf " + command + ": " + target + ": cannot be written: not a regular file\n") << args;
      std::error_code ec;
      const auto type = std::filesystem::symlink_status(target, ec).type();
      EXPECT_EQ(type, target == pipe ? std::filesystem::file_type::fifo : std::filesystem::file_type::socket) << args;
    }
  }
  // A regular file is still written, and replaced when it exists.
  std::ofstream(ini_.File("old.txt")) << "old contents";
  EXPECT_EQ(Nsf("extract s.nsf " + unid_ + " a.txt '" + ini_.File("old.txt") + "'").rc, 0);
  EXPECT_EQ(qvtest::Slurp(ini_.File("old.txt")), "attached");
}

}  // namespace
