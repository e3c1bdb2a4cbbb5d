// Status texts, NOTES.INI, the server log, memory handles and handle tables.
#include <gtest/gtest.h>
#include <atomic>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/core/handles.h"
#include "platform/core/host.h"
#include "platform/core/identity.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "support/temp_env.h"

using namespace plat;

TEST(Status, TextsOfSharedCodesAndUnknown) {
  EXPECT_STREQ(StatusText(0), "No error");
  EXPECT_STREQ(StatusText(546), "No (further) item or record found");
  EXPECT_STREQ(StatusText(1028), "Entry not found (note, key, name or argument)");
  EXPECT_STREQ(StatusText(0x225), "Note has been deleted");
  EXPECT_STREQ(StatusText(263), "Memory not available");
  EXPECT_STREQ(StatusText(20032), "Document limit reached");
  EXPECT_STREQ(StatusText(0x3FFE), "Unknown status 0x3FFE");
  EXPECT_FALSE(IsKnownStatus(0x3FFE));
  // The platform's own codes stay below 0x4000 and clear of the system's codes.
  for (STATUS s : {ERR_INVALID_HANDLE, ERR_PATH_ESCAPES, ERR_CD_TRUNCATED}) {
    EXPECT_LT(s, 0x4000);
    EXPECT_GE(s, 0x3000);
    EXPECT_TRUE(IsKnownStatus(s));
  }
}

TEST(Ini, ReadsTextNumberOverridesAndWrites) {
  qvtest::TempNotesIni ini("QuorvelDebug=3\nQuorvelCharset=utf-8\nEmpty=\nspaced = x y \n");
  EXPECT_EQ(IniGetString("quorveldebug"), "3");
  EXPECT_EQ(IniGetNumber("QUORVELDEBUG"), 3);
  EXPECT_EQ(IniGetNumber("QuorvelCharset"), 0);
  EXPECT_EQ(IniGetNumber("Missing"), 0);
  EXPECT_FALSE(IniGetString("Missing").has_value());
  EXPECT_EQ(IniGetString("Empty"), "");  // present but empty is not absent
  EXPECT_EQ(IniGetString("spaced"), " x y");  // line ends are trimmed, the value is not

  IniOverride("QuorvelDebug", "7");
  EXPECT_EQ(IniGetNumber("QuorvelDebug"), 7);
  IniOverride("QuorvelCharset", std::nullopt);
  EXPECT_FALSE(IniGetString("QuorvelCharset").has_value());
  IniClearOverrides();
  EXPECT_EQ(IniGetNumber("QuorvelDebug"), 3);

  ASSERT_EQ(IniSetString("$MyVar", "hello"), NOERROR);
  ASSERT_EQ(IniSetString("QuorvelDebug", "1"), NOERROR);
  EXPECT_EQ(IniSetString("bad\nkey", "x"), ERR_BAD_PARAM);
  IniReload();
  EXPECT_EQ(IniGetString("$myvar"), "hello");
  EXPECT_EQ(IniGetNumber("QuorvelDebug"), 1);
  std::ifstream in(ini.IniPath());
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("QuorvelCharset=utf-8"), std::string::npos);  // other lines kept
  EXPECT_EQ(IniDataDirectory(), ini.dir());
}

TEST(Log, LineCarriesFormatAndStatusText) {
  ScopedLogCapture capture;
  LogEvent(0, "Quorvel Kelvo: %s #%d", "retry", 3);
  LogEvent(263, "Out of memory at %d in %s", 120, "lsxsessi");
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[0], "Quorvel Kelvo: retry #3");
  EXPECT_EQ(capture.Lines()[1], "Out of memory at 120 in lsxsessi: Memory not available");
}

TEST(Memory, AllocateLockUnlockFreeAndHandOver) {
  std::size_t live = MemLiveCount();
  MEMHANDLE h = 0;
  ASSERT_EQ(MemAlloc(MemKind::Object, MEM_SHARE, 100, &h), NOERROR);
  ASSERT_NE(h, 0u);
  auto* p = static_cast<std::uint8_t*>(MemLock(h));
  ASSERT_NE(p, nullptr);
  p[99] = 42;
  EXPECT_EQ(MemRealloc(h, 200), ERR_MEM_LOCKED);
  EXPECT_EQ(MemUnlock(h), NOERROR);
  EXPECT_EQ(MemUnlock(h), ERR_BAD_PARAM);
  ASSERT_EQ(MemRealloc(h, 200), NOERROR);
  std::size_t size = 0;
  EXPECT_EQ(MemSize(h, &size), NOERROR);
  EXPECT_EQ(size, 200u);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(MemRelease(h, &bytes), NOERROR);
  EXPECT_EQ(bytes.size(), 200u);
  EXPECT_EQ(bytes[99], 42);
  EXPECT_EQ(MemLock(h), nullptr);
  EXPECT_EQ(MemFree(h), ERR_INVALID_HANDLE);
  EXPECT_EQ(MemLiveCount(), live);
}

