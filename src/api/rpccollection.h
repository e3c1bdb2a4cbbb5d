// The collection's JSON-RPC binding: JsonRpcInvokeCollection (declared with the other invokers in
// api/jsonrpc.h) and the ActOnText callback that collects a generated text while a JSON-RPC call runs a
// collection export.
#pragma once
#include <cstdint>

class NuvexCollection;

// The ActOnText callback of a JSON-RPC call that generates a collection's text: appends the text to the
// session's buffer "ActOnText" when the collection and its session exist; 0.
std::uint16_t CaptureActOnText(NuvexCollection* collection, const char* text, std::uint16_t length);
