// NuvexDocument::RunAgent: finds the agent by name, applies the QuerySave option, runs the agent on this
// document's note with its output kept in memory, and leaves the output in the session's scratch buffer
// with line feeds and zero bytes written as "<br>".
#include <algorithm>
#include <cstring>
#include <string>

#include "api/nuvexdb.h"
#include "platform/nsf/agent.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// Copies the output into the scratch buffer: at most kAgentOutputLimit bytes are read, LF and NUL become
// "<br>", and copying stops before the buffer (with its terminator) would be passed.
void CopyAgentOutput(LSXLsiSession* session, const std::string& output) {
  const std::size_t readable = std::min<std::size_t>(output.size(), kAgentOutputLimit);
  std::size_t used = 0;
  for (std::size_t i = 0; i < readable; ++i) {
    const char c = output[i];
    const bool line = c == '\n' || c == '\0';
    const std::size_t need = line ? 4 : 1;
    if (used + need >= kScratchSize) break;
    if (line) {
      std::memcpy(session->scratch + used, "<br>", 4);
    } else {
      session->scratch[used] = c;
    }
    used += need;
  }
  session->scratch[used] = '\0';
  session->scratch_length = static_cast<std::uint16_t>(used);
}

}  // namespace

std::uint16_t NuvexDocument::RunAgent(const char* agent_name, const char* properties) {
  if (!agent_name || !*agent_name) return kNuvexNotFound;
  if (!session || !note_handle || !database || !database->db_handle) return 0;
  namespace nsf = plat::nsf;
  nsf::NOTEID agent_id = 0;
  plat::STATUS status = nsf::DesignFindByName(database->db_handle, agent_name, nsf::NOTE_CLASS_AGENT, "", &agent_id);
  if (status != plat::NOERROR) return status;

  char query_save[16] = {};
  if (properties && GetPropertyValueN(properties, "QuerySave=", query_save) &&
      plat::EqualsNoCase(query_save, "yes")) {
    std::string save_options;
    if (nsf::ItemIsPresent(note_handle, "SaveOptions") &&
        nsf::ItemGetText(note_handle, "SaveOptions", &save_options) == plat::NOERROR && save_options == "0") {
      nsf::ItemDelete(note_handle, "SaveOptions");
    }
  }

  nsf::Agent* agent = nullptr;
  if ((status = nsf::AgentOpen(database->db_handle, agent_id, &agent)) != plat::NOERROR) return status;
  nsf::AgentRunContext* context = nullptr;
  status = nsf::AgentCreateRunContext(agent, &context);
  if (status == plat::NOERROR) status = nsf::AgentRedirectOutputToMemory(context);
  if (status == plat::NOERROR) status = nsf::AgentSetDocumentContext(context, note_handle);
  if (status == plat::NOERROR) status = nsf::AgentRun(agent, context);
  if (status == plat::NOERROR) CopyAgentOutput(session, nsf::AgentQueryOutput(context));
  if (context) nsf::AgentDestroyRunContext(context);
  nsf::AgentClose(agent);
  return status;
}
