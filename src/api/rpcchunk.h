// The chunk's JSON-RPC binding: JsonRpcInvokeChunk (declared with the other invokers in api/jsonrpc.h)
// runs one adapter per served member of the chunk's tables (api/membertables.h), and the ActOnText
// callback that collects a generated page while a JSON-RPC call renders the chunk.
#pragma once
#include <cstdint>

class NuvexRTChunk;

// The ActOnText callback of a JSON-RPC call that renders the chunk: appends the text to the session's
// buffer "ActOnText" when the chunk and its session exist.
void CaptureActOnText(NuvexRTChunk* chunk, const char* text, std::uint16_t length);
