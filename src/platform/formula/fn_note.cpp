// @functions about the note, its database and the user: ids, times, fields, names, attachments.
#include <cstdio>

#include "platform/core/identity.h"
#include "platform/core/text.h"
#include "platform/core/version.h"
#include "platform/formula/fn_util.h"

namespace plat::formula {

std::string NoteAccess::UserName() const { return plat::ServerName(); }

namespace {

void TextList(const std::vector<std::string>& items, Value& out) {
  out.Reset(ValueType::Text);
  for (const auto& s : items) out.text.push_back(s);
  out.Normalize();
}

void FnCreated(Evaluator& ev, const Node&, Value*, int, Value& out) {
  if (ev.note()) out = Value::Time(ev.note()->Created());
  else out.SetText("");
}
void FnModified(Evaluator& ev, const Node&, Value*, int, Value& out) {
  if (ev.note()) out = Value::Time(ev.note()->Modified());
  else out.SetText("");
}
void FnDocumentUniqueID(Evaluator& ev, const Node&, Value*, int, Value& out) {
  out.SetText(ev.note() ? ev.note()->UniversalId() : "");
}
void FnNoteID(Evaluator& ev, const Node&, Value*, int, Value& out) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "NT%08X", ev.note() ? ev.note()->NoteId() : 0u);
  out.SetText(buf);
}

std::string UserNameOf(Evaluator& ev) {
  if (ev.note()) return ev.note()->UserName();
  return plat::ServerName();
}

void FnUserName(Evaluator& ev, const Node&, Value*, int, Value& out) { out.SetText(UserNameOf(ev)); }

// Splits "CN=A/OU=B/O=C" or "A/B/C" into its parts, without the labels.
struct NameParts {
  std::string cn;
  std::vector<std::string> ous;
  std::string o, c;
  bool hierarchical = false;
};

