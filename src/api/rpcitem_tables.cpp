// The rich-text item's member tables as JSON-RPC sees them: the 55 method rows (the constructor row
// first, unnamed) with their JSON parameters in reading order and their reply, and the 40 property rows
// with their type, read-only mark and the kind of value their getter answers and their setter reads.
// Rows whose reply or value is kNone answer -32600.
#include "api/membertables.h"

namespace {

using V = RpcValueKind;
// Packs the row kind into the upper 16 bits and the pair count into the lower 16, so a kind of 2
// with 6 pairs gives 0x20006. The shift binds tighter than the or, hence no parentheses; a pair
// count above 0xFFFF would spill into the kind. The pair count is not the number of JSON
// parameters: DefineFont has 3 pairs but reads one parameter.
constexpr std::uint32_t Row(std::uint32_t kind, std::uint32_t pairs) { return kind << 16 | pairs; }

// Property type words and the read-only mark.
constexpr std::uint32_t kBoolean = 0x801;
// The type word does not choose the JSON form. Handle is typed kLong but answers as kULong, and
// ContainerType is typed kBoolean but answers as kUShort, because the invoker switches on the
// row's value kind.
constexpr std::uint32_t kLong = 0x802;
constexpr std::uint32_t kDouble = 0x803;
// Distinct from V::kText, which stands in the value column: NonStandardFonts has this type word,
// yet its value kind kNone makes the invoker refuse it.
constexpr std::uint32_t kText = 0x806;
// List properties are all read-only here. FontFaces is still readable because its value kind sends
// it through the text getter; the other two are kNone.
constexpr std::uint32_t kList = 0x800;
// The class id goes in the upper half and the type word in the lower. Widening to 32 unsigned bits
// before the shift keeps the id's bits from being shifted as a narrower or signed value.
constexpr std::uint32_t kChunkObject = std::uint32_t{kRpcChunk} << 16 | 0x8209;
// Belongs in the access column, not in the type word. JsonRpcInvokeItem lets a set through only
// when that column is exactly 0, so any other non-zero mark would block writing as well.
constexpr std::uint32_t kReadOnly = 0x10000;

// Parameter lists, shared by the rows that read the same parameters.
constexpr RpcParamSpec kPConnect[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"idStr", V::kText}, {"fieldname", V::kText},
    {"createFlag", V::kFlag}, {"properties", V::kText}
};
// List order is a contract with kCalls, which fetches arguments by position. Positions count
// across kinds: the flag is read as N(2), not as the second number, so inserting or moving an
// entry shifts what CopyBackend receives.
constexpr RpcParamSpec kPCopyBackend[] = {{"handle", V::kLong}, {"fieldname", V::kText}, {"overwrite_Flag", V::kFlag}};
constexpr RpcParamSpec kPDefineFont[] = {{"font_Name", V::kText}};
constexpr RpcParamSpec kPSave[] = {{"allowMalformed", V::kFlag}};
// Shared by SetFooter and SetHeader; a change of order here alters both calls.
constexpr RpcParamSpec kPHeader[] = {{"text", V::kText}, {"font", V::kText}, {"fontName", V::kText}};
// The server and path must stay in slots 0 and 1, since DatabaseGated checks T(0) and T(1) before
// the member runs. With another order the check would judge the wrong texts.
constexpr RpcParamSpec kPDesign[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"name", V::kText}, {"clonedName", V::kText}
};
// Differs from kPDesign only in the JSON key of slot 2. The connecting call passes slot 2 on by
// position, so the key can vary per member while the call keeps one shape.
constexpr RpcParamSpec kPImage[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"imageName", V::kText}, {"clonedName", V::kText}
};
// Here fieldname is slot 2, the name of the design to connect; in kPConnect the same key is slot
// 3, after idStr.
constexpr RpcParamSpec kPSharedField[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"fieldname", V::kText}, {"clonedName", V::kText}
};
constexpr RpcParamSpec kPProperties[] = {{"properties", V::kText}};
constexpr RpcParamSpec kPFileResource[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"resourceName", V::kText}, {"clonedName", V::kText}
};
constexpr RpcParamSpec kPXPage[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"xpageName", V::kText}, {"clonedName", V::kText}
};
constexpr RpcParamSpec kPControl[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"controlName", V::kText}, {"clonedName", V::kText}
};
constexpr RpcParamSpec kPSuggest[] = {{"goal", V::kText}, {"properties", V::kText}, {"defaultFormat", V::kText}};
// Slots 0 and 1 again feed the database check, and MatchLinks then passes all six texts on in this
// order.
constexpr RpcParamSpec kPLinkMatching[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"viewname", V::kText}, {"fieldname", V::kText},
    {"fieldname2", V::kText}, {"properties", V::kText}
};
// The arguments are read before the call refuses a web caller, so unreadable parameters answer
// with the invalid-params code even there.
constexpr RpcParamSpec kPRenderNote[] = {
    {"handle", V::kLong}, {"formNameOverride", V::kText}, {"properties", V::kText}
};
// The JSON members read their texts, options included, as UTF-8 themselves.
constexpr RpcParamSpec kPUpdateJSON[] = {
    {"sourceType", V::kUtf8Text}, {"source", V::kUtf8Text}, {"properties", V::kUtf8Text}
};
// The item list names items as they are stored (native text); the options are read as UTF-8.
constexpr RpcParamSpec kPGetJSON[] = {{"itemList", V::kText}, {"properties", V::kUtf8Text}};
// The JSON order is not the member's order: the call passes T(0), then T(2), and N(1) last.
// Reordering this list means changing those indexes too.
constexpr RpcParamSpec kPJSONScript[] = {
    {"script", V::kUtf8Text}, {"saveOnFinish", V::kFlag}, {"properties", V::kUtf8Text}
};
// All four are passed in list order; the text the member returns is copied into the reply and then
// released to the session's pool.
constexpr RpcParamSpec kPFieldsJSON[] = {
    {"script", V::kUtf8Text}, {"properties", V::kUtf8Text}, {"col1Properties", V::kUtf8Text},
    {"col2Properties", V::kUtf8Text}
};

}  // namespace

