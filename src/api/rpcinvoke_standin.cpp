// Stand-in invoker of the rich-text item until its member binding lands: every member answers -32600
// (no binding).
#include <cJSON.h>

#include "api/jsonrpc.h"
#include "api/rpcreply.h"

int JsonRpcInvokeItem(NuvexDatabase*, std::uint32_t, std::uint16_t, const cJSON*, const cJSON*, int) {
  return kRpcInvalidRequest;
}
