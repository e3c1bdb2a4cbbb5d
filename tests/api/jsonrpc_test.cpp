// The JSON-RPC engine end to end on a real database: the JSON-RPC 2.0 specification's examples (with
// db.getTitle for their sample methods), the rows of the reply and dispatch rules, store returns and
// save on finish.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <chrono>
#include <string>

#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "platform/core/ini.h"
#include "api/rpcreply.h"
#include "api_fixture.h"
#include "richtext/item/rtitem.h"

namespace {

using qvtest::ApiTest;

// Sends requests through the fixture's Run and compares the whole reply body, byte for byte, with
// text put together by the small helpers below, along with the status. Tests that need another
// database, or only the reply writer, call the engine directly and then drain the session's cached
// buffer themselves: ask its length, copy it, clean it up. Tests about storing and saving first
// open a document on the shared database object, run, close it, and open the note again by its id
// to see what reached the database.
const std::string kTitleJson = R"("CRM \"Key\" Accounts\/2026")";

// `id` is pasted in as JSON text, so a string id brings its own quotes: Result("7") ends in 7,
// Result(R"("1")") in "1". Spaces count, because bodies are compared as bytes: a result has one
// after "jsonrpc": and an error has none.
std::string Result(const std::string& id) {
  return R"({"jsonrpc": "2.0", "result": )" + kTitleJson + R"(, "id": )" + id + "}";
}
// `message` goes in unescaped, so a caller whose message holds a quote or backslash must pass it
// already escaped, as the "error detail escaped" row does.
std::string Error(int code, const std::string& message, const std::string& id) {
  return R"({"jsonrpc":"2.0","error": {"code": )" + std::to_string(code) + R"(, "message": ")" + message +
         R"("}, "id": )" + id + "}";
}
const std::string kInvalid = Error(-32600, "Invalid JSON request object", "null");
const std::string kParse = Error(-32700, "Error parsing JSON request", "null");
// The answer to a batch call that follows a failed one: the call is not carried out, but it is
// still answered under its own id.
std::string Earlier(const std::string& method, const std::string& id) {
  return Error(-32021, "Earlier error prevents fulfillment of JSON request: " + method, id);
}

// An empty `reply` means that nothing at all is sent back, as for a notification, even one that
// names an unknown method.
struct Example {
  const char* name;
  const char* request;
  std::uint16_t status;
  std::string reply;
};

// A reply whose result is the JSON text `value`.
std::string Answer(const std::string& value, const std::string& id) {
  return R"({"jsonrpc": "2.0", "result": )" + value + R"(, "id": )" + id + "}";
}

