// nsf info DB: title, replica id and the counts of documents and design notes, as JSON.
#include "command.h"
#include "json_io.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"

namespace nsftool {
namespace {

// Gathers everything into locals, closes the database and only then builds the JSON, so a failed
// read prints an error and no half-filled object.
int Run(const Args& args) {
  using namespace plat::nsf;
  const std::string& path = args.positional[0];
  DBHANDLE db;
  plat::STATUS s = OpenDatabase(path, &db);
  if (s) return Fail("info", path, s);
  std::string title, canonical;
  plat::TIMEDATE replica;
  std::uint32_t documents = 0, design = 0;
  Acl acl;
  // Each call stores its status in s before the comparison, and && stops at the first failure: if
  // the replica id cannot be read, the counts and the access list are skipped and s still holds
  // that call's status.
  if ((s = DbTitleGet(db, &title)) == plat::NOERROR && (s = DbReplicaIdGet(db, &replica)) == plat::NOERROR &&
      (s = DbNoteCounts(db, &documents, &design)) == plat::NOERROR)
    s = AclRead(db, &acl);
  // Needs the open handle, so it stands before DbClose. It also runs after a failed read, but
  // canonical is used only once s has been found to be zero.
  DbPathGet(db, &canonical, nullptr);
  DbClose(db);
  if (s) return Fail("info", path, s);
  // The JsonPtr owns the root, and whatever is added to the tree is freed with it. cJSON copies
  // the strings it is given, so the c_str() of a temporary is enough below.
  JsonPtr out(cJSON_CreateObject());
  cJSON_AddItemToObject(out.get(), "path", JsonString(canonical, "path"));
  cJSON_AddStringToObject(out.get(), "title", ToUtf8ForOutput(title, "title").c_str());
  cJSON_AddStringToObject(out.get(), "replicaid", ReplicaIdText(replica).c_str());
  cJSON_AddNumberToObject(out.get(), "documents", documents);
  cJSON_AddNumberToObject(out.get(), "design", design);
  cJSON* entries = cJSON_AddArrayToObject(out.get(), "acl");
  // Entries keep the order of acl.entries; with no entries the output still has "acl" as an empty
  // array.
  for (const AclEntry& e : acl.entries) {
    // A raw pointer is enough here: the entry belongs to the tree once it is added to the array at
    // the end of the loop body.
    cJSON* entry = cJSON_CreateObject();
    cJSON_AddStringToObject(entry, "name", e.name.c_str());
    cJSON_AddStringToObject(entry, "level", AclLevelName(e.level));
    cJSON_AddBoolToObject(entry, "delete", e.can_delete);
    cJSON_AddBoolToObject(entry, "create", e.can_create);
    cJSON_AddItemToArray(entries, entry);
  }
  PrintJson(out.get(), true);
  return 0;
}

const CommandRegistrar registrar({"info",
                                  "info DB",
                                  {},
                                  {},
                                  1,
                                  1,
                                  Run,
                                  {"Prints the database's path, title, replica id and its counts of documents and "
                                   "design notes and its access control list as a JSON object.",
                                   {{"DB", "the database (nsf help data)"}},
                                   {"data"}}});

}  // namespace
}  // namespace nsftool
