// The document frame of an HTML or XHTML page: what the outermost record-stream walk writes before the
// first record (the rest of the head with its style rules, links and scripts, the body opening with its
// background, the pending closing tags of the page) and after the last one (the page end). Also the
// paper colour and background image of a document, the cell border classes the frame's pre-scan builds
// for the table renderer, and the colour-text test applied to caller colour values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LSXLsiSession;
struct RenderContext;

// Writes the frame at the output cursor (outermost call, output format 2 or 4). Returns 0, or the
// output's status.
std::uint16_t WriteDocumentFrame(RenderContext* context);
// The page end of the outermost call after its last record: the attached-images trailer (at the end of
// the body, or after everything in a page without one), pending closing tags, an open table, the pending
// closing text, and in mode 0 the final run of the output sink. Returns the first nonzero status.
std::uint16_t WritePageEnd(RenderContext* context, int mode);
// Frees what the frame built for the rendering (the border classes).
void ReleaseFrameState(RenderContext* context);
// The value of a rendering option of the context's key index into *out; false when absent or empty.
bool FrameOptionValue(const RenderContext* context, const char* key, std::string* out);

// "#rrggbb" of the note's paper colour ("$PaperColorEx", else the palette entry of "$PaperColor"), white
// by default. `out` null does nothing; the text is cut to `size` and terminated.
void GetPaperColor(std::uint32_t note, char* out, std::size_t size);
// The same colour as red | green << 8 | blue << 16; 0xFFFFFF by default.
std::uint32_t GetPaperColorValue(std::uint32_t note);
// 1 when the document has a background image (its reference left in the session's scratch text), else 0.
int GetBackgroundImage(LSXLsiSession* session, std::uint32_t note, std::uint32_t background_note_id,
                       RenderContext* context);

// True when a caller's colour value may stand in a style: "#" and 3, 4, 6 or 8 hexadecimal digits,
// rgb()/rgba() of numbers, or a colour word of letters.
bool IsCssColourText(std::string_view text);

// The border-class key of four cell border widths (0 to 15, one hexadecimal digit each: top, right,
// bottom, left), and the rule text the frame built for it ("td.brdr<key> {..."; no closing brace), or
// null when the page has no class for the key.
std::string BorderClassKey(unsigned top, unsigned right, unsigned bottom, unsigned left);
const char* FindBorderClassRule(const RenderContext* context, std::string_view key);
