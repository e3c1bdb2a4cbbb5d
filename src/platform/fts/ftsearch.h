// Full-text search of a database's documents. The text of every document's text, text-list and
// rich-text items is kept in an SQLite FTS5 table in a side file beside the database ("<database
// file>.ft"), which records the database's replica id and creation time (and is emptied when they no
// longer match), is made anew when missing or damaged, and is brought up to date from the notes changed
// since it was last used before each query.
//
// Query syntax: words, "quoted phrases", the operators AND, OR and NOT (any case; adjacent terms are
// joined by AND), and a trailing '*' on a word for every word that begins with it. Everything else is
// text: the query is turned into an FTS5 expression of quoted strings and passed to SQLite as a bound
// parameter.
#pragma once
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/types.h"

namespace plat::fts {

// The FTS5 expression of a query (UTF-8). ERR_FT_QUERY for an empty query, an unclosed phrase, an
// operator without a term on each side (NOT needs one before it), or a lone '*'.
STATUS TranslateQuery(std::string_view query, std::string* expression);

// Runs a query (LMBCS text) over the documents of the open database and gives a new ID table of the
// matching note ids (the caller destroys it), without limit, less the documents the opener may not see.
// ERR_FT_QUERY for a malformed query, ERR_FT_INDEX when the index file cannot be made or used; nothing is
// created in `*result` then.
STATUS Search(nsf::DBHANDLE db, std::string_view query, HIDTABLE* result);

}  // namespace plat::fts
