// Preview and import of a trading platform's file. Both read the streamed
// upload with the platform reader against the journal's instrument table and
// the account's fees; the preview marks the trades the journal already holds
// and writes nothing, the import stores the new ones in one transaction.
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/ctx.h"
#include "common/json_writer.h"
#include "common/refusal.h"
#include "common/values.h"
#include "platform/text.h"
#include "platform_import/journal_tables.h"
#include "platform_import/matches.h"
#include "platform_import/memory.h"
#include "platform_import/platform_import.h"
#include "store/fill_rows.h"
#include "store/fill_trades.h"
#include "store/store.h"
#include "store/trade_rows.h"
#include "store/trade_words.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// The largest platform file read: far above a year of a scalper's fills.
constexpr std::uintmax_t MAX_PLATFORM_FILE_BYTES = 52428800;

// What preview and import share once the request is checked.
struct Request {
  AccountRouting routing;
  platform::ReadOptions options;
  std::set<std::string, std::less<>> import_probable;  // fingerprints
  bool scale_given = false;                            // the form chose the price scale
};

std::string form_text(const Input& in, const std::string& name) { return in.form.field(name).value_or(""); }

std::string format_list() {
  std::string out;
  for (const auto& f : platform::known_formats()) out += (out.empty() ? "" : ", ") + f;
  return out;
}

// "12, 14,15" -> {12, 14, 15}; refused for anything but line numbers.
std::set<int> line_numbers(const Input& in, const char* field) {
  std::set<int> out;
  std::string text = form_text(in, field);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    std::string_view part = platform::trim(std::string_view(text).substr(at, end - at));
    int n = 0;
    auto [stop, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || ec != std::errc() || stop != part.data() + part.size() || n < 1) {
      throw Refusal{400, std::string("Invalid ") + field};
    }
    out.insert(n);
    at = end + 1;
  }
  return out;
}

// {"<file account>": "<journal account id>" | {"new": "<name>"}}.
void read_account_map(SQLite::Database& db, const Input& in, AccountRouting& routing) {
  std::string text = form_text(in, "account_map");
  if (text.empty()) return;
  Json map = Json::parse(text, nullptr, false);
  if (map.is_discarded() || !map.is_object()) throw Refusal{400, "Invalid account_map"};
  for (const auto& [file_account, target] : map.items()) {
    if (target.is_string()) {
      std::string id = account_id_of(target.get<std::string>());
      require_account(db, id);
      routing.existing[file_account] = id;
    } else if (target.is_object() && target.size() == 1 && target.contains("new") && target["new"].is_string()) {
      std::string given = target["new"].get<std::string>();
      std::string name(platform::trim(given));
      if (name.empty()) throw Refusal{400, "Invalid account_map: a new account needs a name"};
      if (name.size() > 80) throw Refusal{400, "Invalid account_map: name too long (max 80 chars)"};
      routing.to_create[file_account] = name;
    } else {
      throw Refusal{400, "Invalid account_map"};
    }
  }
}

// {"<root>": <power of ten>}: the divisor of the file's prices of the root.
void read_price_scale(const Input& in, Request& r) {
  std::string text = form_text(in, "price_scale");
  if (text.empty()) return;
  Json map = Json::parse(text, nullptr, false);
  if (map.is_discarded() || !map.is_object()) throw Refusal{400, "Invalid price_scale"};
  for (const auto& [root, divisor] : map.items()) {
    auto name = normalize_root(root);
    std::int64_t d = divisor.is_number_integer() ? divisor.get<std::int64_t>() : 0;
    std::int64_t power = 1;
    while (power < d && power < 100'000'000) power *= 10;
    if (!name || d < 1 || power != d) throw Refusal{400, "Invalid price_scale"};
    r.options.price_scale[*name] = d;
  }
  r.scale_given = true;
}

