// The modifies tables of the operation code space (see alterop.h).
#include "richtext/chunk/alterop.h"

#include <algorithm>
#include <array>

namespace {

// Method ids 2351 to 2449 that rewrite the item.
constexpr std::uint16_t kModifyingMethods[] = {
    2351, 2352, 2353, 2354, 2355, 2356, 2357, 2358, 2359, 2360, 2361, 2362, 2363, 2364, 2366, 2372, 2373,
    2374, 2375, 2376, 2377, 2378, 2379, 2380, 2381, 2382, 2383, 2384, 2385, 2386, 2387, 2388, 2389, 2390,
    2391, 2392, 2393, 2394, 2395, 2396, 2397, 2399, 2404, 2405, 2406, 2409, 2410, 2411, 2412, 2413, 2415,
    2416, 2417, 2422, 2423, 2424, 2425, 2426, 2428, 2429, 2430, 2433, 2434, 2437, 2438, 2439, 2440, 2441,
    2442, 2443, 2445, 2446, 2447, 2448, 2449,
    // second range
    2801, 2802, 2803, 2805, 2806, 2807, 2808, 2809, 2810, 2811, 2812, 2813, 2814, 2815, 2816, 2817, 2819,
    2820, 2821, 2822, 2824, 2827, 2828,
};

// Internal operations (1 to 95) that rewrite the item.
constexpr std::uint16_t kModifyingInternal[] = {4,  6,  8,  10, 17, 21, 23, 25, 30, 32, 34, 40,
                                                42, 44, 48, 49, 54, 55, 68, 69, 71, 72, 88, 89};

// A linear search is enough because it runs while the constexpr rows below are built; at run time
// a lookup is a plain array index.
constexpr bool Listed(std::uint16_t op) {
  return std::find(std::begin(kModifyingMethods), std::end(kModifyingMethods), op) != std::end(kModifyingMethods);
}

// Builds N consecutive rows from first, so row i describes op first + i. Lookups depend on that:
// they subtract the first id and never compare the row's op field.
template <std::size_t N>
constexpr std::array<AlterOpModifiesRow, N> Rows(std::uint16_t first) {
  std::array<AlterOpModifiesRow, N> rows{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto op = static_cast<std::uint16_t>(first + i);
    // An id missing from the list still gets a row, with flag 0. For first 2351, i = 13 gives
    // 2364, which is listed, so 1; i = 14 gives 2365, which is not, so 0.
    rows[i] = AlterOpModifiesRow{op, Listed(op) ? 1u : 0u, 0};
  }
  return rows;
}

constexpr auto kRows1 = Rows<99>(2351);
constexpr auto kRows2 = Rows<28>(2801);

}  // namespace

// Entries must stay in index order and number exactly 99. A dropped trailing R(i) would still
// compile and leave a zeroed row, turning a rewriting op into a read-only one.
const AlterOpModifiesRow AlterOpModifies[99] = {
#define R(i) kRows1[i]
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12), R(13), R(14),
    R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29),
    R(30), R(31), R(32), R(33), R(34), R(35), R(36), R(37), R(38), R(39), R(40), R(41), R(42), R(43), R(44),
    R(45), R(46), R(47), R(48), R(49), R(50), R(51), R(52), R(53), R(54), R(55), R(56), R(57), R(58), R(59),
    R(60), R(61), R(62), R(63), R(64), R(65), R(66), R(67), R(68), R(69), R(70), R(71), R(72), R(73), R(74),
    R(75), R(76), R(77), R(78), R(79), R(80), R(81), R(82), R(83), R(84), R(85), R(86), R(87), R(88), R(89),
    R(90), R(91), R(92), R(93), R(94), R(95), R(96), R(97), R(98),
#undef R
};

const AlterOpModifiesRow AlterOpModifies2[28] = {
#define R(i) kRows2[i]
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10), R(11), R(12), R(13),
    R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21), R(22), R(23), R(24), R(25), R(26), R(27),
#undef R
};

// Picks the answer by code range first, then lets two pairings of op and first_number override it.
// For other ops first_number has no effect.
bool AlterOpModifiesItem(AlterOp op, std::uint32_t first_number) {
  bool modifies = false;
  if ((op >= 2301 && op <= 2348) || (op >= 2601 && op <= 2659)) {
    modifies = false;
  } else if (op >= 2351 && op <= 2449) {
    modifies = AlterOpModifies[op - 2351].modifies != 0;
  } else if (op >= 2801 && op <= 2828) {
    modifies = AlterOpModifies2[op - 2801].modifies != 0;
  } else if (op < 2801) {
    // Codes between the ranges, such as 2350 or 2500, also land here and give false, since the
    // list ends at 89. Codes above 2828 match no branch and keep the initial false.
    modifies = std::find(std::begin(kModifyingInternal), std::end(kModifyingInternal), op) !=
               std::end(kModifyingInternal);
  }
  if (op == ALTER_LINK_MATCHING && first_number == ALTER_KEYWORD_MATCHING) modifies = false;
  // Must follow the table lookup, whose answer it overrides: 2819 is row 18 with flag 1, yet
  // first_number 2818 makes the result false.
  if (op == ALTER_REGEX_LINK && first_number == ALTER_REGEX_KEYWORDS) modifies = false;
  return modifies;
}
