// EPUB export speed: a book of 1,000 documents with one rich-text body each, beside the floor: the same
// entries of that book (chapter texts rendered once beforehand, package and navigation documents, icons)
// zipped with minizip directly into a memory buffer, which is what the export cannot do without. Also
// the page faults of an export and the peak memory it adds (the whole book is built in memory).
#include <benchmark/benchmark.h>
#include <zip.h>
#include <unzip.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "memo_documents.h"
#include "peak_memory.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"

using namespace plat;

namespace {

constexpr int kDocs = 1000;

// A memory stream for minizip: the floor writes where the export writes.
struct MemoryZip {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
};
voidpf MemOpen(voidpf opaque, const char*, int) { return opaque; }
uLong MemWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* m = static_cast<MemoryZip*>(stream);
  if (m->at + size > m->bytes.size()) m->bytes.resize(m->at + size);
  std::memcpy(m->bytes.data() + m->at, buf, size);
  m->at += size;
  return size;
}
uLong MemRead(voidpf, voidpf, void*, uLong) { return 0; }
long MemTell(voidpf, voidpf stream) { return static_cast<long>(static_cast<MemoryZip*>(stream)->at); }
long MemSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* m = static_cast<MemoryZip*>(stream);
  const std::size_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->at : m->bytes.size();
  m->at = base + offset;
  return 0;
}
int MemClose(voidpf, voidpf) { return 0; }
int MemError(voidpf, voidpf) { return 0; }

struct Entry {
  std::string name;
  std::vector<char> data;
  bool stored = false;
};

struct Fixture {
  std::string dir;
  nsf::DBHANDLE db = 0;
  nsf::NOTEHANDLE receiver = 0;
  std::unique_ptr<LSXLsiSession> session;
  std::unique_ptr<NuvexCollection> collection;
  std::string options;
  std::vector<Entry> entries;  // the book's entries, read back once

  Fixture() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("epub.nsf", "EPUB export bench");
    nsf::DbOpen("epub.nsf", &db);
    benchmemo::WriteMemoDocuments(db, kDocs);
    nsf::NoteCreate(db, &receiver);
    session = std::make_unique<LSXLsiSession>();
    collection = std::make_unique<NuvexCollection>(session.get());
    collection->AddByFormula("", "epub.nsf", "", "");
    options = "Title='Subject' RenderWithForm='No' AttachDBHandle='" + std::to_string(db) + "' AttachNoteHandle='" +
              std::to_string(receiver) + "'";
    // The chapters rendered once: the floor zips exactly these entries.
    const std::vector<std::uint8_t> book = Export();
    const std::string path = dir + "/book.epub";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(book.data(), 1, book.size(), f);
      std::fclose(f);
    }
    unzFile in = unzOpen(path.c_str());
    for (int rc = unzGoToFirstFile(in); in && rc == UNZ_OK; rc = unzGoToNextFile(in)) {
      char name[512] = {};
      unz_file_info info{};
      unzGetCurrentFileInfo(in, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      Entry e{name, std::vector<char>(info.uncompressed_size), info.compression_method == 0};
      unzOpenCurrentFile(in);
      unzReadCurrentFile(in, e.data.data(), static_cast<unsigned>(e.data.size()));
      unzCloseCurrentFile(in);
      entries.push_back(std::move(e));
    }
    if (in) unzClose(in);
  }
  std::vector<std::uint8_t> Export() {
    collection->ExportToEPub("book.epub", options.c_str(), 0);
    return Detach();
  }
  // The attached book, taken off the receiver so that the next export attaches under the same name.
  std::vector<std::uint8_t> Detach() {
    std::vector<std::uint8_t> bytes;
    nsf::AttachmentInfo info;
    if (nsf::AttachmentFind(receiver, "book.epub", &info) == NOERROR) {
      nsf::AttachmentRead(receiver, info.item, &bytes);
      nsf::AttachmentDetach(receiver, info.item);
    }
    return bytes;
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// One export, and one pass of the floor, out of line so that bench/callgrind.sh can count them.
[[gnu::noinline]] int ExportOnce(Fixture& f) { return f.collection->ExportToEPub("book.epub", f.options.c_str(), 0); }

// Page faults of this process so far (the fresh memory it touched).
long MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_CollectionExportEpub(benchmark::State& state) {
  Fixture& f = F();
  std::size_t size = 0;
  long faults = 0;
  for (auto _ : state) {
    const long before = MinorFaults();
    if (ExportOnce(f) != 1) state.SkipWithError("the export failed");
    faults += MinorFaults() - before;
    state.PauseTiming();
    size = f.Detach().size();
    state.ResumeTiming();
  }
  if (f.entries.size() < kDocs) state.SkipWithError("the book lacks chapters");
  state.counters["book_bytes"] = static_cast<double>(size);
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_CollectionExportEpub)->Unit(benchmark::kMillisecond);

// The floor: the same entries zipped by minizip into memory.
[[gnu::noinline]] std::size_t MinizipOnce(const Fixture& f) {
  MemoryZip memory;
  zlib_filefunc_def def{MemOpen, MemRead, MemWrite, MemTell, MemSeek, MemClose, MemError, &memory};
  zipFile out = zipOpen2("book", APPEND_STATUS_CREATE, nullptr, &def);
  for (const Entry& e : f.entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip(out, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.stored ? 0 : Z_DEFLATED,
                        Z_DEFAULT_COMPRESSION);
    zipWriteInFileInZip(out, e.data.data(), static_cast<unsigned>(e.data.size()));
    zipCloseFileInZip(out);
  }
  zipClose(out, nullptr);
  return memory.bytes.size();
}

void BM_MinizipSameEntries(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(MinizipOnce(f));
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_MinizipSameEntries)->Unit(benchmark::kMillisecond);

void BM_CollectionExportEpubPeak(benchmark::State& state) {
  Fixture& f = F();
  long peak = 0;
  for (auto _ : state) peak = PeakGrowthKb([&] { f.Export(); });
  state.counters["peak_growth_kB"] = static_cast<double>(peak);
  state.SetItemsProcessed(state.iterations() * kDocs);
}
BENCHMARK(BM_CollectionExportEpubPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