// Checks the upload and the common fields in a fixed order; refuses on the
// first failure. The time zone is checked by the reader, against the zones
// it converts with.
Request read_request(SQLite::Database& db, const Input& in) {
  if (!in.has_upload) {
    throw Refusal{400, "No file provided"};
  }
  std::error_code ec;
  auto size = fs::file_size(in.upload_path, ec);
  if (ec) throw fs::filesystem_error("cannot read the upload", in.upload_path, ec);
  if (size > MAX_PLATFORM_FILE_BYTES) {
    throw Refusal{413, "File too large (max 50 MB)"};
  }
  Request r;
  std::string account = form_text(in, "account_id");
  if (account.empty()) {
    r.routing.account_id = get_active_account_id(db).value_or("");
  } else {
    r.routing.account_id = account_id_of(account);
  }
  require_account(db, r.routing.account_id);
  r.options.time_zone = form_text(in, "time_zone");
  r.options.format = form_text(in, "format");
  if (!r.options.format.empty()) {
    const auto& known = platform::known_formats();
    if (std::find(known.begin(), known.end(), r.options.format) == known.end()) {
      throw Refusal{400, "Unknown format: " + r.options.format + ". The journal reads: " + format_list()};
    }
  }
  read_account_map(db, in, r.routing);
  read_price_scale(in, r);
  r.options.skip_lines = line_numbers(in, "skip_lines");
  r.options.confirmed_lines = line_numbers(in, "confirm_lines");
  r.options.day_order = form_text(in, "day_order");
  if (!r.options.day_order.empty() && r.options.day_order != "day_first" && r.options.day_order != "month_first") {
    throw Refusal{400, "Invalid day_order"};
  }
  std::string probable = form_text(in, "import_probable");
  for (std::size_t at = 0; at < probable.size();) {
    std::size_t end = std::min(probable.find(',', at), probable.size());
    std::string_view part = platform::trim(std::string_view(probable).substr(at, end - at));
    if (part.size() != 32 || part.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
      throw Refusal{400, "Invalid import_probable"};
    }
    r.import_probable.emplace(part);
    at = end + 1;
  }
  // Scales the user confirmed for the account before hold unless the form
  // chooses again.
  for (auto& [root, divisor] : remembered_scales(db, r.routing.account_id))
    r.options.price_scale.emplace(root, divisor);
  return r;
}

// Reads the file; refused (400) when the reader refuses it.
platform::ReadResult read_file(const Input& in, const Request& r, const JournalTables& tables) {
  try {
    return platform::read_platform_file(in.upload_path, r.options, tables.instrument_lookup(), tables.fee_lookup());
  } catch (const platform::ReadError& e) {
    throw Refusal{400, e.what()};
  }
}

// A line the file cannot be imported without, if any: a row of a
// round-trip file the user did not agree to skip, or a line of a fills file
// that names no contract. (A fills file's line that names its contract
// leaves that contract out instead.)
const platform::Warning* unread_line(const platform::ReadResult& result) {
  for (const auto& w : result.warnings)
    if (w.kind == platform::WarningKind::line) return &w;
  return nullptr;
}

const char* kind_word(platform::WarningKind kind) {
  switch (kind) {
    case platform::WarningKind::line:
      return "line";
    case platform::WarningKind::stated:
      return "stated";
    case platform::WarningKind::left_out:
      return "left_out";
    case platform::WarningKind::skipped:
      return "skipped";
    case platform::WarningKind::price:
      return "price";
    case platform::WarningKind::file:
      break;
  }
  return "file";
}

// Roots whose prices are divided by a power of ten that nobody confirmed:
// their trades wait for the user's word.
bool scale_unconfirmed(const platform::ReadResult& result, std::string_view root) {
  auto it = result.price_scale.find(root);
  return it != result.price_scale.end() && !it->second.chosen;
}

// The deleted trades the user asked to bring back: fingerprints separated
// by commas, or "all".
std::unordered_set<std::string> bring_back_list(const std::string& text) {
  std::unordered_set<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.insert(item);
    start = end + 1;
  }
  return out;
}