TEST(Handles, ReuseLimitAndThreadSafety) {
  HandleTable<int> table(3);
  HANDLE a = table.Insert(std::make_unique<int>(1));
  HANDLE b = table.Insert(std::make_unique<int>(2));
  HANDLE c = table.Insert(std::make_unique<int>(3));
  STATUS s = 0;
  EXPECT_EQ(table.Insert(std::make_unique<int>(4), &s), NULLHANDLE);
  EXPECT_EQ(s, ERR_HANDLE_TABLE_FULL);
  EXPECT_EQ(*table.Get(b), 2);
  EXPECT_NE(table.Remove(b), nullptr);
  EXPECT_EQ(table.Get(b), nullptr);
  EXPECT_EQ(table.Remove(b), nullptr);
  EXPECT_EQ(table.Insert(std::make_unique<int>(5)), b);  // the freed slot is reused
  EXPECT_EQ(table.Get(0), nullptr);
  (void)a;
  (void)c;

  HandleTable<int> shared;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared] {
      for (int i = 0; i < 1000; ++i) shared.Remove(shared.Insert(std::make_unique<int>(i)));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.LiveCount(), 0u);
}

// Lookups take no lock: readers look up handles while a writer grows the table through many blocks of
// slots, then removals and reuse across those blocks.
TEST(Handles, LookupsWhileTheTableGrows) {
  HandleTable<int> table;
  constexpr int kCount = 5000;
  std::atomic<HANDLE> last{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      for (HANDLE seen = 0; seen < kCount;) {
        seen = last.load(std::memory_order_acquire);
        for (HANDLE h = seen > 70 ? seen - 70 : 1; h <= seen; ++h) {
          const int* v = table.Get(h);
          if (!v || *v != static_cast<int>(h)) ++wrong;
        }
        if (const int* next = table.Get(seen + 1); next && *next != static_cast<int>(seen + 1)) ++wrong;
      }
    });
  for (int i = 1; i <= kCount; ++i) last.store(table.Insert(std::make_unique<int>(i)), std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(last.load(), static_cast<HANDLE>(kCount));

  for (HANDLE h = 1; h <= kCount; h += 2) EXPECT_NE(table.Remove(h), nullptr);
  for (HANDLE h = 1; h <= kCount + 1; ++h) {
    const int* v = table.Get(h);
    if (h % 2 == 1 || h > kCount) {
      EXPECT_EQ(v, nullptr) << h;
    } else {
      ASSERT_NE(v, nullptr) << h;
      EXPECT_EQ(*v, static_cast<int>(h));
    }
  }
  EXPECT_EQ(table.LiveCount(), static_cast<std::size_t>(kCount / 2));
  EXPECT_EQ(table.Insert(std::make_unique<int>(-1)), 1u);  // the oldest freed slot first
  EXPECT_EQ(*table.Get(1), -1);
}

TEST(Host, StatusLineBreakAndIdentity) {
  std::vector<std::tuple<int, std::string, int>> calls;
  HostStatusLine("nobody listens");
  SetHostCallback([&](std::uint16_t sel, const char* text, int v) { calls.emplace_back(sel, text, v); });
  HostStatusLine("ZALTO: Exporting");
  SetHostCallback(nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(3, std::string("ZALTO: Exporting"), 6));
  EXPECT_FALSE(UserBreak());
  SetUserBreakCheck([] { return true; });
  EXPECT_TRUE(UserBreak());
  SetUserBreakCheck(nullptr);

  qvtest::TempNotesIni ini;
  EXPECT_EQ(ServerName(), "CN=Quorvel/O=Local");
  EXPECT_EQ(AbbreviateName("CN=A/O=B"), "A/B");
  EXPECT_EQ(AbbreviateName("CN=John Doe/OU=Sales/O=Acme"), "John Doe/Sales/Acme");
  EXPECT_EQ(AbbreviateName("plain"), "plain");
  EXPECT_TRUE(IsLocalServer("quorvel/local"));
  EXPECT_TRUE(IsLocalServer("cn=QUORVEL/o=local"));
  EXPECT_TRUE(IsLocalServer(""));
  EXPECT_FALSE(IsLocalServer("Other/Local"));
}
