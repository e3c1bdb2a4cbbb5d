// Path translation and confinement, temporary files, folders and modules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/os/files.h"
#include "platform/os/module.h"
#include "platform/os/path.h"
#include "support/temp_env.h"

using namespace plat;
using namespace plat::os;

TEST(Path, ConfinementRefusesEscapes) {
  struct Case {
    const char* relative;
    STATUS status;
    const char* result;
  } cases[] = {
      {"a/b.txt", NOERROR, "/root/a/b.txt"},
      {"a\\b.txt", NOERROR, "/root/a/b.txt"},
      {"./a//b", NOERROR, "/root/a/b"},
      {"", ERR_PATH_EMPTY, nullptr},
      {".", ERR_PATH_EMPTY, nullptr},
      {"../etc/passwd", ERR_PATH_ESCAPES, nullptr},
      {"a/../../b", ERR_PATH_ESCAPES, nullptr},
      {"a\\..\\b", ERR_PATH_ESCAPES, nullptr},
      {"/etc/passwd", ERR_PATH_ABSOLUTE, nullptr},
      {"\\server\\x", ERR_PATH_ABSOLUTE, nullptr},
      {"c:\\windows", ERR_PATH_ABSOLUTE, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(ConfinedPath("/root/", c.relative, &out), c.status) << c.relative;
    if (c.result) {
      EXPECT_EQ(out, c.result) << c.relative;
    }
  }
  std::string out;
  EXPECT_EQ(ConfinedPath("/root", std::string_view("a\0b", 3), &out), ERR_PATH_NUL);
  EXPECT_STRNE(StatusText(ERR_PATH_ESCAPES), "");
}

TEST(Path, DriveLettersAndDataPaths) {
  qvtest::TempNotesIni ini;
  IniOverride("$ZaltoTempDirectory", ini.File("tmp"));
  std::string out;
  ASSERT_EQ(HostPath("c:\\temp\\x\\y.htm", &out), NOERROR);
  EXPECT_EQ(out, ini.File("tmp") + "/x/y.htm");
  ASSERT_EQ(HostPath("D:\\data\\names.nsf", &out), NOERROR);
  EXPECT_EQ(out, ini.dir() + "/data/names.nsf");
  ASSERT_EQ(HostPath("/var/x\\y", &out), NOERROR);
  EXPECT_EQ(out, "/var/x/y");
  EXPECT_EQ(HostPath("", &out), ERR_PATH_EMPTY);

  std::filesystem::create_directories(ini.File("Mail"));
  std::ofstream(ini.File("Mail/JDoe.NSF")) << "x";
  ASSERT_EQ(DataPath("mail\\jdoe.nsf", &out), NOERROR);
  EXPECT_EQ(out, ini.File("Mail/JDoe.NSF"));
  ASSERT_EQ(DataPath("new.nsf", &out), NOERROR);
  EXPECT_EQ(out, ini.File("new.nsf"));
  ASSERT_EQ(DataPath(ini.File("Mail/JDoe.NSF"), &out), NOERROR);
  EXPECT_EQ(out, ini.File("Mail/JDoe.NSF"));
  EXPECT_EQ(DataPath("../outside.nsf", &out), ERR_PATH_ESCAPES);
  EXPECT_EQ(DataPath("/etc/passwd", &out), ERR_PATH_ESCAPES);
  EXPECT_EQ(RelativeToData(ini.File("Mail/JDoe.NSF")), "Mail/JDoe.NSF");

  // The case rule is applied on every call: a name written in another case finds the entry that exists,
  // an entry made later in exactly the written case is found from then on, and one removed is no
  // longer found. Each row changes the folder, then resolves.
  struct Step {
    const char* create;  // made before the lookup (a folder when it ends in '/')
    const char* remove;  // removed before the lookup
    const char* lookup;
    const char* expect;  // relative to the data directory
  } steps[] = {
      {nullptr, nullptr, "MAIL/jdoe.nsf", "Mail/JDoe.NSF"},
      {"Mail/jdoe.nsf", nullptr, "MAIL/jdoe.nsf", "Mail/jdoe.nsf"},
      {nullptr, "Mail/jdoe.nsf", "MAIL/jdoe.nsf", "Mail/JDoe.NSF"},
      {"MAIL/", nullptr, "MAIL/jdoe.nsf", "MAIL/jdoe.nsf"},  // an empty folder in the written case
      {"MAIL/jdoe.nsf", nullptr, "MAIL/JDOE.nsf", "MAIL/jdoe.nsf"},
      {nullptr, "MAIL/jdoe.nsf", "MAIL/JDOE.nsf", "MAIL/JDOE.nsf"},
  };
  for (const Step& step : steps) {
    if (step.create) {
      std::string created = step.create;
      if (created.back() == '/') std::filesystem::create_directories(ini.File(created));
      else std::ofstream(ini.File(created)) << "x";
    }
    if (step.remove) std::filesystem::remove(ini.File(step.remove));
    ASSERT_EQ(DataPath(step.lookup, &out), NOERROR) << step.lookup;
    EXPECT_EQ(out, ini.File(step.expect)) << step.lookup << " after " << (step.create ? step.create : "")
                                           << (step.remove ? step.remove : "");
  }
  // The status comes with the path only when the path exists as written, and it is that file's.
  struct stat found {}, real {};
  ASSERT_EQ(DataPath("Mail/JDoe.NSF", &out, &found), NOERROR);
  ASSERT_EQ(::stat(out.c_str(), &real), 0);
  EXPECT_EQ(found.st_ino, real.st_ino);
  EXPECT_EQ(found.st_dev, real.st_dev);
  ASSERT_EQ(DataPath("Mail/jdoe.nsf", &out, &found), NOERROR);
  EXPECT_EQ(out, ini.File("Mail/JDoe.NSF"));
  EXPECT_EQ(found.st_ino, 0u);
  ASSERT_EQ(DataPath("missing.nsf", &out, &found), NOERROR);
  EXPECT_EQ(found.st_ino, 0u);
}

TEST(Files, TempDirectoryTempFilesFoldersAndTimes) {
  qvtest::TempNotesIni ini;
  IniOverride("$ZaltoTempDirectory", ini.File("t"));
  EXPECT_EQ(TempDirectory(), ini.File("t") + "/");
  IniOverride("$ZaltoTempDirectory", std::nullopt);
  EXPECT_EQ(TempDirectory().back(), '/');

  IniOverride("$ZaltoTempDirectory", ini.dir());
  std::string a, b;
  ASSERT_EQ(CreateTempFile("VR", ".tmp", &a), NOERROR);
  ASSERT_EQ(CreateTempFile("VR", ".tmp", &b), NOERROR);
  EXPECT_NE(a, b);
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("VR", 0), 0u);
  EXPECT_EQ(CreateTempFile("../VR", "", &a), ERR_PATH_ESCAPES);

  ASSERT_EQ(CreateDirectories(ini.File("x/y/z")), NOERROR);
  EXPECT_TRUE(std::filesystem::is_directory(ini.File("x/y/z")));
  std::vector<std::uint8_t> data = {1, 2, 3};
  ASSERT_EQ(WriteWholeFile(ini.File("x/y/z/f.bin"), data), NOERROR);
  std::vector<std::uint8_t> back;
  ASSERT_EQ(ReadWholeFile(ini.File("x/y/z/f.bin"), &back), NOERROR);
  EXPECT_EQ(back, data);
  ASSERT_EQ(SetFileModifiedTime(ini.File("x/y/z/f.bin"), 1000000000), NOERROR);
  std::time_t t = 0;
  ASSERT_EQ(FileModifiedTime(ini.File("x/y/z/f.bin"), &t), NOERROR);
  EXPECT_EQ(t, 1000000000);
  EXPECT_EQ(FileModifiedTime(ini.File("nope"), &t), ERR_FILE_NOT_FOUND);
  // 2024-02-29 13:45:58 as a DOS date and time, read back in local time.
  std::time_t dos = DosDateTimeToTime(((2024 - 1980) << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29);
  std::tm tm{};
  localtime_r(&dos, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_EQ(tm.tm_mday, 29);
  EXPECT_EQ(tm.tm_sec, 58);
}

TEST(Module, LoadsLibraryAndFindsProcedure) {
  Module m;
  ASSERT_EQ(m.Load("libz.so.1"), NOERROR);
  void* p = nullptr;
  EXPECT_EQ(m.Find("zlibVersion", &p), NOERROR);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(m.Find("noSuchProcedure", &p), ERR_MODULE_SYMBOL);
  Module bad;
  plat::ScopedLogCapture quiet;
  EXPECT_EQ(bad.Load("/nonexistent/lib.so"), ERR_MODULE_LOAD);
}

namespace {

// Whole-file reads take regular files only (a directory once gave std::bad_alloc, a pipe would block) and
// stop at their limit; files whose size the system does not know are read to their end.
TEST(Files, WholeFileReadsTakeRegularFilesWithinTheirLimit) {
  qvtest::TempNotesIni ini;
  std::vector<std::uint8_t> bytes = {9};
  ASSERT_EQ(::mkfifo(ini.File("fifo").c_str(), 0600), 0);
  for (const std::string& path : {ini.dir(), ini.File("fifo"), std::string("/dev/null"), std::string("/dev/zero")}) {
    EXPECT_EQ(ReadWholeFile(path, &bytes), ERR_FILE_NOT_REGULAR) << path;
    EXPECT_TRUE(bytes.empty());
    // Streams opened for reading likewise: a folder would read as empty, /dev/zero without end.
    EXPECT_EQ(OpenRegularFile(path, "r"), nullptr) << path;
  }
  EXPECT_EQ(OpenRegularFile(ini.File("missing")), nullptr);
  EXPECT_EQ(ReadWholeFile(ini.File("missing"), &bytes), ERR_FILE_NOT_FOUND);
  const std::vector<std::uint8_t> data(1000, 7);
  ASSERT_EQ(WriteWholeFile(ini.File("f.bin"), data), NOERROR);
  EXPECT_EQ(ReadWholeFile(ini.File("f.bin"), &bytes, 999), ERR_FILE_TOO_LARGE);
  ASSERT_EQ(ReadWholeFile(ini.File("f.bin"), &bytes, 1000), NOERROR);
  EXPECT_EQ(bytes, data);
  std::uint64_t size = 0;
  std::FILE* stream = OpenRegularFile(ini.File("f.bin"), "rb", &size);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(std::fgetc(stream), 7);
  std::fclose(stream);
  // Size 0 as the system reports it, yet with content.
  ASSERT_EQ(ReadWholeFile("/proc/self/status", &bytes), NOERROR);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Name:"), std::string::npos);
}

}  // namespace
