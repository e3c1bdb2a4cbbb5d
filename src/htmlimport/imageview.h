// The image view of the HTML import: the view in which an editor keeps uploaded files, one document per
// file, under a key that the file's address carries ("<view>/<key>/$File/<name>"). Owns the reading of
// that key from an address, the lookup of the first document under it, and the removal of a document
// whose file has been taken into the note (unless PreserveImageNotes= keeps it).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class LSXLsiSession;
struct htmlimport_info;

// Longest key looked up in the image view (longer keys are cut).
inline constexpr std::size_t kImageViewKeyMax = 31;
// Status of an address whose key cannot be read (nothing is looked up).
inline constexpr std::uint16_t kImageViewNoKey = 257;

// The key of an address that holds the view text at `view_at` (`view_length` bytes) and "$File" at
// `file_at`: the text after the view text and one more character, up to the character before "$File",
// cut to 31 bytes at a character boundary. False when no text lies there (the address names no key).
bool ImageViewKey(std::string_view address, std::size_t view_at, std::size_t view_length, std::size_t file_at,
                  std::string* key);

// What a lookup in the image view found.
struct ImageViewLookup {
  std::uint16_t status = 0;   // of the view lookup (0 when it ran)
  std::uint32_t note_id = 0;  // the first document under the key; 0 when none
};

// The first document of the view `view` of `db` under `key`. The view that the lookup keeps open in the
// session is closed again. With `debug` above 2 the outcome is logged under `prefix` as "Resolved as note
// id" (with `found_line`, when given, in its place), "Resolved as note id but no note id" or "Resolved as
// note id but error" with the lookup's status.
ImageViewLookup LookUpImageViewNote(LSXLsiSession* session, std::uint32_t db, const char* view, const std::string& key,
                                    int debug, const char* prefix, const char* found_line = nullptr);

// Removes the image document `note_id` from `db` without a deletion stub, unless the import keeps image
// notes (PreserveImageNotes=) or the document is the one being imported into. 1 when it was removed.
int RemoveImageNote(const htmlimport_info* import, std::uint32_t db, std::uint32_t note_id,
                    std::uint32_t target_note);
