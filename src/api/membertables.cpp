// The member tables of the database and document classes, and the table lookup by object kind. The
// tables of the item and collection classes join the lookup with their bindings; the chunk's stand in
// rpcchunk_tables.cpp.
#include "api/membertables.h"

#include "api/nuvexdb.h"

namespace {

constexpr std::uint32_t Row(std::uint32_t kind, std::uint32_t pairs) { return kind << 16 | pairs; }
constexpr std::uint32_t kText = 0x806;

constexpr MethodDescriptor kDatabaseMethods[] = {
    {nullptr, 2921, Row(kConstructorRow, 0), 0},
    {"AddDocsWithJSON", kDbAddDocsWithJSON, Row(kMethodRow, 4), 0},
    {"AddViewWithJSON", kDbAddViewWithJSON, Row(kMethodRow, 5), 0},
    {"CalculateFromJSON", kDbCalculateFromJSON, Row(kMethodRow, 9), 0},
    {"UpdateWithJSON", kDbUpdateWithJSON, Row(kMethodRow, 4), 0},
};

constexpr PropertyDescriptor kDatabaseProperties[] = {
    {"DefaultForm", kDbPropDefaultForm, kText, 0, 0},
    {"FilePath", kDbPropFilePath, kText, 1, 0},
    {"Server", kDbPropServer, kText, 1, 0},
    {"Title", kDbPropTitle, kText, 1, 0},
    {nullptr, 0, 0, 0, 0},
    {nullptr, 0, 0, 0, 0},
};

constexpr MethodDescriptor kDocumentMethods[] = {
    {nullptr, 2971, Row(kConstructorRow, 0), 0},
    {"AddToFolder", kDocAddToFolder, Row(kMethodRow, 2), 0},
    {"ConnectRTItem", kDocConnectRTItem, Row(kMethodRow, 3), 0},
    {"DefineRTChunk", kDocDefineRTChunk, Row(kMethodRow, 2), 0},
    {"RemoveFromFolder", kDocRemoveFromFolder, Row(kMethodRow, 2), 0},
    {"RunAgent", kDocRunAgent, Row(kMethodRow, 3), 0},
};

constexpr PropertyDescriptor kDocumentProperties[] = {
    {"Authors", kDocPropAuthors, kText, 0, 0},
    {"Readers", kDocPropReaders, kText, 0, 0},
};

}  // namespace

RpcMemberTables MemberTablesOf(std::uint16_t kind) {
  switch (kind) {
    case kRpcDatabase: return {kDatabaseMethods, kDatabaseProperties};
    case kRpcDocument: return {kDocumentMethods, kDocumentProperties};
    case kRpcChunk: return {RTChunkMethodDescriptors, RTChunkPropertyDescriptors};
    case kRpcItem: return {RTItemMethodDescriptors, RTItemPropertyDescriptors};
    default: return {};
  }
}
