// Test fixture of the api tests: a scratch data directory with the configured database apps/crm.nsf
// (title with quotes and a solidus), a session that knows it, and a run of the JSON-RPC engine that
// gives the HTTP status and the reply text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <cJSON.h>

#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/qvconfig.h"

namespace qvtest {

inline constexpr char kCrmPath[] = "apps/crm.nsf";
inline constexpr char kCrmTitle[] = "CRM \"Key\" Accounts/2026";

struct RpcRun {
  std::uint16_t status = 0;
  std::string body;
  std::uint16_t save_status = 0;
};

// What one JSON-RPC call answered: the error code (0 for none), the result's cJSON type, its text when it
// is a string, its value when it is a number, the result as JSON text, and the whole reply.
struct RpcAnswer {
  int error = 0;
  int type = 0;
  std::string text;
  double number = 0;
  std::string json;
  std::string body;
};

// The answer of a reply text holding one reply object; a reply that does not parse fails the test.
inline RpcAnswer ParseRpcAnswer(const std::string& method, const std::string& body) {
  RpcAnswer answer;
  answer.body = body;
  cJSON* tree = ParseStrictJson(body);
  if (!tree) {
    ADD_FAILURE() << method << ": " << body;
    return answer;
  }
  if (const cJSON* error = cJSON_GetObjectItem(tree, "error")) {
    answer.error = cJSON_GetObjectItem(error, "code")->valueint;
  } else if (const cJSON* result = cJSON_GetObjectItem(tree, "result")) {
    answer.type = result->type & 0xFF;
    if (cJSON_IsString(result)) answer.text = result->valuestring;
    if (cJSON_IsNumber(result)) answer.number = result->valuedouble;
    char* printed = cJSON_PrintUnformatted(result);
    answer.json = printed;
    cJSON_free(printed);
  }
  cJSON_Delete(tree);
  return answer;
}

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate(kCrmPath, kCrmTitle), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
    Configure(kCrmPath);
    database_ = std::make_unique<NuvexDatabase>(session_.get(), "", kCrmPath);
    ASSERT_EQ(database_->last_status, 0);
  }
  void TearDown() override {
    database_.reset();
    FreeConfigurationDatabase(session_.get());
    session_.reset();
  }

  // Adds a configured-database entry for `path` to the session (REST and RPC) and makes it the request's.
  quorvel_db* Configure(const char* path, std::uint16_t flags = kQvRest | kQvRpc) {
    quorvel_db* entry = AppendQuorvelDB(session_.get());
    std::snprintf(entry->path, sizeof entry->path, "%s", path);
    entry->flags = flags;
    session_->current_db = entry;
    return entry;
  }

  RpcRun Run(std::string_view text, std::uint16_t kind = kRpcDatabase, int save = 0, int store = 0) {
    RpcRun run;
    run.save_status = JsonRpcProcessRequest(session_.get(), database_.get(), kind, text, nullptr, nullptr, save, 1,
                                            store);
    run.status = session_->reply_status;
    const std::uint32_t n = session_->LengthOfCachedStuff(kQuorvelResultName);
    run.body.resize(n);
    if (n) session_->CopyFromCachedStuff(n, kQuorvelResultName, run.body.data());
    session_->CleanUpCachedStuff(kQuorvelResultName);
    return run;
  }

  // A saved document with the given text items; its universal id.
  plat::UNIVERSALNOTEID NewDocument(std::initializer_list<std::pair<const char*, const char*>> items) {
    plat::nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(plat::nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    for (const auto& [name, value] : items) plat::nsf::ItemSetText(note, name, value);
    EXPECT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::UNIVERSALNOTEID unid{};
    plat::nsf::NoteUnidGet(note, &unid);
    plat::nsf::NoteClose(note);
    return unid;
  }

  // The stored item of a saved document as text (entries joined by ';'), "<none>" when the note lacks it,
  // "<no note>" when there is no such note.
  std::string StoredText(const plat::UNIVERSALNOTEID& unid, const char* name) {
    plat::nsf::NOTEHANDLE note = 0;
    if (plat::nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return "<no note>";
    std::string text = "<none>";
    if (plat::nsf::ItemIsPresent(note, name)) plat::nsf::ItemConvertToText(note, name, ";", &text);
    plat::nsf::NoteClose(note);
    return text;
  }

  TempNotesIni ini_;
  std::unique_ptr<LSXLsiSession> session_;
  std::unique_ptr<NuvexDatabase> database_;
};

}  // namespace qvtest
