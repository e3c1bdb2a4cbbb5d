// The field builder: fills a chunk's five field work buffers with the record group of a new form field
// (definition, extension, second extension, native control, HTML identity) from the field's arguments
// and its property string. The field writer (fieldwriter.h) writes the group out later.
#pragma once
#include <cstdint>

class NuvexRTItem;
class NuvexRTChunk;

// The chunk's work buffers must be allocated (NuvexRTChunk::AllocateFieldRecordBuffers). Formula
// lengths of 0 mean no formula; `choices_length` 0 means the choices text up to its terminator. `font`
// and `switches` are accepted for the callers' sake (the writer applies the font). Returns 0, the
// compiler's status for a formula that does not compile (the buffers then hold no field), or
// ERR_BAD_ARGUMENT_SYS without work buffers or when the definition outgrows its buffer.
std::uint16_t BuildField(int new_field, NuvexRTItem* item, const char* name, const char* type,
                         const char* edit_type, const char* default_formula, std::uint16_t default_length,
                         const char* translation_formula, std::uint16_t translation_length,
                         const char* validation_formula, std::uint16_t validation_length, const char* font,
                         const char* choices, std::uint16_t choices_length, const char* description,
                         const char* properties, std::uint32_t switches, NuvexRTChunk* chunk);
