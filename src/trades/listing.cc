// The read side of the journal: the trade listing with its filters and
// thumbnails, and the distinct tags of the active account. Neither route
// writes or posts a backup signal.
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "common/values.h"
#include "store/fill_rows.h"
#include "store/reviews.h"
#include "store/store.h"
#include "store/trade_filter.h"
#include "store/trade_groups.h"
#include "trades/listing_selection.h"
#include "trades/trades.h"

namespace kovra {
namespace {

// Identifiers per image query; well below SQLite's limit on parameters.
constexpr size_t IMAGE_QUERY_CHUNK = 500;
constexpr size_t TRIM_AFTER_BYTES = 16 * 1024 * 1024;

// The listing can be hundreds of megabytes (every thumbnail travels in it),
// so it is written straight from the statements into its response text,
// never built as a Json tree first. The text is the response form exactly:
// keys sorted, values by their stored type.
void append_column(JsonWriter& w, const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_TEXT:
      w.value(std::string_view(c.getText(), static_cast<size_t>(c.getBytes())));
      break;
    case SQLITE_INTEGER:
      w.value(static_cast<std::int64_t>(c.getInt64()));
      break;
    default:
      w.value(column_value(c));
      break;
  }
}

std::optional<double> stored_number(const SQLite::Column& c) {
  if (c.getType() == SQLITE_INTEGER || c.getType() == SQLITE_FLOAT) return c.getDouble();
  return std::nullopt;
}

// "pnl" / "risk_amount" rounded to 2 places when the risk is above 0.
Json r_multiple(const SQLite::Statement& q, int risk_index, int pnl_index) {
  auto risk = stored_number(q.getColumn(risk_index));
  auto pnl = stored_number(q.getColumn(pnl_index));
  if (!risk || !pnl || !(*risk > 0.0)) return nullptr;
  return round_to(*pnl / *risk, 2);
}

// One listed trade as text, written with an empty "images" array whose
// contents go in at `images_at` when the answer is sent.
struct ListedTrade {
  std::string id;
  std::string text;
  size_t images_at = 0;  // just after the "[" of "images"
};

// The keys of a listed trade in response order: the columns and the added
// keys, sorted by their bytes. "review" is written only for a reviewed
// trade, so the others answer as before reviews existed; "gross_pnl" and
// "fees" only for an imported trade, whose import states them.
struct TradeLayout {
  // name, column index (-1: "images", -2: "rr", -3: "review", -4: "gross_pnl", -5: "fees")
  std::vector<std::pair<std::string, int>> keys;
  int risk_index = -1;
  int pnl_index = -1;
};

TradeLayout layout_of(const SQLite::Statement& q) {
  TradeLayout layout;
  for (int i = 0; i < q.getColumnCount(); ++i) {
    std::string name = q.getColumnName(i);
    if (name == "risk_amount") layout.risk_index = i;
    if (name == "pnl") layout.pnl_index = i;
    layout.keys.emplace_back(std::move(name), i);
  }
  layout.keys.emplace_back("images", -1);
  layout.keys.emplace_back("rr", -2);
  layout.keys.emplace_back("review", -3);
  layout.keys.emplace_back("gross_pnl", -4);
  layout.keys.emplace_back("fees", -5);
  std::sort(layout.keys.begin(), layout.keys.end());
  return layout;
}

ListedTrade listed_trade(const SQLite::Statement& q, const TradeLayout& layout,
                         const std::unordered_map<std::string, Review>& reviews,
                         const std::unordered_map<std::string, ImportedMoney>& imported) {
  ListedTrade t;
  t.id = q.getColumn(0).getString();
  const Review* review = nullptr;
  if (!reviews.empty())
    if (auto found = reviews.find(t.id); found != reviews.end()) review = &found->second;
  const ImportedMoney* money = nullptr;
  if (!imported.empty())
    if (auto found = imported.find(t.id); found != imported.end()) money = &found->second;
  JsonWriter w(t.text, JsonForm::response);
  w.begin_object();
  for (const auto& [name, index] : layout.keys) {
    if (index == -3 && !review) continue;
    if ((index == -4 || index == -5) && !money) continue;
    w.key(name);
    if (index == -1) {
      w.raw("[");
      t.images_at = t.text.size();
      t.text += ']';
    } else if (index == -2) {
      w.value(r_multiple(q, layout.risk_index, layout.pnl_index));
    } else if (index == -3) {
      w.value(review_json(*review));
    } else if (index == -4) {
      w.value(money->gross_pnl);
    } else if (index == -5) {
      w.value(money->fees);
    } else {
      append_column(w, q.getColumn(index));
    }
  }
  w.end_object();
  return t;
}

// The answer, kept as the pieces it is made of so that no thumbnail is
// copied twice: each chunk's image summaries lie in one text, and every
// trade's summaries are one span of it (the image rows come grouped by trade).
struct ListingBody {
  std::vector<ListedTrade> trades;
  std::vector<std::string> image_texts;                // one per chunk of trades
  std::vector<std::pair<size_t, size_t>> image_spans;  // per trade: [begin, end) in its chunk's text

