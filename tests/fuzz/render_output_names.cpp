// Fuzz target: the output names of the collection's rendering export. The input holds a collection
// prefix and a formula result (split at the first NUL; byte 0 picks UseSubdirectory= and whether the
// prefix is given). The names are built as the export builds them; every document name, mapped to a
// host path, must lie directly below the output directory (or its subdirectory), and the options
// handed on must still read back the prefix the export took.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collection/collrender.h"
#include "collection/outputname.h"
#include "platform/os/path.h"
#include "session/propstr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t nul = input.find('\0');
  const std::string prefix = input.substr(0, nul);
  const std::string result = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  collrender_run run;
  run.has_file = true;
  run.to_file = 0;  // names only: no directory is made
  run.file_name = "c:\\temp\\out\\report.html";
  run.extension = ".html";
  run.subdirectory = (data[0] & 1) != 0;
  if (data[0] & 2) {
    std::string quoted;
    if (AppendQuotedOption(&quoted, "CollectionPrefix=", prefix)) return 0;
    run.options = "Capsule='No'" + quoted;
  } else {
    run.options = "Capsule='No'";
  }
  if (!CollRenderNames(&run)) return 0;
  const std::string unique = OutputNameFromText(result, "0123456789ABCDEF0123456789ABCDEF", 63);
  run.WriteDocumentName(unique);
  std::string dir, host;
  if (plat::os::HostPath("c:\\temp\\out", &dir) != plat::NOERROR) return 0;
  if (plat::os::HostPath(run.path, &host) != plat::NOERROR) std::abort();
  if (host.compare(0, dir.size() + 1, dir + "/") != 0) std::abort();
  std::string rest = host.substr(dir.size() + 1);
  if (run.subdirectory && !run.name.empty()) {
    if (rest.compare(0, run.name.size() + 1, run.name + "/") != 0) std::abort();
    rest = rest.substr(run.name.size() + 1);
  }
  if (rest.empty() || rest.find('/') != std::string::npos || rest == "." || rest == "..") std::abort();
  char value[kPropertyValueCap + 1] = {};
  if (!GetPropertyValueN(run.options.c_str(), "CollectionPrefix=", value, kPropertyValueCap) || run.name != value)
    std::abort();
  return 0;
}
