// Writing a form field from a chunk's field-record buffers into the item and the form's "$Fields" list.
// Until the field builders arrive this is a stand-in that records its calls and writes nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct AlterContext;

// One recorded call: the mode text and the five field-record buffers as they were.
struct UpdateFieldsItemCall {
  std::string mode;
  std::vector<std::uint8_t> records[5];
};

std::uint16_t UpdateFieldsItem(std::uint32_t a, std::uint32_t b, std::uint32_t c, const char* mode,
                               AlterContext* context);
// The calls recorded since the last clear (stand-in only).
std::vector<UpdateFieldsItemCall>& UpdateFieldsItemCalls();
