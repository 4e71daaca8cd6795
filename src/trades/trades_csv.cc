// GET /api/trades.csv: the trades of the listing (same scope, filter,
// report row and limit), one row each, for a spreadsheet program. Read-only.
//
// RFC 4180: CRLF line ends, a cell in double quotes when it holds a quote,
// a comma or a line break, quotes doubled. UTF-8 behind a byte-order mark,
// without which spreadsheet programs read the text in a legacy code page and
// garble accents. Numbers are written as the listing writes them (-12.5,
// 250.0), so a spreadsheet takes them as numbers; a text cell that begins
// with =, +, -, @, a tab or a carriage return would be run as a formula
// (formula injection: a note "=HYPERLINK(...)" becomes a live link), so it
// gets a leading apostrophe, which spreadsheet programs take as "this is
// text" and do not show. A text that itself begins with an apostrophe gets
// one too, so that reading a cell back means dropping one leading
// apostrophe, always.
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "common/values.h"
#include "store/reviews.h"
#include "store/store.h"
#include "trades/listing_selection.h"
#include "trades/trades.h"

namespace kovra {
namespace {

// The header row, in cell order: the trade's columns, the imported trade's
// details beside their neighbours, and the review after the notes (the
// playbook's name, the grade, the mistakes' labels joined by "; ").
constexpr std::string_view COLUMNS[] = {
    "id",        "date",        "time",       "account_id", "instrument", "contract",  "model_type",
    "direction", "entry_price", "exit_price", "exit_date",  "exit_time",  "contracts", "risk_amount",
    "gross_pnl", "fees",        "pnl",        "rr",         "outcome",    "tags",      "notes",
    "playbook",  "grade",       "mistakes",   "created_at", "updated_at",
};

struct ImportDetails {
  std::string contract, exit_date, exit_time;
  double gross_pnl = 0, fees = 0;
};

bool starts_formula(std::string_view text) {
  if (text.empty()) return false;
  char c = text.front();
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\'';
}

void append_text_cell(std::string& out, std::string_view text) {
  bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  if (starts_formula(text)) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  if (quoted) out += '"';
}

void append_number(std::string& out, double value) { out += format_double(value); }

void append_column(std::string& out, const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      out += std::to_string(c.getInt64());
      break;
    case SQLITE_FLOAT:
      append_number(out, c.getDouble());
      break;
    default:
      append_text_cell(out, std::string_view(c.getText(), static_cast<size_t>(c.getBytes())));
  }
}

std::unordered_map<std::string, std::string> names_by_id(SQLite::Database& db, const char* sql) {
  std::unordered_map<std::string, std::string> names;
  SQLite::Statement q(db, sql);
  while (q.executeStep()) names.emplace(q.getColumn(0).getString(), q.getColumn(1).getString());
  return names;
}

std::unordered_map<std::string, ImportDetails> import_details(SQLite::Database& db) {
  std::unordered_map<std::string, ImportDetails> details;
  SQLite::Statement q(db, "SELECT trade_id, contract, exit_date, exit_time, gross_pnl, fees FROM imported_trades");
  while (q.executeStep())
    details.emplace(q.getColumn(0).getString(),
                    ImportDetails{q.getColumn(1).getString(), q.getColumn(2).getString(), q.getColumn(3).getString(),
                                  q.getColumn(4).getDouble(), q.getColumn(5).getDouble()});
  return details;
}

}  // namespace

void get_trades_csv(const Ctx& ctx, const Input& in, Response& res) {
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < std::size(COLUMNS); ++i) {
    if (i) out += ',';
    out += COLUMNS[i];
  }
  out += "\r\n";
  {
    auto db = get_db(ctx.db_path);
    SQLite::Transaction snapshot(db, SQLite::TransactionBehavior::DEFERRED);
    ListingSelection selection(db, in);
    if (!selection.nothing) {
      const auto details = import_details(db);
      const auto reviews = all_reviews(db);
      const auto playbooks = names_by_id(db, "SELECT id, name FROM playbooks");
      const auto mistakes = names_by_id(db, "SELECT id, label FROM mistakes");
      SQLite::Statement q(db, selection.sql());
      selection.bind(q);
      // Column positions of TRADE_COLUMNS.
      enum {
        ID,
        DATE,
        TIME,
        INSTRUMENT,
        MODEL,
        DIRECTION,
        ENTRY,
        EXIT,
        RISK,
        PNL,
        CONTRACTS,
        OUTCOME,
        NOTES,
        TAGS,
        CREATED,
        UPDATED,
        ACCOUNT
      };
      selection.for_each(db, q, [&] {
        auto found = details.find(q.getColumn(ID).getString());
        const ImportDetails* d = found == details.end() ? nullptr : &found->second;
        auto cell = [&](int column) {
          append_column(out, q.getColumn(column));
          out += ',';
        };
        auto text = [&](const std::string* value) {
          if (value) append_text_cell(out, *value);
          out += ',';
        };
        auto number = [&](const double* value) {
          if (value) append_number(out, *value);
          out += ',';
        };
        cell(ID);
        cell(DATE);
        cell(TIME);
        cell(ACCOUNT);
        cell(INSTRUMENT);
        text(d ? &d->contract : nullptr);
        cell(MODEL);
        cell(DIRECTION);
        cell(ENTRY);
        cell(EXIT);
        text(d ? &d->exit_date : nullptr);
        text(d ? &d->exit_time : nullptr);
        cell(CONTRACTS);
        cell(RISK);
        number(d ? &d->gross_pnl : nullptr);
        number(d ? &d->fees : nullptr);
        cell(PNL);
        // The listing's R multiple: pnl / risk to 2 places, for a risk above 0.
        const SQLite::Column risk = q.getColumn(RISK), pnl = q.getColumn(PNL);
        bool numbers = (risk.getType() == SQLITE_FLOAT || risk.getType() == SQLITE_INTEGER) &&
                       (pnl.getType() == SQLITE_FLOAT || pnl.getType() == SQLITE_INTEGER);
        if (numbers && risk.getDouble() > 0.0) append_number(out, round_to(pnl.getDouble() / risk.getDouble(), 2));
        out += ',';
        cell(OUTCOME);
        cell(TAGS);
        cell(NOTES);
        auto reviewed = reviews.find(q.getColumn(ID).getString());
        const Review* review = reviewed == reviews.end() ? nullptr : &reviewed->second;
        std::string playbook, labels;
        if (review && review->playbook_id) playbook = playbooks.at(*review->playbook_id);
        if (review)
          for (const auto& m : review->mistakes) labels += (labels.empty() ? "" : "; ") + mistakes.at(m);
        text(&playbook);
        text(review && review->grade ? &*review->grade : nullptr);
        text(&labels);
        cell(CREATED);
        append_column(out, q.getColumn(UPDATED));
        out += "\r\n";
      });
    }
  }
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"kovra_trades.csv\"");
  res.set_content(std::move(out), "text/csv; charset=utf-8");
}

}  // namespace kovra
