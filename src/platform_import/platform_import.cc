// Preview and import of a trading platform's file. Both read the streamed
// upload with the platform reader against the journal's instrument table and
// the account's fees; the preview marks the trades the journal already holds
// and writes nothing, the import stores the new ones in one transaction.
#include <cmath>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/ctx.h"
#include "common/json_writer.h"
#include "common/refusal.h"
#include "common/values.h"
#include "platform_import/journal_tables.h"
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
  std::string account_id;
  platform::ReadOptions options;
};

std::string form_text(const Input& in, const std::string& name) { return in.form.field(name).value_or(""); }

// An IANA zone name the computer knows: a relative path of plain segments
// under the zone database naming a compiled zone file.
bool known_time_zone(const std::string& name) {
  if (name.empty() || name.size() > 64 || name.front() == '/') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '-' || c == '+';
    if (!ok) return false;
  }
  if (name.find("..") != std::string::npos || name.find("//") != std::string::npos) return false;
  std::ifstream zone(fs::path("/usr/share/zoneinfo") / name, std::ios::binary);
  char magic[4] = {};
  return zone.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

std::string format_list() {
  std::string out;
  for (const auto& f : platform::known_formats()) out += (out.empty() ? "" : ", ") + f;
  return out;
}

// Checks the upload and the common fields in a fixed order; refuses on the
// first failure.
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
    r.account_id = get_active_account_id(db).value_or("");
  } else {
    r.account_id = account_id_of(account);
  }
  require_account(db, r.account_id);
  r.options.time_zone = form_text(in, "time_zone");
  if (!r.options.time_zone.empty() && !known_time_zone(r.options.time_zone)) {
    throw Refusal{400, "Unknown time zone: " + r.options.time_zone};
  }
  r.options.format = form_text(in, "format");
  if (!r.options.format.empty()) {
    const auto& known = platform::known_formats();
    if (std::find(known.begin(), known.end(), r.options.format) == known.end()) {
      throw Refusal{400, "Unknown format: " + r.options.format + ". The journal reads: " + format_list()};
    }
  }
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

// The first line the reader had to leave out, if any. Such a line is a fill
// or a trade the file holds and the journal would not: imported without
// it, the trades of that contract would pair the wrong fills and show a
// wrong P&L. A line whose prices are far off their contract's range (Sierra
// Chart's scaled prices) is named the same way, for the same reason. The preview lists these lines; the import refuses
// the file until they are fixed. The reader's cross-checks of the figures the
// file states and its notes for the file as a whole are not such lines.
const platform::Warning* unread_line(const platform::ReadResult& result) {
  for (const auto& w : result.warnings)
    if (w.kind == platform::WarningKind::line) return &w;
  return nullptr;
}

