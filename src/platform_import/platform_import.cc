// Preview and import of a trading platform's file. Both read the streamed
// upload with the platform reader against the journal's instrument table and
// the account's fees; the preview marks the trades the journal already holds
// and writes nothing, the import stores the new ones in one transaction.
#include <fstream>
#include <set>
#include <unordered_set>

#include "common/ctx.h"
#include "common/values.h"
#include "platform_import/journal_tables.h"
#include "platform_import/platform_import.h"
#include "store/store.h"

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

// Checks the upload and the common fields in a fixed order; nothing, with
// the refusal sent, on the first failure.
std::optional<Request> read_request(SQLite::Database& db, const Input& in, Response& res) {
  if (!in.has_upload) {
    send_error(res, 400, "No file provided");
    return std::nullopt;
  }
  std::error_code ec;
  auto size = fs::file_size(in.upload_path, ec);
  if (ec) throw fs::filesystem_error("cannot read the upload", in.upload_path, ec);
  if (size > MAX_PLATFORM_FILE_BYTES) {
    send_error(res, 413, "File too large (max 50 MB)");
    return std::nullopt;
  }
  Request r;
  std::string account = form_text(in, "account_id");
  if (account.empty()) {
    r.account_id = get_active_account_id(db).value_or("");
  } else {
    auto id = normalize_uuid(account);
    if (!id) {
      send_error(res, 400, "Invalid account id");
      return std::nullopt;
    }
    r.account_id = *id;
  }
  SQLite::Statement q(db, "SELECT 1 FROM accounts WHERE id = ?");
  q.bind(1, r.account_id);
  if (!q.executeStep()) {
    send_error(res, 404, "Account not found");
    return std::nullopt;
  }
  r.options.time_zone = form_text(in, "time_zone");
  if (!r.options.time_zone.empty() && !known_time_zone(r.options.time_zone)) {
    send_error(res, 400, "Unknown time zone: " + r.options.time_zone);
    return std::nullopt;
  }
  r.options.format = form_text(in, "format");
  if (!r.options.format.empty()) {
    const auto& known = platform::known_formats();
    if (std::find(known.begin(), known.end(), r.options.format) == known.end()) {
      send_error(res, 400, "Unknown format: " + r.options.format + ". The journal reads: " + format_list());
      return std::nullopt;
    }
  }
  return r;
}

// Reads the file; nothing, with the 400 sent, when the reader refuses it.
std::optional<platform::ReadResult> read_file(const Input& in, const Request& r, const JournalTables& tables,
                                              Response& res) {
  try {
    return platform::read_platform_file(in.upload_path, r.options, tables.instrument_lookup(), tables.fee_lookup());
  } catch (const platform::ReadError& e) {
    send_error(res, 400, e.what());
    return std::nullopt;
  }
}

// The first line the reader had to leave out, if any. Such a line is a fill
// or a trade the file holds and the journal would not: imported without
// it, the trades of that contract would pair the wrong fills and show a
// wrong P&L. A line whose prices are far off their contract's range (Sierra
// Chart's scaled prices) is named the same way, for the same reason. The preview lists these lines; the import refuses the file
// until they are fixed. The reader's cross-checks of the file's own P&L
// ("The file states ...") and its notes for the file as a whole (line 0)
// are not such lines.
const platform::Warning* unread_line(const platform::ReadResult& result) {
  for (const auto& w : result.warnings)
    if (w.line > 0 && !w.message.starts_with("The file states")) return &w;
  return nullptr;
}

// The fingerprints the account already holds, among those of the file.
std::unordered_set<std::string> stored_fingerprints(SQLite::Database& db, const std::string& account_id,
                                                    const platform::ReadResult& result) {
  std::unordered_set<std::string> found;
  // One read for all the lookups, instead of a lock taken and dropped for
  // each of thousands of trades.
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  SQLite::Statement q(db, "SELECT 1 FROM imported_trades WHERE account_id = ? AND fingerprint = ?");
  for (const auto& t : result.trades) {
    q.reset();
    q.bind(1, account_id);
    q.bind(2, t.fingerprint);
    if (q.executeStep()) found.insert(t.fingerprint);
  }
  return found;
}

