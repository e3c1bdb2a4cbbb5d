// Stand-in of the image builder: records its arguments.
#include "richtext/ops/buildimage.h"

// Appends each image request to one function-local static list, which callers reach by reference
// and which grows until they clear it.
std::vector<BuildImageCall>& BuildImageCalls() {
  static std::vector<BuildImageCall> calls;
  return calls;
}

std::uint16_t BuildImage(int kind1, int kind2, const char* path, const char* properties, int flag, AlterContext*,
                         std::uint32_t, std::uint32_t) {
  // A null path or properties is stored as empty text, since std::string cannot be built from
  // null.
  BuildImageCalls().push_back(BuildImageCall{kind1, kind2, path ? path : "", properties ? properties : "", flag});
  return 0;
}
