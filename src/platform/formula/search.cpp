// The formula search over a database's notes.
#include "platform/formula/search.h"

#include <algorithm>
#include <set>

#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/note.h"

namespace plat {

namespace {

// Adds the responses (and, with `all`, their responses in turn) of `parent` to `out`.
void AddResponses(nsf::DBHANDLE db, nsf::NOTEID parent, bool all, std::set<nsf::NOTEID>* out, int depth = 0) {
  if (depth > 64) return;  // reply chains deeper than this are damaged data
  nsf::NOTEHANDLE note = 0;
  if (nsf::NoteOpen(db, parent, 0, &note) != NOERROR) return;
  std::vector<nsf::NOTEID> responses;
  nsf::NoteHeaderGet(note, nsf::NOTE_HDR_RESPONSES, &responses);
  nsf::NoteClose(note);
  for (nsf::NOTEID r : responses)
    if (out->insert(r).second && all) AddResponses(db, r, all, out, depth + 1);
}

}  // namespace

STATUS SearchDatabase(nsf::DBHANDLE db, std::span<const std::uint8_t> compiled, const SearchCallback& callback,
                      const SearchOptions& options) {
  formula::Formula f;
  f.SetReadOnly(options.read_only);
  if (options.request_level) f.SetRequestLevel(options.system_items);
  const bool has_formula = !compiled.empty();
  if (has_formula) {
    STATUS st = f.Load(compiled);
    if (st != NOERROR) return st;
  }
  std::vector<nsf::NOTEID> ids;
  STATUS st = nsf::NoteIdsGet(db, options.class_mask, &ids);
  if (st != NOERROR) return st;

  const bool children = has_formula && f.UsesAllChildren();
  const bool descendants = has_formula && f.UsesAllDescendants();
  const bool widen = children || descendants;
  std::set<nsf::NOTEID> matched;  // with @AllChildren / @AllDescendants: matches and their responses
  std::set<nsf::NOTEID> readable;  // notes the first pass could open (a user open hides some)

  formula::NsfNote access(0);
  formula::Value value;
  for (nsf::NOTEID id : ids) {
    SearchMatch m;
    m.note_id = id;
    m.matched = true;
    nsf::NOTEHANDLE note = 0;
    st = nsf::NoteOpen(db, id, 0, &note);
    if (st == ERR_NOTE_DELETED || st == ERR_NOT_FOUND) continue;  // deleted meanwhile: now a stub
    if (st != NOERROR) return st;
    if (widen) readable.insert(id);
    nsf::NoteUnidGet(note, &m.unid);
    nsf::NoteClassGet(note, &m.note_class);
    if (has_formula) {
      access.Reset(note);
      f.Evaluate(&access, &value, &m.matched);
    }
    nsf::NoteClose(note);
    if (widen) {
      // Reported after the pass, when every response drawn in is known.
      if (m.matched) {
        matched.insert(id);
        AddResponses(db, id, descendants, &matched);
      }
      continue;
    }
    if (!m.matched && !options.report_all) continue;
    st = callback(m);
    if (st != NOERROR) return st;
  }
  if (!widen) return NOERROR;
  for (nsf::NOTEID id : ids) {
    SearchMatch m;
    m.note_id = id;
    if (!readable.count(id)) continue;
    m.matched = matched.count(id) != 0;
    if (!m.matched && !options.report_all) continue;
    if (nsf::NoteUnidFromId(db, id, &m.unid, &m.note_class) != NOERROR) continue;
    st = callback(m);
    if (st != NOERROR) return st;
  }
  return NOERROR;
}

}  // namespace plat
