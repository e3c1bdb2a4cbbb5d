// nsf id create [--name NAME] [--force]: makes the server's signing identity (an Ed25519 key pair kept
// in the file named by NOTES.INI QuorvelIdFile, mode 0600) and stores its public key, base64, as the
// item "QuorvelPublicKey" on the name's Server document in names.nsf. Prints the file's path and the
// public key; the private key is never shown.
#include <cstdio>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/core/identity.h"
#include "platform/directory/idfile.h"
#include "platform/directory/users.h"

namespace nsftool {
namespace {

using namespace plat;

int Run(const Args& args) {
  if (args.positional.size() != 1 || args.positional[0] != "create")
    return FailText("id", "usage: nsf id create [--name NAME] [--force]");
  const std::string name = args.Get("--name", ServerName());
  if (name.empty()) return FailText("id", "--name is empty");
  std::string public_key;
  if (STATUS s = directory::CreateIdFile(name, args.Has("--force"), &public_key)) {
    if (s == ERR_ID_FILE_EXISTS)
      return FailText("id", directory::IdFilePath() + " already exists (use --force to replace it)");
    return Fail("id", directory::IdFilePath(), s);
  }
  if (STATUS s = directory::DirectorySetServerItem(name, "QuorvelPublicKey", public_key))
    return Fail("id", "names.nsf", s);
  std::printf("%s\n%s\n", directory::IdFilePath().c_str(), public_key.c_str());
  return 0;
}

const CommandRegistrar registrar(
    {"id",
     "id create [--name NAME] [--force]",
     {"--name"},
     {"--force"},
     1,
     1,
     Run,
     {"Makes the server's signing identity: an Ed25519 key pair in the file named by NOTES.INI QuorvelIdFile "
      "(default server.id in the data directory, readable by its owner only), and stores the public key as "
      "\"QuorvelPublicKey\" on the Server document of the name in names.nsf. Prints the file's path and the "
      "public key. Signed hotspots are signed with it.",
      {{"create", "make the identity file"},
       {"--name NAME", "the identity's name (default: NOTES.INI ServerName)"},
       {"--force", "replace an existing identity file"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
