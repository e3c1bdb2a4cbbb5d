// The zip archive that the session may hold as its package: its name and its release. The archive
// storage and its entries are built on this.
#pragma once

struct zipstorage {
  char* name = nullptr;  // heap text owned by the archive, or null
};

// Closes the archive's open entry and deletes the archive.
inline void DeleteZipStorage(zipstorage* archive) {
  if (!archive) return;
  delete[] archive->name;
  delete archive;
}

// Adds text to an entry of the archive: the open flag starts a new entry, the text is written when the
// length is nonzero, the close flag closes the entry; 0 on success, a negative code otherwise. The
// archive writer is not here yet: every call is refused with -1 so that no caller takes a page as
// written into an archive.
inline int AddBufferToZip(zipstorage* archive, const char* entry_name, const char* text, unsigned long length,
                          int open_entry, int close_entry, int stored) {
  (void)archive, (void)entry_name, (void)text, (void)length, (void)open_entry, (void)close_entry, (void)stored;
  return -1;
}