// What the account knows of the file's fingerprints: stored (or merged into
// a stored trade) or deleted earlier; the others are new.
std::unordered_map<std::string, Fingerprint> known_fingerprints(SQLite::Database& db, const std::string& account_id,
                                                                const platform::ReadResult& result) {
  std::unordered_map<std::string, Fingerprint> found;
  // One read for all the lookups, instead of a lock taken and dropped for
  // each of thousands of trades.
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  FingerprintLookup lookup(db, account_id);
  for (const auto& t : result.trades) {
    if (auto state = lookup.find(t.fingerprint); state != Fingerprint::unknown) found.emplace(t.fingerprint, state);
  }
  return found;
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

// Trades left out because their instrument is not in the table: the reader
// drops them, so the file is read once more with stand-in specifications for
// just those roots and their round trips are counted. Only files that name
// unknown roots pay for this.
int count_skipped(const Input& in, const Request& r, const JournalTables& tables, const platform::ReadResult& result) {
  if (result.unknown_instruments.empty()) return 0;
  std::set<std::string, std::less<>> unknown(result.unknown_instruments.begin(), result.unknown_instruments.end());
  std::map<std::string, platform::Instrument, std::less<>> stand_ins;
  for (const auto& root : unknown) stand_ins.emplace(root, platform::Instrument{root, "", 0.01, 1.0, "USD"});
  auto lookup = [&](std::string_view root) -> const platform::Instrument* {
    if (auto it = stand_ins.find(root); it != stand_ins.end()) return &it->second;
    return tables.instrument_lookup()(root);
  };
  try {
    auto again = platform::read_platform_file(in.upload_path, r.options, lookup, tables.fee_lookup());
    int skipped = 0;
    for (const auto& t : again.trades) skipped += unknown.contains(t.instrument) ? 1 : 0;
    return skipped;
  } catch (const platform::ReadError&) {
    return 0;
  }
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

void append_trade(JsonWriter& w, const platform::RoundTrip& t, bool duplicate, bool deleted_earlier) {
  w.begin_object();
  w.member("account", t.account);
  w.member("contract", t.contract);
  count(w, "contracts", t.contracts);
  w.member("date", t.date);
  w.member("deleted_earlier", deleted_earlier);
  w.member("direction", t.direction);
  w.member("duplicate", duplicate);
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

void preview_platform_import(const Ctx& ctx, const Input& in, Response& res) {
  std::string out;
  {
    auto db = get_db(ctx.db_path);
    const auto request = read_request(db, in);
    JournalTables tables = load_journal_tables(db, request.account_id);
    const auto result = read_file(in, request, tables);
    auto known = known_fingerprints(db, request.account_id, result);
    // About 330 bytes a trade; reserved once so the text is not copied as
    // it grows.
    out.reserve(256 + result.trades.size() * 384);
    JsonWriter w(out, JsonForm::response);
    w.begin_object();
    w.member("account_id", request.account_id);
    w.member("format", result.format);
    w.key("open_positions");
    w.begin_array();
    for (const auto& p : result.open_positions) append_open_position(w, p);
    w.end_array();
    w.key("trades");
    w.begin_array();
    std::unordered_set<std::string_view> seen;
    seen.reserve(result.trades.size());
    for (const auto& t : result.trades) {
      auto it = known.find(t.fingerprint);
      bool deleted = it != known.end() && it->second == Fingerprint::deleted;
      bool duplicate = (it != known.end() && !deleted) || !seen.insert(t.fingerprint).second;
      append_trade(w, t, duplicate, deleted && !duplicate);
    }
    w.end_array();
    w.key("unknown_instruments");
    w.begin_array();
    for (const auto& root : result.unknown_instruments) w.value(root);
    w.end_array();
    w.key("warnings");
    w.begin_array();
    for (const auto& warning : result.warnings) {
      w.begin_object();
      w.member("line", warning.line);
      w.member("message", warning.message);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  out += '\n';
  res.status = 200;
  res.set_content(std::move(out), "application/json");
}

void platform_import(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload) return send_error(res, 400, "No file provided");
  std::string model = form_text(in, "model_type");
  if (!is_model(model)) return send_error(res, 400, "Invalid model_type");
  std::string tags = form_text(in, "tags");
  auto bring_back = bring_back_list(form_text(in, "bring_back"));
  bool bring_back_all = bring_back.contains("all");
  int imported = 0, duplicates = 0, skipped = 0, deleted_earlier = 0;
  std::size_t open_positions = 0;
  {
    auto db = get_db(ctx.db_path);
    auto request = read_request(db, in);
    request.options.keep_fills = true;
    JournalTables tables = load_journal_tables(db, request.account_id);
    // The file is read before the write lock is taken: saves made meanwhile
    // do not wait for the reading.
    const auto result = read_file(in, request, tables);
    if (const auto* w = unread_line(result))
      return send_error(res, 400,
                        "Line " + std::to_string(w->line) + ": " + w->message +
                            " Nothing was imported: correct or remove the line and import again.");
    open_positions = result.open_positions.size();
    skipped = count_skipped(in, request, tables, result);

    WriteTransaction tx(db);
    FingerprintLookup known(db, request.account_id);
    TradeRows rows(db);
    TradeRow row;
    row.model_type = model;
    row.tags = tags;
    row.account_id = request.account_id;
    SQLite::Statement insert_record(db, INSERT_RECORD);
    FillWriter fills(db);
    FillRow fill;
    fill.account_id = request.account_id;
    fill.import_id = new_uuid();
    // What every row shares is bound once (reset keeps bindings), and the
    // rest without copies: the trips and the identifier outlive each step.
    insert_record.bindNoCopy(2, request.account_id);
    std::unordered_set<std::string_view> seen;
    seen.reserve(result.trades.size());
    for (const auto& t : result.trades) {
      Fingerprint state = known.find(t.fingerprint);
      if ((state != Fingerprint::unknown && state != Fingerprint::deleted) || !seen.insert(t.fingerprint).second) {
        ++duplicates;
        continue;
      }
      if (state == Fingerprint::deleted) {
        if (!bring_back_all && !bring_back.contains(t.fingerprint)) {
          ++deleted_earlier;
          continue;
        }
        forget_deleted_import(db, request.account_id, t.fingerprint);
      }
      std::string id = new_uuid();
      row.id = id;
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
      fill.trade_id = id;
      for (const auto& f : t.fills) {
        FillRow row = fill_row_of(t, f);
        row.id = new_uuid();
        row.trade_id = fill.trade_id;
        row.account_id = fill.account_id;
        row.import_id = fill.import_id;
        row.seq = fill.seq++;
        fills.write(row);
      }
      ++imported;
    }
    tx.commit();
  }
  Json answer = {{"imported", imported},
                 {"duplicates", duplicates},
                 {"open_positions", static_cast<std::int64_t>(open_positions)},
                 {"skipped", skipped}};
  // Only files with such trades say so: the answer is otherwise as before.
  if (deleted_earlier > 0) answer["deleted_earlier"] = deleted_earlier;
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
    JournalTables tables = load_journal_tables(db, *account_id);
    WriteTransaction tx(db);
    require_account(db, *account_id);
    if (!tables.instruments.contains(*root)) throw Refusal{400, "Unknown instrument: " + *root};
    auto rate = tables.fees.find(*root);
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
        double fee = rate == tables.fees.end() ? 0.0 : rate->second * static_cast<double>(f.quantity);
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