NameParts SplitName(std::string_view name) {
  NameParts p;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    parts.emplace_back(TrimView(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  bool labelled = false;
  for (const auto& part : parts)
    if (part.find('=') != std::string::npos) labelled = true;
  p.hierarchical = parts.size() > 1 || labelled;
  if (labelled) {
    for (const auto& part : parts) {
      auto eq = part.find('=');
      std::string label = eq == std::string::npos ? "" : ToLowerAscii(part.substr(0, eq));
      std::string value = eq == std::string::npos ? part : part.substr(eq + 1);
      if (label == "cn") p.cn = value;
      else if (label == "ou") p.ous.push_back(value);
      else if (label == "o") p.o = value;
      else if (label == "c") p.c = value;
      else if (p.cn.empty()) p.cn = value;
    }
    return p;
  }
  p.cn = parts[0];
  if (parts.size() > 1) {
    // Abbreviated: the last part is the organisation (or a two-letter country after it).
    std::size_t last = parts.size() - 1;
    if (parts.size() > 2 && parts[last].size() == 2) p.c = parts[last--];
    p.o = parts[last];
    for (std::size_t i = 1; i < last; ++i) p.ous.push_back(parts[i]);
  }
  return p;
}

std::string Canonical(const NameParts& p) {
  if (!p.hierarchical) return p.cn;
  std::string s = "CN=" + p.cn;
  for (const auto& ou : p.ous) s += "/OU=" + ou;
  if (!p.o.empty()) s += "/O=" + p.o;
  if (!p.c.empty()) s += "/C=" + p.c;
  return s;
}

std::string Abbreviated(const NameParts& p) {
  std::string s = p.cn;
  for (const auto& ou : p.ous) s += "/" + ou;
  if (!p.o.empty()) s += "/" + p.o;
  if (!p.c.empty()) s += "/" + p.c;
  return s;
}

// @Name([action]; name): [Abbreviate], [Canonicalize], [CN], [O], [C], [OU1]..[OU4].
void FnName(Evaluator&, const Node& call, Value* a, int, Value& out) {
  std::string_view action = KeywordOf(*call.kids[0]);
  std::string act = action.empty() && a[0].IsText() ? a[0].text[0] : std::string(action);
  if (!NeedText(a[1], out)) return;
  std::string lower = ToLowerAscii(act);
  Value r;
  r.Reset(ValueType::Text);
  for (const auto& name : a[1].text) {
    NameParts p = SplitName(name);
    std::string s;
    if (lower == "abbreviate") s = Abbreviated(p);
    else if (lower == "canonicalize") s = Canonical(p);
    else if (lower == "cn") s = p.cn;
    else if (lower == "o") s = p.o;
    else if (lower == "c") s = p.c;
    else if (lower.size() == 3 && lower.starts_with("ou") && lower[2] >= '1' && lower[2] <= '4') {
      std::size_t i = static_cast<std::size_t>(lower[2] - '1');
      // OU1 is the one nearest the common name.
      s = i < p.ous.size() ? p.ous[i] : "";
    } else {
      out.SetError(kMsgBadArgument);
      return;
    }
    r.text.push_back(std::move(s));
  }
  out = std::move(r);
}

void FnDbName(Evaluator& ev, const Node&, Value*, int, Value& out) {
  out.Reset(ValueType::Text);
  out.text.push_back(ev.note() ? ev.note()->ServerName() : "");
  out.text.push_back(ev.note() ? ev.note()->DatabasePath() : "");
}
void FnDbTitle(Evaluator& ev, const Node&, Value*, int, Value& out) { out.SetText(ev.note() ? ev.note()->DatabaseTitle() : ""); }
void FnIsResponseDoc(Evaluator& ev, const Node&, Value*, int, Value& out) {
  out.SetNumber(ev.note() && ev.note()->IsResponse() ? 1 : 0);
}
// In a selection formula these widen the match to the responses of matching documents (the search
// does that); as values they are false, so that "SELECT condition | @AllChildren" selects by the
// condition and then adds the responses.
void FnWiden(Evaluator&, const Node&, Value*, int, Value& out) { out.SetNumber(0); }

void FnGetField(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  ev.ReadField(a[0].text[0], out);
}
void FnSetField(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  if (a[0].text[0].empty()) return out.SetError(kMsgBadArgument);
  if (!ev.FieldWriteAllowed(a[0].text[0], out)) return;
  ev.WriteField(a[0].text[0], a[1]);
  out = a[1];
}

void FnAttachments(Evaluator& ev, const Node&, Value*, int, Value& out) {
  out.SetNumber(ev.note() ? static_cast<double>(ev.note()->AttachmentNames().size()) : 0);
}
void FnAttachmentNames(Evaluator& ev, const Node&, Value*, int, Value& out) {
  TextList(ev.note() ? ev.note()->AttachmentNames() : std::vector<std::string>{}, out);
}
void FnAuthor(Evaluator& ev, const Node&, Value*, int, Value& out) {
  TextList(ev.note() ? ev.note()->Authors() : std::vector<std::string>{}, out);
}
void FnPlatform(Evaluator&, const Node&, Value*, int, Value& out) { out.SetText("Linux"); }
void FnVersion(Evaluator&, const Node&, Value*, int, Value& out) { out.SetText(PlatformVersion()); }
void FnThisName(Evaluator& ev, const Node&, Value*, int, Value& out) { out.SetText(ev.this_field()); }
void FnThisValue(Evaluator& ev, const Node&, Value*, int, Value& out) {
  if (ev.this_field().empty()) out.SetText("");
  else ev.ReadField(ev.this_field(), out);
}

const FunctionDef kDefs[] = {
    QV_FN("Created", 0, 0, 0, FnCreated),
    QV_FN("Modified", 0, 0, 0, FnModified),
    QV_FN("DocumentUniqueID", 0, 0, 0, FnDocumentUniqueID),
    QV_FN("NoteID", 0, 0, 0, FnNoteID),
    QV_FN("UserName", 0, 0, 0, FnUserName),
    QV_FN("Name", 2, 2, 0, FnName),
    QV_FN("DbName", 0, 0, 0, FnDbName),
    QV_FN("DbTitle", 0, 0, 0, FnDbTitle),
    QV_FN("IsResponseDoc", 0, 0, 0, FnIsResponseDoc),
    QV_FN("AllChildren", 0, 0, 0, FnWiden),
    QV_FN("AllDescendants", 0, 0, 0, FnWiden),
    QV_FN("GetField", 1, 1, 0, FnGetField),
    QV_FN("SetField", 2, 2, 0, FnSetField),
    QV_FN("Attachments", 0, 0, 0, FnAttachments),
    QV_FN("AttachmentNames", 0, 0, 0, FnAttachmentNames),
    QV_FN("Author", 0, 0, 0, FnAuthor),
    QV_FN("Platform", 0, 1, kFnErrorsIn, FnPlatform),
    QV_FN("Version", 0, 0, 0, FnVersion),
    QV_FN("ThisName", 0, 0, 0, FnThisName),
    QV_FN("ThisValue", 0, 0, 0, FnThisValue),
};

}  // namespace

FunctionGroup NoteFunctions() { return {kDefs, sizeof kDefs / sizeof kDefs[0]}; }

}  // namespace plat::formula
