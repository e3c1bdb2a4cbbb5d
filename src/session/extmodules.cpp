// Chunk callbacks from external modules, and remote data into a named output buffer.
#include "session/extmodules.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "api/webguard.h"
#include "platform/os/filter.h"
#include "platform/os/urlfetch.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"

namespace {
// Library procedures are bound by storing their addresses in a chunk's state, after the library
// has been loaded into a module object. Separately, a URL fetch hands received bytes to a
// callback, which appends them to a named session buffer and keeps a running total in a context
// that the fetch function sets up.
constexpr std::uint16_t kBadArgument = 1028;
constexpr std::uint16_t kRemotePieceKind = 2;
}  // namespace

std::uint16_t LoadCallbackModule(const char* path, plat::os::Module* module) {
  if (!path || !*path || !module) return kBadArgument;
  return plat::os::LoadModuleInDataDirectory(path, module);
}

void BindChunkCallback(NuvexRTChunk* chunk, const plat::os::Module* module, const char* kind, const char* procedure) {
  if (!chunk || !chunk->state || !module || !module->IsLoaded() || !kind || !*kind) return;
  const std::string_view k(kind);
  void** slot = nullptr;
  if (k == "ActOnText") slot = &chunk->state->act_on_text;
  else if (k == "QueryLinkData") slot = &chunk->state->query_link_data;
  else return;
  void* address = nullptr;
  // The address arrives in a local first, so a failed lookup cannot disturb the slot.
  if (module->Find(procedure && *procedure ? procedure : kind, &address) == plat::NOERROR) *slot = address;
}

void ClearChunkCallbacks(NuvexRTChunk* chunk) {
  if (!chunk || !chunk->state) return;
  chunk->state->act_on_text = nullptr;
  chunk->state->query_link_data = nullptr;
}

std::uint16_t FetchUrlToCache(LSXLsiSession* session, const char* url) {
  if (!session || !url) return kBadArgument;
  remotedata_info context;
  context.session = session;
  std::strcpy(context.name, "RemoteImage");
  context.kind = kRemotePieceKind;
  return plat::os::GetDataFromURL(url, &RemoteDataCallback, &context, WebRunActive(session));
}

std::size_t RemoteDataCallback(const void* bytes, std::size_t size, std::size_t count, void* context) {
  auto* c = static_cast<remotedata_info*>(context);
  if (!c || !c->session || !bytes) return 0;
  // Dividing avoids overflow in the product: 65536 x 65536 is refused because 65536 exceeds
  // 4294967295 / 65536 = 65535. The count test prevents division by zero.
  if (count != 0 && size > std::numeric_limits<std::uint32_t>::max() / count) return 0;
  const std::size_t n = size * count;
  // The total over all calls must also fit 32 bits. The subtraction cannot wrap, since `count` is
  // itself a 32-bit value.
  if (n > std::numeric_limits<std::uint32_t>::max() - c->count) return 0;
  c->session->CopyToCachedStuff(static_cast<std::uint32_t>(n), c->name, bytes, c->kind);
  c->count += static_cast<std::uint32_t>(n);
  return n;
}
