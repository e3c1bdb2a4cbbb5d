// The note-link builder of link and wiki matching: a closed document link to a note of the matching
// operation's key database, found by its note id, with the link text shown and an optional hotspot
// wrapper carrying HTML attributes; and the quoting of property values made from document data.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/nsf/types.h"

struct AlterContext;

// What the calling operation keeps for the links it makes: the database the note ids belong to, its
// replica id and the view UNID of the links, and the tag that "$3" in a Class= value stands for. The
// UNIDs of the notes linked so far are kept for the operation's later links to the same notes.
struct NoteLinkSource {
  plat::nsf::DBHANDLE db = 0;
  std::uint8_t replica[8] = {};
  std::uint8_t view[16] = {};
  std::string wiki_class;
  mutable std::unordered_map<std::uint32_t, plat::UNIVERSALNOTEID> unids;
};

// "Key=<q>value<q> " with the first of ' " | ~ that the value does not contain as <q>; empty when the
// value holds all four (such a value cannot be written safely and is left out).
std::string QuotedProperty(std::string_view key, std::string_view value);

// Writes a closed link to note `note_id` of the context's note-link source: with a non-empty property
// string a hotspot wrapper (begin record, V5 begin, note-link resource with Anchor= as name) and an HTML
// attribute record from ID=, Class=, Style=, Title=, Other= and Name= ("$3" in the class is the source's
// tag; a title "$1" is the link text, "$2" the alternative text); a link hotspot carrying the link text, a
// self-contained link record whose comment is the alternative text (the link text when empty), the link
// text, and the hotspot end. The status of the note lookup or of the first failing write.
std::uint16_t AppendNoteLink(const char* link_text, const char* alternative_text, std::uint32_t note_id,
                             const char* properties, AlterContext* context);