// Binding a member takes two edits: a reply kind other than kNone here and a row with the same id
// in kCalls. With only one of them the invoker still answers -32600. Commit shows that an empty
// parameter list alone does not unbind a row, as its reply is kNull. For GetJSON, id 2153 selects
// kPGetJSON for reading, the call fills the text, and kUtf8Text picks the UTF-8 reply.
const MethodDescriptor RTItemMethodDescriptors[kRtItemMethodRows] = {
    {nullptr, 2101, Row(kConstructorRow, 0), 0, {}, V::kNone},
    {"Connect", 2102, Row(kMethodRow, 6), 0, kPConnect, V::kNull},
    {"ConnectBackend", 2103, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"ConnectSubformBody", 2104, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"Copy", 2105, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"CopyBackend", 2106, Row(kMethodRow, 3), 0, kPCopyBackend, V::kNull},
    {"Create", 2107, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"CreateBackend", 2108, Row(kMethodRow, 3), 0, {}, V::kNone},
    {"DefineChunk", 2109, Row(kMethodRow, 2), 0, {}, V::kNone},
    {"DefineFont", 2110, Row(kMethodRow, 3), 0, kPDefineFont, V::kNull},
    {"DefineProperty", 2111, Row(kMarkedMethodRow, 3), 0, {}, V::kNone},
    {"Export", 2112, Row(kMethodRow, 2), 0, {}, V::kNone},
    {"Save", 2113, Row(kMethodRow, 1), 0, kPSave, V::kNull},
    {"SetFooter", 2114, Row(kMethodRow, 3), 0, kPHeader, V::kNull},
    {"SetHeader", 2115, Row(kMethodRow, 3), 0, kPHeader, V::kNull},
    {"ConnectFormBody", 2116, Row(kMethodRow, 5), 0, kPDesign, V::kNull},
    {"ConnectPageBody", 2117, Row(kMethodRow, 5), 0, kPDesign, V::kNull},
    {"Commit", 2118, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"ConnectImageResource", 2119, Row(kMethodRow, 5), 0, kPImage, V::kNull},
    {"ClearStyleMappings", 2120, Row(kMethodRow, 0), 0, {}, V::kNull},
    {"SetStyleMapping", 2121, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"ConnectSharedField", 2122, Row(kMethodRow, 5), 0, kPSharedField, V::kNull},
    {"SaveAsMime", 2123, Row(kMethodRow, 3), 0, {}, V::kNone},
    {"CreateMime", 2124, Row(kMethodRow, 6), 0, {}, V::kNone},
    {"CreateMimeBackend", 2125, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"StoreForm", 2126, Row(kMethodRow, 2), 0, {}, V::kNone},
    {"UnstoreForm", 2127, Row(kMethodRow, 1), 0, kPProperties, V::kFlag},
    {"ConvertToMime", 2128, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"ExportToMime", 2129, Row(kMarkedMethodRow, 4), 0, {}, V::kNone},
    {"ExportToHTML", 2130, Row(kMethodRow, 3), 0, {}, V::kNone},
    {"ConnectFrameSet", 2131, Row(kMarkedMethodRow, 5), 0, {}, V::kNone},
    {"ConvertFromMIME", 2132, Row(kMethodRow, 6), 0, {}, V::kNone},
    {"ConvertFromMIMEBackend", 2133, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"GenerateMIMEForRTItem", 2134, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"ConvertToHTML", 2135, Row(kMarkedMethodRow, 3), 0, {}, V::kNone},
    {"ConvertFromHTML", 2136, Row(kMarkedMethodRow, 2), 0, {}, V::kNone},
    {"ConnectFileResource", 2137, Row(kMethodRow, 5), 0, kPFileResource, V::kNull},
    {"ConnectXPage", 2138, Row(kMethodRow, 5), 0, kPXPage, V::kNull},
    {"ConnectCustomControl", 2139, Row(kMethodRow, 5), 0, kPControl, V::kNull},
    {"SuggestOutputFormat", 2140, Row(kMethodRow, 3), 0, kPSuggest, V::kNull},
    {"FindDependencies", 2141, Row(kMethodRow, 1), 0, {}, V::kNone},
    {"CopyWithDependencies", 2142, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"GetAsText", 2143, Row(kMethodRow, 1), 0, {}, V::kNone},
    {"SetAsText", 2144, Row(kMethodRow, 2), 0, {}, V::kNone},
    {"LinkMatching", 2145, Row(kMethodRow, 6), 0, kPLinkMatching, V::kNull},
    {"ExportToEPub", 2146, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"ExportToEML", 2147, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"ExportToMHT", 2148, Row(kMethodRow, 4), 0, {}, V::kNone},
    {"RenderNote", 2149, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"RenderNoteBackend", 2150, Row(kMethodRow, 3), 0, kPRenderNote, V::kNull},
    {"ExportToICS", 2151, Row(kMarkedMethodRow, 4), 0, {}, V::kNone},
    {"UpdateWithJSON", 2152, Row(kMethodRow, 3), 0, kPUpdateJSON, V::kNull},
    {"GetJSON", 2153, Row(kMethodRow, 2), 0, kPGetJSON, V::kUtf8Text},
    {"JSONScript", 2154, Row(kMethodRow, 3), 0, kPJSONScript, V::kUtf8Text},
    {"AppendFieldsWithJSON", 2155, Row(kMethodRow, 4), 0, kPFieldsJSON, V::kUtf8Text},
};

