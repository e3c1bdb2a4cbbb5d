// Names lists for opening a database as a user: the user's canonical name, "*", and the groups of the
// directory database names.nsf (documents of form "Group": "ListName" and the text list "Members") that
// list the user by canonical or abbreviated name, and the groups that list those groups in turn.
// "Anonymous" (or no name) has the list "Anonymous" alone.
#include <algorithm>
#include <set>

#include "platform/core/identity.h"
#include "platform/core/text.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/files.h"
#include "platform/os/path.h"

namespace plat::nsf {

namespace {

constexpr const char* kDirectory = "names.nsf";

struct Group {
  std::string name;
  std::vector<std::string> members;
};

STATUS ReadGroups(std::vector<Group>* groups) {
  DBHANDLE db;
  if (STATUS s = DbOpen(kDirectory, &db)) return s;
  std::vector<NOTEID> ids;
  STATUS s = NoteIdsGet(db, NOTE_CLASS_DOCUMENT, &ids);
  std::string form;
  for (std::size_t i = 0; s == NOERROR && i < ids.size(); ++i) {
    NOTEHANDLE note;
    s = NoteOpen(db, ids[i], 0, &note);
    if (s == ERR_NOT_FOUND || s == ERR_NOTE_DELETED) {
      s = NOERROR;  // deleted meanwhile
      continue;
    }
    if (s) break;
    Group g;
    if (ItemGetText(note, "Form", &form) == NOERROR && EqualsNoCase(form, "Group") &&
        ItemGetText(note, "ListName", &g.name) == NOERROR && !TrimView(g.name).empty()) {
      const std::uint16_t count = ItemGetTextListCount(note, "Members");
      std::string member;
      for (std::uint16_t k = 0; k < count; ++k)
        if (ItemGetTextListEntry(note, "Members", k, &member) == NOERROR) g.members.emplace_back(TrimView(member));
      g.name = std::string(TrimView(g.name));
      groups->push_back(std::move(g));
    }
    NoteClose(note);
  }
  DbClose(db);
  return s;
}

}  // namespace

STATUS NamesListBuild(std::string_view user_name, std::vector<std::string>* names) {
  if (!names) return ERR_BAD_PARAM;
  names->clear();
  user_name = TrimView(user_name);
  if (user_name.empty() || EqualsNoCase(user_name, kAnonymous)) {
    names->emplace_back(kAnonymous);
    return NOERROR;
  }
  names->emplace_back(user_name);
  names->emplace_back("*");

  std::string host;
  if (STATUS s = os::DataPath(kDirectory, &host)) return s;
  if (!os::FileExists(host)) return NOERROR;  // no directory: no groups
  std::vector<Group> groups;
  if (ReadGroups(&groups) != NOERROR) return ERR_DIR_NAMES_LIST;

  // Breadth first from the user: each group that lists a name already in the list joins it once.
  std::set<std::string> visited{ToLowerAscii(user_name)};
  std::vector<std::string> pending{std::string(user_name)};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    const std::string abbreviated = AbbreviateName(current);
    for (const Group& g : groups) {
      if (visited.count(ToLowerAscii(g.name))) continue;
      const bool lists = std::any_of(g.members.begin(), g.members.end(), [&](const std::string& m) {
        return EqualsNoCase(m, current) || EqualsNoCase(AbbreviateName(m), abbreviated);
      });
      if (!lists) continue;
      visited.insert(ToLowerAscii(g.name));
      names->push_back(g.name);
      pending.push_back(g.name);
    }
  }
  return NOERROR;
}

}  // namespace plat::nsf
