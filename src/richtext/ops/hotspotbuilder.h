// The hotspot builder: one new hotspot of a given hotspot type (pop-up, link, button, subform, embedded
// view, mouse-over, file upload, embedded control or editor, and the time-zone and colour controls),
// written through the context's writer: the optional wrapper, a resource, the hotspot begin with its
// data (from the session's scratch buffer), signed with the server's identity unless Sign=No, the
// visible part, the HTML identity and the closing records.
#pragma once
#include <cstdint>

struct AlterContext;

// Run flags of the hotspot begin record.
inline constexpr std::uint32_t kHotspotBox = 0x04;
inline constexpr std::uint32_t kHotspotNoBorder = 0x08;
inline constexpr std::uint32_t kHotspotFormula = 0x10;
inline constexpr std::uint32_t kHotspotAction = 0x100;
inline constexpr std::uint32_t kHotspotSigned = 0x10000;
inline constexpr std::uint32_t kHotspotComputedText = 0x40000;
inline constexpr std::uint32_t kHotspotJavaScript = 0x200000;

// `code_length` is not read: the data is the session's scratch buffer up to its length word. Returns 0,
// 263 without a work block, the signing status (nothing written) when signing was asked for and failed,
// or the status of the first failed write.
std::uint16_t BuildHotspot(std::uint16_t type, std::uint32_t flags, const char* text, std::uint16_t text_length,
                           const char* properties, std::uint32_t code_length, AlterContext* context);

// The zone text shown by the time-zone control for a "Z=" value ("-3005$DO=0" gives "GMT+05:30").
void TimeZoneText(const char* value, char* out, std::size_t size);
