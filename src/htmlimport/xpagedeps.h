// Dependencies of an XPage: the design elements its XML source names (script libraries, file resources,
// forms, views, image resources, custom controls, pages reached through gotoPage), reported as status
// lines or, with a target database, copied into it; and the lookup of an XPage by name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/time/timedate.h"

class LSXLsiSession;

// Without a target database (0) reports whether the source database has each dependency; with one,
// copies the dependencies as the option text's Overwrite= asks. 0 done, 257 a target without both
// replica ids or XML the cleaner found errors in, 259 no XML text, 263 out of memory.
std::uint16_t ProcessXPageDependencies(LSXLsiSession* session, std::uint32_t source_db, std::uint32_t target_db,
                                       const plat::TIMEDATE* target_db_id, const plat::TIMEDATE* source_replica_id,
                                       const plat::TIMEDATE* target_replica_id, const char* xml,
                                       std::size_t length, const char* options);

// 1 and the note id (when `note_id` is given) when the database has an XPage of this name, else 0.
int FindXPageOrFileResource(LSXLsiSession* session, std::uint32_t db, const char* name, std::uint32_t* note_id);
