// Paragraphs and paragraph styles: the per-definition CSS texts computed once per rendering (the pabid
// class rules of the head), the paragraph element opened at every paragraph start and closed through
// the close-tag stack, paragraph breaks, language spans, the align attribute of a paragraph and the
// plain-cell test.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;
struct cdrecord_info;

// Maximum number of definitions that get a CSS text.
inline constexpr std::uint16_t kMaxPabStyles = 2048;

// Pre-scan of the records from the context's current record to the end of the run: the hide-when
// formulas and lists, the definition table and the CSS text of every definition that is not hidden.
void BuildParagraphStyles(RenderContext* context);
// True when the definition id must be hidden but could not enter a full hidden list.
bool IsHiddenBeyondList(const RenderContext* context, std::uint16_t mapped_id);
void ReleaseParagraphStyles(RenderContext* context);
// The head rules ("div.pabid%d {%s}" / "p.pabid%d {%s}") in one style element, or "" when there are
// none or styles go inline.
std::string ParagraphHeadRules(RenderContext* context);
// The CSS text of a mapped definition id ("" when it has none), and the number of texts.
std::string ParagraphStyleText(const RenderContext* context, std::uint16_t mapped_id);
std::uint16_t ParagraphStyleCount(const RenderContext* context);

// Record handlers of the dispatcher: paragraph (129), paragraph-definition reference (131), language
// span begin and end (111, 110). Each moves the record cursor on. 0 or the output's status.
std::uint16_t ParagraphRecord(RenderContext* context);
std::uint16_t ParagraphReference(RenderContext* context, std::uint16_t nested);
std::uint16_t LanguageSpanRecord(RenderContext* context);
// True when the reference opens the item's first paragraph at top level: only definitions, style names,
// form references, paragraph levels, other references and empty text runs (a blank field's own
// paragraph) stand before it. Such a reference gives that paragraph its style although no paragraph
// record came first.
bool OpensFirstParagraph(const RenderContext* context, const cdrecord_info* reference);

// The paragraph side of a table begin (163, 207, or the pre-table record 0xFFFB before one), for the
// table renderer to call before it opens the table. With "StandardFontTags=" a "</p>" on top of the
// close-tag stack is closed and the current paragraph's alignment (right, centre, justify, or right to
// left) carried into a div around the table (its "</div>" pushed); a paragraph without a definition,
// or left-aligned and left to right, ends with one line break unless the output already ends with one
// or the paragraph is a plain cell paragraph. 0 or the output's status.
std::uint16_t ParagraphTableBegin(RenderContext* context);
// True when a nested walk must return at the table begin it stands on: the record before it is the END
// that closes the construct the walk renders (`nested`, at nesting `level` above 0). The table is then
// left to the calling walk, and ParagraphTableBegin is not called for it in the nested one.
bool TableBeginEndsNestedCall(const RenderContext* context, std::uint16_t nested, std::uint16_t level);

// The definition record a reference's (mapped) id stands for at a record number: the last one of the id
// at or before it, or null.
const cdrecord_info* FindDefinitionRecord(const RenderContext* context, std::uint16_t id, std::uint32_t record_number);

// " align='right'" (justification 1), " align='center'" (3), else " align='left'" with `want_left`, else "".
const char* GetParagraphAlignAttribute(const RenderContext* context, std::uint16_t id, int want_left);
// True when the paragraph of a table cell needs no element of its own.
int IsCellParagraphPlain(const RenderContext* context, const cdrecord_info* cell);
