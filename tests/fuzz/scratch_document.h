// The configured scratch database of the fuzz targets that run the web API's objects: "fuzz.nsf" known to
// the session (REST and RPC), opened as a NuvexDatabase whose current document is one saved note.
#pragma once
#include <cstdio>
#include <functional>

#include "api/nuvexdb.h"
#include "platform/nsf/note.h"
#include "scratch_db.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

struct ScratchDocument {
  LSXLsiSession session;
  NuvexDatabase* database = nullptr;
  // `fill` (may be empty) writes the note's items before it is saved.
  explicit ScratchDocument(const std::function<void(plat::nsf::NOTEHANDLE)>& fill = {}) {
    plat::nsf::DBHANDLE db = OpenScratchDatabase();
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(db, &note);
    if (fill) fill(note);
    plat::nsf::NoteUpdate(note, 0);
    plat::UNIVERSALNOTEID unid{};
    plat::nsf::NoteUnidGet(note, &unid);
    plat::nsf::NoteClose(note);
    plat::nsf::DbClose(db);
    quorvel_db* entry = AppendQuorvelDB(&session);
    std::snprintf(entry->path, sizeof entry->path, "%s", "fuzz.nsf");
    entry->flags = kQvRest | kQvRpc;
    database = new NuvexDatabase(&session, "", "fuzz.nsf");
    database->OpenNote(unid);
  }
};