// The examples of the JSON-RPC 2.0 specification, section 7, with our members: "subtract" counts the
// values of a JSON text (db.calculateFromJSON, by position and by name in either order), "update" and
// the notifications update documents from JSON (db.updateWithJSON, which answers null), "sum" reads the
// title.
TEST_F(ApiTest, SpecificationExamples) {
  // In the mixed batch the notification leaves no entry, so six elements give five answers. The
  // object {"foo": "boo"} is invalid and also stops what follows: foo.get and get_data get the
  // earlier-error answer instead of "does not exist". The elements of [1,2,3] are not objects, and
  // each gets its own invalid-request error. Broken JSON is different again: the text is refused
  // whole, with one error outside any array, although its first call was complete.
  const Example examples[] = {
      {"positional params",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE", "[{\"n\": 42}, {\"n\": 23}]", "n"], "id": 1})",
       200, Answer("2", "1")},
      {"positional params, one value",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE", "[{\"n\": 23}, {\"m\": 42}]", "n"], "id": 2})",
       200, Answer("1", "2")},
      {"named params",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": {"sourceType": "INLINE", "item": "n", "source": "[{\"n\": 42}, {\"n\": 23}]"}, "id": 3})",
       200, Answer("2", "3")},
      {"named params in another order",
       R"({"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": {"source": "[{\"n\": 42}, {\"n\": 23}]", "item": "n", "sourceType": "INLINE"}, "id": 4})",
       200, Answer("2", "4")},
      {"notification", R"({"jsonrpc": "2.0", "method": "db.updateWithJSON", "params": [1,2,3,4,5]})", 200, ""},
      {"notification without params", R"({"jsonrpc": "2.0", "method": "db.updateWithJSON"})", 200, ""},
      {"non-existent method", R"({"jsonrpc": "2.0", "method": "foobar", "id": "1"})", 404,
       Error(-32601, "Request method does not exist or is not available: foobar", R"("1")")},
      {"notification of a non-existent method", R"({"jsonrpc": "2.0", "method": "foobar"})", 200, ""},
      {"invalid JSON", R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])", 500, kParse},
      {"invalid request object", R"({"jsonrpc": "2.0", "method": 1, "params": "bar"})", 400, kInvalid},
      {"batch, invalid JSON",
       R"([{"jsonrpc": "2.0", "method": "db.getTitle", "params": [1,2,4], "id": "1"}, {"jsonrpc": "2.0", "method")",
       500, kParse},
      {"empty array", "[]", 400, kInvalid},
      {"invalid batch of one", "[1]", 400, "[" + kInvalid + "]"},
      {"invalid batch", "[1,2,3]", 400, "[" + kInvalid + "," + kInvalid + "," + kInvalid + "]"},
      {"mixed batch",
       R"([
        {"jsonrpc": "2.0", "method": "db.getTitle", "params": [1,2,4], "id": "1"},
        {"jsonrpc": "2.0", "method": "db.updateWithJSON", "params": ["NONE", "[7]"]},
        {"jsonrpc": "2.0", "method": "db.calculateFromJSON", "params": ["INLINE", "[{\"n\": 42}, {\"n\": 23}]", "n"], "id": "2"},
        {"foo": "boo"},
        {"jsonrpc": "2.0", "method": "foo.get", "params": {"name": "myself"}, "id": "5"},
        {"jsonrpc": "2.0", "method": "get_data", "id": "9"}
       ])",
       500,
       "[" + Result(R"("1")") + "," + Answer("2", R"("2")") + "," + kInvalid + "," + Earlier("foo.get", R"("5")") +
           "," + Earlier("get_data", R"("9")") + "]"},
      {"batch of notifications",
       R"([{"jsonrpc": "2.0", "method": "db.updateWithJSON", "params": ["NONE", "[1,2,4]"]}, {"jsonrpc": "2.0", "method": "db.updateWithJSON", "params": ["NONE", "[7]"]}])",
       200, ""},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    const qvtest::RpcRun run = Run(example.request);
    EXPECT_EQ(run.status, example.status);
    EXPECT_EQ(run.body, example.reply);
    // An empty body is correct for notifications but is not JSON, so the strict check would refuse
    // it.
    if (!run.body.empty()) {
      EXPECT_TRUE(IsStrictJson(run.body)) << run.body;
    }
  }
}

TEST_F(ApiTest, ReplyRows) {
  // Two batch rows show which failures stop a batch. [1] is not an object, and the getTitle after
  // it still runs. The unknown method "nope" does stop call 3; the getTitle without an id stays
  // silent even then, and the 4 at the end is still reported as invalid. That batch expects status
  // 400, as an invalid request gets alone, not the 404 of an unknown method. A null id is also not
  // the same as a missing one: null is answered, missing makes a notification.
  const Example rows[] = {
      {"id 7: one object without a trailing comma", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 7})", 200,
       Result("7")},
      {"string id with a quote, escaped", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": "a\"b\u0001"})", 200,
       Result(R"("a\"b\u0001")")},
      {"numeric id as sent", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 3.90})", 200, Result("3.90")},
      {"huge numeric id as sent", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1e400})", 200,
       Result("1e400")},
      {"id null is answered", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": null})", 200, Result("null")},
      {"id true is invalid", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": true})", 400, kInvalid},
      {"id object is invalid", R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": {}})", 400, kInvalid},
      {"jsonrpc 2", R"({"jsonrpc": 2, "method": "db.getTitle", "id": 1})", 400, kInvalid},
      {"jsonrpc 2.00", R"({"jsonrpc": "2.00", "method": "db.getTitle", "id": 1})", 400, kInvalid},
      {"empty object", "{}", 400, kInvalid},
      {"scalar", "17", 400, kInvalid},
      {"envelope names without regard to case", R"({"JSONRPC": "2.0", "Method": "DB.GETTITLE", "ID": 4})", 200,
       Result("4")},
      {"shorthand envelope", R"({"jsonrpc": "2.0", "db.getTitle": {}, "id": 5})", 200, Result("5")},
      {"non-object first, then a request", R"([[1], {"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}])", 400,
       "[" + kInvalid + "," + Result("1") + "]"},
      {"failing second request stops the third",
       R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}, {"jsonrpc": "2.0", "method": "nope", "id": 2},
           {"jsonrpc": "2.0", "method": "db.getTitle", "id": 3}, {"jsonrpc": "2.0", "method": "db.getTitle"}, 4])",
       400,
       "[" + Result("1") + "," + Error(-32601, "Request method does not exist or is not available: nope", "2") + "," +
           Earlier("db.getTitle", "3") + "," + kInvalid + "]"},
      {"error detail escaped", R"({"jsonrpc": "2.0", "method": "a\"<\\", "id": 1})", 404,
       Error(-32601, R"(Request method does not exist or is not available: a\"<\\)", "1")},
  };
  for (const Example& row : rows) {
    SCOPED_TRACE(row.name);
    const qvtest::RpcRun run = Run(row.request);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.body, row.reply);
    if (!run.body.empty()) {
      EXPECT_TRUE(IsStrictJson(run.body)) << run.body;
    }
  }
}