  // Calls emit(text) for every piece of the answer in order, until it
  // returns false.
  template <class Emit>
  void for_each_piece(Emit emit) const {
    if (!emit(std::string_view("["))) return;
    for (size_t i = 0; i < trades.size(); ++i) {
      const std::string& images = image_texts[i / IMAGE_QUERY_CHUNK];
      auto [begin, end] = image_spans[i];
      const std::string_view text = trades[i].text;
      const size_t at = trades[i].images_at;
      if ((i && !emit(std::string_view(","))) || !emit(text.substr(0, at)) ||
          !emit(std::string_view(images).substr(begin, end - begin)) || !emit(text.substr(at)))
        return;
    }
    emit(std::string_view("]\n"));
  }
};

// The image summaries of trades [begin, end) of the body, read by one
// statement: {"filename","id","sort_order","thumbnail"}, each trade's in
// ascending sort order.
void add_image_summaries(SQLite::Database& db, ListingBody& body, size_t begin, size_t end) {
  std::string sql = "SELECT id, trade_id, filename, thumbnail, sort_order FROM trade_images WHERE trade_id IN (";
  for (size_t i = begin; i < end; ++i) sql += i == begin ? "?" : ", ?";
  sql += ") ORDER BY trade_id, sort_order";
  SQLite::Statement q(db, sql);
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = begin; i < end; ++i) {
    q.bind(static_cast<int>(i - begin + 1), body.trades[i].id);
    position.emplace(body.trades[i].id, i);
  }
  // Chunks tend to be alike: room for as much as the last one saves the
  // copies of growing a text of many megabytes step by step.
  size_t expected = body.image_texts.empty() ? 0 : body.image_texts.back().size() + body.image_texts.back().size() / 8;
  std::string& out = body.image_texts.emplace_back();
  out.reserve(expected);
  size_t current = SIZE_MAX;
  while (q.executeStep()) {
    const char* trade_id = q.getColumn(1).getText();
    auto it = position.find(std::string_view(trade_id, static_cast<size_t>(q.getColumn(1).getBytes())));
    if (it == position.end()) continue;
    if (it->second != current) {
      current = it->second;
      body.image_spans[current].first = out.size();
    } else {
      out += ',';
    }
    JsonWriter w(out, JsonForm::response);
    w.begin_object();
    w.key("filename");
    append_column(w, q.getColumn(2));
    w.key("id");
    append_column(w, q.getColumn(0));
    w.key("sort_order");
    append_column(w, q.getColumn(4));
    w.key("thumbnail");
    append_column(w, q.getColumn(3));
    w.end_object();
    body.image_spans[current].second = out.size();
  }
}

