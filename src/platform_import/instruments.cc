// The instrument table and the accounts' fee profiles: their routes, and the
// lookups the platform reader is given.
#include <cmath>
#include <set>

#include "common/ctx.h"
#include "common/values.h"
#include "platform_import/journal_tables.h"
#include "platform_import/platform_import.h"
#include "store/store.h"
#include "store/trade_rows.h"

namespace kovra {
namespace {

// Far beyond any contract, small enough that every product of prices and
// quantities stays finite.
// A tick size or point value outside these bounds is a typing mistake (5e-324
// would make every P&L figure meaningless), never a real contract.
constexpr double MIN_SPEC = 1e-9;
constexpr double MAX_SPEC = 1e9;
constexpr double MAX_FEE = 1e6;
// Counted in code points, not bytes, so accented letters don't use up the limit faster.
constexpr std::size_t MAX_NAME_CODE_POINTS = 80;
constexpr std::size_t MAX_FEE_ROWS = 1000;

// The owner flag is passed on its own because it is read from the table's user_defined column and
// not from the Instrument.
Json instrument_json(const platform::Instrument& i, bool user_defined) {
  return {{"root", i.root},           {"name", i.name},
          {"tick_size", i.tick_size}, {"point_value", i.point_value},
          {"currency", i.currency},   {"user_defined", user_defined}};
}

// A number in [MIN_SPEC, MAX_SPEC], or nothing. Only JSON numbers count: a
// specification typed as text is a mistake worth telling.
std::optional<double> contract_number(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->get<double>();
  // Written as a negated range so that NaN is refused as well: every comparison with NaN is false,
  // and the plain form d < MIN_SPEC || d > MAX_SPEC would let it through.
  if (!(d >= MIN_SPEC && d <= MAX_SPEC)) return std::nullopt;
  return d;
}

// The pointer leads into the object itself and is good only as long as that object lives
// unchanged. A key present with the value null still gives a pointer, so callers check the type
// too.
const Json* key(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// The account of the path; refused (400, 404) when it names none.
std::string path_account(SQLite::Database& db, const Input& in) {
  std::string id = account_id_of(in.args.at(0));
  require_account(db, id);
  return id;
}

// Also called inside the update's transaction, so that a reply shows the rows as stored and sorted
// by root, not as they were sent.
Json fee_rows(SQLite::Database& db, const std::string& account_id) {
  SQLite::Statement q(db, "SELECT root, fee_per_side FROM fee_profiles WHERE account_id = ? ORDER BY root");
  q.bind(1, account_id);
  return rows_to_list(q);
}

}  // namespace

std::optional<std::string> normalize_root(std::string_view text) {
  // The length is in bytes, which equals characters here because any byte outside ASCII letters
  // and digits is refused below. "m2k" becomes "M2K", while "ES 1" gives nothing on account of its
  // space.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::string out;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!digit && !letter) return std::nullopt;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

platform::InstrumentLookup JournalTables::instrument_lookup() const {
  // The lookup holds this and returns pointers into the map. The JournalTables must stay in place,
  // neither moved nor destroyed, for as long as the lookup or an instrument it returned is in use.
  return [this](std::string_view root) -> const platform::Instrument* {
    auto it = instruments.find(root);
    return it == instruments.end() ? nullptr : &it->second;
  };
}

const std::string& AccountRouting::journal_account(std::string_view file_account) const {
  // The function returns a reference, so the empty answer needs an object that outlives the call.
  static const std::string none;
  // The order settles conflicts: a mapping to an existing account wins over one to an account
  // still to be made, and a file account in neither map goes to the request's account.
  if (auto it = existing.find(file_account); it != existing.end()) return it->second;
  if (to_create.find(file_account) != to_create.end()) return none;
  return account_id;
}

platform::FeeLookup JournalTables::fee_lookup() const {
  // Goes from file account to journal account to root. Nothing means that no fee is stored, which
  // differs from a stored fee of 0. Like the instrument lookup, it needs this object to stay where
  // it is.
  return [this](std::string_view account, std::string_view root) -> std::optional<double> {
    auto of = fees.find(routing.journal_account(account));
    if (of == fees.end()) return std::nullopt;
    auto it = of->second.find(root);
    if (it == of->second.end()) return std::nullopt;
    return it->second;
  };
}

JournalTables load_journal_tables(SQLite::Database& db, AccountRouting routing) {
  JournalTables t;
  t.routing = std::move(routing);
  // Both queries run in one read transaction, so a change made between them can't pair new fees
  // with old instruments. It is never committed; there is nothing to write, and the rollback on
  // leaving just ends the read.
  SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
  SQLite::Statement q(db, "SELECT root, name, tick_size, point_value, currency FROM instruments");
  while (q.executeStep()) {
    platform::Instrument i{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                           q.getColumn(3).getDouble(), q.getColumn(4).getString()};
    // The key is copied before the instrument is moved from, since a pair builds its first member
    // first.
    t.instruments.emplace(i.root, std::move(i));
  }
  // A set, because several file accounts may map to the same journal account, whose profile then
  // needs only one read.
  std::set<std::string> accounts{t.routing.account_id};
  for (const auto& [file_account, id] : t.routing.existing) accounts.insert(id);
  SQLite::Statement f(db, "SELECT root, fee_per_side FROM fee_profiles WHERE account_id = ?");
  for (const auto& id : accounts) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    f.reset();
    f.bind(1, id);
    auto& of = t.fees[id];
    while (f.executeStep()) of.emplace(f.getColumn(0).getString(), f.getColumn(1).getDouble());
  }
  return t;
}

void list_instruments(const Ctx& ctx, const Input&, Response& res) {
  // The inner block ends the statement and the database handle before the reply is sent. The other
  // handlers here are laid out the same way.
  Json out = Json::array();
  {
    auto db = get_db(ctx.db_path);
    SQLite::Statement q(db,
                        "SELECT root, name, tick_size, point_value, currency, user_defined FROM instruments "
                        "ORDER BY root");
    while (q.executeStep()) {
      platform::Instrument i{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getDouble(),
                             q.getColumn(3).getDouble(), q.getColumn(4).getString()};
      out.push_back(instrument_json(i, q.getColumn(5).getInt() != 0));
    }
  }
  send_json(res, out);
}

// Adds an instrument or corrects one; either way the row becomes the user's
// own and travels in the export. Fields left out keep their stored value
// (name and currency) or are required (the two numbers that make P&L).
void update_instrument(const Ctx& ctx, const Input& in, Response& res) {
  // All input is checked before the database is opened, so a refused request takes no write
  // transaction.
  auto root = normalize_root(in.args.at(0));
  if (!root) return send_error(res, 400, "Invalid root symbol");
  auto tick_size = contract_number(key(in.json, "tick_size"));
  if (!tick_size) return send_error(res, 400, "Invalid tick_size");
  auto point_value = contract_number(key(in.json, "point_value"));
  if (!point_value) return send_error(res, 400, "Invalid point_value");
  std::optional<std::string> name, currency;
  if (const Json* v = key(in.json, "name")) {
    if (!v->is_string()) return send_error(res, 400, "Invalid name");
    name = unicode_trim(v->get<std::string>());
    if (code_point_count(*name) > MAX_NAME_CODE_POINTS) return send_error(res, 400, "Name too long (max 80 chars)");
  }
  if (const Json* v = key(in.json, "currency")) {
    // The root rules serve for the currency as well: "eur" becomes "EUR", and the length check
    // then refuses anything but three characters.
    auto code = v->is_string() ? normalize_root(v->get<std::string>()) : std::nullopt;
    if (!code || code->size() != 3) return send_error(res, 400, "Invalid currency");
    currency = code;
  }
  platform::Instrument stored;
  {
    auto db = get_db(ctx.db_path);
    // The old name and currency are read in the transaction that writes them back, so another
    // writer can't change them in between and have its change undone.
    WriteTransaction tx(db);
    SQLite::Statement q(db, "SELECT name, currency FROM instruments WHERE root = ?");
    q.bind(1, *root);
    // These defaults apply to a root not yet in the table: an empty name and USD, unless the
    // request gives its own.
    std::string old_name, old_currency = "USD";
    if (q.executeStep()) {
      old_name = q.getColumn(0).getString();
      old_currency = q.getColumn(1).getString();
    }
    q.reset();
    stored = {*root, name.value_or(old_name), *tick_size, *point_value, currency.value_or(old_currency)};
    put_instrument(db, {stored.root, stored.name, stored.tick_size, stored.point_value, stored.currency},
                   InstrumentOwner::user);
    tx.commit();
  }
  send_json(res, instrument_json(stored, true));
}

void get_account_fees(const Ctx& ctx, const Input& in, Response& res) {
  Json fees;
  {
    auto db = get_db(ctx.db_path);
    const auto account = path_account(db, in);
    fees = fee_rows(db, account);
  }
  send_json(res, {{"fees", fees}});
}

// Replaces the account's whole profile: {"fees": [{"root": "MNQ",
// "fee_per_side": 0.52}, ...]}. An empty list clears it.
void update_account_fees(const Ctx& ctx, const Input& in, Response& res) {
  // Checks only the form of the id, ahead of the body. Whether the account exists is settled
  // later, inside the transaction.
  if (!normalize_uuid(in.args.at(0))) return send_error(res, 400, "Invalid account id");
  const Json* list = key(in.json, "fees");
  if (!list || !list->is_array()) return send_error(res, 400, "fees must be a list");
  if (list->size() > MAX_FEE_ROWS) return send_error(res, 400, "Too many fees (max 1000)");
  std::vector<std::pair<std::string, double>> rows;
  std::set<std::string> seen;
  // One bad entry refuses the whole list before the stored profile is touched.
  for (const Json& entry : *list) {
    const Json* root_value = entry.is_object() ? key(entry, "root") : nullptr;
    auto root = root_value && root_value->is_string() ? normalize_root(root_value->get<std::string>()) : std::nullopt;
    if (!root) return send_error(res, 400, "Invalid root symbol");
    // Compared after upper-casing, so "mnq" and "MNQ" in one list clash here with a clear message.
    if (!seen.insert(*root).second) return send_error(res, 400, "Root " + *root + " appears twice");
    const Json* fee = key(entry, "fee_per_side");
    // Zero and MAX_FEE itself are accepted. The finite check comes first because NaN would pass
    // both comparisons after it.
    if (!fee || !fee->is_number() || !std::isfinite(fee->get<double>()) || fee->get<double>() < 0 ||
        fee->get<double>() > MAX_FEE)
      return send_error(res, 400, "Invalid fee_per_side for " + *root);
    rows.emplace_back(*root, fee->get<double>());
  }
  Json fees;
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    // Looked up inside the transaction, so the account can't disappear between this check and the
    // inserts.
    const auto account = path_account(db, in);
    SQLite::Statement clear(db, "DELETE FROM fee_profiles WHERE account_id = ?");
    clear.bind(1, account);
    // Clearing and refilling share one transaction; a failure before the commit leaves the old
    // profile as it was.
    clear.exec();
    SQLite::Statement ins(db, "INSERT INTO fee_profiles (account_id, root, fee_per_side) VALUES (?, ?, ?)");
    for (const auto& [root, fee] : rows) {
      ins.reset();
      ins.bind(1, account);
      ins.bind(2, root);
      ins.bind(3, fee);
      ins.exec();
    }
    // A connection sees its own uncommitted rows, so this already returns the new profile.
    fees = fee_rows(db, account);
    tx.commit();
  }
  send_json(res, {{"fees", fees}});
}

}  // namespace kovra
