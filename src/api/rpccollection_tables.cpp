// The collection's member tables as JSON-RPC sees them: the method rows with their JSON parameters in
// reading order and their reply, and the five numeric property rows. Rows whose reply is kNone (the
// constructor, the mail-archive and web-archive exports, the HTML page and the rendering census) answer
// -32600.
#include "api/membertables.h"

namespace {

using V = RpcValueKind;
// The kind sits in the high 16 bits and the pair number in the low 16, so Row(k, 5) is k * 65536 +
// 5; a pair number above 0xFFFF would spill into the kind.
constexpr std::uint32_t Row(std::uint32_t kind, std::uint32_t pairs) { return kind << 16 | pairs; }
constexpr std::uint32_t kLong = 0x802;

// CallMember reads parameters by their position here. RefusedDatabase takes positions 0 and 1 as
// server and path, so every fill that names a database must keep those two first, or the web check
// tests the wrong texts.
constexpr RpcParamSpec kPByFormula[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"formula", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPByFTSearch[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"searchString", V::kText}, {"properties", V::kText}
};
// The key at 3 moves the options to position 4, one later than in the other fills.
constexpr RpcParamSpec kPByView[] = {
    {"server", V::kText}, {"filePath", V::kText}, {"viewName", V::kText}, {"key", V::kText}, {"properties", V::kText}
};
constexpr RpcParamSpec kPAddDoc[] = {{"server", V::kText}, {"filePath", V::kText}, {"idStr", V::kText}};
constexpr RpcParamSpec kPBackend[] = {{"handle", V::kLong}};
constexpr RpcParamSpec kPProperties[] = {{"properties", V::kText}};
// An export's file name is a host path, read in UTF-8 as the JSON text gives it; its options are stored
// text like every option string.
constexpr RpcParamSpec kPToCSV[] = {
    {"pathname", V::kUtf8Text}, {"itemList", V::kText}, {"properties", V::kText}, {"linkedItemList", V::kText}
};
// Serves ExportToJSON and ExportToXML. A kTextLen parameter gives both its text, a.T(2), and its
// length, a.L(2), under one position, so linkedItemList is still 3.
constexpr RpcParamSpec kPToJSON[] = {
    {"pathname", V::kUtf8Text}, {"itemList", V::kText}, {"properties", V::kTextLen}, {"linkedItemList", V::kText}
};
constexpr RpcParamSpec kPToEPub[] = {{"filename", V::kText}, {"properties", V::kTextLen}};
constexpr RpcParamSpec kPToHTML[] = {{"filename", V::kUtf8Text}, {"html_Type", V::kText}, {"properties", V::kTextLen}};
// Generate takes only the text of the options and counts the length anew, because it may append
// the event options to them.
constexpr RpcParamSpec kPGenerate[] = {
    {"itemList", V::kText}, {"properties", V::kTextLen}, {"linkedItemList", V::kText}
};
constexpr RpcParamSpec kPSort[] = {
    {"title", V::kText}, {"category", V::kText}, {"category2", V::kText}, {"properties", V::kText}
};
// Shared by GetDocByUNID and GetNextDoc, whose options are therefore a.T(2), not a.T(1) as in
// GetFirstDoc.
constexpr RpcParamSpec kPByUNID[] = {{"unid", V::kText}, {"itemList", V::kText}, {"properties", V::kTextLen}};
constexpr RpcParamSpec kPFirst[] = {{"itemList", V::kText}, {"properties", V::kTextLen}};

}  // namespace

// FindMember searches by name without regard to case, so row order is free, but each id must equal
// the one CallMember switches on. Names starting with "Get" are first tried as properties: a
// property called "FirstDoc" would hide GetFirstDoc.
const MethodDescriptor CollectionMethodDescriptors[kCollectionMethodRows] = {
    {"New", 2851, Row(kConstructorRow, 5), 0, {}, V::kNone},
    {"AddByFormula", 2852, Row(kMethodRow, 5), 0, kPByFormula, V::kULong},
    {"AddByFTSearch", 2853, Row(kMethodRow, 5), 0, kPByFTSearch, V::kULong},
    {"AddByView", 2854, Row(kMethodRow, 6), 0, kPByView, V::kULong},
    {"AddDoc", 2855, Row(kMethodRow, 4), 0, kPAddDoc, V::kFlag},
    {"AddDocBackend", 2856, Row(kMethodRow, 2), 0, kPBackend, V::kFlag},
    {"AddLinked", 2857, Row(kMethodRow, 2), 0, kPProperties, V::kULong},
    {"ExportToCSV", 2858, Row(kMethodRow, 5), 0, kPToCSV, V::kFlag},
    {"ExportToEPub", 2860, Row(kMethodRow, 5), 0, kPToEPub, V::kFlag},
    {"ExportToHTML", 2861, Row(kMethodRow, 6), 0, kPToHTML, V::kFlag},
    {"ExportToJSON", 2862, Row(kMethodRow, 5), 0, kPToJSON, V::kFlag},
    {"ExportToEML", 2859, Row(kMethodRow, 7), 0, {}, V::kNone},
    {"ExportToMHT", 2863, Row(kMethodRow, 7), 0, {}, V::kNone},
    {"GenerateCSV", 2864, Row(kMethodRow, 4), 0, kPGenerate, V::kUtf8Text},
    {"GenerateHTML", 2865, Row(kMethodRow, 5), 0, {}, V::kNone},
    {"GenerateJSON", 2866, Row(kMethodRow, 4), 0, kPGenerate, V::kUtf8Text},
    {"GenerateMHT", 2867, Row(kMarkedMethodRow, 6), 0, {}, V::kNone},
    {"SortCollection", 2868, Row(kMethodRow, 5), 0, kPSort, V::kFlag},
    {"ExportToXML", 2869, Row(kMethodRow, 5), 0, kPToJSON, V::kFlag},
    {"GenerateXML", 2870, Row(kMethodRow, 4), 0, kPGenerate, V::kUtf8Text},
    {"GetDocByUNID", 2871, Row(kMethodRow, 4), 0, kPByUNID, V::kUtf8Text},
    {"GetFirstDoc", 2872, Row(kMethodRow, 3), 0, kPFirst, V::kUtf8Text},
    {"GetNextDoc", 2873, Row(kMethodRow, 4), 0, kPByUNID, V::kUtf8Text},
    {"RenderingImproved", 2874, Row(kMethodRow, 27), 0, {}, V::kNone},
};

// Reached with a three-letter prefix: "getMaxDocs" is cut to "MaxDocs" and gives id 2844 with
// kRpcGet. The invoker then passes the row's name, not its id, to the collection, and a set also
// looks up its parameter under that name.
const PropertyDescriptor CollectionPropertyDescriptors[kCollectionPropertyRows] = {
    {"Count", 2841, kLong, 1, 0, V::kLong},
    {"MaxToAdd", 2842, kLong, 0, 0, V::kLong},
    {"SkipInitial", 2843, kLong, 0, 0, V::kLong},
    {"MaxDocs", 2844, kLong, 0, 0, V::kLong},
    {"EntriesProcessed", 2845, kLong, 1, 0, V::kLong},
};
