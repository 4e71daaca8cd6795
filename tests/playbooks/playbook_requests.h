// Requests and fixtures shared by the playbook, review and report tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {

// Sends requests to a TestApp and writes trades behind its back. Requests go through call, which
// returns status, parsed body and raw text in one Reply, and make_playbook, playbook and
// mistake_id build on it. add_trades, add_trade and count_rows open the app's database themselves,
// so the trades they insert pass none of the API's checks.
struct Reply {
  // -1 when no response arrived at all, so it equals no HTTP status a test expects.
  int status = 0;
  // Stays null unless the response declares JSON; raw holds the text either way.
  Json body;
  std::string raw;
};

// A method other than GET, POST or PUT is sent as DELETE. GET and DELETE drop the body; a null one
// goes out as empty text.
inline Reply call(const TestApp& app, const std::string& method, const std::string& path, const Json& body = nullptr) {
  auto client = app.client();
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result r = method == "GET"    ? client.Get(path)
                      : method == "POST" ? client.Post(path, text, "application/json")
                      : method == "PUT"  ? client.Put(path, text, "application/json")
                                         : client.Delete(path);
  if (!r) return {-1, nullptr, ""};
  Reply reply{r->status, nullptr, r->body};
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) reply.body = parse_json(r->body);
  return reply;
}

inline long long count_rows(const TestApp& app, const std::string& text) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, text);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// Trades written straight into the active account: (date, pnl, tags).
inline std::vector<std::string> add_trades(const TestApp& app, int n, const std::string& tags = "") {
  auto db = get_db(app.ctx().db_path);
  std::string account = *get_active_account_id(db);
  // One commit for all n rows; leaving before commit() rolls them all back.
  SQLite::Transaction tx(db);
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, time, model_type, direction, pnl, risk_amount, tags, account_id) "
                      "VALUES (?, '2026-03-02', '09:30', 'reversal', 'long', 100, 50, ?, ?)");
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    ids.push_back(new_uuid());
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    q.reset();
    q.bind(1, ids.back());
    q.bind(2, tags);
    q.bind(3, account);
    q.exec();
  }
  tx.commit();
  return ids;
}

// One trade of the active account on 2026-03-02 with that P&L and risk.
inline std::string add_trade(const TestApp& app, double pnl, double risk, const std::string& date = "2026-03-02",
                             const std::string& time = "09:30") {
  auto db = get_db(app.ctx().db_path);
  std::string id = new_uuid();
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, time, model_type, direction, pnl, risk_amount, account_id) "
                      "VALUES (?, ?, ?, 'reversal', 'long', ?, ?, ?)");
  q.bind(1, id);
  q.bind(2, date);
  q.bind(3, time);
  q.bind(4, pnl);
  q.bind(5, risk);
  q.bind(6, *get_active_account_id(db));
  q.exec();
  return id;
}

inline std::string make_playbook(const TestApp& app, const std::string& name, const Json& criteria) {
  auto r = call(app, "POST", "/api/playbooks", {{"name", name}, {"criteria", criteria}});
  // EXPECT, because gtest's ASSERT needs a void function. After a refusal the missing id makes get
  // throw.
  EXPECT_EQ(r.status, 201) << r.raw;
  return r.body["id"].get<std::string>();
}

// Null when the id is not listed, which is how a test sees a deletion.
inline Json playbook(const TestApp& app, const std::string& id) {
  for (const Json& p : call(app, "GET", "/api/playbooks").body)
    if (p["id"] == id) return p;
  return nullptr;
}

// In listed order, so ids[i] belongs to p["criteria"][i].
inline std::vector<std::string> criteria_ids(const Json& p) {
  std::vector<std::string> ids;
  for (const Json& c : p["criteria"]) ids.push_back(c["id"].get<std::string>());
  return ids;
}

// Matches the label exactly; "" means no such mistake.
inline std::string mistake_id(const TestApp& app, const std::string& label) {
  for (const Json& m : call(app, "GET", "/api/mistakes").body)
    if (m["label"] == label) return m["id"].get<std::string>();
  return "";
}

}  // namespace kovra::test