// Object prefixes, member lookup and the order of the availability errors.
TEST_F(ApiTest, DispatchRows) {
  // 8 + 62 = 70 characters, over the 63 that are kept. The name begins with a real member, so the
  // row also shows that a matching start is not enough to find getTitle.
  const std::string long_name = "getTitle" + std::string(62, 'x');
  struct DispatchRow {
    const char* name;
    std::string method;
    int code;  // 0: the title comes back
    // The member name as the error reports it, without the object prefix: "rtitem.getFont" is
    // reported as "getFont". When empty, as for "db.", the message ends without a colon.
    std::string detail;
  } rows[] = {
      {"prefix in capitals", "DB.getTitle", 0, ""},
      {"datab prefix", "database.getTitle", 0, ""},
      {"no prefix: the caller's kind", "getTitle", 0, ""},
      {"unknown prefix: the caller's kind", "dbx.getTitle", 0, ""},
      {"get property", "db.getFilePath", 0, ""},
      {"item prefix without a document", "rtitem.getFont", -32601, "getFont"},
      {"document member without a document", "doc.getAuthors", -32003, "getAuthors"},
      {"document method without a document", "document.RunAgent", -32003, "RunAgent"},
      {"get of no property is looked up as a method", "db.getNothing", -32601, "getNothing"},
      {"constructor rows are never matched", "db.", -32601, ""},
      {"member name cut to 63", "db." + long_name, -32601, long_name.substr(0, 63)},
  };
  for (const DispatchRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string request = R"({"jsonrpc": "2.0", "method": ")" + row.method + R"(", "id": 1})";
    const qvtest::RpcRun run = Run(request);
    // Only the presence of a result is checked, because getFilePath answers a path and not the
    // title; its exact text is compared after the loop.
    if (row.code == 0) {
      EXPECT_NE(run.body.find(R"("result": )"), std::string::npos) << run.body;
      continue;
    }
    std::string message = RpcErrorFor(row.code).message;
    if (!row.detail.empty()) message += ": " + row.detail;
    EXPECT_EQ(run.body, Error(row.code, message, "1"));
  }
  EXPECT_EQ(Run(R"({"jsonrpc": "2.0", "method": "db.getFilePath", "id": 1})").body,
            R"({"jsonrpc": "2.0", "result": "apps\/crm.nsf", "id": 1})");
}

TEST_F(ApiTest, DocumentCallsWithoutADocumentAreRefusedBeforeAnyRequest) {
  // The caller's kind is kRpcDocument but no document is open. The id expected is null although
  // the request says 1, because the refusal comes before the request is read. Under the default
  // kind, "doc.getAuthors" gets as far as its own -32003 error with its id.
  const qvtest::RpcRun run = Run(R"({"jsonrpc": "2.0", "method": "getAuthors", "id": 1})", kRpcDocument);
  EXPECT_EQ(run.body, Error(-32603, "Internal error while fulfilling JSON request", "null"));
  EXPECT_EQ(run.status, 500);
}

TEST_F(ApiTest, UnconfiguredDatabaseMeetsTheMissingDatabase) {
  // The constructor reports failure through last_status and leaves a zero handle, yet the object
  // can still be passed to the engine, which must answer with an error for it.
  NuvexDatabase other(session_.get(), "", "other.nsf");
  EXPECT_EQ(other.last_status, 257);
  EXPECT_EQ(other.db_handle, 0u);
  // Called directly, not through Run, so that `other` can be given as the database.
  JsonRpcProcessRequest(session_.get(), &other, kRpcDatabase, R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})",
                        nullptr, nullptr, 0, 1, 0);
  // The string must have its full size before the copy, since the copy writes into its storage;
  // the buffer is cleaned up last because the copy still reads it.
  std::string body(session_->LengthOfCachedStuff(kQuorvelResultName), '\0');
  session_->CopyFromCachedStuff(static_cast<std::uint32_t>(body.size()), kQuorvelResultName, body.data());
  session_->CleanUpCachedStuff(kQuorvelResultName);
  EXPECT_EQ(body, Error(-32002, "Quorvel Database object not available: getTitle", "1"));
}

