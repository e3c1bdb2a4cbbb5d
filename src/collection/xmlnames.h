// Element names that the XML export makes of item names: which characters beyond ASCII they keep.
#pragma once
#include <string>
#include <string_view>

namespace xmlnames {

// True for a letter beyond ASCII that an XML name may hold anywhere, its first place included: the
// letters of XML 1.0's original name rules (base characters and ideographs). Later editions of XML
// allow more, but readers built on the original rules, which are still common, refuse the rest.
bool IsLetterBeyondAscii(char32_t code);

}  // namespace xmlnames
