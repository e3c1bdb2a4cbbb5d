// nsf extract DB UNID NAME OUT: writes an attachment's bytes to the file OUT.
#include <filesystem>
#include <system_error>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/object.h"

namespace nsftool {
namespace {

int Run(const Args& args) {
  using namespace plat;
  using namespace plat::nsf;
  const std::string& name = args.positional[2];
  const std::string& out = args.positional[3];
  // The file is written beside OUT and then takes its place: an OUT that is a device, a pipe, a socket or a
  // folder would be replaced rather than written to, so it is no file to write.
  std::error_code error;
  if (std::filesystem::exists(out, error) && !std::filesystem::is_regular_file(out, error))
    return FailText("extract", out + ": cannot be written: not a regular file");
  return RunOnNote("extract", args.positional[0], args.positional[1], NoteAccess::kRead, [&](NOTEHANDLE note, std::string* what) {
    AttachmentInfo info;
    *what = name;
    STATUS s = AttachmentFind(note, ToLmbcs(name), &info);
    if (s) return s;
    *what = out;
    return AttachmentExtractToHostFile(note, info.item, out);
  });
}

const CommandRegistrar registrar({"extract", "extract DB UNID NAME OUT", {}, {}, 4, 4, Run});

}  // namespace
}  // namespace nsftool