TEST_F(ApiTest, ReplyTextComesBackWholeInPieces) {
  // A text of control characters grows sixfold when escaped: nothing of it may be cut.
  std::string text(5000, '\x01');
  text += "end";
  session_->reply_status = 0;
  // An id made this way has no source text in valuestring, unlike the number ids the strict reader
  // parses.
  cJSON* id = cJSON_CreateNumber(1);
  JsonRpcReplyText(session_.get(), id, text.c_str(), 0, 0, RpcTextSet::kUtf8);
  cJSON_Delete(id);
  std::string body(session_->LengthOfCachedStuff(kJsonResultName), '\0');
  session_->CopyFromCachedStuff(static_cast<std::uint32_t>(body.size()), kJsonResultName, body.data());
  session_->CleanUpCachedStuff(kJsonResultName);
  // The reply writer ends its object with the comma that separates batch entries. Called alone,
  // that comma is still there, and the strict parser would refuse it as trailing text.
  ASSERT_EQ(body.back(), ',');
  body.pop_back();
  cJSON* tree = ParseStrictJson(body);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(std::string(cJSON_GetObjectItem(tree, "result")->valuestring), text);
  cJSON_Delete(tree);
}

// A text result is answered in UTF-8 and stored in the id's item in the stored set, whichever of the two
// sets the member handed it in.
TEST_F(ApiTest, ReplyTextIsUtf8AndTheStoredCopyNative) {
  ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}})), 0);
  const plat::nsf::NOTEHANDLE note = database_->CurrentNoteHandle();
  const std::string native = "caf\x82 \x14\x20\xAC";
  struct Row {
    std::string given;
    RpcTextSet set;
  };
  const Row rows[] = {{native, RpcTextSet::kNative}, {"caf\u00e9 \u20ac", RpcTextSet::kUtf8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.set));
    cJSON* id = cJSON_CreateString("Stored");
    // The 1 and the note handle ask for the result to be stored as well; the string id "Stored"
    // names the item that is read back below.
    JsonRpcReplyText(session_.get(), id, row.given.c_str(), 1, note, row.set);
    cJSON_Delete(id);
    std::string body(session_->LengthOfCachedStuff(kJsonResultName), '\0');
    session_->CopyFromCachedStuff(static_cast<std::uint32_t>(body.size()), kJsonResultName, body.data());
    session_->CleanUpCachedStuff(kJsonResultName);
    // Stops the test before pop_back, which is undefined on an empty string.
    ASSERT_FALSE(body.empty());
    body.pop_back();  // the separating comma
    cJSON* tree = ParseStrictJson(body);
    ASSERT_NE(tree, nullptr) << body;
    EXPECT_EQ(std::string(cJSON_GetObjectItem(tree, "result")->valuestring), "caf\u00e9 \u20ac");
    cJSON_Delete(tree);
    std::string stored;
    EXPECT_EQ(plat::nsf::ItemGetText(note, "Stored", &stored), plat::NOERROR);
    EXPECT_EQ(stored, native);
  }
}

// Store returns: the id names the item only when it is a valid item name; "$" names need the configured
// database's SystemFieldsAllowed. Save on finish saves only what the run changed.
TEST_F(ApiTest, StoreReturnsAndSaveOnFinish) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}});
  ASSERT_EQ(database_->OpenNote(unid), 0);
  const qvtest::RpcRun run = Run(R"([{"jsonrpc": "2.0", "method": "db.getTitle", "id": "Total"},
      {"jsonrpc": "2.0", "method": "db.getTitle", "id": "$Secret"},
      {"jsonrpc": "2.0", "method": "db.getTitle", "id": "bad name!"}])",
                                 kRpcDatabase, 1, 1);
  EXPECT_EQ(run.save_status, 0);
  // Closing and opening again by id makes the checks read what was saved, not the items of the
  // note held in memory.
  database_->CloseNote();
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note), plat::NOERROR);
  std::string total;
  EXPECT_EQ(plat::nsf::ItemGetText(note, "Total", &total), plat::NOERROR);
  // The item holds the title itself, not the quoted and escaped JSON form that goes into the
  // reply.
  EXPECT_EQ(total, qvtest::kCrmTitle);
  // The name is well formed; it is kept out only because SystemFieldsAllowed is off at this point.
  // The next name fails for its form, whatever the setting.
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "$Secret"));
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "bad name!"));
  // Needed before `note` is reused for the second open, which would otherwise overwrite a handle
  // that is still open.
  plat::nsf::NoteClose(note);

  // With SystemFieldsAllowed, a "$" name is stored too.
  session_->current_db->flags |= kQvSystemFields;
  ASSERT_EQ(database_->OpenNote(unid), 0);
  Run(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": "$Secret"})", kRpcDatabase, 1, 1);
  database_->CloseNote();
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note), plat::NOERROR);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note, "$Secret"));
  plat::nsf::NoteClose(note);
}

