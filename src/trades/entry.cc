// Trade entry: creating, editing and deleting single trades of the active
// account.
//
// Create and edit read the same form by the same rules; an edit rewrites
// every field (a missing field takes its create default, not its stored
// value). Each handler takes the write lock before it resolves the active
// account, so an account deleted at the same moment either goes first (the
// trade is not found, or the insert sees the new active account) or waits.
//
// Image files are written and thumbnailed before the write lock is taken
// (decoding a few screenshots takes seconds, during which every other save
// would wait); the lock then covers only the rows. Files whose rows were not
// committed (a 404 found under the lock, a failed statement) are removed
// again by StagedImages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/refusal.h"
#include "common/values.h"
#include "images/images.h"
#include "store/fill_rows.h"
#include "store/store.h"
#include "store/trade_rows.h"
#include "store/trade_words.h"
#include "trades/trades.h"

namespace kovra {
namespace {

constexpr std::int64_t MAX_CONTRACTS = 2000000000;

// The form value of a field, or nothing when it is absent or sent empty.
std::optional<std::string> given(const Form& form, const char* key) {
  auto value = form.field(key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// A finite decimal number, or nothing. Infinity and not-a-number texts, and
// decimal texts beyond the range of a double, are not numbers here: the store
// must never hold a non-finite amount.
std::optional<double> finite_decimal(const std::string& text) {
  auto number = parse_decimal(text, false);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The "images" parts of the form, in body order.
std::vector<ImageUpload> image_uploads(const Form& form) {
  std::vector<ImageUpload> uploads;
  for (const FilePart* part : form.files("images")) uploads.push_back({part->filename, part->content});
  return uploads;
}

// The decimal conversion: the default when the field is absent, empty or not
// a number ("12,5" and "1,000" are not numbers).
std::optional<double> decimal_field(const Form& form, const char* key, std::optional<double> fallback) {
  auto text = given(form, key);
  if (!text) return fallback;
  auto number = finite_decimal(*text);
  return number ? number : fallback;
}

// The whole-number conversion: read as a decimal, truncated toward zero and
// clamped to +-2,000,000,000 ("2.9" -> 2, "1e12" -> 2000000000).
std::int64_t whole_field(const Form& form, const char* key, std::int64_t fallback) {
  auto text = given(form, key);
  if (!text) return fallback;
  auto number = finite_decimal(*text);
  if (!number) return fallback;
  double clamped =
      std::clamp(std::trunc(*number), -static_cast<double>(MAX_CONTRACTS), static_cast<double>(MAX_CONTRACTS));
  return static_cast<std::int64_t>(clamped);
}

std::string form_text(const Form& form, const char* key, const char* fallback) {
  auto value = form.field(key);
  return value ? *value : fallback;
}

// Every column a create or an edit writes, as the form gives it.
struct TradeFields {
  std::optional<std::string> date;  // nothing: absent (an edit then fails on NOT NULL)
  std::string time;
  std::string instrument;
  std::string model_type;
  std::string direction;
  std::optional<double> entry_price;
  std::optional<double> exit_price;
  double risk_amount = 0.0;
  double pnl = 0.0;
  std::int64_t contracts = 1;
  std::string outcome;
  std::string notes;
  std::string tags;
};

TradeFields read_fields(const Form& form) {
  TradeFields f;
  f.date = form.field("date");
  f.time = form_text(form, "time", "");
  f.instrument = form_text(form, "instrument", "NQ");
  f.model_type = form_text(form, "model_type", "continuation");
  f.direction = form_text(form, "direction", "long");
  f.entry_price = decimal_field(form, "entry_price", std::nullopt);
  f.exit_price = decimal_field(form, "exit_price", std::nullopt);
  f.risk_amount = *decimal_field(form, "risk_amount", 0.0);
  f.pnl = *decimal_field(form, "pnl", 0.0);
  f.contracts = whole_field(form, "contracts", 1);
  f.outcome = form_text(form, "outcome", "");
  f.notes = form_text(form, "notes", "");
  f.tags = form_text(form, "tags", "");
  return f;
}

// The first refusal among the three enumerated fields, in their fixed order,
// then the bounds of the short texts.
std::optional<std::string> first_refusal(const TradeFields& f) {
  if (!is_model(f.model_type)) return "Invalid model_type";
  if (!is_direction(f.direction)) return "Invalid direction";
  if (!is_outcome(f.outcome)) return "Invalid outcome";
  if (auto refusal = too_long("instrument", f.instrument, MAX_LABEL_CHARS)) return refusal;
  if (auto refusal = too_long("time", f.time, MAX_LABEL_CHARS)) return refusal;
  if (auto refusal = too_long("tags", f.tags, MAX_TAGS_CHARS)) return refusal;
  return std::nullopt;
}

// The form-derived columns of an edit, in the order bind_fields binds them.
constexpr const char* FIELD_COLUMNS[] = {"date",        "time",       "instrument",  "model_type", "direction",
                                         "entry_price", "exit_price", "risk_amount", "pnl",        "contracts",
                                         "outcome",     "notes",      "tags"};

// Binds the form columns from index `first` on; returns the next free index.
int bind_fields(SQLite::Statement& stmt, int first, const TradeFields& f) {
  int i = first;
  if (f.date)
    stmt.bind(i++, *f.date);
  else
    stmt.bind(i++);  // NULL
  stmt.bind(i++, f.time);
  stmt.bind(i++, f.instrument);
  stmt.bind(i++, f.model_type);
  stmt.bind(i++, f.direction);
  for (const auto& price : {f.entry_price, f.exit_price}) {
    if (price)
      stmt.bind(i++, *price);
    else
      stmt.bind(i++);
  }
  stmt.bind(i++, f.risk_amount);
  stmt.bind(i++, f.pnl);
  stmt.bind(i++, f.contracts);
  stmt.bind(i++, f.outcome);
  stmt.bind(i++, f.notes);
  stmt.bind(i++, f.tags);
  return i;
}

std::string update_sql() {
  std::string sql = "UPDATE trades SET ";
  for (const char* column : FIELD_COLUMNS) sql += std::string(column) + " = ?, ";
  return sql + "updated_at = datetime('now') WHERE id = ? AND account_id = ?";
}

bool trade_in_account(SQLite::Database& db, const std::string& trade_id, const std::optional<std::string>& account) {
  if (!account) return false;
  SQLite::Statement q(db, "SELECT 1 FROM trades WHERE id = ? AND account_id = ?");
  q.bind(1, trade_id);
  q.bind(2, *account);
  return q.executeStep();
}

bool trade_exists(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement q(db, "SELECT 1 FROM trades WHERE id = ?");
  q.bind(1, trade_id);
  return q.executeStep();
}

// The trade id of the path, lower-cased; refused when it is not one.
std::string path_trade_id(const Input& in) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid trade id"};
  return *id;
}

}  // namespace

void create_trade(const Ctx& ctx, const Input& in, Response& res) {
  TradeFields fields = read_fields(in.form);
  if (!fields.date) fields.date = local_today();
  std::string id = new_uuid();
  if (auto refusal = first_refusal(fields)) return send_error(res, 400, *refusal);
  {
    StagedImages images = stage_uploaded_images(ctx, image_uploads(in.form));
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    // Start-up always leaves an account; a trade must never be stored without one.
    if (!account) throw std::runtime_error("no account to store the trade in");
    TradeRow row;
    row.id = id;
    if (fields.date) row.date = *fields.date;
    row.time = fields.time;
    row.instrument = fields.instrument;
    row.model_type = fields.model_type;
    row.direction = fields.direction;
    row.entry_price = fields.entry_price;
    row.exit_price = fields.exit_price;
    row.risk_amount = fields.risk_amount;
    row.pnl = fields.pnl;
    row.contracts = fields.contracts;
    row.outcome = fields.outcome;
    row.notes = fields.notes;
    row.tags = fields.tags;
    row.account_id = *account;
    TradeRows(db).insert_trade(row);
    images.insert_rows(db, id, 0);
    tx.commit();
    images.keep();
  }
  send_json(res, {{"id", id}, {"status", "created"}}, 201);
}

void update_trade(const Ctx& ctx, const Input& in, Response& res) {
  const auto id = path_trade_id(in);
  TradeFields fields = read_fields(in.form);
  if (auto refusal = first_refusal(fields)) return send_error(res, 400, *refusal);
  {
    auto db = get_db(ctx.db_path);
    // No screenshot is decoded for a trade that does not exist at all; the
    // answer is decided under the lock below all the same.
    if (!trade_exists(db, id)) return send_error(res, 404, "Trade not found");
    StagedImages images = stage_uploaded_images(ctx, image_uploads(in.form));
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    if (!trade_in_account(db, id, account)) return send_error(res, 404, "Trade not found");

    // An edit without a date fails here (NOT NULL); its staged files go.
    SQLite::Statement upd(db, update_sql());
    int next = bind_fields(upd, 1, fields);
    upd.bind(next, id);
    upd.bind(next + 1, *account);
    upd.exec();

    // Read under the write lock, so two edits adding images to one trade
    // never number them alike.
    SQLite::Statement largest(db, "SELECT COALESCE(MAX(sort_order), -1) FROM trade_images WHERE trade_id = ?");
    largest.bind(1, id);
    largest.executeStep();
    std::int64_t first_sort_order = largest.getColumn(0).getInt64() + 1;
    images.insert_rows(db, id, first_sort_order);
    tx.commit();
    images.keep();
  }
  send_json(res, {{"status", "updated"}});
}

void delete_trade(const Ctx& ctx, const Input& in, Response& res) {
  const auto id = path_trade_id(in);
  std::vector<std::string> image_paths;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    auto account = get_active_account_id(db);
    if (!trade_in_account(db, id, account)) return send_error(res, 404, "Trade not found");

    SQLite::Statement paths(db, "SELECT filepath FROM trade_images WHERE trade_id = ? ORDER BY sort_order");
    paths.bind(1, id);
    while (paths.executeStep()) image_paths.push_back(paths.getColumn(0).getString());

    // An imported trade's fingerprint outlives it, so that importing its
    // file again does not bring it back unasked.
    remember_deleted_import(db, id);
    // The image rows, fills and import record go with the trade by the cascade.
    SQLite::Statement del(db, "DELETE FROM trades WHERE id = ? AND account_id = ?");
    del.bind(1, id);
    del.bind(2, *account);
    del.exec();
    tx.commit();
  }
  // Files go only after the commit: a failed deletion must never leave rows
  // that point at removed files.
  for (const auto& path : image_paths) {
    std::string failure = remove_image_file(ctx, path);
    if (!failure.empty())
      log_warning("orphan image file (trade %s): %s \xe2\x80\x94 %s", id.c_str(), path.c_str(), failure.c_str());
  }
  send_json(res, {{"status", "deleted"}});
}

}  // namespace kovra
