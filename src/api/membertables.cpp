// The member tables of the database and document classes, with their JSON parameters and replies, and
// the table lookup by object kind. The chunk's tables stand in rpcchunk_tables.cpp, the collection's in
// rpccollection_tables.cpp.
#include "api/membertables.h"

#include "api/nuvexdb.h"

namespace {

// Packs the row kind into the high 16 bits and the pair count into the low 16: Row(kMethodRow, 4)
// is 0x20 << 16 | 4 = 0x200004. The count must stay below 0x10000 or it would spill into the kind.
constexpr std::uint32_t Row(std::uint32_t kind, std::uint32_t pairs) { return kind << 16 | pairs; }
// The type word of a text property. It goes in a row's type column, while V::kText in the last
// column tells how the value is converted.
constexpr std::uint32_t kText = 0x806;
using V = RpcValueKind;

// The database's JSON members read their texts (view and item names, options) as UTF-8 themselves.
constexpr RpcParamSpec kPAddDocs[] = {
    {"source_Type", V::kUtf8Text}, {"source", V::kUtf8Text}, {"properties", V::kUtf8Text}
};
// The order here is the order in which the parameters are read, so a row cannot be moved on its
// own.
constexpr RpcParamSpec kPAddView[] = {
    {"viewName", V::kUtf8Text}, {"source_Type", V::kUtf8Text}, {"source", V::kUtf8Text}, {"properties", V::kUtf8Text}
};
constexpr RpcParamSpec kPCalculate[] = {
    {"sourceType", V::kUtf8Text}, {"source", V::kUtf8Text}, {"item", V::kUtf8Text}, {"sum", V::kDouble},
    {"average", V::kDouble}, {"maximum", V::kDouble}, {"minimum", V::kDouble}, {"properties", V::kUtf8Text}
};
constexpr RpcParamSpec kPFolder[] = {{"folder", V::kText}};
// createFlag arrives as 0 or 1 and matches the `create` argument of NuvexDocument::ConnectRTItem.
constexpr RpcParamSpec kPConnect[] = {{"fieldname", V::kText}, {"createFlag", V::kFlag}};
constexpr RpcParamSpec kPDefinition[] = {{"definition", V::kText}};
// Unlike the database's members, the document's take native text, so both strings are translated
// from UTF-8 before the call.
constexpr RpcParamSpec kPRunAgent[] = {{"agent", V::kText}, {"properties", V::kText}};

// In each named row the pair count is one more than the number of JSON parameters: AddDocsWithJSON
// lists three and has 4, CalculateFromJSON lists eight and has 9. Adding a parameter means
// changing both.
constexpr MethodDescriptor kDatabaseMethods[] = {
    {nullptr, 2921, Row(kConstructorRow, 0), 0},
    {"AddDocsWithJSON", kDbAddDocsWithJSON, Row(kMethodRow, 4), 0, kPAddDocs, V::kULong},
    {"AddViewWithJSON", kDbAddViewWithJSON, Row(kMethodRow, 5), 0, kPAddView, V::kFlag},
    {"CalculateFromJSON", kDbCalculateFromJSON, Row(kMethodRow, 9), 0, kPCalculate, V::kULong},
    {"UpdateWithJSON", kDbUpdateWithJSON, Row(kMethodRow, 4), 0, kPAddDocs, V::kNull},
};

// A 1 in the fourth column marks the property read-only.
constexpr PropertyDescriptor kDatabaseProperties[] = {
    {"DefaultForm", kDbPropDefaultForm, kText, 0, 0, V::kText},
    {"FilePath", kDbPropFilePath, kText, 1, 0, V::kText},
    {"Server", kDbPropServer, kText, 1, 0, V::kText},
    {"Title", kDbPropTitle, kText, 1, 0, V::kText},
    {nullptr, 0, 0, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

constexpr MethodDescriptor kDocumentMethods[] = {
    {nullptr, 2971, Row(kConstructorRow, 0), 0},
    {"AddToFolder", kDocAddToFolder, Row(kMethodRow, 2), 0, kPFolder, V::kUShort},
    {"ConnectRTItem", kDocConnectRTItem, Row(kMethodRow, 3), 0, kPConnect, V::kUShort},
    {"DefineRTChunk", kDocDefineRTChunk, Row(kMethodRow, 2), 0, kPDefinition, V::kUShort},
    {"RemoveFromFolder", kDocRemoveFromFolder, Row(kMethodRow, 2), 0, kPFolder, V::kUShort},
    {"RunAgent", kDocRunAgent, Row(kMethodRow, 3), 0, kPRunAgent, V::kText},
};

constexpr PropertyDescriptor kDocumentProperties[] = {
    {"Authors", kDocPropAuthors, kText, 0, 0, V::kText},
    {"Readers", kDocPropReaders, kText, 0, 0, V::kText},
};

}  // namespace

// The spans point at tables with static storage, so the result stays valid for the whole run and
// nothing has to be freed.
RpcMemberTables MemberTablesOf(std::uint16_t kind) {
  switch (kind) {
    case kRpcDatabase: return {kDatabaseMethods, kDatabaseProperties};
    case kRpcDocument: return {kDocumentMethods, kDocumentProperties};
    case kRpcChunk: return {RTChunkMethodDescriptors, RTChunkPropertyDescriptors};
    case kRpcCollection: return {CollectionMethodDescriptors, CollectionPropertyDescriptors};
    case kRpcItem: return {RTItemMethodDescriptors, RTItemPropertyDescriptors};
    // Kinds without a case, such as kRpcSession, get two empty spans, so a search through them
    // simply finds no row.
    default: return {};
  }
}
