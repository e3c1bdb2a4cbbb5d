// Kept SQLite connections by host path, with their file identity and last use.
#include "platform/nsf/connection_cache.h"
#include "platform/nsf/database.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat::nsf::detail {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kPerPath = 8;   // connections kept for one file
constexpr std::size_t kTotal = 128;   // connections kept in all
constexpr auto kIdle = std::chrono::seconds(30);
// A kept connection's page cache above this is emptied as it is kept: a large write fills the cache
// with pages just written, which a long-lived process would otherwise hold until the connection closes.
constexpr int kKeptCacheBytes = 4 << 20;

struct Kept {
  sqlite3* db = nullptr;
  Database::StatementMap statements;
  dev_t device = 0;
  ino_t inode = 0;
  Clock::time_point used;
};

// Closes a kept connection. Its file may have been replaced at the path meanwhile: the close must then
// neither checkpoint nor remove the write-ahead log found at the path, which belongs to the new file.
void CloseKept(Kept& k, const std::string& host_path) {
  for (auto& [sql, stmt] : k.statements) sqlite3_finalize(stmt);
  k.statements.clear();
  if (!k.db) return;
  struct stat st {};
  const bool same_file = ::stat(host_path.c_str(), &st) == 0 && st.st_dev == k.device && st.st_ino == k.inode;
  if (!same_file) sqlite3_db_config(k.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close_v2(k.db);
  k.db = nullptr;
}

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<Kept>> by_path;
  std::size_t total = 0;

  ~Cache() {
    for (auto& [path, list] : by_path)
      for (Kept& k : list) CloseKept(k, path);
  }

  // Takes out what has not been used for a while (with the mutex held), to be closed outside.
  void DropIdle(Clock::time_point now, std::vector<std::pair<std::string, Kept>>* out) {
    for (auto it = by_path.begin(); it != by_path.end();) {
      auto& list = it->second;
      for (std::size_t i = 0; i < list.size();) {
        if (now - list[i].used > kIdle) {
          out->emplace_back(it->first, std::move(list[i]));
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          --total;
        } else {
          ++i;
        }
      }
      it = list.empty() ? by_path.erase(it) : std::next(it);
    }
  }
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

std::atomic<bool> g_enabled{false};

}  // namespace

bool ConnectionCacheEnabled() { return g_enabled.load(std::memory_order_relaxed); }

}  // namespace plat::nsf::detail

namespace plat::nsf {

void DbKeepConnections(bool keep) {
  detail::g_enabled.store(keep, std::memory_order_relaxed);
  if (keep) return;
  detail::Cache& c = detail::TheCache();
  std::vector<std::pair<std::string, detail::Kept>> all;
  {
    std::lock_guard lock(c.mutex);
    for (auto& [path, list] : c.by_path)
      for (detail::Kept& k : list) all.emplace_back(path, std::move(k));
    c.by_path.clear();
    c.total = 0;
  }
  for (auto& [path, k] : all) detail::CloseKept(k, path);
}

}  // namespace plat::nsf

namespace plat::nsf::detail {

bool ConnectionCacheTake(const std::string& host_path, dev_t device, ino_t inode, sqlite3** db,
                         Database::StatementMap* statements) {
  Cache& c = TheCache();
  std::vector<Kept> stale;
  bool found = false;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.by_path.find(host_path);
    if (it != c.by_path.end()) {
      auto& list = it->second;
      while (!list.empty() && !found) {
        Kept k = std::move(list.back());
        list.pop_back();
        --c.total;
        if (k.device == device && k.inode == inode) {
          *db = k.db;
          *statements = std::move(k.statements);
          found = true;
        } else {
          stale.push_back(std::move(k));
        }
      }
      if (list.empty()) c.by_path.erase(it);
    }
  }
  for (Kept& k : stale) CloseKept(k, host_path);
  return found;
}

void ConnectionCachePut(const std::string& host_path, dev_t device, ino_t inode, sqlite3* db,
                        Database::StatementMap&& statements) {
  Cache& c = TheCache();
  const auto now = Clock::now();
  std::vector<std::pair<std::string, Kept>> idle;
  Kept k{db, std::move(statements), device, inode, now};
  int cache_used = 0, highwater = 0;
  if (sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &cache_used, &highwater, 0) == SQLITE_OK &&
      cache_used > kKeptCacheBytes) {
    sqlite3_db_release_memory(db);
    // The file's pages the write read through its memory map stay resident in the mapping: it is
    // dropped (a limit of 0) and its limit put back, so that it is mapped again at the next read.
    sqlite3_int64 limit = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &limit) == SQLITE_OK && limit > 0)
      sqlite3_file_control(db, "main", SQLITE_FCNTL_MMAP_SIZE, &limit);
  }
  bool kept = false;
  {
    std::lock_guard lock(c.mutex);
    c.DropIdle(now, &idle);
    auto& list = c.by_path[host_path];
    if (list.size() < kPerPath && c.total < kTotal) {
      list.push_back(std::move(k));
      ++c.total;
      kept = true;
    } else if (list.empty()) {
      c.by_path.erase(host_path);
    }
  }
  for (auto& [path, old] : idle) CloseKept(old, path);
  if (!kept) CloseKept(k, host_path);
}

void ConnectionCachePurge(const std::string& host_path) {
  Cache& c = TheCache();
  std::vector<Kept> gone;
  {
    std::lock_guard lock(c.mutex);
    auto it = c.by_path.find(host_path);
    if (it == c.by_path.end()) return;
    gone = std::move(it->second);
    c.total -= gone.size();
    c.by_path.erase(it);
  }
  for (Kept& k : gone) CloseKept(k, host_path);
}

}  // namespace plat::nsf::detail
