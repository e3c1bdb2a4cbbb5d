// Control @functions: conditions, sequences, loops, @Transform, truth values, errors, and the
// commands that have no effect on a server.
#include <algorithm>

#include "platform/core/ini.h"
#include "platform/formula/fn_util.h"

namespace plat::formula {

namespace {

// Evaluates a condition argument; false with `out` set when it is an error or not a number.
bool Condition(Evaluator& ev, const Node* node, Value& scratch, Value& out, bool* truth) {
  ev.Eval(node, scratch);
  if (scratch.IsError()) {
    out = scratch;
    return false;
  }
  if (!scratch.IsNumber()) {
    out.SetError(kMsgNumberExpected);
    return false;
  }
  *truth = ev.IsTrue(scratch);
  return true;
}

void FnIf(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  if (argc % 2 == 0) {
    out.SetError(kMsgBadArgument);
    return;
  }
  // Each condition is evaluated into `out`, which the branch taken overwrites.
  for (int i = 0; i + 1 < argc; i += 2) {
    bool truth = false;
    if (!Condition(ev, call.kids[i], out, out, &truth)) return;
    if (truth) {
      ev.Eval(call.kids[i + 1], out);
      return;
    }
  }
  ev.Eval(call.kids[argc - 1], out);
}

void FnDo(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  for (int i = 0; i < argc; ++i) ev.Eval(call.kids[i], out);
}

// Runs `step` while the condition node is true; 1 when the condition turns false, an error when the
// condition is no number or the iteration limit is passed.
template <typename Step>
void LoopWhile(Evaluator& ev, const Node* condition, Value& out, Step&& step) {
  Value scratch;
  while (true) {
    bool truth = false;
    if (!Condition(ev, condition, scratch, out, &truth)) return;
    if (!truth) break;
    if (!ev.CountIteration(out)) return;
    step(scratch);
  }
  out.SetNumber(1);
}

// @For(initialize; condition; increment; statements...): 1 when done.
void FnFor(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  Value init;
  ev.Eval(call.kids[0], init);
  LoopWhile(ev, call.kids[1], out, [&](Value& scratch) {
    for (int i = 3; i < argc; ++i) ev.Eval(call.kids[i], scratch);
    ev.Eval(call.kids[2], scratch);
  });
}

// @While(condition; statements...)
void FnWhile(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  LoopWhile(ev, call.kids[0], out, [&](Value& scratch) {
    for (int i = 1; i < argc; ++i) ev.Eval(call.kids[i], scratch);
  });
}

// @DoWhile(statements...; condition): the statements run at least once.
void FnDoWhile(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  Value scratch;
  while (true) {
    if (!ev.CountIteration(out)) return;
    for (int i = 0; i + 1 < argc; ++i) ev.Eval(call.kids[i], scratch);
    bool truth = false;
    if (!Condition(ev, call.kids[argc - 1], scratch, out, &truth)) return;
    if (!truth) break;
  }
  out.SetNumber(1);
}

// @Transform(list; "name"; formula): the formula's results for each element bound to the name;
// a result of @Nothing drops the element.
void FnTransform(Evaluator& ev, const Node& call, Value*, int, Value& out) {
  Value list, name, item, result;
  ev.Eval(call.kids[0], list);
  if (list.IsError()) {
    out = list;
    return;
  }
  ev.Eval(call.kids[1], name);
  if (!NeedText(name, out)) return;
  int index = ev.program().FindName(name.text[0]);
  Value acc;
  acc.Reset(ValueType::Text);
  bool first = true;
  std::size_t size = 0;  // footprint of `acc`, checked before each result is added
  for (std::size_t i = 0; i < list.size(); ++i) {
    item.Reset(list.type);
    switch (list.type) {
      case ValueType::Text: item.text.push_back(list.text[i]); break;
      case ValueType::Number: item.num.push_back(list.num[i]); break;
      case ValueType::Time: item.time.push_back(list.time[i]); break;
      default: break;
    }
    if (index >= 0) ev.SetTemp(static_cast<std::uint16_t>(index), item);
    ev.Eval(call.kids[2], result);
    if (result.IsError()) {
      out = result;
      return;
    }
    if (result.size() == 0) continue;
    if (first) {
      acc.Reset(result.type);
      first = false;
    } else if (result.type != acc.type) {
      out.SetError(kMsgWrongType);
      return;
    }
    size += result.Footprint();
    if (size > kMaxValueBytes) {
      ev.Stop(kMsgTooLarge, out);
      return;
    }
    for (auto& s : result.text) acc.text.push_back(s);
    for (double d : result.num) acc.num.push_back(d);
    for (const auto& t : result.time) acc.time.push_back(t);
  }
  out = std::move(acc);
}

void FnTrue(Evaluator&, const Node&, Value*, int, Value& out) { out.SetNumber(1); }
void FnFalse(Evaluator&, const Node&, Value*, int, Value& out) { out.SetNumber(0); }
void FnNothing(Evaluator&, const Node&, Value*, int, Value& out) { out.Reset(ValueType::Text); }
void FnEmpty(Evaluator&, const Node&, Value*, int, Value& out) { out.SetText(""); }

void FnError(Evaluator&, const Node&, Value*, int, Value& out) { out.SetError("ERROR"); }

void FnIsError(Evaluator&, const Node&, Value* a, int, Value& out) { out.SetNumber(a[0].IsError() ? 1 : 0); }

void FnFailure(Evaluator&, const Node&, Value* a, int, Value& out) { out = a[0]; }

void FnIsNumber(Evaluator&, const Node&, Value* a, int, Value& out) { out.SetNumber(a[0].IsNumber() ? 1 : 0); }
void FnIsText(Evaluator&, const Node&, Value* a, int, Value& out) { out.SetNumber(a[0].IsText() ? 1 : 0); }
void FnIsTime(Evaluator&, const Node&, Value* a, int, Value& out) { out.SetNumber(a[0].IsTime() ? 1 : 0); }

void FnIsNull(Evaluator&, const Node&, Value* a, int, Value& out) {
  bool null = a[0].IsText() && std::all_of(a[0].text.begin(), a[0].text.end(), [](const std::string& s) { return s.empty(); });
  out.SetNumber(null ? 1 : 0);
}

// The name of a field argument: a bare name as written, or the text it evaluates to.
bool FieldNameArg(Evaluator& ev, const Node* node, std::string* name, Value& out) {
  if (node->kind == NodeKind::Name) {
    *name = ev.program().names[node->name];
    return true;
  }
  Value v;
  ev.Eval(node, v);
  if (v.IsError()) {
    out = v;
    return false;
  }
  if (!NeedText(v, out)) return false;
  *name = v.text[0];
  return true;
}

void Availability(Evaluator& ev, const Node& call, Value& out, bool want) {
  std::string name;
  if (!FieldNameArg(ev, call.kids[0], &name, out)) return;
  bool has = ev.note() && ev.note()->HasItem(name);
  out.SetNumber(has == want ? 1 : 0);
}
void FnIsAvailable(Evaluator& ev, const Node& call, Value*, int, Value& out) { Availability(ev, call, out, true); }
void FnIsUnavailable(Evaluator& ev, const Node& call, Value*, int, Value& out) { Availability(ev, call, out, false); }

// NOTES.INI keys reached from formulas always carry the "$" prefix; names or values that could break
// the one-line-per-key file are refused (Evaluator::WriteSetting checks the same for writes).
bool EnvName(const Value& v, std::string* key, Value& out) {
  if (!NeedText(v, out)) return false;
  const std::string& name = v.text[0];
  if (name.empty() || name.find_first_of("=\r\n") != std::string::npos) {
    out.SetError(kMsgBadArgument);
    return false;
  }
  *key = "$" + name;
  return true;
}

void FnEnvironment(Evaluator& ev, const Node&, Value* a, int argc, Value& out) {
  std::string key;
  if (!EnvName(a[0], &key, out)) return;
  if (argc > 1) {
    ev.WriteSetting(a[0].text[0], a[1], out);
    return;
  }
  if (!ev.SettingReadAllowed(out)) return;
  auto v = IniGetString(key);
  out.SetText(v ? *v : "");
}

void FnSetEnvironment(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  ev.WriteSetting(a[0].text[0], a[1], out);
}

const FunctionDef kDefs[] = {
    QV_FN("If", 3, -1, kFnLazy, FnIf),
    QV_FN("Do", 1, -1, kFnLazy, FnDo),
    QV_FN("For", 4, -1, kFnLazy, FnFor),
    QV_FN("While", 2, -1, kFnLazy, FnWhile),
    QV_FN("DoWhile", 2, -1, kFnLazy, FnDoWhile),
    QV_FN("Transform", 3, 3, kFnLazy, FnTransform),
    QV_FN("True", 0, 0, 0, FnTrue),
    QV_FN("Yes", 0, 0, 0, FnTrue),
    QV_FN("Success", 0, 0, 0, FnTrue),
    QV_FN("All", 0, 0, 0, FnTrue),
    QV_FN("False", 0, 0, 0, FnFalse),
    QV_FN("No", 0, 0, 0, FnFalse),
    QV_FN("Nothing", 0, 0, 0, FnNothing),
    QV_FN("Failure", 1, 1, 0, FnFailure),
    QV_FN("Error", 0, 0, 0, FnError),
    QV_FN("IsError", 1, 1, kFnErrorsIn, FnIsError),
    QV_FN("IsNumber", 1, 1, kFnErrorsIn, FnIsNumber),
    QV_FN("IsText", 1, 1, kFnErrorsIn, FnIsText),
    QV_FN("IsTime", 1, 1, kFnErrorsIn, FnIsTime),
    QV_FN("IsNull", 1, 1, 0, FnIsNull),
    QV_FN("IsAvailable", 1, 1, kFnLazy, FnIsAvailable),
    QV_FN("IsUnavailable", 1, 1, kFnLazy, FnIsUnavailable),
    QV_FN("Environment", 1, 2, 0, FnEnvironment),
    QV_FN("SetEnvironment", 2, 2, 0, FnSetEnvironment),
    // Editing-client states: a server never edits, loads, mails or saves through a form.
    QV_FN("IsNewDoc", 0, 0, 0, FnFalse),
    QV_FN("IsDocBeingLoaded", 0, 0, 0, FnFalse),
    QV_FN("IsDocBeingRecalculated", 0, 0, 0, FnFalse),
    QV_FN("IsDocBeingMailed", 0, 0, 0, FnFalse),
    QV_FN("IsDocBeingSaved", 0, 0, 0, FnFalse),
    QV_FN("IsDocBeingEdited", 0, 0, 0, FnFalse),
    // User-interface commands compile but do nothing on a server.
    QV_FN("Command", 1, -1, kFnErrorsIn, FnEmpty),
    QV_FN("PostedCommand", 1, -1, kFnErrorsIn, FnEmpty),
    QV_FN("Prompt", 1, -1, kFnErrorsIn, FnEmpty),
};

}  // namespace

FunctionGroup ControlFunctions() { return {kDefs, sizeof kDefs / sizeof kDefs[0]}; }

}  // namespace plat::formula
