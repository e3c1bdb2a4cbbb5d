// Searching a database with a formula: every live note of the asked classes is tested and the caller
// hears of each match (or, when asked, of every note with its match flag). Deletion stubs are never
// reported. A non-zero status from the callback stops the search and is returned.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

namespace plat {

struct SearchMatch {
  bool matched = false;
  nsf::NOTEID note_id = 0;
  UNIVERSALNOTEID unid;
  std::uint16_t note_class = 0;
};

using SearchCallback = std::function<STATUS(const SearchMatch& match)>;

struct SearchOptions {
  std::uint16_t class_mask = nsf::NOTE_CLASS_DOCUMENT;
  bool report_all = false;  // also report notes that do not match (matched = false)
  bool read_only = false;   // the formula may not write NOTES.INI (Formula::SetReadOnly)
  bool request_level = false;  // the formula came from a web request (Formula::SetRequestLevel)
  bool system_items = false;   // with request_level: FIELD may write items whose names begin with "$"
};

// `compiled` is a compiled formula, or empty to match every note. A formula that calls
// @AllChildren or @AllDescendants also matches the responses (or all descendants) of its matches.
STATUS SearchDatabase(nsf::DBHANDLE db, std::span<const std::uint8_t> compiled, const SearchCallback& callback,
                      const SearchOptions& options = {});

}  // namespace plat
