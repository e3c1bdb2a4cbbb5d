// Building the records of an image (graphic, image header and segments, or a background image) through
// an alteration context's record writer. Until the element builders arrive this is a stand-in that
// records its calls and writes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AlterContext;

struct BuildImageCall {
  int kind1 = 0;
  int kind2 = 0;
  std::string path;
  std::string properties;
  int flag = 0;
};

std::uint16_t BuildImage(int kind1, int kind2, const char* path, const char* properties, int flag,
                         AlterContext* context, std::uint32_t value1 = 0, std::uint32_t value2 = 0);
std::vector<BuildImageCall>& BuildImageCalls();
