// Named output buffers: growable texts of the session made of pool segments and found by a
// case-sensitive name of at most 15 characters. All segments of all names form one chain in the
// session's globals; the segments of one name, in chain order, form that buffer's text. Producers
// append (text is stored without a terminating NUL) or add whole pieces; consumers measure, copy and
// clean up. Segments hold 65,406 bytes, 16,351 for "ActOnText"; a whole piece gets its length + 1.
#pragma once
#include <cstdint>

class LSXLsiSession;

inline constexpr std::uint32_t kCachedStuffSegment = 65406;
inline constexpr std::uint32_t kActOnTextSegment = 16351;
inline constexpr char kActOnTextName[] = "ActOnText";
inline constexpr char kQuorvelResultName[] = "QuorvelResult";

struct cachedstuff_info {
  std::uint32_t capacity = 0;    // bytes in the data block
  std::uint32_t used = 0;        // bytes stored
  std::uint32_t closed = 0;      // 1: nothing more may be appended to this segment
  std::uint16_t piece_kind = 0;  // 0 for appended text, else the kind of a whole piece
  char name[16] = {};
  char* data = nullptr;          // zero-filled pool block tagged with the buffer name
  cachedstuff_info* next = nullptr;
};

// The segment that text appended to `name` goes into next, as CopyToCachedStuff goes on: the last open
// segment of the name while it has room, else a fresh one (null when none can be made). A writer may
// fill its free room in place and then add what it wrote to `used`.
cachedstuff_info* AppendSegmentOfCachedStuff(LSXLsiSession* session, const char* name);
