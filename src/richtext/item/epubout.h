// The field of one connected item as a one-chapter EPUB book attached to the item's note.
#pragma once
#include <cstdint>

class NuvexRTItem;

// Builds the book of the item's field and attaches it to the item's note as "Serivane.epub" (the note is
// not saved). The file name (default "c:\temp\export.epub") names no file written. The outcome is the
// item's last status and program code: 263 without a readable field, the archive's or the attachment's
// status when the book could not be written or attached (then nothing is attached).
void ExportToEPub(NuvexRTItem* item, const char* file_name, const char* output_type, const char* options,
                  std::uint16_t length, void* query_link_data);
void SaveAsEPubInternal(NuvexRTItem* item, const char* file_name, const char* output_type, const char* options,
                        std::uint16_t length, void* query_link_data);
