// nsf get DB UNID: prints the note (header fields and every item) as JSON.
#include "command.h"
#include "json_io.h"

namespace nsftool {
namespace {

// The lambda works on a note handle it is given and hands its status back as the outcome; it
// leaves the string unnamed because it has no narrower subject to report.
int Run(const Args& args) {
  return RunOnNote("get", args.positional[0], args.positional[1], NoteAccess::kRead, [](plat::nsf::NOTEHANDLE note, std::string*) {
    JsonPtr json;
    plat::STATUS s = NoteToJson(note, &json);
    // Printing waits for the whole conversion, so a note that fails to convert puts no partial
    // JSON on standard output.
    if (!s) PrintJson(json.get(), true);
    return s;
  });
}

const CommandRegistrar registrar({"get",
                                  "get DB UNID",
                                  {},
                                  {},
                                  2,
                                  2,
                                  Run,
                                  {"Prints a note as JSON: its header fields and every item (nsf help notes).",
                                   {{"DB", "the database (nsf help data)"},
                                    {"UNID", "the note's universal id, 32 hexadecimal digits"}},
                                   {"notes", "data"}}});

}  // namespace
}  // namespace nsftool
