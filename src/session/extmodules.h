// External modules bound to chunks (the ActOnText and QueryLinkData callbacks), and remote data fetched
// through the imaging library into a named output buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os/module.h"

class LSXLsiSession;
class NuvexRTChunk;

// What RemoteDataCallback appends to: the session's named buffer of `name` with pieces of `kind`.
struct remotedata_info {
  LSXLsiSession* session = nullptr;
  char name[32] = {};
  std::uint16_t kind = 0;
  std::uint32_t count = 0;
};

// Loads a library named relative to the data directory into `module`. 1028 for a null or empty path or
// a null module; otherwise the loader's status.
std::uint16_t LoadCallbackModule(const char* path, plat::os::Module* module);

// Binds the procedure `procedure` (null or empty: the kind's own name) of `module` as the chunk's
// "ActOnText" or "QueryLinkData" callback. Does nothing without the chunk's state, a loaded module or a
// known kind; a procedure that is not found leaves the callback as it was.
void BindChunkCallback(NuvexRTChunk* chunk, const plat::os::Module* module, const char* kind, const char* procedure);
void ClearChunkCallbacks(NuvexRTChunk* chunk);

// Fetches `url` into the session's buffer "RemoteImage" (piece kind 2); answers the fetch's status.
std::uint16_t FetchUrlToCache(LSXLsiSession* session, const char* url);

// Appends size x count bytes to the context's buffer and answers the bytes taken (0 without a context).
std::size_t RemoteDataCallback(const void* bytes, std::size_t size, std::size_t count, void* context);
