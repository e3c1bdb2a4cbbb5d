// The record actions for EPUB packages: a captioned placeholder picture per attachment of the chunk,
// written into the package with its manifest line, and the test whether a chunk holds anything but
// attachments and paragraph formatting.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Op 76: each file hotspot's placeholder GIF into the zip (second text) under the folder (data text).
plat::STATUS ActAttachmentPlaceholder(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      AlterContext* context, RecordActionOutput* out);
// Op 2647: counts the first record that is neither formatting nor part of a file hotspot, and stops.
plat::STATUS ActOnlyAttachments(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* context, RecordActionOutput* out);

// An attachment's name (UTF-8) as a part of a package file name that a page can name as it is: every
// control character, blank and character a package's file names may not hold or that a link would read
// otherwise ('"', '#', '%', '*', '/', ':', '<', '>', '?', '\\', '|') becomes '_'. The placeholder writer
// and the page generator both name the placeholder by it.
std::string PlaceholderFilePart(std::string_view name);
// The package path of a placeholder, from the folder and the stored and original names ('/' as
// separator, the original's extension when the stored name lacks it).
std::string PlaceholderPath(std::string_view folder, std::string_view stored, std::string_view original);
// The zip entry of the placeholder picture: ".gif" in place of the path's extension (added when there is
// none, and after a ".gif" of its own, as the page refers to it). Empty for an absolute path or one with
// a ".." part, which the package never takes.
std::string PlaceholderEntry(const std::string& path);
// The manifest id of a path: without its extension, '/' and '.' as '_', at most the last 32 characters,
// a first character that is no letter made 'x'.
std::string PlaceholderId(const std::string& path);