// The preview's answer is written as text in the response form through the
// writer: building thousands of trade objects as Json first costs several
// times the reading of the file.

// Counts of contracts: whole ones as integers, as a trader reads them.
void count(JsonWriter& w, std::string_view name, double value) {
  w.key(name);
  if (std::trunc(value) == value && std::fabs(value) < 9e15)
    w.value(static_cast<std::int64_t>(value));
  else
    w.value(value);
}

void append_trade(JsonWriter& w, const platform::RoundTrip& t, Match match) {
  w.begin_object();
  w.member("account", t.account);
  w.member("contract", t.contract);
  count(w, "contracts", t.contracts);
  w.member("date", t.date);
  w.member("deleted_earlier", match == Match::deleted);
  w.member("direction", t.direction);
  w.member("duplicate", match == Match::exact);
  w.member("duplicate_note", match == Match::exact ? EXACT_NOTE : match == Match::probable ? PROBABLE_NOTE : "");
  w.member("entry_price", t.entry_price);
  w.member("exit_date", t.exit_date);
  w.member("exit_price", t.exit_price);
  w.member("exit_time", t.exit_time);
  w.member("fees", t.fees);
  w.member("fingerprint", t.fingerprint);
  w.member("gross_pnl", t.gross_pnl);
  w.member("instrument", t.instrument);
  count(w, "peak_contracts", t.peak_contracts);
  w.member("pnl", t.pnl);
  w.member("probable", match == Match::probable);
  w.member("time", t.time);
  w.end_object();
}

void append_open_position(JsonWriter& w, const platform::OpenPosition& p) {
  w.begin_object();
  w.member("account", p.account);
  w.member("at_start", p.at_start);
  w.member("average_price", p.average_price);
  w.member("contract", p.contract);
  count(w, "contracts", p.contracts);
  w.member("direction", p.direction);
  w.member("instrument", p.instrument);
  w.member("since_date", p.since_date);
  w.member("since_time", p.since_time);
  w.end_object();
}

constexpr const char* INSERT_RECORD =
    "INSERT INTO imported_trades (trade_id, account_id, fingerprint, platform, contract, exit_date, exit_time, "
    "gross_pnl, fees, peak_contracts, entry_utc, exit_utc) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

// The file's accounts in name order, with their trades and the journal
// account each goes to: the one the form maps it to, else the one
// remembered for the platform (null: the request's account, or a new one).
struct FileAccount {
  int trades = 0;
  std::optional<std::string> mapped_to;
};

std::map<std::string, FileAccount> file_accounts(SQLite::Database& db, const platform::ReadResult& result,
                                                 const AccountRouting& routing) {
  std::map<std::string, FileAccount> out;
  for (const auto& t : result.trades) ++out[t.account].trades;
  for (const auto& p : result.open_positions) out[p.account];
  for (const auto& l : result.left_out) out[l.account];
  auto remembered = remembered_accounts(db, platform_of(result.format));
  for (auto& [name, account] : out) {
    if (auto it = routing.existing.find(name); it != routing.existing.end())
      account.mapped_to = it->second;
    else if (routing.to_create.contains(name))
      account.mapped_to = std::nullopt;
    else if (auto r = remembered.find(name); r != remembered.end())
      account.mapped_to = r->second;
  }
  return out;
}

