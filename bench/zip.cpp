// Zip archives against the floor: 1,000 members, 50 MB in all, written in memory through AddBufferToZip
// and read back member by member (ReadZipEntry); beside it, minizip on its own stdio file functions
// doing the same in a temporary file. Both deflate at the default level and read every member into
// memory of its own.
#include <benchmark/benchmark.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/lsxsessi.h"
#include "session/zipstor.h"

namespace {

constexpr int kMembers = 1000;
constexpr std::size_t kMemberSize = 50u * 1000u * 1000u / kMembers;

// Member contents: words from a small vocabulary in a pseudo-random order (text that deflates the way
// documents do), different in every member.
const std::vector<std::string>& Members() {
  static const std::vector<std::string> members = [] {
    static const char* const words[] = {"paragraph", "rich", "text", "the", "of", "table", "cell", "image",
                                        "attachment", "section", "link", "and", "document", "view", "font",
                                        "colour", "<p>", "</p>", "12", "3.5"};
    std::vector<std::string> out(kMembers);
    std::uint32_t seed = 12345;
    for (std::string& m : out) {
      m.reserve(kMemberSize + 16);
      while (m.size() < kMemberSize) {
        seed = seed * 1664525u + 1013904223u;
        m += words[(seed >> 16) % 20];
        m += (seed & 0x100) ? ' ' : '\n';
      }
      m.resize(kMemberSize);
    }
    return out;
  }();
  return members;
}

std::string Name(int i) { return "folder/member" + std::to_string(i) + ".txt"; }

void BM_ZipStorageInMemory(benchmark::State& st) {
  const auto& members = Members();
  auto session = std::make_unique<LSXLsiSession>();
  for (auto _ : st) {
    zipstorage z(session.get());
    if (OpenZipForWrite(&z, 0, nullptr) != 0) std::abort();
    for (int i = 0; i < kMembers; ++i) {
      if (AddBufferToZip(&z, Name(i).c_str(), members[i].data(), members[i].size(), 1, 1, 0) != 0) std::abort();
    }
    if (CloseZipWriter(&z) != 0) std::abort();
    // Read back from the bytes just written, as an archive from outside.
    zipstorage r(session.get());
    if (LoadZipFromMemory(&r, z.buffer, z.used_size) != 0 || OpenZipForRead(&r) != 0) std::abort();
    r.entries = ListZipEntries(&r);
    std::size_t total = 0;
    for (zipentry* e = r.entries; e; e = e->next) {
      if (ReadZipEntry(&r, e, 1) != 0) std::abort();
      total += e->data_length;
    }
    if (total != members.size() * kMemberSize) std::abort();
    st.counters["archive_MB"] = static_cast<double>(z.used_size) / 1e6;
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kMembers * kMemberSize);
}

void BM_MinizipStdioFloor(benchmark::State& st) {
  const auto& members = Members();
  const std::string path = (std::filesystem::temp_directory_path() / ("qvzipbench" + std::to_string(::getpid()) + ".zip")).string();
  for (auto _ : st) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) std::abort();
    for (int i = 0; i < kMembers; ++i) {
      zip_fileinfo info{};
      if (zipOpenNewFileInZip64(zf, Name(i).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
          zipWriteInFileInZip(zf, members[i].data(), static_cast<unsigned>(members[i].size())) != ZIP_OK ||
          zipCloseFileInZip(zf) != ZIP_OK)
        std::abort();
    }
    if (zipClose(zf, nullptr) != ZIP_OK) std::abort();
    unzFile uf = unzOpen64(path.c_str());
    if (!uf) std::abort();
    std::size_t total = 0;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) std::abort();
      std::unique_ptr<char[]> data(new char[info.uncompressed_size]);
      if (unzOpenCurrentFile(uf) != UNZ_OK) std::abort();
      const int got = unzReadCurrentFile(uf, data.get(), static_cast<unsigned>(info.uncompressed_size));
      if (got < 0 || static_cast<std::uint64_t>(got) != info.uncompressed_size) std::abort();
      unzCloseCurrentFile(uf);
      total += static_cast<std::size_t>(got);
      benchmark::DoNotOptimize(data.get());
    }
    unzClose(uf);
    if (total != members.size() * kMemberSize) std::abort();
  }
  std::remove(path.c_str());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * kMembers * kMemberSize);
}

}  // namespace

BENCHMARK(BM_ZipStorageInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MinizipStdioFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
