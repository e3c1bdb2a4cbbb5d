// The attachment builder: attaches a file to the note (unless it is attached already) and writes the file
// hotspot that shows it, signed with the server's identity unless Sign=No: the file's icon with its name
// drawn under it (or the built-in file icon with " - name" after it), a picture converted by an import
// filter (UseGraphic=), and an optional text (UseText=).
#pragma once
#include <cstdint>
#include <string>

struct AlterContext;

// `file_path` is stored text (LMBCS), a path of the original platform's form or of the host's.
// `display_name` may be null: the part of the file path after its last "\" (or "/"). `flag` is the
// caption layout handed to the icon drawing (1 under the icon, 0 beside it). Returns 0; the attach status
// (logged, nothing written); 263 without a work block (the icon is left out, the hotspot still closed);
// the signing status (nothing written) when signing was asked for and failed; the import filter's status
// (the hotspot closed); or the status of the first failed write.
std::uint16_t AttachFileWithIcon(const char* file_path, const char* attachment_name, const char* display_name,
                                 std::uint16_t flag, const char* properties, AlterContext* context);

// The icon's font (IconFont=, else NOTES.INI QuorvelIconFont, else "Arial"; at most 63 characters) and
// point size (IconPtSize= clamped to 0-72, else NOTES.INI QuorvelIconPtSize; 12 for 0, else 8-72).
std::uint16_t AttachmentIconSettings(const char* properties, std::string* font);

// The image resource that gives the icon: FileIcon=, else "custom/fileicon/<extension>.gif" of the
// display name (empty when the name has no extension).
std::string AttachmentIconResource(const char* properties, const char* display_name);