void preview_platform_import(const Ctx& ctx, const Input& in, Response& res) {
  std::string out;
  {
    auto db = get_db(ctx.db_path);
    const auto request = read_request(db, in);
    JournalTables tables = load_journal_tables(db, request.routing);
    const auto result = read_file(in, request, tables);
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    auto matches = match_stored(db, result, tables);
    auto accounts = file_accounts(db, result, request.routing);
    std::string zone = remembered_zone(db, platform_of(result.format));
    snapshot.commit();
    // About 420 bytes a trade; reserved once so the text is not copied as
    // it grows.
    out.reserve(256 + result.trades.size() * 480);
    JsonWriter w(out, JsonForm::response);
    w.begin_object();
    w.member("account_id", request.routing.account_id);
    w.key("accounts");
    w.begin_array();
    for (const auto& [name, account] : accounts) {
      w.begin_object();
      w.key("mapped_to");
      if (account.mapped_to)
        w.value(*account.mapped_to);
      else
        w.null();
      w.member("name", name);
      w.member("trades", account.trades);
      w.end_object();
    }
    w.end_array();
    w.member("day_order", result.day_order);
    w.member("day_order_guessed", result.day_order_guessed);
    w.member("format", result.format);
    w.member("format_label", result.format_label);
    w.key("left_out");
    w.begin_array();
    for (const auto& l : result.left_out) {
      w.begin_object();
      w.member("account", l.account);
      w.member("contract", l.contract);
      w.member("instrument", l.instrument);
      w.member("line", l.line);
      w.member("message", l.message);
      w.end_object();
    }
    w.end_array();
    w.key("open_positions");
    w.begin_array();
    for (const auto& p : result.open_positions) append_open_position(w, p);
    w.end_array();
    w.key("price_scale");
    w.begin_object();
    for (const auto& [root, scale] : result.price_scale) w.member(root, scale.divisor);
    w.end_object();
    w.member("remembered_time_zone", zone);
    w.key("trades");
    w.begin_array();
    for (std::size_t i = 0; i < result.trades.size(); ++i) append_trade(w, result.trades[i], matches[i]);
    w.end_array();
    w.key("unknown_instruments");
    w.begin_array();
    for (const auto& root : result.unknown_instruments) w.value(root);
    w.end_array();
    w.member("unknown_trades", result.unknown_trades);
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : result.warnings) {
      w.begin_object();
      w.member("kind", kind_word(warning.kind));
      w.member("line", warning.line);
      w.member("message", warning.message);
      w.end_object();
    }
    w.end_array();
    w.member("zone_stated", result.zone_stated);
    w.end_object();
  }
  out += '\n';
  res.status = 200;
  res.set_content(std::move(out), "application/json");
}

// Makes the accounts the map asks for, under the write lock; the routing
// then names them like the others.
void create_accounts(SQLite::Database& db, AccountRouting& routing) {
  for (const auto& [file_account, name] : routing.to_create) {
    std::string id = new_uuid();
    AccountRow row;  // the table's defaults for the amounts, after every account
    row.id = id;
    row.name = name;
    insert_account(db, row);
    routing.existing[file_account] = id;
  }
  routing.to_create.clear();
}

// What the import leaves out beyond trades already stored, in words.
Json left_out_of(const platform::ReadResult& result) {
  Json out = Json::array();
  for (const auto& l : result.left_out)
    out.push_back(l.account + (l.account.empty() ? "" : " ") + l.instrument + " " + l.contract + ": " + l.message);
  for (const auto& w : result.warnings)
    if (w.kind == platform::WarningKind::price && result.round_trips)
      out.push_back("Line " + std::to_string(w.line) + ": " + w.message);
  for (const auto& [root, scale] : result.price_scale) {
    if (!scale.chosen) {
      out.push_back(root + ": the prices divided by " + std::to_string(scale.divisor) +
                    " need confirming (price_scale).");
    }
  }
  return out;
}

