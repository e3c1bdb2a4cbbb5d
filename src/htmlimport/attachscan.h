// The attachment pass over a parsed HTML tree: one walk that, by the operation word, marks the item's
// attachments that links name (4), collects the attachments the HTML names and turns attachment
// markers in text into download links (1), adds a download link for one attachment at the body's end
// (3), renames an attachment in download links (5), or saves the pictures taken from "cid:" parts of a
// message into files of a directory and points the HTML at them (6). It changes the tree and lists and
// writes no record.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

inline constexpr std::uint32_t kScanCollect = 1;
inline constexpr std::uint32_t kScanAddLink = 3;
inline constexpr std::uint32_t kScanMarkReferenced = 4;
inline constexpr std::uint32_t kScanRename = 5;
inline constexpr std::uint32_t kScanSaveCidImages = 6;

// Walks `first` and its following siblings with their subtrees; the mode is the operation word of `c`,
// the parameters and results are the scan fields of the import context.
void RecurseAlter(AlterContext* c, htmlimport_info* import, cleaner_node_info* first, std::uint16_t depth);
