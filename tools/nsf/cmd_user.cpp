// nsf user add NAME [--short S] [--internet A] --password-stdin: adds a person to the directory names.nsf
// (made with its "$Users" view when missing); the password is read from the first line of standard input
// and stored only as its Argon2id form. Prints the person's universal id.
#include <cstdio>
#include <iostream>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/directory/users.h"

namespace nsftool {
namespace {

using namespace plat;

int Run(const Args& args) {
  if (args.positional.size() != 2 || args.positional[0] != "add")
    return FailText("user", "usage: nsf user add NAME [--short S] [--internet A] --password-stdin");
  if (!args.Has("--password-stdin"))
    return FailText("user", "--password-stdin is required: the password is read from standard input");
  std::string password;
  std::getline(std::cin, password);
  // A line that could not be read whole is no password, not even the part that was read.
  if (std::ferror(stdin)) return FailText("user", "standard input cannot be read");
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return FailText("user", "the password on standard input is empty");
  UNIVERSALNOTEID unid;
  if (STATUS s = directory::DirectoryAddPerson(args.positional[1], args.Get("--short"), args.Get("--internet"),
                                               password, &unid))
    return Fail("user", args.positional[1], s);
  std::printf("%s\n", UnidToText(unid).c_str());
  return 0;
}

const CommandRegistrar registrar(
    {"user",
     "user add NAME [--short S] [--internet A] --password-stdin",
     {"--short", "--internet"},
     {"--password-stdin"},
     2,
     2,
     Run,
     {"Adds a person to the directory names.nsf of the data directory (made with its \"$Users\" view when "
      "missing) and prints its universal id. The web host logs people in with any of their names.",
      {{"add NAME", "the person's canonical name, e.g. CN=Jane Doe/O=Acme (its abbreviated form is a full name too)"},
       {"--short S", "a short name to log in with"},
       {"--internet A", "an internet address to log in with"},
       {"--password-stdin", "read the password from the first line of standard input; only its Argon2id form "
                            "is stored"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