void platform_import(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload) return send_error(res, 400, "No file provided");
  std::string model = form_text(in, "model_type");
  if (!is_model(model)) return send_error(res, 400, "Invalid model_type");
  std::string tags = form_text(in, "tags");
  auto bring_back = bring_back_list(form_text(in, "bring_back"));
  bool bring_back_all = bring_back.contains("all");
  int imported = 0, duplicates = 0, skipped = 0, deleted_earlier = 0, probable = 0;
  std::size_t open_positions = 0;
  Json left_out;
  {
    auto db = get_db(ctx.db_path);
    // A large file writes trades, records and fills into several indexes at
    // once: with SQLite's 2 MB page cache their pages are read back from
    // the file again and again. 12 MB holds most of them for the transaction.
    db.exec("PRAGMA cache_size = -12288");
    auto request = read_request(db, in);
    request.options.keep_fills = true;
    JournalTables tables = load_journal_tables(db, request.routing);
    // The file is read before the write lock is taken: saves made meanwhile
    // do not wait for the reading.
    const auto result = read_file(in, request, tables);
    if (const auto* w = unread_line(result)) {
      std::string how = result.round_trips ? "correct the line or skip it (skip_lines)" : "correct the line";
      throw Refusal{400, "Line " + std::to_string(w->line) + ": " + w->message + " Nothing was imported: " + how +
                             " and import again."};
    }
    open_positions = result.open_positions.size();
    skipped = result.unknown_trades;
    left_out = left_out_of(result);

    WriteTransaction tx(db);
    create_accounts(db, tables.routing);
    auto matches = match_stored(db, result, tables);
    TradeRows rows(db);
    TradeRow row;
    row.model_type = model;
    row.tags = tags;
    SQLite::Statement insert_record(db, INSERT_RECORD);
    FillWriter fills(db);
    FillRow fill;
    fill.import_id = new_uuid();
    for (std::size_t i = 0; i < result.trades.size(); ++i) {
      const auto& t = result.trades[i];
      const std::string& account = tables.routing.journal_account(t.account);
      if (matches[i] == Match::exact) {
        ++duplicates;
        continue;
      }
      if (matches[i] == Match::probable && !request.import_probable.contains(t.fingerprint)) {
        ++probable;
        continue;
      }
      if (matches[i] == Match::deleted) {
        if (!bring_back_all && !bring_back.contains(t.fingerprint)) {
          ++deleted_earlier;
          continue;
        }
        forget_deleted_import(db, account, t.fingerprint);
      }
      if (scale_unconfirmed(result, t.instrument)) continue;
      std::string id = new_uuid();
      row.id = id;
      row.account_id = account;
      row.date = t.date;
      row.time = t.time;
      row.instrument = t.instrument;
      row.direction = t.direction;
      row.entry_price = t.entry_price;
      row.exit_price = t.exit_price;
      row.pnl = t.pnl;
      row.contracts = static_cast<std::int64_t>(std::llround(t.contracts));
      row.outcome = outcome_for(t.pnl);
      rows.insert_trade(row);
      insert_record.reset();
      insert_record.bindNoCopy(1, id);
      insert_record.bindNoCopy(2, account);
      insert_record.bindNoCopy(3, t.fingerprint);
      insert_record.bindNoCopy(4, t.platform);
      insert_record.bindNoCopy(5, t.contract);
      insert_record.bindNoCopy(6, t.exit_date);
      insert_record.bindNoCopy(7, t.exit_time);
      insert_record.bind(8, t.gross_pnl);
      insert_record.bind(9, t.fees);
      insert_record.bind(10, static_cast<std::int64_t>(std::llround(t.peak_contracts)));
      insert_record.bind(11, t.entry_epoch);
      insert_record.bind(12, t.exit_epoch);
      insert_record.exec();
      if (t.mae >= 0 && t.mfe >= 0) save_excursions(db, id, {t.mae, t.mfe, std::max(t.etd, 0.0)});
      for (const auto& f : t.fills) {
        FillRow part = fill_row_of(t, f);
        part.id = new_uuid();
        part.trade_id = id;
        part.account_id = account;
        part.import_id = fill.import_id;
        part.seq = fill.seq++;
        fills.write(part);
      }
      ++imported;
    }
    // What the user settled is remembered for the next file of the platform.
    std::string platform = platform_of(result.format);
    for (const auto& [file_account, id] : tables.routing.existing)
      remember(db, "account_map", platform, file_account, id);
    if (request.scale_given) {
      for (const auto& [root, divisor] : request.options.price_scale)
        remember(db, "price_scale", request.routing.account_id, root, std::to_string(divisor));
    }
    if (!request.options.time_zone.empty()) remember(db, "time_zone", platform, "", request.options.time_zone);
    tx.commit();
  }
  Json answer = {{"imported", imported},
                 {"duplicates", duplicates},
                 {"open_positions", static_cast<std::int64_t>(open_positions)},
                 {"skipped", skipped}};
  // Only files with such trades say so: the answer is otherwise as before.
  if (deleted_earlier > 0) answer["deleted_earlier"] = deleted_earlier;
  if (!left_out.empty()) answer["left_out"] = std::move(left_out);
  if (probable > 0) answer["probable"] = probable;
  send_json(res, answer);
}

