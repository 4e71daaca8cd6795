// Small helpers shared by the trade route tests: requests over HTTP and
// fixtures written straight into the store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {

struct Reply {
  int status = -1;
  Json body;  // null unless the answer was JSON
  httplib::Headers headers;
  std::string raw;
};

inline Reply to_reply(const httplib::Result& r) {
  if (!r) return {};
  Reply reply{r->status, nullptr, r->headers, r->body};
  // A part of a JSON answer (206) is no JSON text of its own.
  if (r->status != 206 && r->get_header_value("Content-Type").rfind("application/json", 0) == 0)
    reply.body = parse_json(r->body);
  return reply;
}

inline Reply get(const TestApp& app, const std::string& path, const httplib::Headers& headers = {}) {
  return to_reply(app.client().Get(path, headers));
}

inline Reply del(const TestApp& app, const std::string& path) { return to_reply(app.client().Delete(path)); }

// A multipart form: text fields are items without a file name.
inline Reply send_form(const TestApp& app, const std::string& method, const std::string& path,
                       const httplib::MultipartFormDataItems& items) {
  auto client = app.client();
  return to_reply(method == "POST" ? client.Post(path, items) : client.Put(path, items));
}

inline httplib::MultipartFormData image_part(const std::string& filename, const std::string& content = "bytes") {
  return {"images", content, filename, "application/octet-stream"};
}

inline std::string active_account(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return *get_active_account_id(db);
}

// A second account that is not active.
inline std::string other_account(const TestApp& app) {
  std::string id = new_uuid();
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, "INSERT INTO accounts (id, name, sort_order) VALUES (?, 'Other', 5)");
  q.bind(1, id);
  q.exec();
  return id;
}

struct TradeRow {
  std::string date = "2026-01-05";
  std::string time = "";
  std::string model_type = "continuation";
  std::string tags = "";
  double risk_amount = 0.0;
  double pnl = 0.0;
};

inline std::string insert_trade(const TestApp& app, const std::string& account_id, const TradeRow& t = {}) {
  std::string id = new_uuid();
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, time, model_type, direction, tags, risk_amount, pnl, "
                      "account_id) VALUES (?, ?, ?, ?, 'long', ?, ?, ?, ?)");
  q.bind(1, id);
  q.bind(2, t.date);
  q.bind(3, t.time);
  q.bind(4, t.model_type);
  q.bind(5, t.tags);
  q.bind(6, t.risk_amount);
  q.bind(7, t.pnl);
  q.bind(8, account_id);
  q.exec();
  return id;
}

// An image row with its file in the uploads folder, as an upload leaves it.
inline std::string insert_image(const TestApp& app, const std::string& trade_id, int sort_order,
                                const std::string& ext = ".png", const std::string& content = "png bytes") {
  std::string id = new_uuid();
  std::filesystem::path file = std::filesystem::absolute(app.ctx().uploads_dir) / (id + ext);
  write_file(file, content);
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db,
                      "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, sort_order) "
                      "VALUES (?, ?, ?, ?, ?, ?)");
  q.bind(1, id);
  q.bind(2, trade_id);
  q.bind(3, "shot " + std::to_string(sort_order) + ext);
  q.bind(4, file.string());
  q.bind(5, "thumb-" + id);
  q.bind(6, sort_order);
  q.exec();
  return id;
}

inline Json query_rows(const TestApp& app, const std::string& sql, const std::string& bind = "") {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  if (!bind.empty()) q.bind(1, bind);
  return rows_to_list(q);
}

inline std::vector<std::string> upload_names(const TestApp& app) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(app.ctx().uploads_dir))
    names.push_back(entry.path().filename().string());
  return names;
}

inline std::string log_text(const TestApp& app) { return read_file(app.ctx().data_dir / "kovra.log"); }

// Signals are folded by the backup thread, so the count of finished backups
// after a request, with the thread idle before it, shows whether it posted.
inline void expect_backups_after(const TestApp& app, std::uint64_t before, std::uint64_t added,
                                 const std::string& what) {
  if (added) {
    EXPECT_TRUE(app.wait_backups(before + added)) << what;
  }
  EXPECT_TRUE(app.wait_backups_idle()) << what;
  EXPECT_EQ(app.backups_done(), before + added) << what;
}

}  // namespace kovra::test
