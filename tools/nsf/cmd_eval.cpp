// nsf eval DB FORMULA [--unid U] [--save]: evaluates a formula on a note (or on none) and prints its
// value as one JSON value: text as a string, numbers as numbers, lists as arrays, times as
// {"@time": ISO 8601}, errors as {"@error": text}; a number that is not finite is an error. FIELD
// assignments are saved only with --save (which needs --unid).
#include <cmath>
#include <cstdio>

#include "command.h"
#include "json_io.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"

namespace nsftool {
namespace {

using plat::formula::Value;
using plat::formula::ValueType;

cJSON* ErrorJson(const std::string& text) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddItemToObject(o, "@error", JsonString(text, "error text"));
  return o;
}

cJSON* Element(const Value& v, std::size_t i) {
  switch (v.type) {
    case ValueType::Text: return JsonString(v.text[i], "text");
    case ValueType::Number: return cJSON_CreateNumber(v.num[i]);
    case ValueType::Time: {
      cJSON* o = cJSON_CreateObject();
      const auto& t = v.time[i];
      std::string iso = TimeToIso(t.lo);
      if (t.range) iso += "/" + TimeToIso(t.hi);
      cJSON_AddStringToObject(o, "@time", iso.c_str());
      return o;
    }
    case ValueType::Error: return ErrorJson(v.ErrorText());
  }
  return cJSON_CreateNull();
}

JsonPtr ToJson(const Value& v) {
  // JSON has no infinity or NaN: such a result is the overflow error a formula gives for it.
  if (v.IsNumber())
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!std::isfinite(v.num[i])) return JsonPtr(ErrorJson("The result is not a finite number"));
  if (v.IsError() || v.size() == 1) return JsonPtr(Element(v, 0));
  JsonPtr arr(cJSON_CreateArray());
  for (std::size_t i = 0; i < v.size(); ++i) cJSON_AddItemToArray(arr.get(), Element(v, i));
  return arr;
}

int Run(const Args& args) {
  using namespace plat::nsf;
  const std::string& path = args.positional[0];
  if (args.Has("--save") && !args.Has("--unid")) return FailText("eval", "--save needs --unid (the note to save)");
  // The formula arrives in UTF-8 from the command line; the compiler takes the stored character set.
  const std::string source = ToLmbcs(args.positional[1]);
  plat::formula::Formula formula;
  plat::FormulaError err;
  plat::STATUS s = formula.Compile(source, &err);
  if (s) return FailText("eval", err.Describe(source) + " (offset " + std::to_string(err.offset) + ")");
  DBHANDLE db;
  if ((s = OpenDatabase(path, &db))) return Fail("eval", path, s);
  // A save writes the note as the formula found it plus its assignments: no other writer may change it
  // between the read and the save.
  DbWriterLock writer;
  if (args.Has("--save") && HoldWriter(db, &writer) != plat::NOERROR) {
    DbClose(db);
    return FailBusy("eval", path);
  }
  NOTEHANDLE note = 0;
  if (args.Has("--unid") && (s = OpenNoteByUnidText(db, args.Get("--unid"), &note))) {
    DbClose(db);
    return Fail("eval", args.Get("--unid"), s);
  }
  Value value;
  bool modified = false;
  if (note) {
    plat::formula::NsfNote access(note);
    formula.Evaluate(&access, &value, nullptr, &modified);
  } else {
    formula.Evaluate(nullptr, &value);
  }
  if (note && modified && args.Has("--save")) s = NoteUpdate(note, 0);
  if (note) NoteClose(note);
  DbClose(db);
  if (s) return Fail("eval", "save", s);
  value.Normalize();
  JsonPtr json = ToJson(value);
  PrintJson(json.get(), false);
  return 0;
}

const CommandRegistrar registrar(
    {"eval",
     "eval DB FORMULA [--unid U [--save]]",
     {"--unid"},
     {"--save"},
     2,
     2,
     Run,
     {"Evaluates a formula, on a note or on none, and prints its value as one JSON value (nsf help values).",
      {{"DB", "the database (nsf help data)"},
       {"FORMULA", "the formula, e.g. '@UpperCase(Subject)' or 'FIELD Total := Price * 2; Total'"},
       {"--unid U", "evaluate on the note with this universal id (its items are the formula's fields)"},
       {"--save", "with --unid: save the note when the formula changed it (FIELD assignments, @SetField)"}},
      {"values", "data"}}});

}  // namespace
}  // namespace nsftool
