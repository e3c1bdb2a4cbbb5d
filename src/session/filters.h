// Import and export filters: finding the filter NOTES.INI names for a file, running it, replacing the
// bitmap an image filter made by the image itself, and writing a rich-text item as a CD file (a 16-bit
// word 1, then CD records in stored form).
#pragma once
#include <cstddef>
#include <cstdint>

class LSXLsiSession;
class NuvexRTItem;

// Room the callers give the module, entry and CD file name outputs.
inline constexpr std::size_t kFilterNameSize = 256;
// Longest extension searched for (".TXT" counts its dot).
inline constexpr std::size_t kFilterExtensionMax = 15;
// Statuses of RebuildImageCDFile.
inline constexpr std::uint16_t kRebuildNoSource = 0xFFFF;
inline constexpr std::uint16_t kRebuildBadFile = 1028;
// Image segments of a rebuilt CD file.
inline constexpr std::uint32_t kImageSegmentData = 10240;

// Finds the import ("EDITIMP1".."EDITIMP99") or export ("EDITEXP%d") entry whose value holds the
// extension of `name` (from its last '.'; `name` itself with `is_extension`), without regard to case.
// The value's third comma-separated field goes to `module`, the fourth to `entry` (each kFilterNameSize
// bytes); a value with fewer than four fields matches nothing. 1 when found, else 0.
int FindEditFilter(LSXLsiSession* session, const char* name, char* module, char* entry, int import,
                   int is_extension);

// Runs an import filter on `source`: the module's main entry gets a call buffer holding `start_cd`
// (100 bytes). On success `out_cd` (kFilterNameSize bytes) gets the filter's CD file; with `rebuild`, an
// image filter ("IJPEG" or "IGIF" in the module name) has its bitmap replaced by the image itself in a new
// uniquely named "CONVRTED*.CD" of the temporary directory, which becomes `out_cd`. On failure the
// module's status text is shown and the status returned.
std::uint16_t RunImportFilter(LSXLsiSession* session, const char* source, const char* module, const char* entry,
                              char* out_cd, std::uint16_t rebuild, const char* start_cd);

// Writes `output`: the CD file's first word and graphic record (version byte 2), an image header with the
// bitmap header's width and height, then the source image in segments of at most 10,240 bytes (odd
// sizes padded). 0 on success; 0xFFFF for a missing or empty source; 1028 for a missing or short CD file
// or an output that cannot be made (no output is left behind then).
std::uint16_t RebuildImageCDFile(const char* source, const char* cd_file, const char* output, std::uint16_t kind);

// Runs an export filter: the call buffer holds `cd_file`, the other file is `target`. On success the call
// buffer is copied to `inout` (100 bytes); on failure "ZALTO: " and the module's status text are shown,
// the five file and module values logged, and the status returned.
std::uint16_t RunExportFilter(LSXLsiSession* session, const char* target, const char* module, const char* entry,
                              char* inout, const char* cd_file);

// Writes the item's note as a CD file at `path`: word 1, the "$Fonts" value and every item of the field's
// name, each without its type word. 257 for a missing argument or unconnected item, or an item that is
// not composite (the item's program code becomes 20026); a file that cannot be created or written gives
// the platform's file status.
std::uint16_t WriteRichTextToCDFile(NuvexRTItem* item, const char* path);
