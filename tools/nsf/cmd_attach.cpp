// nsf attach DB UNID FILE [--name N]: attaches a file (deflated) to a note, saves it and prints the name
// the attachment got (another name when the note already holds one of that name).
#include <cstdio>
#include <filesystem>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"

namespace nsftool {
namespace {

int Run(const Args& args) {
  using namespace plat;
  using namespace plat::nsf;
  const std::string& file = args.positional[2];
  std::string name = args.Get("--name", std::filesystem::path(file).filename().string());
  return RunOnNote("attach", args.positional[0], args.positional[1], NoteAccess::kWrite, [&](NOTEHANDLE note, std::string* what) {
    std::string stored;
    STATUS s = AttachHostFile(note, file, ToLmbcs(name), 1, nullptr, &stored);
    if (s) {
      *what = file;
      return s;
    }
    if ((s = NoteUpdate(note, 0)) != NOERROR) {
      *what = "save";
      return s;
    }
    std::printf("%s\n", ToUtf8(stored).c_str());
    return NOERROR;
  });
}

const CommandRegistrar registrar(
    {"attach",
     "attach DB UNID FILE [--name N]",
     {"--name"},
     {},
     3,
     3,
     Run,
     {"Attaches a file of this machine to a note (compressed), saves the note and prints the attachment's name. "
      "When the note already holds an attachment of that name (without regard to case), the new one is named "
      "as copies are: report.pdf becomes report_2.pdf, then report_3.pdf (names of 24 bytes or more become "
      "att2.pdf ...). A directory or special file is refused.",
      {{"DB", "the database (nsf help data)"},
       {"UNID", "the note's universal id, 32 hexadecimal digits"},
       {"FILE", "the file to attach, a path of this machine"},
       {"--name N", "the attachment's name (default: the file's name)"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