// Imported trades of an account and root derived again from their fills,
// with the instrument's point value and the account's fee profile as they
// are now (fees the file stated stay). Trades entered by hand, and trades
// imported before fills were kept, have no fills and never change. With
// "preview" true nothing is written: the answer shows what would change.
void reprice_imported_trades(const Ctx& ctx, const Input& in, Response& res) {
  auto account = in.json.value("account_id", Json());
  auto account_id = account.is_string() ? normalize_uuid(account.get<std::string>()) : std::nullopt;
  if (!account_id) throw Refusal{400, "Invalid account_id"};
  auto root_field = in.json.value("root", Json());
  auto root = root_field.is_string() ? normalize_root(root_field.get<std::string>()) : std::nullopt;
  if (!root) throw Refusal{400, "Invalid root"};
  auto preview_field = in.json.value("preview", Json(false));
  if (!preview_field.is_boolean()) throw Refusal{400, "Invalid preview"};
  bool preview = preview_field.get<bool>();
  int repriced = 0;
  double before = 0, after = 0;
  {
    auto db = get_db(ctx.db_path);
    JournalTables tables = load_journal_tables(db, AccountRouting{*account_id, {}, {}});
    WriteTransaction tx(db);
    require_account(db, *account_id);
    if (!tables.instruments.contains(*root)) throw Refusal{400, "Unknown instrument: " + *root};
    const auto& profile = tables.fees[*account_id];
    auto rate = profile.find(*root);
    SQLite::Statement trades(db,
                             "SELECT t.id, t.pnl FROM trades t WHERE t.account_id = ? AND EXISTS (SELECT 1 FROM "
                             "fills f WHERE f.trade_id = t.id AND f.instrument = ?) ORDER BY t.date, t.time, t.id");
    trades.bind(1, *account_id);
    trades.bind(2, *root);
    std::vector<std::pair<std::string, double>> found;
    while (trades.executeStep()) found.emplace_back(trades.getColumn(0).getString(), trades.getColumn(1).getDouble());
    for (const auto& [trade_id, pnl] : found) {
      auto fills = load_fills(db, trade_id);
      std::vector<std::pair<std::string, double>> new_fees;
      for (FillRow& f : fills) {
        if (f.fees_from_file || f.carried()) continue;
        double fee = rate == profile.end() ? 0.0 : rate->second * static_cast<double>(f.quantity);
        if (fee != f.fees) new_fees.emplace_back(f.id, fee);
        f.fees = fee;
      }
      auto trip = derive_trip(db, fills);
      if (!trip) continue;
      before += pnl;
      after += trip->pnl;
      if (trip->pnl == pnl && new_fees.empty()) continue;
      ++repriced;
      if (preview) continue;
      for (const auto& [fill_id, fee] : new_fees) set_fill_fees(db, fill_id, fee);
      write_derived_trade(db, trade_id, *trip);
    }
    if (!preview) tx.commit();
  }
  send_json(res, {{"repriced", repriced}, {"pnl_before", round_to(before, 2)}, {"pnl_after", round_to(after, 2)}});
}

}  // namespace kovra
