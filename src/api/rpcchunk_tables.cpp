// The chunk's member tables as JSON-RPC sees them: the method rows (member id = the alteration
// operation the member runs) with their JSON parameters in reading order and their reply, and the
// property rows with their type, read-only mark and the kind of value their getter answers and their
// setter reads. Rows whose reply or value is kNone answer -32600.
#include "api/membertables.h"

namespace {

using V = RpcValueKind;
// Packs a row's kind into the upper 16 bits and its parameter count into the lower 16; the shift
// binds tighter than the OR, so no parentheses are needed. Row(kMethodRow, 22) keeps kMethodRow
// above bit 15 and leaves 0x0016 below. The count must stay under 65536, or its high bits would
// run into the kind. It is written by hand in each row and has to equal the length of the
// parameter list named there.
constexpr std::uint32_t Row(std::uint32_t kind, std::uint32_t pairs) { return kind << 16 | pairs; }

// Property type words.
constexpr std::uint32_t kInteger = 0x801;
// The declared type of a property and the kind JSON-RPC uses for it are separate columns. Every
// row of this type is read as V::kULong, so its value travels as unsigned although the type word
// says kLong.
constexpr std::uint32_t kLong = 0x802;
// Used for measurements and ratios. The two graphic dimensions are writable, while the margins and
// the graphic ratio carry the read-only mark.
constexpr std::uint32_t kDouble = 0x804;
// The type of the text properties, which pair it with V::kText. The row "None" is the exception:
// it has this type but the kind V::kNone, so it answers -32600.
constexpr std::uint32_t kText = 0x806;
// Used by FileCreated and FileModified only. Both are read-only and answer as V::kText, so a JSON
// client gets text for them whatever the variant holds.
constexpr std::uint32_t kVariant = 0x80C;
// An object type needs more than the 16 bits the other type words use: the upper half holds
// kRpcItem and the lower half 0x8209. The braces widen kRpcItem to 32 bits before the shift, so
// the result doesn't depend on the width of its own type, and they reject a constant that wouldn't
// fit.
constexpr std::uint32_t kChunkItemObject = std::uint32_t{kRpcItem} << 16 | 0x8209;

// Parameter lists, shared by the rows that read the same parameters.
constexpr RpcParamSpec kPAnchor[] = {{"anchorText", V::kTextLen}};
// Read by both AppendImportFile and InsertImportFile. Most Append and Insert pairs share one list
// like this, so a parameter added, renamed or moved here changes both members at once, and the
// count in both rows must follow.
constexpr RpcParamSpec kPImport[] = {{"pathname", V::kText}, {"docTypeOverride", V::kText}};
// Seven parameters for AppendLink and InsertLink. The kinds are set for each parameter and not by
// name: serverHint is V::kTextLen here and in kPMakeLink but V::kText in kPChangeDoclinks, so an
// entry can't be carried from one list to another without checking its kind.
constexpr RpcParamSpec kPLink[] = {
    {"hyperlinkText", V::kTextLen}, {"repIdOrURL", V::kText}, {"viewUNID", V::kText}, {"noteUNID", V::kText},
    {"popupText", V::kTextLen}, {"serverHint", V::kTextLen}, {"anchorText", V::kTextLen}
};
// The count comes first and the flag second, since the order of the entries is the order in which
// the parameters are read.
constexpr RpcParamSpec kPNewLines[] = {{"count", V::kWord}, {"newParagraph", V::kFlag}};
// Two leading parameters and the twenty columns col1 to col20 make 22, the count in the AppendRow
// and InsertRow rows. The columns are separate named parameters, not an array, so a further column
// would need its own entry here and a count of 23 in both rows. Both members reply with a flag,
// unlike AppendTable and InsertTable, which reply null.
constexpr RpcParamSpec kPRow[] = {
    {"copyContents", V::kFlag}, {"rowToCopy", V::kWord}, {"col1", V::kText}, {"col2", V::kText}, {"col3", V::kText},
    {"col4", V::kText}, {"col5", V::kText}, {"col6", V::kText}, {"col7", V::kText}, {"col8", V::kText},
    {"col9", V::kText}, {"col10", V::kText}, {"col11", V::kText}, {"col12", V::kText}, {"col13", V::kText},
    {"col14", V::kText}, {"col15", V::kText}, {"col16", V::kText}, {"col17", V::kText}, {"col18", V::kText},
    {"col19", V::kText}, {"col20", V::kText}
};
// Shared by six rows: the Append and Insert members for subform, form and page bodies. A change
// here reaches all of them.
constexpr RpcParamSpec kPName[] = {{"name", V::kText}};
// Three leading parameters plus twenty columns give 23, one more than kPRow, because the row and
// column counts and the properties come before the columns. tableProperties is V::kText here,
// while ChangeTable reads a parameter of the same name as V::kTextLen through kPTableProps.
constexpr RpcParamSpec kPTable[] = {
    {"rowCount", V::kWord}, {"columnCount", V::kWord}, {"tableProperties", V::kText}, {"col1", V::kText},
    {"col2", V::kText}, {"col3", V::kText}, {"col4", V::kText}, {"col5", V::kText}, {"col6", V::kText},
    {"col7", V::kText}, {"col8", V::kText}, {"col9", V::kText}, {"col10", V::kText}, {"col11", V::kText},
    {"col12", V::kText}, {"col13", V::kText}, {"col14", V::kText}, {"col15", V::kText}, {"col16", V::kText},
    {"col17", V::kText}, {"col18", V::kText}, {"col19", V::kText}, {"col20", V::kText}
};
constexpr RpcParamSpec kPCount[] = {{"count", V::kWord}};
// The text and its font specification have different kinds, V::kTextLen and V::kText, and the same
// split recurs in kPSetTextValue. Swapping the two entries would therefore change how each is read
// as well as their order.
constexpr RpcParamSpec kPText[] = {{"text", V::kTextLen}, {"fontSpecs", V::kText}};
// Twelve parameters: five new values, the five values to match in the same order, then the anchor
// text and its match. The anchor pair stands apart at the end, so the first ten can't be extended
// by simply adding to each group without shifting the positions that follow.
constexpr RpcParamSpec kPChangeDoclinks[] = {
    {"replicaID", V::kText}, {"viewUNID", V::kText}, {"noteUNID", V::kText}, {"popupText", V::kTextLen},
    {"serverHint", V::kText}, {"matchReplicaID", V::kText}, {"matchViewUNID", V::kText}, {"matchNoteUNID", V::kText},
    {"matchPopupText", V::kTextLen}, {"matchHintServer", V::kText}, {"anchorText", V::kTextLen},
    {"matchAnchorText", V::kTextLen}
};
// The flag is called includeNonTextFlag here but includeNonText in kPHighlight. The strings are
// the JSON names of the parameters, so the two spellings are not interchangeable.
constexpr RpcParamSpec kPChangeFont[] = {
    {"fontSpecs", V::kText}, {"matchFontSpecs", V::kText}, {"includeNonTextFlag", V::kFlag}
};
constexpr RpcParamSpec kPChangeParagraph[] = {
    {"paragraphSpecs", V::kText}, {"matchParagraphSpecs", V::kText}, {"forceSetFlag", V::kFlag}
};
constexpr RpcParamSpec kPExport[] = {{"pathname", V::kText}, {"formatOverride", V::kText}};
constexpr RpcParamSpec kPFontSpecs[] = {{"fontSpecs", V::kText}};
constexpr RpcParamSpec kPHighlight[] = {{"includeNonText", V::kFlag}};
constexpr RpcParamSpec kPHighlightText[] = {{"text", V::kTextLen}};
// Shared by LinkMatching, InsertMatching, KeywordMatching, PopupMatching and ReplaceMatching.
// Their parameters are the same but their replies are not: KeywordMatching answers text and the
// other four answer null, which is why the reply is kept in the row and not in the list.
constexpr RpcParamSpec kPMatching[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"viewName", V::kText}, {"fieldname", V::kText},
    {"fieldname2", V::kText}, {"properties", V::kText}
};
// Has the same six kinds in the same order as kPMatching, but its fifth parameter is named
// reserved instead of fieldname2. HighlightMatching needs this list of its own for that name
// alone.
constexpr RpcParamSpec kPHighlightMatching[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"viewName", V::kText}, {"fieldname", V::kText},
    {"reserved", V::kText}, {"properties", V::kText}
};
// The link parameters of kPLink without the leading hyperlinkText, hence 6 where AppendLink and
// InsertLink have 7. The remaining entries keep their order and kinds, so a change to one of the
// lists usually concerns the other.
constexpr RpcParamSpec kPMakeLink[] = {
    {"repIdOrURL", V::kText}, {"viewUNID", V::kText}, {"noteUNID", V::kText}, {"popupText", V::kTextLen},
    {"serverHint", V::kTextLen}, {"anchorText", V::kTextLen}
};
constexpr RpcParamSpec kPRemoveLinks[] = {{"excludeURLs", V::kFlag}};
constexpr RpcParamSpec kPReplaceText[] = {
    {"target", V::kTextLen}, {"replaceWith", V::kTextLen}, {"include_Filter", V::kText}
};
// The four edges are texts in the order top, bottom, left, right. kPMergeCells has the same four
// names but as words and in the order top, left, bottom, right, so neither list can stand in for
// the other.
constexpr RpcParamSpec kPCellBorders[] = {
    {"top", V::kText}, {"bottom", V::kText}, {"left", V::kText}, {"right", V::kText}
};
// Unlike kPText, this list starts with subDef, so the text is the second parameter and not the
// first.
constexpr RpcParamSpec kPSetTextValue[] = {{"subDef", V::kText}, {"text", V::kTextLen}, {"fontSpecs", V::kText}};
constexpr RpcParamSpec kPSort[] = {{"sortBy", V::kText}, {"numericSort", V::kFlag}, {"reverseSort", V::kFlag}};
// Takes the row as a word where kPSort takes a text called sortBy. skipTitle comes before the two
// flags that both lists share, and properties follows them, giving 5 parameters against 3.
constexpr RpcParamSpec kPSortByRow[] = {
    {"row", V::kWord}, {"skipTitle", V::kFlag}, {"numericSort", V::kFlag}, {"reverseSort", V::kFlag},
    {"properties", V::kText}
};
constexpr RpcParamSpec kPDefinition[] = {{"definition", V::kText}};
constexpr RpcParamSpec kPMakeSection[] = {{"title", V::kText}, {"fontSpecs", V::kText}, {"fontColor", V::kText}};
// The corners are given as top and left, then bottom and right, all as words. MergeCells replies
// with a flag, while SplitCells takes no parameters and replies null.
constexpr RpcParamSpec kPMergeCells[] = {
    {"top", V::kWord}, {"left", V::kWord}, {"bottom", V::kWord}, {"right", V::kWord}
};
constexpr RpcParamSpec kPCellBorder[] = {{"borderEdge", V::kText}};
// Ten parameters shared by AppendField and InsertField. The formulas and the choices are
// V::kTextLen; the other entries, the description among them, are V::kText.
constexpr RpcParamSpec kPField[] = {
    {"fieldname", V::kText}, {"fieldType", V::kText}, {"editType", V::kText}, {"defaultFormula", V::kTextLen},
    {"inputTranslation", V::kTextLen}, {"inputValidation", V::kTextLen}, {"fontSpecs", V::kText},
    {"choices", V::kTextLen}, {"description", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPTableProps[] = {{"tableProperties", V::kTextLen}};
constexpr RpcParamSpec kPPropertyName[] = {{"propertyName", V::kText}};
constexpr RpcParamSpec kPParagraph[] = {
    {"paragraphStyle", V::kText}, {"fontSpecs", V::kText}, {"hideFormula", V::kTextLen}
};
constexpr RpcParamSpec kPGetHTMLValue[] = {{"tagname", V::kText}, {"targetType", V::kText}};
// The value sits between the two parameters of kPGetHTMLValue, so targetType is the second
// parameter when reading and the third when writing.
constexpr RpcParamSpec kPSetHTMLValue[] = {{"tagname", V::kText}, {"value", V::kText}, {"targetType", V::kText}};
// Shared by AppendHotspot and InsertHotspot. The InsertHotspot row is of kind kMarkedMethodRow and
// still has 4 parameters and a null reply, so the marked kind doesn't keep a member from being
// served; the reply kind decides that.
constexpr RpcParamSpec kPHotspot[] = {
    {"hotspotType", V::kText}, {"value", V::kTextLen}, {"properties", V::kText}, {"title", V::kTextLen}
};
constexpr RpcParamSpec kPResource[] = {
    {"resourceType", V::kText}, {"resourceName", V::kText}, {"properties", V::kTextLen}
};
constexpr RpcParamSpec kPFieldSpec[] = {{"fieldSpec", V::kTextLen}};
// The parameters use the ordinary text kinds, but the reply is V::kUtf8Text. The kind of a reply
// is independent of the kinds of the parameters, and both have to be looked at when a member
// changes.
constexpr RpcParamSpec kPGenerateHTML[] = {
    {"definition", V::kText}, {"htmltype", V::kText}, {"properties", V::kTextLen}
};
constexpr RpcParamSpec kPTargetType[] = {{"targetType", V::kText}};
constexpr RpcParamSpec kPTargetProps[] = {{"targetType", V::kText}, {"propertyName", V::kText}};
// Position and size are texts here and only zindex is a word, although kPMergeCells reads its top
// and left as words. AppendLayer alone uses the list; the InsertLayer row has the reply V::kNone
// and so no parameters.
constexpr RpcParamSpec kPLayer[] = {
    {"top", V::kText}, {"left", V::kText}, {"height", V::kText}, {"width", V::kText}, {"zindex", V::kWord},
    {"properties", V::kText}, {"paragraphStyle", V::kText}, {"hideFormula", V::kTextLen}
};
constexpr RpcParamSpec kPProperties[] = {{"properties", V::kText}};
constexpr RpcParamSpec kPAttachment[] = {
    {"pathname", V::kText}, {"displayFileName", V::kText}, {"properties", V::kText}
};
// The five regular expression lists agree in their kinds and in their first and last names. Only
// the name of the second parameter differs, such as pattern here and urlpattern in kPRegexLink, so
// each member needs its own list to be called by its own parameter name.
constexpr RpcParamSpec kPRegexHighlight[] = {
    {"regularExpression", V::kText}, {"pattern", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPRegexKeywords[] = {
    {"regularExpression", V::kText}, {"keywordPattern", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPRegexLink[] = {
    {"regularExpression", V::kText}, {"urlpattern", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPRegexPopup[] = {
    {"regularExpression", V::kText}, {"popupPattern", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPRegexReplace[] = {
    {"regularExpression", V::kText}, {"replacementPattern", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPFixup[] = {{"mode", V::kWord}, {"properties", V::kText}};
constexpr RpcParamSpec kPMode[] = {{"mode", V::kWord}};
// The handle is the only parameter in these lists read as V::kLong; the other numbers are
// V::kWord. Reading it as a word would use a different kind from the one the member expects.
constexpr RpcParamSpec kPRendered[] = {{"handle", V::kLong}, {"renderWithForm", V::kText}, {"properties", V::kText}};
// The JSON members read their texts, options included, as UTF-8 themselves.
constexpr RpcParamSpec kPJSONScript[] = {
    {"script", V::kUtf8Text}, {"saveOnFinish", V::kFlag}, {"properties", V::kUtf8Text}
};
// All four parameters are V::kUtf8Text, both column property texts included. The reply is
// V::kUtf8Text too, as for JSONScript, while ReplaceTextWithJSON replies with a flag.
constexpr RpcParamSpec kPFieldsJSON[] = {
    {"jsondef", V::kUtf8Text}, {"properties", V::kUtf8Text}, {"col1Properties", V::kUtf8Text},
    {"col2Properties", V::kUtf8Text}
};
constexpr RpcParamSpec kPReplaceJSON[] = {
    {"jsondef", V::kUtf8Text}, {"properties", V::kUtf8Text}, {"include_Filter", V::kUtf8Text}
};

}  // namespace

// Ids rise from row to row but have gaps, so an index can't be computed from an id:
// AppendPageBreak has id 2409 and index 58, since 2408 is absent, and AppendMatching has id 2801
// and index 99. A reply of V::kNull still serves the member; V::kNone doesn't, and such rows carry
// an empty list and a count of 0. A count of 0 alone proves nothing, as Remove and GetNextTarget
// are served without parameters. More rows than kRtChunkMethodRows fail to compile, but fewer
// leave empty rows at the end, so the constant must follow the table.
const MethodDescriptor RTChunkMethodDescriptors[kRtChunkMethodRows] = {
    {"New", 2350, Row(kConstructorRow, 0), 0, {}, V::kNone},
    {"AppendAnchor", 2351, Row(kMethodRow, 1), 0, kPAnchor, V::kNull},
    {"AppendImportFile", 2352, Row(kMethodRow, 2), 0, kPImport, V::kNull},
    {"AppendLink", 2353, Row(kMethodRow, 7), 0, kPLink, V::kNull},
    {"AppendNewLines", 2354, Row(kMethodRow, 2), 0, kPNewLines, V::kNull},
    {"AppendRow", 2355, Row(kMethodRow, 22), 0, kPRow, V::kFlag},
    {"AppendRTChunk", 2356, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendRTItem", 2357, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendSubformBody", 2358, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"AppendTable", 2359, Row(kMethodRow, 23), 0, kPTable, V::kNull},
    {"AppendTabs", 2360, Row(kMethodRow, 1), 0, kPCount, V::kNull},
    {"AppendText", 2361, Row(kMethodRow, 2), 0, kPText, V::kNull},
    {"ChangeDoclinks", 2362, Row(kMethodRow, 12), 0, kPChangeDoclinks, V::kNull},
    {"ChangeFont", 2363, Row(kMethodRow, 3), 0, kPChangeFont, V::kNull},
    {"ChangeParagraph", 2364, Row(kMethodRow, 3), 0, kPChangeParagraph, V::kNull},
    {"DefineSubChunk", 2365, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"Remove", 2366, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"ExportGraphic", 2367, Row(kMethodRow, 2), 0, kPExport, V::kText},
    {"FontInUse", 2368, Row(kMethodRow, 1), 0, kPFontSpecs, V::kFlag},
    {"GetNextTarget", 2369, Row(kMethodRow, 0), 0, {}, V::kFlag},
    {"GetPreviousTarget", 2370, Row(kMethodRow, 0), 0, {}, V::kFlag},
    {"GetTextValue", 2371, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"Highlight", 2372, Row(kMethodRow, 1), 0, kPHighlight, V::kNull},
    {"HighlightText", 2373, Row(kMethodRow, 1), 0, kPHighlightText, V::kNull},
    {"InsertAnchor", 2374, Row(kMethodRow, 1), 0, kPAnchor, V::kNull},
    {"InsertImportFile", 2375, Row(kMethodRow, 2), 0, kPImport, V::kNull},
    {"InsertLink", 2376, Row(kMethodRow, 7), 0, kPLink, V::kNull},
    {"InsertNewLines", 2377, Row(kMethodRow, 2), 0, kPNewLines, V::kNull},
    {"InsertRow", 2378, Row(kMethodRow, 22), 0, kPRow, V::kFlag},
    {"InsertRTChunk", 2379, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertRTItem", 2380, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertSubformBody", 2381, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"InsertTable", 2382, Row(kMethodRow, 23), 0, kPTable, V::kNull},
    {"InsertTabs", 2383, Row(kMethodRow, 1), 0, kPCount, V::kNull},
    {"InsertText", 2384, Row(kMethodRow, 2), 0, kPText, V::kNull},
    {"LinkByData", 2385, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"LinkMatching", 2386, Row(kMethodRow, 6), 0, kPMatching, V::kNull},
    {"MakeLink", 2387, Row(kMethodRow, 6), 0, kPMakeLink, V::kNull},
    {"MakeLinkByData", 2388, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"RemoveHotspots", 2389, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"RemoveLinks", 2390, Row(kMethodRow, 1), 0, kPRemoveLinks, V::kNull},
    {"RemoveSections", 2391, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"ReplaceText", 2392, Row(kMethodRow, 3), 0, kPReplaceText, V::kNull},
    {"SetCellBorders", 2393, Row(kMethodRow, 4), 0, kPCellBorders, V::kNull},
    {"SetCellColor", 2394, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"SetTextValue", 2395, Row(kMethodRow, 3), 0, kPSetTextValue, V::kNull},
    {"Sort", 2396, Row(kMethodRow, 3), 0, kPSort, V::kNull},
    {"SortByRow", 2397, Row(kMethodRow, 5), 0, kPSortByRow, V::kNull},
    {"UserActOnText", 2398, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"UserReplaceText", 2399, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"ZoomIn", 2400, Row(kMethodRow, 1), 0, kPDefinition, V::kNull},
    {"ZoomOnProperty", 2401, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"ZoomOut", 2402, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"GetNextChunk", 2403, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"MakeSection", 2404, Row(kMethodRow, 3), 0, kPMakeSection, V::kNull},
    {"MergeCells", 2405, Row(kMethodRow, 4), 0, kPMergeCells, V::kFlag},
    {"SplitCells", 2406, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"GetCellBorder", 2407, Row(kMethodRow, 1), 0, kPCellBorder, V::kText},
    {"AppendPageBreak", 2409, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"InsertPageBreak", 2410, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"AppendField", 2411, Row(kMethodRow, 10), 0, kPField, V::kNull},
    {"ChangeProperty", 2412, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"ChangeTable", 2413, Row(kMethodRow, 1), 0, kPTableProps, V::kNull},
    {"GetTableProperties", 2414, Row(kMethodRow, 1), 0, kPPropertyName, V::kText},
    {"InsertField", 2415, Row(kMethodRow, 10), 0, kPField, V::kNull},
    {"UserModifyField", 2416, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendParagraph", 2417, Row(kMethodRow, 3), 0, kPParagraph, V::kFlag},
    {"GetUnformattedText", 2418, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"GenerateXML", 2419, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"GenerateXXX", 2420, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"GetHTMLValue", 2421, Row(kMethodRow, 2), 0, kPGetHTMLValue, V::kText},
    {"SetHTMLValue", 2422, Row(kMethodRow, 3), 0, kPSetHTMLValue, V::kNull},
    {"AppendHotspot", 2423, Row(kMethodRow, 4), 0, kPHotspot, V::kNull},
    {"AppendResource", 2424, Row(kMethodRow, 3), 0, kPResource, V::kNull},
    {"InsertHotspot", 2425, Row(kMarkedMethodRow, 4), 0, kPHotspot, V::kNull},
    {"InsertResource", 2426, Row(kMethodRow, 3), 0, kPResource, V::kNull},
    {"FindTextChunk", 2427, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"ChangeResource", 2428, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertParagraph", 2429, Row(kMethodRow, 3), 0, kPParagraph, V::kFlag},
    {"RemoveFields", 2430, Row(kMethodRow, 1), 0, kPFieldSpec, V::kNull},
    {"GenerateHTML", 2431, Row(kMethodRow, 3), 0, kPGenerateHTML, V::kUtf8Text},
    {"GetLastTarget", 2432, Row(kMethodRow, 0), 0, {}, V::kFlag},
    {"AppendXML", 2433, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"InsertXML", 2434, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"GetCount", 2435, Row(kMethodRow, 1), 0, kPTargetType, V::kLong},
    {"GetTargetProperties", 2436, Row(kMethodRow, 2), 0, kPTargetProps, V::kText},
    {"SetTargetProperties", 2437, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendGraphic", 2438, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertGraphic", 2439, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendMimePart", 2440, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertMimePart", 2441, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendLayer", 2442, Row(kMethodRow, 8), 0, kPLayer, V::kNull},
    {"AppendViewAsTable", 2443, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"FindNamedChunk", 2444, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertLayer", 2445, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertViewAsTable", 2446, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"SetImageHotspot", 2447, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendHTML", 2448, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"InsertHTML", 2449, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"AppendMatching", 2801, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"HighlightMatching", 2802, Row(kMethodRow, 6), 0, kPHighlightMatching, V::kNull},
    {"InsertMatching", 2803, Row(kMethodRow, 6), 0, kPMatching, V::kNull},
    {"KeywordMatching", 2804, Row(kMethodRow, 6), 0, kPMatching, V::kText},
    {"PopupMatching", 2805, Row(kMethodRow, 6), 0, kPMatching, V::kNull},
    {"ReplaceMatching", 2806, Row(kMethodRow, 6), 0, kPMatching, V::kNull},
    {"ConvertBitmaps", 2807, Row(kMethodRow, 1), 0, kPProperties, V::kNull},
    {"AppendFormBody", 2808, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"AppendPageBody", 2809, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"InsertFormBody", 2810, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"InsertPageBody", 2811, Row(kMethodRow, 1), 0, kPName, V::kNull},
    {"AppendFileAttachment", 2812, Row(kMethodRow, 3), 0, kPAttachment, V::kNull},
    {"InsertFileAttachment", 2813, Row(kMethodRow, 3), 0, kPAttachment, V::kNull},
    {"RefreshAttachmentIcon", 2814, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"RenameAttachment", 2815, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"WikiMatching", 2816, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"RegexHighlight", 2817, Row(kMethodRow, 3), 0, kPRegexHighlight, V::kNull},
    {"RegexKeywords", 2818, Row(kMethodRow, 3), 0, kPRegexKeywords, V::kText},
    {"RegexLink", 2819, Row(kMethodRow, 3), 0, kPRegexLink, V::kNull},
    {"RegexPopup", 2820, Row(kMethodRow, 3), 0, kPRegexPopup, V::kNull},
    {"RegexReplace", 2821, Row(kMethodRow, 3), 0, kPRegexReplace, V::kNull},
    {"FixupGraphics", 2822, Row(kMethodRow, 2), 0, kPFixup, V::kUShort},
    {"VerifyGraphics", 2823, Row(kMethodRow, 1), 0, kPMode, V::kUShort},
    {"ChangeLanguage", 2824, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"GetEncodedValue", 2825, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"ExtractOLEFile", 2826, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"ResetGraphicDims", 2827, Row(kMethodRow, 0), 0, {}, V::kNone},
    {"Fixup", 2828, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"AppendRenderedNote", 2829, Row(kMethodRow, 3), 0, kPRendered, V::kNull},
    {"JSONScript", 2830, Row(kMethodRow, 3), 0, kPJSONScript, V::kUtf8Text},
    {"AppendFieldsWithJSON", 2831, Row(kMethodRow, 4), 0, kPFieldsJSON, V::kUtf8Text},
    {"DefineChunk", 2832, Row(kMarkedMethodRow, 0), 0, {}, V::kNone},
    {"ReplaceTextWithJSON", 2833, Row(kMethodRow, 3), 0, kPReplaceJSON, V::kFlag},
};

// The ids are not in order: FileName (2337) stands between 2315 and 2316, and RTItem (2336) comes
// last, so a search by id can't rely on sorting. The fourth column is the read-only mark, 1 for a
// property that can't be set. A 0 there doesn't make a property available: RTItem has 0, but its
// kind V::kNone makes it answer -32600. Properties of type kInteger are split by kind, V::kFlag
// for yes or no values such as Exists and V::kUShort for numbers such as PointSize, so a new row
// needs both columns chosen. As above, kRtChunkPropertyRows must match the number of rows.
const PropertyDescriptor RTChunkPropertyDescriptors[kRtChunkPropertyRows] = {
    {"ActionFormula", 2301, kText, 0, 0, V::kText},
    {"AnchorText", 2302, kText, 0, 0, V::kText},
    {"ButtonText", 2303, kText, 0, 0, V::kText},
    {"ContainsSomething", 2304, kInteger, 1, 0, V::kFlag},
    {"ContainsText", 2305, kInteger, 1, 0, V::kFlag},
    {"Definition", 2306, kText, 1, 0, V::kText},
    {"EventRetshort1", 2307, kInteger, 0, 0, V::kUShort},
    {"EventRetShort2", 2308, kInteger, 0, 0, V::kUShort},
    {"EventretString1", 2309, kText, 0, 0, V::kText},
    {"EventretString2", 2310, kText, 0, 0, V::kText},
    {"EventRetString3", 2311, kText, 0, 0, V::kText},
    {"EventRetstring4", 2312, kText, 0, 0, V::kText},
    {"EventRetString5", 2313, kText, 0, 0, V::kText},
    {"EventretString6", 2314, kText, 0, 0, V::kText},
    {"Exists", 2315, kInteger, 1, 0, V::kFlag},
    {"FileName", 2337, kText, 1, 0, V::kText},
    {"FirstRecord", 2316, kLong, 1, 0, V::kULong},
    {"Font", 2317, kText, 0, 0, V::kText},
    {"FontColor", 2318, kText, 0, 0, V::kText},
    {"FontFace", 2319, kText, 0, 0, V::kText},
    {"HotSpotBorder", 2320, kInteger, 0, 0, V::kFlag},
    {"LastRecord", 2321, kLong, 1, 0, V::kULong},
    {"LinkAnchorText", 2338, kText, 0, 0, V::kText},
    {"LinkHintServer", 2339, kText, 0, 0, V::kText},
    {"LinkNoteUNID", 2322, kText, 0, 0, V::kText},
    {"LinkPopupText", 2340, kText, 0, 0, V::kText},
    {"LinkReplicaID", 2323, kText, 0, 0, V::kText},
    {"LinkURL", 2341, kText, 0, 0, V::kText},
    {"LinkViewUNID", 2324, kText, 0, 0, V::kText},
    {"None", 2325, kText, 1, 0, V::kNone},
    {"OLEFileName", 2326, kText, 1, 0, V::kText},
    {"ParagraphStyle", 2327, kText, 0, 0, V::kText},
    {"PointSize", 2328, kInteger, 0, 0, V::kUShort},
    {"PopUpText", 2329, kText, 0, 0, V::kText},
    {"RecordType", 2330, kLong, 1, 0, V::kULong},
    {"SectionTitle", 2331, kText, 0, 0, V::kText},
    {"Text", 2332, kText, 0, 0, V::kText},
    {"TextAttributes", 2333, kText, 0, 0, V::kText},
    {"TextWildcards", 2334, kInteger, 0, 0, V::kFlag},
    {"UnzoomedDefinition", 2335, kText, 1, 0, V::kText},
    {"HideFormula", 2342, kText, 0, 0, V::kText},
    {"PABID", 2343, kLong, 1, 0, V::kULong},
    {"StyleName", 2344, kText, 1, 0, V::kText},
    {"GraphicHeight", 2345, kDouble, 0, 0, V::kDouble},
    {"GraphicWidth", 2346, kDouble, 0, 0, V::kDouble},
    {"TableFitToWindow", 2347, kInteger, 0, 0, V::kFlag},
    {"TargetType", 2348, kText, 1, 0, V::kText},
    {"CellIsMerged", 2601, kInteger, 1, 0, V::kFlag},
    {"TargetColumn", 2602, kInteger, 1, 0, V::kUShort},
    {"TargetRow", 2603, kInteger, 1, 0, V::kUShort},
    {"MaxRightMargin", 2604, kDouble, 1, 0, V::kDouble},
    {"MinLeftMargin", 2605, kDouble, 1, 0, V::kDouble},
    {"CellColor", 2606, kText, 0, 0, V::kText},
    {"ImageInPixels", 2607, kInteger, 0, 0, V::kFlag},
    {"RowLabel", 2608, kText, 0, 0, V::kText},
    {"TargetFrame", 2609, kText, 0, 0, V::kText},
    {"UnformattedText", 2610, kText, 0, 0, V::kText},
    {"CaseSensitive", 2611, kInteger, 0, 0, V::kFlag},
    {"PassthruHTML", 2612, kInteger, 0, 0, V::kFlag},
    {"SearchWordBoundaries", 2613, kInteger, 0, 0, V::kFlag},
    {"SimpleParagraphStyle", 2614, kText, 0, 0, V::kText},
    {"InsideHotspot", 2615, kInteger, 1, 0, V::kFlag},
    {"SetImpliedProperties", 2616, kInteger, 0, 0, V::kFlag},
    {"GraphicFormat", 2617, kText, 1, 0, V::kText},
    {"GraphicOffset", 2618, kText, 1, 0, V::kText},
    {"Graphicratio", 2619, kDouble, 1, 0, V::kDouble},
    {"GraphicUnit", 2620, kText, 1, 0, V::kText},
    {"OriginalFileName", 2621, kText, 1, 0, V::kText},
    {"AccentSensitive", 2622, kInteger, 0, 0, V::kFlag},
    {"TargetNth", 2623, kLong, 1, 0, V::kULong},
    {"GraphicContentID", 2624, kText, 1, 0, V::kText},
    {"ClientJavaScript", 2625, kText, 0, 0, V::kText},
    {"WebJavaScript", 2626, kText, 0, 0, V::kText},
    {"FileCreated", 2627, kVariant, 1, 0, V::kText},
    {"FileModified", 2628, kVariant, 1, 0, V::kText},
    {"FileSize", 2629, kLong, 1, 0, V::kULong},
    {"GraphicStorage", 2630, kText, 0, 0, V::kText},
    {"CompressedFileSize", 2631, kLong, 1, 0, V::kULong},
    {"RegularExpression", 2632, kInteger, 0, 0, V::kFlag},
    {"ComplexText", 2644, kInteger, 1, 0, V::kFlag},
    {"LanguageTag", 2645, kText, 0, 0, V::kText},
    {"LanguageStyle", 2646, kText, 0, 0, V::kText},
    {"OnlyAttachments", 2647, kInteger, 1, 0, V::kFlag},
    {"GraphicMD5", 2648, kText, 1, 0, V::kText},
    {"AttachmentMD5", 2649, kText, 1, 0, V::kText},
    {"TextMD5", 2650, kText, 1, 0, V::kText},
    {"RichTextMD5", 2651, kText, 1, 0, V::kText},
    {"TextLen", 2652, kLong, 1, 0, V::kULong},
    {"RichTextLen", 2653, kLong, 1, 0, V::kULong},
    {"FileCompression", 2654, kText, 1, 0, V::kText},
    {"GraphicLen", 2655, kLong, 1, 0, V::kULong},
    {"Resourcename", 2656, kText, 1, 0, V::kText},
    {"SubformName", 2657, kText, 1, 0, V::kText},
    {"ParagraphType", 2658, kText, 1, 0, V::kText},
    {"ListType", 2659, kText, 1, 0, V::kText},
    {"RTItem", 2336, kChunkItemObject, 0, 0, V::kNone},
};
