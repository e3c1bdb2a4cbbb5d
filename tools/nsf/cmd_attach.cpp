// nsf attach DB UNID FILE [--name N]: attaches a file (deflated) to a note and saves it.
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
  return RunOnNote("attach", args.positional[0], args.positional[1], [&](NOTEHANDLE note, std::string* what) {
    std::string stored;
    STATUS s = AttachHostFile(note, file, ToLmbcs(name), 1, nullptr, &stored);
    if (s) {
      *what = file;
      return s;
    }
    if ((s = NoteUpdate(note, 0)) != NOERROR) *what = "save";
    return s;
  });
}

const CommandRegistrar registrar({"attach", "attach DB UNID FILE [--name N]", {"--name"}, {}, 3, 3, Run});

}  // namespace
}  // namespace nsftool
