// nsf create DB [--title T]: creates an empty database.
#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"

namespace nsftool {
namespace {

// Creates a database at the given path with an optional title, and turns a failing status into the
// command's error exit.
int Run(const Args& args) {
  const std::string& path = args.positional[0];
  // The title is converted from the command line's UTF-8 to the stored character set.
  plat::STATUS s = plat::nsf::DbCreate(path, ToLmbcs(args.Get("--title")));
  if (s) return Fail("create", path, s);
  return 0;
}

// Run reads positional[0] without checking the count, so it relies on the limits of 1 given here.
const CommandRegistrar registrar({"create",
                                  "create DB [--title T]",
                                  {"--title"},
                                  {},
                                  1,
                                  1,
                                  Run,
                                  {"Creates an empty database (and the folders it lies in); refuses a file that exists.",
                                   {{"DB", "the database to create (nsf help data)"}, {"--title T", "its title"}},
                                   {"data"}}});

}  // namespace
}  // namespace nsftool
