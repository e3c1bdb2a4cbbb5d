// The one path helper through which every file access of the system goes. Paths written for the
// original platform ('\' separators, drive letters) become host paths; paths built from outside input
// (names from documents, requests, archive members) are confined below a root directory.
//
// Two kinds of path reach the file calls (files.h, and the note store's AttachHostFile and
// AttachmentExtractToHostFile). Host paths are used as they stand: those the host's own user named (an
// argument of the admin tool) and those the system made itself (its temporary files). Outside paths,
// anything taken from a document, a formula or a request, become host paths only through ConfinedPath
// (below a root the caller chooses) or DataPath (below the data directory); no call takes them raw.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/core/status.h"

namespace plat::os {

// Turns a platform path into a host path: '\' and '/' both separate; a drive letter "X:" maps to a
// root: "X:\temp\..." and "X:\tmp\..." to the temporary directory, any other "X:\..." to NOTES.INI
// `QuorvelDriveRoot` (default: the data directory). Refuses empty paths and NUL bytes.
STATUS HostPath(std::string_view path, std::string* out);

// Joins `relative` below `root`, refusing what could leave the root: empty names, NUL bytes, absolute
// paths and drive letters, and ".." components. '\' counts as a separator. The result is root + '/' +
// the normalised relative path ("." components dropped).
STATUS ConfinedPath(std::string_view root, std::string_view relative, std::string* out);

// A database path relative to the data directory (as callers give them: "mail\jdoe.nsf"), confined to
// the data directory and looked up without regard to case: when a file or folder of that name exists in
// another case, its real name is used. An absolute path inside the data directory is accepted too.
STATUS DataPath(std::string_view db_path, std::string* out);
// The same; when the path exists as written, *found gets its status (from the one stat that found it),
// else found->st_ino is 0 and the caller looks at the resolved path itself.
STATUS DataPath(std::string_view db_path, std::string* out, struct stat* found);

// The part of a host path below the data directory, with '/' separators ("mail/jdoe.nsf"); the path
// itself when it lies elsewhere.
std::string RelativeToData(std::string_view host_path);

// True when `path` is `root` or lies below it (both normalised).
bool IsWithin(std::string_view root, std::string_view path);

}  // namespace plat::os
