// The fills of an imported trade, and trades cut or joined by their fills.
// Both re-derive the trades through the import's builder, so the result
// reads as if the file had been cut that way; the first trade keeps its
// identifier, notes, tags and screenshots.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/refusal.h"
#include "common/values.h"
#include "store/fill_rows.h"
#include "store/fill_trades.h"
#include "store/store.h"
#include "trades/trades.h"

namespace kovra {
namespace {

std::optional<std::string> trade_account(SQLite::Database& db, const std::string& trade_id) {
  SQLite::Statement q(db, "SELECT account_id FROM trades WHERE id = ?");
  q.bind(1, trade_id);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getString();
}

std::optional<std::string> id_field(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return normalize_uuid(value.get<std::string>());
}

// A fill a split adds: the position carried over at the fill it cut after.
FillRow carried_fill(const FillRow& at, std::int64_t position, bool closing, const std::string& trade_id) {
  FillRow c = at;
  c.id = new_uuid();
  c.trade_id = trade_id;
  c.side = (position > 0) == closing ? -1 : 1;
  c.quantity = std::abs(position);
  c.fees = 0;
  c.fees_from_file = false;
  c.line = 0;
  c.file_time = at.file_time;
  return c;
}

// Inserts the second trade of a split: the first's kind of trade, without
// its notes, tags, risk or screenshots, which stay with the first.
void insert_split_trade(SQLite::Database& db, const std::string& from_id, const std::string& new_id) {
  SQLite::Statement t(db,
                      "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, "
                      "exit_price, risk_amount, pnl, contracts, outcome, notes, tags, account_id) "
                      "SELECT ?, date, time, instrument, model_type, direction, entry_price, exit_price, 0, 0, "
                      "contracts, 'breakeven', '', '', account_id FROM trades WHERE id = ?");
  t.bind(1, new_id);
  t.bind(2, from_id);
  t.exec();
  // Its fingerprint is its own: the file's trade, should the file be
  // imported again, is known by the first trade's.
  SQLite::Statement r(db,
                      "INSERT INTO imported_trades (trade_id, account_id, fingerprint, platform, contract, "
                      "exit_date, exit_time, gross_pnl, fees, peak_contracts, entry_utc, exit_utc) SELECT ?, "
                      "account_id, ?, platform, contract, exit_date, exit_time, 0, 0, peak_contracts, entry_utc, "
                      "exit_utc FROM imported_trades WHERE trade_id = ?");
  r.bind(1, new_id);
  r.bind(2, "split-" + new_id);
  r.bind(3, from_id);
  r.exec();
}

// The first trade's tags as written, and after them the other's that it
// lacks (compared without case).
std::string joined_tags(const std::string& first, const std::string& other) {
  std::set<std::string> seen;
  for (const auto& t : split_tags(first)) seen.insert(unicode_lower(t));
  std::string out = first;
  for (const auto& t : split_tags(other)) {
    if (!seen.insert(unicode_lower(t)).second) continue;
    out += (split_tags(out).empty() ? "" : ", ") + t;
  }
  return out;
}

// "preview": true answers the trades a change would make and writes
// nothing (the transaction is rolled back), so the page can say what it
// does to the P&L before it is done.
bool preview_asked(const Json& body) {
  const Json value = body.value("preview", Json(false));
  if (!value.is_boolean()) throw Refusal{400, "Invalid preview"};
  return value.get<bool>();
}

}  // namespace

void get_trade_fills(const Ctx& ctx, const Input& in, Response& res) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid trade id"};
  auto db = get_db(ctx.db_path);
  if (!trade_account(db, *id)) throw Refusal{404, "Trade not found"};
  Json fills = Json::array();
  std::int64_t position = 0, peak = 0;
  for (const FillRow& f : load_fills(db, *id)) {
    position += f.side * f.quantity;
    peak = std::max(peak, std::abs(position));
    fills.push_back({{"id", f.id},
                     {"time", utc_text(f.time_ms)},
                     {"file_time", f.file_time},
                     {"side", f.side > 0 ? "buy" : "sell"},
                     {"quantity", f.quantity},
                     {"price", f.price},
                     {"fees", f.fees},
                     {"line", f.carried() ? Json(nullptr) : Json(f.line)}});
  }
  Json answer = {{"fills", fills}, {"max_position", peak}};
  // The import's figures of the trade (gross, fees, exit, contract month),
  // for trades imported before fills were kept too.
  if (Json trade = derived_trade_json(db, *id); !trade["exit_date"].is_null()) answer["trade"] = std::move(trade);
  if (auto e = load_excursions(db, *id)) answer["excursions"] = {{"mae", e->mae}, {"mfe", e->mfe}, {"etd", e->etd}};
  send_json(res, answer);
}

