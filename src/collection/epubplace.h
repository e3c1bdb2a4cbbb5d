// Where an EPUB book stores what its XHTML pages name, for every exporter of rich text to EPUB (the
// collection's book and the single item's book): image resources under "xhtml/imageres/", the field's
// pictures under "images/", a placeholder picture per attachment under "xhtml/<UNID>/" and the built-in
// icons under "xhtml/icons/", all below the package document's folder; with their manifest items.
// A page placed in "xhtml/" finds each of them by the name the page generator gives it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "collection/epub.h"

class LSXLsiSession;
class NuvexRTItem;

class EpubPlacement {
 public:
  // `root`: the folder of the package document inside the archive ("EPUB/", or "" for the root); the
  // manifest items are written relative to it. The pictures, resources, attachment items and icon
  // flags are collected in `book`.
  EpubPlacement(LSXLsiSession* session, zipstorage* zip, EpubBook* book, std::string root);

  // The item's image resources, stored once each under the folder its page names them by (a folder per
  // database slot when `page_slot` is nonzero).
  void GatherResources(NuvexRTItem* item, std::uint16_t page_slot, const char* server, const char* db_path);
  // The item's JPEG, GIF and PNG pictures, each stored once under the name its page gives it.
  void CollectGraphics(NuvexRTItem* item, const std::string& unid);
  // A placeholder picture for each attachment of the item, in the chapter's own folder "xhtml/<unid>/".
  void InstallAttachments(NuvexRTItem* item, const std::string& unid);
  // A field holding any link may show every kind of link icon: the four link flags are set together.
  void NoteLinks(NuvexRTItem* item);
  // The icons of the book's flags; `with_broken`: the broken-link icon as well.
  void StoreIcons(bool with_broken);

  // Entries that could not be written to the archive.
  int failures() const { return failures_; }

 private:
  bool Stored(const std::string& href) const;
  LSXLsiSession* session_;
  zipstorage* zip_;
  EpubBook* book_;
  std::string root_;
  std::vector<std::string> stored_;  // hrefs already in the archive
  std::vector<std::string> ids_;     // ids of the attachment items listed so far
  unsigned renamed_ = 0;             // attachment items given an id of their own
  int failures_ = 0;
};

// The manifest lines (CR LF each) of what the placement stored: the icons of `icons` (the broken-link
// icon with `with_broken`), the attachment placeholders and the pictures and resources.
std::string EpubPlacedItems(const EpubBook& book, bool with_broken);

// The current user's name in its abbreviated form, the books' default creator; empty when none is set.
std::string EpubUserName();
