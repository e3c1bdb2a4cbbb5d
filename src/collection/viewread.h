// Shared steps of the view reads of the collection: where a read starts for a key or a response thread,
// and the compiled form of a selection formula. Internal to the collection module.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/core/status.h"
#include "platform/view/collection.h"

class LSXLsiSession;

// Reads of everything: count of 0xFFFFFFFF.
inline constexpr std::uint32_t kReadAll = 0xFFFFFFFFu;

// Where a read of the view starts and how many entries it reads. A non-empty key other than "<Thread>"
// (any case), or "<Thread>" without a thread root: the first entry whose sort key equals it without
// regard to case, and the number of matching entries. "<Thread>" with a root: the root's position in
// flat order (`before` = entries that lie before it), ERR_NOT_FOUND when the root is not in the view.
// Without a key: the first entry, everything.
struct ViewReadStart {
  plat::view::CollectionPosition position = plat::view::CollectionPosition::First();
  std::uint32_t count = kReadAll;
  bool thread = false;
  std::uint32_t before = 0;
};
plat::STATUS FindViewReadStart(plat::view::HCOLLECTION view, const char* key, const std::uint32_t* thread_root,
                               ViewReadStart* start);

// The view or folder note that a fill by view reads: by UNID, by name, by folder word ("Inbox"...);
// ERR_VIEW_NOT_ALLOWED for one whose flags hold 'G' or '^'. Logs the failure.
plat::STATUS FindFillView(std::uint32_t db, const char* name, plat::nsf::NOTEID* note_id);
// True when the text is a selection formula: begins with "SELECT " (any case) and holds '@' or '='.
bool IsSelectionFormula(const char* text);
// Compiles a selection formula with `; ""` appended (in the session scratch buffer), unless it begins
// with "SELECT @All", which searches without a formula (`compiled` left empty). On failure shows
// "%s: Selection formula '%s' does not compile" and answers the status.
plat::STATUS CompileSelection(LSXLsiSession* session, const char* text, std::vector<std::uint8_t>* compiled);
// Shows "%s: " + the status text (at most 200 characters) + " with formula '%s'".
void ShowSearchFailure(LSXLsiSession* session, plat::STATUS status, const char* formula);
