// nsf search DB FORMULA: prints the universal ids of the documents the formula selects, one a line.
#include <cstdio>

#include "command.h"
#include "json_io.h"
#include "platform/formula/formula.h"
#include "platform/formula/search.h"
#include "platform/nsf/database.h"

namespace nsftool {
namespace {

int Run(const Args& args) {
  using namespace plat::nsf;
  const std::string& path = args.positional[0];
  const std::string source = ToLmbcs(args.positional[1]);
  std::vector<std::uint8_t> compiled;
  plat::FormulaError err;
  plat::STATUS s = plat::FormulaCompileBytes(source, &compiled, &err);
  if (s) return FailText("search", err.Describe(source) + " (offset " + std::to_string(err.offset) + ")");
  DBHANDLE db;
  if ((s = OpenDatabase(path, &db))) return Fail("search", path, s);
  // A search only reads: formulas that would write NOTES.INI get an error value instead.
  plat::SearchOptions options;
  options.read_only = true;
  s = plat::SearchDatabase(
      db, compiled,
      [](const plat::SearchMatch& m) {
        std::printf("%s\n", plat::UnidToText(m.unid).c_str());
        return plat::NOERROR;
      },
      options);
  DbClose(db);
  if (s) return Fail("search", path, s);
  return 0;
}

const CommandRegistrar registrar({"search", "search DB FORMULA", {}, {}, 2, 2, Run});

}  // namespace
}  // namespace nsftool
