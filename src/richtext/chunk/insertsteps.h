// The constructions of the insertion steps, shared by the two steps (insertsteps.cpp) and the import
// constructions (insertimport.cpp): the new content that an Append or Insert operation writes around a
// target through the context's record writer.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/core/status.h"

struct AlterContext;

namespace insertsteps {

// The font header (8 bytes) of new text: the item's current text font, changed by the operation's font
// text (or the item's permanent pen when it is on).
void NewTextHeader(const AlterContext* c, std::uint8_t header[8]);
// A text record of `text` in the new-text font, in a colour bracket when the session's colour slot is set.
plat::STATUS WriteNewText(AlterContext* c, const char* text, std::uint16_t length);
plat::STATUS WriteParagraph(AlterContext* c);
plat::STATUS WritePabReference(AlterContext* c, std::uint16_t id);
// Before the first record of the item: a paragraph and an empty text record.
plat::STATUS WriteLeadIn(AlterContext* c);

// Op 2352: the import of the file T1 by the first way that fits; 1028 when none does.
plat::STATUS ImportFile(AlterContext* c);
// A platform import filter found for the type name or the file's extension converts the file; 546 when
// there is none.
plat::STATUS ImportThroughFilter(AlterContext* c, const char* file, const char* type);
// The AltText= value of the current option string when N4 asks for it, else empty; its record.
std::string AltText(const AlterContext* c);
plat::STATUS WriteAltText(AlterContext* c, const std::string& text);
// Op 2448: HTML from a file, a package entry, an inline text or the item's import bodies.
plat::STATUS ImportHtml(AlterContext* c);
// Op 2812: the attachment name and the attachment with its icon.
plat::STATUS AttachFile(AlterContext* c);

// The name an attachment gets: `base` when the note has no attachment of that name (or `keep` is set),
// else the first free "Att%d%s" with the extension of `path`, counting 0 to 999. 0 and the name, or
// PC_ARGUMENT (20017) when all thousand are taken.
plat::STATUS ChooseAttachmentName(std::uint32_t note, const std::string& base, const std::string& path, bool keep,
                                  std::string* name);

}  // namespace insertsteps
