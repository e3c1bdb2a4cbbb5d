// The rendering operations of the alteration engine as the page generator runs them: 2419 hands the
// records of the chunk to the record-stream dispatcher and finishes the page, 89 renders with a
// rich-text writer attached so that flushed text goes back into the item as passthru HTML. Covers the
// chunk "Everything" (the item's whole loaded body).
#pragma once
#include <cstdint>

class NuvexRTChunk;

inline constexpr std::uint16_t kAlterGenerateXML = 2419;
inline constexpr std::uint16_t kAlterDesignToHTML = 89;

// Runs the operation over the chunk with the render context of the chunk's state and stores its status
// as the chunk's last status (1298 counts as success). Returns that status.
std::uint16_t RunRenderOperation(NuvexRTChunk* chunk, std::uint16_t op, std::uint32_t mode, const char* definition);