// Ids do not give positions: 1830 stands last, so 1831 is at index 29, not 30. A writable row
// needs kFlag, kText or kDouble as its value kind, because SetProperty refuses the others. The ids
// 1808 and 1823 are repeated as constants in the item invoker for the web restrictions, so
// renumbering either row here alone would detach it from its restriction.
const PropertyDescriptor RTItemPropertyDescriptors[kRtItemPropertyRows] = {
    {"AutoMergeText", 1801, kBoolean, 0, 0, V::kFlag},
    {"AutoSave", 1802, kBoolean, 0, 0, V::kFlag},
    {"ContainerType", 1803, kBoolean, kReadOnly, 0, V::kUShort},
    {"FieldName", 1804, kText, kReadOnly, 0, V::kText},
    {"FilePath", 1805, kText, kReadOnly, 0, V::kText},
    {"FontColors", 1806, kList, kReadOnly, 0, V::kNone},
    {"FontFaces", 1807, kList, kReadOnly, 0, V::kText},
    {"Handle", 1808, kLong, kReadOnly, 0, V::kULong},
    {"HighlightFont", 1809, kText, 0, 0, V::kText},
    {"HyperLinkFont", 1810, kText, 0, 0, V::kText},
    {"IsConnected", 1811, kBoolean, kReadOnly, 0, V::kFlag},
    {"Modified", 1812, kBoolean, 0, 0, V::kFlag},
    {"NoteID", 1813, kText, kReadOnly, 0, V::kText},
    {"PermanentPen", 1814, kBoolean, 0, 0, V::kFlag},
    {"PermanentPenFont", 1815, kText, 0, 0, V::kText},
    {"Server", 1816, kText, kReadOnly, 0, V::kText},
    {"TextAttributes", 1817, kList, kReadOnly, 0, V::kNone},
    {"URLFont", 1818, kText, 0, 0, V::kText},
    {"DefaultTableWidth", 1819, kDouble, 0, 0, V::kDouble},
    {"ForceToWindow", 1820, kBoolean, 0, 0, V::kFlag},
    {"CacheRecords", 1821, kBoolean, 0, 0, V::kFlag},
    {"ImportNativeImages", 1822, kBoolean, 0, 0, V::kFlag},
    {"ImportExportFile", 1823, kText, 0, 0, V::kText},
    {"ActionHotspotFont", 1824, kText, 0, 0, V::kText},
    {"WebQueryOpen", 1825, kText, 0, 0, V::kText},
    {"WebQuerySave", 1826, kText, 0, 0, V::kText},
    {"SuppressMessages", 1827, kBoolean, 0, 0, V::kFlag},
    {"CacheLinkMatching", 1828, kBoolean, 0, 0, V::kFlag},
    {"WindowTitle", 1829, kText, 0, 0, V::kText},
    {"PopUpFont", 1831, kText, 0, 0, V::kText},
    {"ClientPreference", 1832, kText, 0, 0, V::kText},
    {"AutoDecrypt", 1833, kBoolean, 0, 0, V::kFlag},
    {"HTMLHeadContent", 1834, kText, 0, 0, V::kText},
    {"HTMLBodyAttributes", 1835, kText, 0, 0, V::kText},
    {"NonStandardFonts", 1836, kText, 0, 0, V::kNone},
    {"Theme", 1837, kText, 0, 0, V::kText},
    {"DefaultFormName", 1838, kText, 0, 0, V::kText},
    {"FormName", 1839, kText, 0, 0, V::kText},
    {"RTFields", 1840, kText, kReadOnly, 0, V::kText},
    {"Everything", 1830, kChunkObject, 0, 0, V::kNone},
};
