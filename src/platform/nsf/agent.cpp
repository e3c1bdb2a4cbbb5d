// Formula agents: open, run context, run on the document context, output kept in memory.
#include "platform/nsf/agent.h"

#include <new>

#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/formula/value.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace plat::nsf {

// Copies an agent's formula out of its design note, so that the note is closed again before the
// open returns, and evaluates it on demand. The formula is compiled anew at each run. A run
// context borrows both the agent and the document handle: destroying it frees neither, and the
// agent must outlive the runs made with it. The output belongs to the context and is replaced by
// its next run.
struct Agent {
  std::string formula;
};

struct AgentRunContext {
  Agent* agent = nullptr;
  NOTEHANDLE document = NULLHANDLE;
  bool to_memory = false;
  std::string output;
};

STATUS AgentOpen(DBHANDLE db, NOTEID agent_id, Agent** agent) {
  if (!agent) return ERR_BAD_ARGUMENT_SYS;
  *agent = nullptr;
  NOTEHANDLE note = NULLHANDLE;
  STATUS status = NoteOpen(db, agent_id, 0, &note);
  if (status != NOERROR) return status;
  std::uint16_t note_class = 0;
  NoteClassGet(note, &note_class);
  std::string formula;
  // The class is compared under the mask, so bits outside it do not matter. A missing formula item
  // and an empty one count alike.
  const bool found = (note_class & kNoteClassMask) == NOTE_CLASS_AGENT &&
                     ItemGetText(note, kAgentFormulaItem, &formula) == NOERROR && !formula.empty();
  NoteClose(note);
  if (!found) return ERR_NSF_AGENT_NO_FORMULA;
  *agent = new (std::nothrow) Agent{std::move(formula)};
  return *agent ? NOERROR : ERR_NO_MEMORY;
}

void AgentClose(Agent* agent) { delete agent; }

STATUS AgentCreateRunContext(Agent* agent, AgentRunContext** context) {
  if (!agent || !context) return ERR_BAD_ARGUMENT_SYS;
  *context = new (std::nothrow) AgentRunContext{};
  if (!*context) return ERR_NO_MEMORY;
  (*context)->agent = agent;
  return NOERROR;
}

void AgentDestroyRunContext(AgentRunContext* context) { delete context; }

STATUS AgentRedirectOutputToMemory(AgentRunContext* context) {
  if (!context) return ERR_BAD_ARGUMENT_SYS;
  context->to_memory = true;
  return NOERROR;
}

STATUS AgentSetDocumentContext(AgentRunContext* context, NOTEHANDLE note) {
  if (!context) return ERR_BAD_ARGUMENT_SYS;
  context->document = note;
  return NOERROR;
}

STATUS AgentRun(Agent* agent, AgentRunContext* context) {
  // A context runs only with the agent it was created for.
  if (!agent || !context || context->agent != agent) return ERR_BAD_ARGUMENT_SYS;
  // Cleared before compiling, so a run that fails to compile leaves no output of an earlier one.
  context->output.clear();
  formula::Formula program;
  STATUS status = program.Compile(agent->formula);
  if (status != NOERROR) return status;
  formula::NsfNote note(context->document);
  formula::Value result;
  // Without a document context the formula is evaluated with no note.
  status = program.Evaluate(context->document ? &note : nullptr, &result);
  if (status != NOERROR) return status;
  if (result.type == formula::ValueType::Error) {
    // The message is kept without a closing line feed, unlike the lines below.
    if (context->to_memory) context->output = result.ErrorText();
    return ERR_NSF_AGENT_FAILED;
  }
  if (!context->to_memory) return NOERROR;
  formula::Value lines;
  formula::ValueToTextList(result, &lines);
  // A result of "a" and "b" gives "a\nb\n".
  for (const std::string& line : lines.text) {
    context->output += line;
    context->output += '\n';
  }
  return NOERROR;
}

const std::string& AgentQueryOutput(const AgentRunContext* context) {
  // Static, so the reference returned for a null context stays valid.
  static const std::string kEmpty;
  return context ? context->output : kEmpty;
}

}  // namespace plat::nsf