// Trades left out because their instrument is not in the table: the reader
// drops them, so the file is read once more with stand-in specifications for
// just those roots and their round trips are counted. Only files that name
// unknown roots pay for this.
int count_skipped(const Input& in, const Request& r, const JournalTables& tables,
                  const platform::ReadResult& result) {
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

Json whole_if_whole(double x) {
  if (std::trunc(x) == x && std::fabs(x) < 9e15) return static_cast<std::int64_t>(x);
  return x;
}

// Keys are added in the answer's (sorted) order, each once: the object
// appends without searching, which counts for files of thousands of trades.
Json trade_json(const platform::RoundTrip& t, bool duplicate) {
  Json o = Json::object();
  auto put = [&o](const char* key, Json value) { o.emplace(key, std::move(value)); };
  put("account", t.account);
  put("contract", t.contract);
  put("contracts", whole_if_whole(t.contracts));
  put("date", t.date);
  put("direction", t.direction);
  put("duplicate", duplicate);
  put("entry_price", t.entry_price);
  put("exit_date", t.exit_date);
  put("exit_price", t.exit_price);
  put("exit_time", t.exit_time);
  put("fees", t.fees);
  put("fingerprint", t.fingerprint);
  put("gross_pnl", t.gross_pnl);
  put("instrument", t.instrument);
  put("pnl", t.pnl);
  put("time", t.time);
  return o;
}

Json open_position_json(const platform::OpenPosition& p) {
  return {{"account", p.account}, {"instrument", p.instrument}, {"contract", p.contract},
          {"direction", p.direction}, {"contracts", whole_if_whole(p.contracts)},
          {"average_price", p.average_price}, {"since_date", p.since_date}, {"since_time", p.since_time},
          {"at_start", p.at_start}};
}

const char* outcome_for(double pnl) {
  if (pnl > 0) return "win";
  if (pnl < 0) return "loss";
  return "breakeven";
}

constexpr const char* INSERT_TRADE =
    "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, exit_price, "
    "risk_amount, pnl, contracts, outcome, notes, tags, account_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, "
    "'', ?, ?)";
constexpr const char* INSERT_RECORD =
    "INSERT INTO imported_trades (trade_id, account_id, fingerprint, platform, contract, exit_date, exit_time, "
    "gross_pnl, fees) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

void preview_platform_import(const Ctx& ctx, const Input& in, Response& res) {
  Json answer;
  {
    auto db = get_db(ctx.db_path);
    auto request = read_request(db, in, res);
    if (!request) return;
    JournalTables tables = load_journal_tables(db, request->account_id);
    auto result = read_file(in, *request, tables, res);
    if (!result) return;
    auto stored = stored_fingerprints(db, request->account_id, *result);
    std::unordered_set<std::string> seen;
    Json trades = Json::array();
    for (const auto& t : result->trades) {
      bool duplicate = stored.contains(t.fingerprint) || !seen.insert(t.fingerprint).second;
      trades.push_back(trade_json(t, duplicate));
    }
    Json open = Json::array();
    for (const auto& p : result->open_positions) open.push_back(open_position_json(p));
    Json warnings = Json::array();
    for (const auto& w : result->warnings) warnings.push_back({{"line", w.line}, {"message", w.message}});
    // Moved in one by one: an initializer list would copy every trade.
    answer = Json::object();
    answer.emplace("account_id", request->account_id);
    answer.emplace("format", result->format);
    answer.emplace("open_positions", std::move(open));
    answer.emplace("trades", std::move(trades));
    answer.emplace("unknown_instruments", result->unknown_instruments);
    answer.emplace("warnings", std::move(warnings));
  }
  send_json(res, answer);
}

void platform_import(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload) return send_error(res, 400, "No file provided");
  std::string model = form_text(in, "model_type");
  if (model != "continuation" && model != "reversal") return send_error(res, 400, "Invalid model_type");
  std::string tags = form_text(in, "tags");
  int imported = 0, duplicates = 0, skipped = 0;
  std::size_t open_positions = 0;
  {
    auto db = get_db(ctx.db_path);
    auto request = read_request(db, in, res);
    if (!request) return;
    JournalTables tables = load_journal_tables(db, request->account_id);
    // The file is read before the write lock is taken: saves made meanwhile
    // do not wait for the reading.
    auto result = read_file(in, *request, tables, res);
    if (!result) return;
    if (const auto* w = unread_line(*result))
      return send_error(res, 400, "Line " + std::to_string(w->line) + ": " + w->message +
                                      " Nothing was imported: correct or remove the line and import again.");
    open_positions = result->open_positions.size();
    skipped = count_skipped(in, *request, tables, *result);

    WriteTransaction tx(db);
    SQLite::Statement known(db, "SELECT 1 FROM imported_trades WHERE account_id = ? AND fingerprint = ?");
    SQLite::Statement insert_trade(db, INSERT_TRADE);
    SQLite::Statement insert_record(db, INSERT_RECORD);
    std::unordered_set<std::string> seen;
    for (const auto& t : result->trades) {
      known.reset();
      known.bind(1, request->account_id);
      known.bind(2, t.fingerprint);
      if (known.executeStep() || !seen.insert(t.fingerprint).second) {
        ++duplicates;
        continue;
      }
      std::string id = new_uuid();
      insert_trade.reset();
      insert_trade.bind(1, id);
      insert_trade.bind(2, t.date);
      insert_trade.bind(3, t.time);
      insert_trade.bind(4, t.instrument);
      insert_trade.bind(5, model);
      insert_trade.bind(6, t.direction);
      insert_trade.bind(7, t.entry_price);
      insert_trade.bind(8, t.exit_price);
      insert_trade.bind(9, t.pnl);
      insert_trade.bind(10, static_cast<std::int64_t>(std::llround(t.contracts)));
      insert_trade.bind(11, outcome_for(t.pnl));
      insert_trade.bind(12, tags);
      insert_trade.bind(13, request->account_id);
      insert_trade.exec();
      insert_record.reset();
      insert_record.bind(1, id);
      insert_record.bind(2, request->account_id);
      insert_record.bind(3, t.fingerprint);
      insert_record.bind(4, t.platform);
      insert_record.bind(5, t.contract);
      insert_record.bind(6, t.exit_date);
      insert_record.bind(7, t.exit_time);
      insert_record.bind(8, t.gross_pnl);
      insert_record.bind(9, t.fees);
      insert_record.exec();
      ++imported;
    }
    tx.commit();
  }
  if (imported > 0) trigger_backup(ctx);
  send_json(res, {{"imported", imported}, {"duplicates", duplicates},
                  {"open_positions", static_cast<std::int64_t>(open_positions)}, {"skipped", skipped}});
}

}  // namespace kovra
