// Agents: design notes of class 0x0200 found by their "$TITLE", holding a formula in the text item
// "$AgentFormula". An agent is opened, given a run context (output kept in memory, a document context),
// run and closed. Running evaluates the formula on the document context: FIELD assignments change that
// note in memory (the caller saves it), and the formula's result, as text, is the agent's output.
#pragma once
#include <memory>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

namespace plat::nsf {

inline constexpr char kAgentFormulaItem[] = "$AgentFormula";

struct Agent;
struct AgentRunContext;

// Opens the agent note `agent_id` of `db` and reads its formula; ERR_NSF_AGENT_NO_FORMULA when it has none.
STATUS AgentOpen(DBHANDLE db, NOTEID agent_id, Agent** agent);
void AgentClose(Agent* agent);

STATUS AgentCreateRunContext(Agent* agent, AgentRunContext** context);
void AgentDestroyRunContext(AgentRunContext* context);
// Keeps the output of the next run in memory for AgentQueryOutput.
STATUS AgentRedirectOutputToMemory(AgentRunContext* context);
// The note the formula runs on (stays the caller's).
STATUS AgentSetDocumentContext(AgentRunContext* context, NOTEHANDLE note);

// Runs the formula. Output: each element of the result as text, each followed by a line feed.
// ERR_NSF_AGENT_FAILED when the formula's result is an error value (its message is the output).
STATUS AgentRun(Agent* agent, AgentRunContext* context);
// The output kept by the last run (empty unless redirected to memory).
const std::string& AgentQueryOutput(const AgentRunContext* context);

}  // namespace plat::nsf
