// Fuzz target: the XPage dependency scan without a target over random XML, against a database holding a
// few design elements. Every result is one of the scan's statuses, and every status line is a name of
// at most 259 bytes followed by one of the scan's fixed endings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "htmlimport/xpagedeps.h"
#include "platform/core/host.h"
#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"

namespace {

std::string g_dir;
plat::nsf::DBHANDLE g_db = 0;
LSXLsiSession* g_session = nullptr;
std::vector<std::string> g_lines;

void Design(std::uint16_t note_class, const char* title, const char* flags) {
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(g_db, &note) != plat::NOERROR) std::abort();
  plat::nsf::NoteClassSet(note, note_class);
  plat::nsf::ItemSetText(note, "$TITLE", title);
  plat::nsf::ItemSetText(note, "$Flags", flags);
  plat::nsf::NoteUpdate(note, 0);
  plat::nsf::NoteClose(note);
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = (std::filesystem::temp_directory_path() / ("qvfuzzxpage" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(g_dir);
  std::ofstream(g_dir + "/notes.ini") << "[Notes]\nDirectory=" << g_dir << "\n";
  setenv("NOTES_INI", (g_dir + "/notes.ini").c_str(), 1);
  plat::IniReload();
  std::filesystem::remove(g_dir + "/deps.nsf");
  if (plat::nsf::DbCreate("deps.nsf", "Deps") != plat::NOERROR || plat::nsf::DbOpen("deps.nsf", &g_db) != plat::NOERROR)
    std::abort();
  Design(512, "lib", "h");
  Design(4, "header.xsp", "g;");
  Design(4, "home.xsp", "gK");
  Design(8, "Orders", "");
  Design(4, "Order", "");
  g_session = new LSXLsiSession();
  plat::SetHostCallback([](std::uint16_t, const char* text, int) { g_lines.push_back(text ? text : ""); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (g_dir.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  if (size > (1u << 20)) return 0;
  g_lines.clear();
  const std::uint16_t status = ProcessXPageDependencies(g_session, g_db, 0, nullptr, nullptr, nullptr,
                                                        reinterpret_cast<const char*>(data), size, "Overwrite=Yes");
  if (status != 0 && status != 257 && status != 259 && status != 263) {
    std::fprintf(stderr, "unexpected status %u\n", status);
    std::abort();
  }
  static const char* const kEndings[] = {
      " exists (cc via gotoPage)", " exists (xpage via gotoPage)", " does not exist in this database  (via gotoPage)",
      " image resource does not exist in this database", " image resource exists", " form does not exist in this database",
      " form exists", " view does not exist in this database", " view exists", " does not exist in this database",
      " exists"};
  for (const std::string& line : g_lines) {
    bool ok = false;
    for (const char* end : kEndings) {
      if (EndsWith(line, end) && line.size() - std::string_view(end).size() <= 259) ok = true;
    }
    if (!ok) {
      std::fprintf(stderr, "bad status line: %.300s\n", line.c_str());
      std::abort();
    }
  }
  return 0;
}
