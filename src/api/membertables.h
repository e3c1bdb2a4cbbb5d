// The member tables of the scripting classes as JSON-RPC sees them: method rows (name and member id; the
// first row of each table is the constructor row) and property rows (name, id, type and access mark),
// and the tables of a class by its RpcObjectKind. The dispatcher reads only names and ids; a binding
// that describes its rows fully (the chunk's) also gives each method row its JSON parameters and reply,
// and each property row the kind of value it answers and sets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The scripting object a call addresses.
enum RpcObjectKind : std::uint16_t {
  kRpcSession = 1,
  kRpcItem = 2,
  kRpcChunk = 3,
  kRpcCollection = 5,
  kRpcDatabase = 7,
  kRpcDocument = 8,
};

// Row kinds of the method tables (high 16 bits of the kind and count word).
inline constexpr std::uint32_t kMethodRow = 0x20;
inline constexpr std::uint32_t kConstructorRow = 0x30;
inline constexpr std::uint32_t kMarkedMethodRow = 0x8020;

// Kinds of a member's JSON parameters and of the values a binding answers or sets.
enum class RpcValueKind : std::uint8_t {
  kNone = 0,  // no adapter: the row answers -32600 (and rows of bindings that do not describe them)
  kNull,      // a method that answers the null result
  kText,      // a text in the stored (native) set: translated from UTF-8 on the way in (a copy of at most
              // 65,340 bytes) and to UTF-8 on the way out
  kTextLen,   // a native text parameter whose 16-bit length is passed right after it
  kWord,      // an unsigned 16-bit number
  kLong,      // a 32-bit number
  kFlag,      // false or true (0 or 1)
  kDouble,
  kULong,     // an unsigned 32-bit number
  kUShort,    // an unsigned 16-bit counter (a property set as a word)
  kUtf8Text,  // a text the member itself reads or writes in UTF-8 (JSON, scripts, generated pages):
              // passed in and answered byte for byte
};

struct RpcParamSpec {
  const char* name;  // the JSON name
  RpcValueKind kind;
};

struct MethodDescriptor {
  const char* name;            // null: never matched (the constructor rows of some classes)
  std::uint32_t member_id;
  std::uint32_t kind_count;    // row kind << 16 | number of argument pairs after the result
  std::uint32_t reserved;
  std::span<const RpcParamSpec> params = {};  // JSON parameters in reading order
  RpcValueKind reply = RpcValueKind::kNone;   // what a served row answers; kNone: not served here
};

struct PropertyDescriptor {
  const char* name;            // null: an empty row, passed over
  std::uint32_t member_id;
  std::uint32_t type;          // 0x806 text, 0x802 long, ...; objects 0x8209 with the kind in the high half
  std::uint32_t access;        // nonzero: read-only mark
  std::uint32_t reserved;
  RpcValueKind value = RpcValueKind::kNone;  // the getter's reply and the setter's value; kNone: not served
};

struct RpcMemberTables {
  std::span<const MethodDescriptor> methods;
  std::span<const PropertyDescriptor> properties;
};

// The tables of a kind; empty spans for a kind whose tables are not built.
RpcMemberTables MemberTablesOf(std::uint16_t kind);

// The chunk's tables (rpcchunk_tables.cpp): every method row, served or not, and every property row.
inline constexpr std::size_t kRtChunkMethodRows = 132;
inline constexpr std::size_t kRtChunkPropertyRows = 96;
extern const MethodDescriptor RTChunkMethodDescriptors[kRtChunkMethodRows];
extern const PropertyDescriptor RTChunkPropertyDescriptors[kRtChunkPropertyRows];

// The collection's tables (rpccollection_tables.cpp).
inline constexpr std::size_t kCollectionMethodRows = 24;
inline constexpr std::size_t kCollectionPropertyRows = 5;
extern const MethodDescriptor CollectionMethodDescriptors[kCollectionMethodRows];
extern const PropertyDescriptor CollectionPropertyDescriptors[kCollectionPropertyRows];

// The rich-text item's tables (rpcitem_tables.cpp): every method row, served or not, and every property
// row; a row carrying the read-only mark (0x10000) allows no set.
inline constexpr std::size_t kRtItemMethodRows = 55;
inline constexpr std::size_t kRtItemPropertyRows = 40;
extern const MethodDescriptor RTItemMethodDescriptors[kRtItemMethodRows];
extern const PropertyDescriptor RTItemPropertyDescriptors[kRtItemPropertyRows];

// Member ids of the database and document classes.
inline constexpr std::uint32_t kDbAddDocsWithJSON = 2922;
inline constexpr std::uint32_t kDbAddViewWithJSON = 2923;
inline constexpr std::uint32_t kDbCalculateFromJSON = 2924;
inline constexpr std::uint32_t kDbUpdateWithJSON = 2925;
inline constexpr std::uint32_t kDocAddToFolder = 2972;
inline constexpr std::uint32_t kDocConnectRTItem = 2973;
inline constexpr std::uint32_t kDocDefineRTChunk = 2974;
inline constexpr std::uint32_t kDocRunAgent = 2975;
inline constexpr std::uint32_t kDocRemoveFromFolder = 2976;