TEST_F(ApiTest, ReadsWriteNothing) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}});
  ASSERT_EQ(database_->OpenNote(unid), 0);
  plat::TIMEDATE before{};
  // Taken before the run, so that a save during the run would show as a changed modified time.
  plat::nsf::NoteHeaderGet(database_->CurrentNoteHandle(), plat::nsf::NOTE_HDR_MODIFIED, &before);
  // A document-level call on a document without "Body" connects none; a read saves nothing.
  const qvtest::RpcRun run = Run(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})", kRpcDocument, 1, 1);
  EXPECT_EQ(run.body, Result("1"));
  EXPECT_EQ(database_->document->item, nullptr);
  // Having nothing to save counts as success, not as an error.
  EXPECT_EQ(run.save_status, 0);
  database_->CloseNote();
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note), plat::NOERROR);
  plat::TIMEDATE after{};
  plat::nsf::NoteHeaderGet(note, plat::nsf::NOTE_HDR_MODIFIED, &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "Body"));
  plat::nsf::NoteClose(note);
}

TEST_F(ApiTest, ResultBuffersAreReplacedEachRun) {
  Run(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})");
  // Plants a leftover of 5 bytes under the name the reply writer uses. If the next run added to it
  // instead of starting afresh, its body could not equal Result("2").
  session_->CopyToCachedStuff(5, kJsonResultName, "stale", 0);
  const qvtest::RpcRun run = Run(R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 2})");
  EXPECT_EQ(run.body, Result("2"));
}

TEST_F(ApiTest, BatchesPastTheCapAreRefusedWhole) {
  const std::string call = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 7})";
  // batch_of(3, "1") gives "[1,1,1]": the comma goes before each element but the first.
  auto batch_of = [&](std::size_t n, const std::string& element) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
    return text + "]";
  };
  // At the cap the batch runs; one past it nothing runs and one invalid-request error answers.
  plat::IniOverride("QuorvelRpcMaxBatch", "3");
  qvtest::RpcRun run = Run(batch_of(3, call));
  EXPECT_EQ(run.body, "[" + Result("7") + "," + Result("7") + "," + Result("7") + "]");
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"calls", batch_of(4, call)},
      {"scalars", batch_of(4, "1")},
      {"strings holding brackets and commas", batch_of(4, R"("],[,\"")")},
      {"nested", batch_of(4, "[[1,2],{\"a\":[3]}]")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    run = Run(row.text);
    // The refusal is a single error object with a null id, not an array, so no element is answered
    // by itself.
    EXPECT_EQ(run.status, 400);
    EXPECT_EQ(run.body, Error(-32600, "Invalid JSON request object: a batch holds at most 3 calls (QuorvelRpcMaxBatch)",
                              "null"));
  }
  // Nested arrays count as one element each.
  run = Run(batch_of(3, "[1,2,3,4,5]"));
  // Counting every comma would find 14 and so 15 elements, over the cap of 3. Counted at the top
  // level there are 3, and each is answered as a non-object.
  EXPECT_EQ(run.body, "[" + kInvalid + "," + kInvalid + "," + kInvalid + "]");
  // Removes the override, without which the default cap checked next would still read 3.
  plat::IniOverride("QuorvelRpcMaxBatch", std::nullopt);

  // The default cap: 1.6 million scalars are refused at once (a linear count, no parse).
  EXPECT_EQ(RpcMaxBatch(), 1000u);
  std::string huge = "[1";
  // Starts at 1 because the opening text already holds the first element; the result is about 3.2
  // million characters.
  for (int i = 1; i < 1600000; ++i) huge += ",1";
  huge += "]";
  // The clock starts once the text is built, so only the run is timed.
  const auto start = std::chrono::steady_clock::now();
  run = Run(huge);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(run.body, Error(-32600, "Invalid JSON request object: a batch holds at most 1000 calls (QuorvelRpcMaxBatch)",
                            "null"));
  run = Run(batch_of(1000, "1"));
  // Two brackets, 1000 errors and the 999 commas between them: exactly at the cap, each element is
  // answered.
  EXPECT_EQ(run.body.size(), 2 + 1000 * kInvalid.size() + 999);
}

}  // namespace
