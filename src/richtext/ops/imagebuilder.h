// The image and graphic builders: a reference to a shared image resource written as an inline graphic
// or as a background image (BuildImage), and an inline graphic whose picture is linked rather than
// stored: an attachment of the note or a URL (BuildGraphic). Both write through the context's writer and
// stop at the first failed write, returning its status.
#pragma once
#include <cstdint>

struct AlterContext;

// Only class 19 (shared image) is acted on; any other class writes nothing and gives 0. The path is read
// up to its last "?" (or, without one, its last "!"); the caller's text is never changed. With
// MakeInLine=Yes the picture is not referred to but copied: the image resource of that name (found from
// the context's chunk) has its records copied between the graphic's begin and end records.
std::uint16_t BuildImage(std::uint16_t type, std::uint16_t resource_class, const char* path, const char* properties,
                         int background, AlterContext* context, std::uint16_t width = 0, std::uint16_t height = 0,
                         const char* alt_text = nullptr, const char* wrap = nullptr, const char* hspace = nullptr,
                         const char* vspace = nullptr, const char* border = nullptr);

// kind 2: the name is a URL; otherwise the name of a file attached to the note.
std::uint16_t BuildGraphic(std::uint16_t kind, const char* name, const char* properties, AlterContext* context);