void split_trade(const Ctx& ctx, const Input& in, Response& res) {
  auto id = normalize_uuid(in.args.at(0));
  if (!id) throw Refusal{400, "Invalid trade id"};
  auto after = id_field(in.json.value("after_fill", Json()));
  if (!after) throw Refusal{400, "Invalid after_fill"};
  const bool preview = preview_asked(in.json);
  Json answer = Json::array();
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    if (!trade_account(db, *id)) throw Refusal{404, "Trade not found"};
    auto fills = load_fills(db, *id);
    if (fills.empty()) throw Refusal{400, "The trade has no fills to split"};
    auto at = std::find_if(fills.begin(), fills.end(), [&](const FillRow& f) { return f.id == *after; });
    if (at == fills.end()) throw Refusal{400, "after_fill is not a fill of this trade"};
    if (at + 1 == fills.end()) throw Refusal{400, "after_fill is the trade's last fill"};
    std::int64_t position = 0;
    for (auto f = fills.begin(); f <= at; ++f) position += f->side * f->quantity;

    std::string second = new_uuid();
    std::vector<FillRow> first_fills(fills.begin(), at + 1), second_fills;
    if (position != 0) {
      first_fills.push_back(carried_fill(*at, position, true, *id));
      second_fills.push_back(carried_fill(*at, position, false, second));
    }
    second_fills.insert(second_fills.end(), at + 1, fills.end());
    auto first_trip = derive_trip(db, first_fills);
    auto second_trip = derive_trip(db, second_fills);
    if (!first_trip || !second_trip) throw Refusal{400, "The fills do not make two trades at after_fill"};

    insert_split_trade(db, *id, second);
    FillWriter writer(db);
    if (position != 0) {
      writer.write(first_fills.back());
      writer.write(second_fills.front());
    }
    for (auto f = at + 1; f != fills.end(); ++f) move_fill(db, f->id, second);
    // The file's excursions describe the trade before the cut.
    forget_excursions(db, *id);
    write_derived_trade(db, *id, *first_trip);
    write_derived_trade(db, second, *second_trip);
    answer.push_back(derived_trade_json(db, *id));
    answer.push_back(derived_trade_json(db, second));
    if (!preview) tx.commit();
  }
  send_json(res, {{"trades", answer}});
}

void merge_trades(const Ctx& ctx, const Input& in, Response& res) {
  const Json ids_field = in.json.value("ids", Json());
  if (!ids_field.is_array() || ids_field.size() < 2) throw Refusal{400, "Invalid ids: two trades or more"};
  const bool preview = preview_asked(in.json);
  std::vector<std::string> ids;
  for (const Json& v : ids_field) {
    auto id = id_field(v);
    if (!id) throw Refusal{400, "Invalid ids"};
    if (std::find(ids.begin(), ids.end(), *id) != ids.end()) throw Refusal{400, "Invalid ids: a trade twice"};
    ids.push_back(*id);
  }
  Json answer = Json::array();
  {
    auto db = get_db(ctx.db_path);
    WriteTransaction tx(db);
    std::vector<FillRow> all;
    for (const auto& id : ids) {
      if (!trade_account(db, id)) throw Refusal{404, "Trade not found"};
      auto fills = load_fills(db, id);
      if (fills.empty()) throw Refusal{400, "Trade " + id + " has no fills to merge"};
      const FillRow& a = fills.front();
      if (!all.empty() && (a.account_id != all.front().account_id || a.instrument != all.front().instrument ||
                           a.contract != all.front().contract || a.platform_account != all.front().platform_account))
        throw Refusal{400, "The trades are not of one account and contract"};
      all.insert(all.end(), fills.begin(), fills.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const FillRow& x, const FillRow& y) {
      if (x.time_ms != y.time_ms) return x.time_ms < y.time_ms;
      if (x.seq != y.seq) return x.seq < y.seq;
      return !x.carried() && y.carried();
    });
    // What a split carried from one of these trades to another is not a
    // fill of the joined trade: such pairs go.
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].carried()) continue;
      for (std::size_t j = i + 1; j < all.size(); ++j) {
        const FillRow &a = all[i], &b = all[j];
        if (b.carried() && b.time_ms == a.time_ms && b.price == a.price && b.quantity == a.quantity &&
            b.side == -a.side && b.trade_id != a.trade_id) {
          dropped.push_back(a.id), dropped.push_back(b.id);
          all.erase(all.begin() + static_cast<std::ptrdiff_t>(j));
          all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
          --i;
          break;
        }
      }
    }
    auto trip = derive_trip(db, all);
    if (!trip) throw Refusal{400, "The trades' fills do not make one trade"};

    // The earliest trade is the one kept.
    const std::string first = all.front().trade_id;
    for (const auto& fill : dropped) delete_fill(db, fill);
    for (const FillRow& f : all)
      if (f.trade_id != first) move_fill(db, f.id, first);
    SQLite::Statement read(db, "SELECT notes, tags FROM trades WHERE id = ?");
    read.bind(1, first);
    read.executeStep();
    std::string notes = read.getColumn(0).getString(), tags = read.getColumn(1).getString();
    read.reset();
    for (const auto& other : ids) {
      if (other == first) continue;
      read.bind(1, other);
      read.executeStep();
      std::string more = read.getColumn(0).getString();
      if (!more.empty()) notes += (notes.empty() ? "" : "\n\n") + more;
      tags = joined_tags(tags, read.getColumn(1).getString());
      read.reset();
      // Screenshots move after the first trade's own.
      SQLite::Statement images(db,
                               "UPDATE trade_images SET trade_id = ?1, sort_order = sort_order + 1 + "
                               "(SELECT COALESCE(MAX(sort_order), -1) FROM trade_images WHERE trade_id = ?1) "
                               "WHERE trade_id = ?2");
      images.bind(1, first);
      images.bind(2, other);
      images.exec();
      remember_merged_import(db, other, first);
      SQLite::Statement del(db, "DELETE FROM trades WHERE id = ?");
      del.bind(1, other);
      del.exec();
    }
    SQLite::Statement keep(db, "UPDATE trades SET notes = ?, tags = ? WHERE id = ?");
    keep.bind(1, notes);
    keep.bind(2, tags);
    keep.bind(3, first);
    keep.exec();
    forget_excursions(db, first);
    write_derived_trade(db, first, *trip);
    answer.push_back(derived_trade_json(db, first));
    if (!preview) tx.commit();
  }
  send_json(res, {{"trades", answer}});
}

}  // namespace kovra
