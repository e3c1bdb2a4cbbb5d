// Remote fetch and remote image size against a python http.server on loopback: whole bodies, redirects,
// the NOTES.INI switch, the web-run refusal, other schemes, the size cap (declared and undeclared), a
// stalling server within the time limit, and an image size read from the head of a 5 MB PNG.
#include "platform/os/urlfetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/imaging/urlimagesize.h"
#include "support/loopback_http.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

std::size_t Collect(const void* bytes, std::size_t size, std::size_t count, void* context) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), size * count);
  return size * count;
}

// The body the server's /pattern gives, built the same way as the script builds it.
std::string Pattern() {
  std::string s(300000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

class UrlFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
    server_ = std::make_unique<qvtest::LoopbackHttp>(dir_.path());
    ASSERT_TRUE(server_->Running());
    plat::IniOverride(plat::os::kUrlFetchKey, "1");
  }
  void TearDown() override { plat::IniOverride(plat::os::kUrlFetchKey, std::nullopt); }

  plat::STATUS Fetch(const std::string& url, std::string* body, bool web_run = false) {
    return plat::os::GetDataFromURL(url, &Collect, body, web_run);
  }

  qvtest::TempDir dir_;
  std::unique_ptr<qvtest::LoopbackHttp> server_;
};

TEST_F(UrlFetchTest, BodiesArriveWholeAlsoThroughARedirect) {
  for (const char* path : {"/pattern", "/redirect"}) {
    std::string body;
    EXPECT_EQ(Fetch(server_->Url(path), &body), plat::NOERROR) << path;
    EXPECT_TRUE(body == Pattern()) << path << ": " << body.size() << " bytes";
  }
}

TEST_F(UrlFetchTest, Refusals) {
  std::string body;
  {
    plat::IniOverride(plat::os::kUrlFetchKey, "0");
    plat::ScopedLogCapture log;
    EXPECT_EQ(Fetch(server_->Url("/pattern"), &body), plat::os::ERR_URL_FETCH_OFF);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains("QuorvelAllowUrlFetch"));
    plat::IniOverride(plat::os::kUrlFetchKey, "1");
  }
  EXPECT_EQ(Fetch(server_->Url("/pattern"), &body, true), plat::os::ERR_URL_WEB_RUN);
  EXPECT_EQ(Fetch("file:///etc/hostname", &body), plat::os::ERR_URL_SCHEME);
  EXPECT_EQ(Fetch("FTP://127.0.0.1/x", &body), plat::os::ERR_URL_SCHEME);
  EXPECT_EQ(Fetch("gopher://127.0.0.1/x", &body), plat::os::ERR_URL_SCHEME);
  EXPECT_TRUE(body.empty());
  // A redirect may not leave http and https.
  EXPECT_NE(Fetch(server_->Url("/redirect-file"), &body), plat::NOERROR);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(Fetch(server_->Url("/missing"), &body), plat::os::ERR_URL_FETCH);
}

TEST_F(UrlFetchTest, SizeCapHoldsWithAndWithoutADeclaredLength) {
  for (const char* path : {"/big-declared", "/big-undeclared"}) {
    std::string body;
    EXPECT_EQ(Fetch(server_->Url(path), &body), plat::os::ERR_URL_TOO_LARGE) << path;
    EXPECT_LE(body.size(), plat::os::kUrlFetchMaxBytes) << path;
  }
}

TEST_F(UrlFetchTest, StallingServerEndsWithinTheTimeLimit) {
  std::string body;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(server_->Url("/stall"), &body), plat::os::ERR_URL_TIMEOUT);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, plat::os::kUrlFetchSeconds + 3.0);
}

TEST_F(UrlFetchTest, ImageSizeFromTheHeadOfALargePng) {
  long width = -1, height = -1;
  const auto start = std::chrono::steady_clock::now();
  // The server sends the first 64 KB and then pauses far longer than the fetch limit: a quick answer
  // shows the size came from the head alone.
  plat::imaging::GetImageSizeFromURL(server_->Url("/big.png"), false, &width, &height);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(width, 1700);
  EXPECT_EQ(height, 1000);
  EXPECT_LT(seconds, 5.0);

  // GIF and JPEG heads (a JPEG frame after an application segment) served as files.
  const std::string gif = std::string("GIF89a") + "\x2C\x01\x96\x00" + std::string(20, '\0');
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 11) + std::string(9, '\0') +
                           std::string("\xFF\xC0\x00\x11\x08\x00\x64\x00\xC8\x03", 10) + std::string(40, '\0');
  std::ofstream(dir_.File("a.gif"), std::ios::binary) << gif;
  std::ofstream(dir_.File("a.jpg"), std::ios::binary) << jpeg;
  plat::imaging::GetImageSizeFromURL(server_->Url("/files/a.gif"), false, &width, &height);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 150);
  plat::imaging::GetImageSizeFromURL(server_->Url("/files/a.jpg"), false, &width, &height);
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 100);

  // No size: not an image, refused, or not there.
  plat::imaging::GetImageSizeFromURL(server_->Url("/pattern"), false, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  width = height = -1;
  plat::imaging::GetImageSizeFromURL(server_->Url("/big.png"), true, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
}

}  // namespace