ListingBody listing_body(SQLite::Database& db, std::vector<ListedTrade> trades) {
  ListingBody body;
  body.trades = std::move(trades);
  body.image_spans.assign(body.trades.size(), {0, 0});
  for (size_t begin = 0; begin < body.trades.size(); begin += IMAGE_QUERY_CHUNK)
    add_image_summaries(db, body, begin, std::min(body.trades.size(), begin + IMAGE_QUERY_CHUNK));
  return body;
}

// Sends the body as one JSON answer of known length. The frame asks for it
// piece by piece; small pieces are gathered so the socket sees large writes.
void send_listing(Response& res, ListingBody listing) {
  size_t total = 0;
  listing.for_each_piece([&](std::string_view piece) {
    total += piece.size();
    return true;
  });
  // glibc keeps freed memory in the arena of the worker thread that used it;
  // without handing it back, every worker that once sent a large listing
  // would hold its size for the rest of the run.
  auto release = [large = total >= TRIM_AFTER_BYTES](ListingBody* done) {
    delete done;
    if (large) malloc_trim(0);
  };
  std::shared_ptr<ListingBody> body(new ListingBody(std::move(listing)), release);
  // Status left unset: the frame answers 200, or 206 when a range was asked.
  res.status = -1;
  res.set_content_provider(total, "application/json", [body](size_t offset, size_t length, DataSink& sink) {
    constexpr size_t GATHER = 65536;
    constexpr size_t DIRECT = 8192;  // pieces this large go to the socket as they are
    std::string buffer;
    buffer.reserve(GATHER);
    bool ok = true;
    auto flush = [&] {
      ok = ok && (buffer.empty() || sink.write(buffer.data(), buffer.size()));
      buffer.clear();
      return ok;
    };
    body->for_each_piece([&](std::string_view piece) {
      if (offset >= piece.size()) {
        offset -= piece.size();
        return true;
      }
      piece = piece.substr(offset, length);
      offset = 0;
      length -= piece.size();
      if (piece.size() >= DIRECT) {
        if (!flush()) return false;
        ok = sink.write(piece.data(), piece.size());
      } else {
        if (buffer.size() + piece.size() > GATHER && !flush()) return false;
        buffer.append(piece);
      }
      return ok && length > 0;
    });
    return flush();
  });
}

}  // namespace

void get_trades(const Ctx& ctx, const Input& in, Response& res) {
  ListingBody body;
  {
    auto db = get_db(ctx.db_path);
    // One read transaction, so the trades and their images come from the
    // same state of the file.
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    ListingSelection selection(db, in);
    if (selection.nothing) return send_json(res, Json::array());
    SQLite::Statement q(db, selection.sql());
    selection.bind(q);
    TradeLayout layout = layout_of(q);
    const std::unordered_map<std::string, Review> reviews = all_reviews(db);
    const std::unordered_map<std::string, ImportedMoney> imported = imported_money(db);
    std::vector<ListedTrade> trades;
    selection.for_each(db, q, [&] { trades.push_back(listed_trade(q, layout, reviews, imported)); });
    body = listing_body(db, std::move(trades));
  }
  send_listing(res, std::move(body));
}

void get_tags(const Ctx& ctx, const Input&, Response& res) {
  std::set<std::string> distinct;
  {
    auto db = get_db(ctx.db_path);
    auto account = get_active_account_id(db);
    if (account) {
      SQLite::Statement q(db, "SELECT tags FROM trades WHERE account_id = ? AND tags != ''");
      q.bind(1, *account);
      while (q.executeStep())
        for (auto& tag : split_tags(q.getColumn(0).getString())) distinct.insert(std::move(tag));
    }
  }
  // By lower-cased form in code-point order (UTF-8 byte order is code-point
  // order); the exact text breaks ties so the order is always the same.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(distinct.size());
  for (const auto& tag : distinct) keyed.emplace_back(unicode_lower(tag), tag);
  std::sort(keyed.begin(), keyed.end());
  Json tags = Json::array();
  for (auto& [lowered, tag] : keyed) tags.push_back(std::move(tag));
  send_json(res, tags);
}

}  // namespace kovra
