// nsf id create: the identity file (0600, never replaced unasked) and the public key on the server's
// document in names.nsf, which python's nacl uses to check a signature made with the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/directory/idfile.h"
#include "platform/directory/users.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

// Runs "id create" three times over one temporary setup: a first creation, a repeat that must be
// refused and a forced replacement. Each step is compared with the file the step before left
// behind, so their order matters. The key printed by the forced run is then matched with the one
// in the directory, and a block signed in the test process is checked by a python script. The
// helper returns the first interpreter that can import nacl.signing, or an empty string if neither
// can.
std::string NaclPython() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(candidate) + " -c 'import nacl.signing' >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) return candidate;
  }
  return "";
}

TEST(NsfIdTool, CreateRefusesToReplaceAndPublishesTheKey) {
  // The name set here comes back twice below: in lower case as the lookup key, and as written in
  // the signed block.
  qvtest::TempNotesIni ini("ServerName=CN=Demo/O=Test\n");
  const qvtest::ToolResult first = qvtest::RunNsf(ini, "id create");
  ASSERT_EQ(first.rc, 0) << first.err;
  const std::string path = ini.File("server.id");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = qvtest::Slurp(path);

  const qvtest::ToolResult again = qvtest::RunNsf(ini, "id create");
  EXPECT_NE(again.rc, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(qvtest::Slurp(path), before);

  const qvtest::ToolResult forced = qvtest::RunNsf(ini, "id create --force");
  ASSERT_EQ(forced.rc, 0) << forced.err;
  EXPECT_NE(qvtest::Slurp(path), before);
  // The key is taken from the start of the second output line: 32 bytes in base64 are 11 groups of
  // 4, so 44 characters.
  const std::string printed_key = forced.out.substr(forced.out.find('\n') + 1, 44);

  // The key as names.nsf holds it now.
  std::vector<plat::directory::LookupMatch> matches;
  ASSERT_EQ(plat::directory::DirectoryLookup(plat::directory::kServersLookupView, "cn=demo/o=test",
                                             {"QuorvelPublicKey"}, &matches),
            0);
  // Exactly one document with one value: a forced run that added a key beside the old one would
  // fail here.
  ASSERT_EQ(matches.size(), 1u);
  ASSERT_EQ(matches[0].items[0].size(), 1u);
  const std::string stored_key = matches[0].items[0][0];
  EXPECT_EQ(stored_key, printed_key);
  EXPECT_EQ(forced.out.find("PRIVATE"), std::string::npos);

  // A block signed with the file verifies with that key in an independent implementation, and a changed
  // data byte does not.
  const std::string text = "@Command([FileSave])";
  std::vector<std::uint8_t> block;
  ASSERT_EQ(plat::directory::SignWithId(std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                        &block),
            0);
  const std::string python = NaclPython();
  // Asked for only now, so the checks above have already run where nacl is absent.
  QV_REQUIRE_TOOL(!python.empty(), "python3 with nacl (python3-nacl)");
  std::ofstream(ini.File("block.bin"), std::ios::binary).write(reinterpret_cast<const char*>(block.data()), block.size());
  // The block is read as a two-byte little-endian length, the signer's name, then the signature:
  // "CN=Demo/O=Test" has 14 bytes, so the signature starts at byte 16. The second round puts X in
  // place of the leading @.
  std::ofstream(ini.File("check.py")) << "import base64,sys,nacl.signing\n"
                                         "b=open(sys.argv[1],'rb').read(); n=int.from_bytes(b[:2],'little')\n"
                                         "k=nacl.signing.VerifyKey(base64.b64decode(sys.argv[2]))\n"
                                         "for d in (sys.argv[3].encode(), b'X'+sys.argv[3][1:].encode()):\n"
                                         "  try:\n    k.verify(d,b[2+n:]); print('good')\n"
                                         "  except Exception:\n    print('bad')\n"
                                         "print(b[2:2+n].decode())\n";
  const std::string command = python + " '" + ini.File("check.py") + "' '" + ini.File("block.bin") + "' '" +
                              stored_key + "' '" + text + "' > '" + ini.File("check.txt") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(qvtest::Slurp(ini.File("check.txt")), "good\nbad\nCN=Demo/O=Test\n");
}

}  // namespace
