// Fuzz target: every member of a JSON object written by SetItemFromJSON, then by UpdateItemFromJSON, on a
// document of a scratch database, and the object read through the JSON-RPC parameter readers. A refused
// member leaves its item exactly as it was, SetItemFromJSON never touches the Form item, and every text
// the readers hand out is terminated within its copy. (Formulas may set items themselves, so the item
// checks apply to trees without one.)
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/itemjson.h"
#include "api/nuvexdb.h"
#include "api/rpcparams.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_document.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

// Every item of the name: flags, type and value bytes.
std::string Snapshot(plat::nsf::NOTEHANDLE note, std::string_view name) {
  std::string out;
  plat::nsf::ItemScan(note, [&](const plat::nsf::ItemView& item) {
    if (plat::EqualsNoCase(item.name, name)) {
      out.append(reinterpret_cast<const char*>(&item.flags), 2);
      out.append(reinterpret_cast<const char*>(item.value.data()), item.value.size());
      out += '|';
    }
    return plat::NOERROR;
  });
  return out;
}

// Formulas may set items of the note themselves (FIELD, @SetField): the checks on untouched items hold
// only for trees without one.
bool HasFormula(const cJSON* node) {
  for (; node; node = node->next) {
    if (node->string && std::strcmp(node->string, "@evaluate") == 0) return true;
    if (HasFormula(node->child)) return true;
  }
  return false;
}

// The item name SetItemFromJSON writes for a member name.
std::string ItemNameOf(const char* member) {
  std::string_view n(member);
  if (!n.empty() && n.front() == '@') n.remove_prefix(1);
  if (n.size() > kJsonItemNameLimit) {
    std::size_t cut = kJsonItemNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(n[cut]) & 0xC0) == 0x80) --cut;
    n = n.substr(0, cut);
  }
  return std::string(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchDocument* fixture = new ScratchDocument([](plat::nsf::NOTEHANDLE note) {
    plat::nsf::ItemSetText(note, "Form", "Memo");
    plat::nsf::ItemSetText(note, "Subject", "Old");
    plat::nsf::ItemSetNumber(note, "Count", 5);
  });
  NuvexDatabase* database = fixture->database;
  LSXLsiSession* session = &fixture->session;
  // Each input starts from the stored document.
  database->document->CloseNote();
  if (const std::uint16_t st = database->document->OpenNote()) {
    std::fprintf(stderr, "document cannot be opened again: %u\n", st);
    std::abort();
  }
  const plat::nsf::NOTEHANDLE note = database->CurrentNoteHandle();

  const std::string text(reinterpret_cast<const char*>(data), size);
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return 0;
  const bool formulas = HasFormula(root);
  if (cJSON_IsObject(root)) {
    for (const cJSON* member = root->child; member; member = member->next) {
      const std::string name = ItemNameOf(member->string ? member->string : "");
      const std::string before = Snapshot(note, name);
      const std::string form = Snapshot(note, "Form");
      std::int32_t changed = 0;
      const std::uint16_t status = SetItemFromJSON(database, member, nullptr, &changed);
      if (changed != 0 && changed != 1) std::abort();
      if (!formulas && status != 0 && Snapshot(note, name) != before) {
        std::fprintf(stderr, "refused member %s (%u) changed its item\n", name.c_str(), status);
        std::abort();
      }
      if (!formulas && Snapshot(note, "Form") != form) std::abort();
      // Updates have no Form rule: they may change it.
      UpdateItemFromJSON(session, note, member, 1, &changed);
    }
  }
  // The parameter readers over the same tree, by position and by name.
  const cJSON* cursor = cJSON_IsObject(root) ? root : root->child;
  const char* names[] = {nullptr, "properties", "text", "count"};
  for (int i = 0; i < 8; ++i) {
    const char* name = names[i % 4];
    GetRpcParamLong(session, note, &cursor, name, 0);
    std::uint16_t length = 0;
    char* copy = GetRpcParamText(session, note, &cursor, name, "d", &length, session->scratch, 65341);
    if (!copy || length > std::strlen(copy)) std::abort();
    FreeRpcParamText(&copy);
  }
  cJSON_Delete(root);
  return 0;
}
