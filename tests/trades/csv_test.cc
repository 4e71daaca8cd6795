// GET /api/trades.csv: read back by an RFC 4180 reader it is the listing,
// cell for cell; texts that a spreadsheet would run as formulas are not.
#include "analytics/random_journal.h"
#include "trades/trade_requests.h"

namespace kovra::test {
namespace {

// RFC 4180 rows of a CSV text (CRLF line ends, quoted cells with doubled
// quotes); the byte-order mark is checked and dropped first.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return. The mark is three bytes long, hence the loop starting at 3.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  // Starts with one open row, and each CRLF opens another. A well-formed text therefore ends with
  // one empty row too many, which is dropped at the end.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  bool quoted = false;
  for (size_t i = 3; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // Looks one character ahead: the quoted cell "a""b" reads as a"b, while a quote not followed
      // by another closes the cell. Commas and line breaks inside quotes are plain content.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(cell));
      // A lone CR or LF outside quotes falls through to the last branch and becomes cell text, so
      // rows ended by LF alone would fail the check after the loop.
      cell.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(std::move(cell));
      cell.clear();
      rows.emplace_back();
      ++i;
    } else {
      cell += c;
    }
  }
  EXPECT_TRUE(rows.back().empty() && cell.empty()) << "the last row ends with CRLF";
  rows.pop_back();
  return rows;
}

// A text cell as it was stored: one leading apostrophe is the escape.
std::string stored_text(const std::string& cell) { return !cell.empty() && cell[0] == '\'' ? cell.substr(1) : cell; }

// Asks for the same query in both formats and compares them by column name. Row r of the listing
// is row r + 1 of the CSV, after the header. Null must be an empty cell, and numbers must have the
// very spelling of the JSON answer, so 50.0 may not become 50.
void expect_rows_are_the_listing(const TestApp& app, const std::string& query) {
  Reply csv = get(app, "/api/trades.csv" + query);
  ASSERT_EQ(csv.status, 200);
  auto rows = read_csv(csv.raw);
  Reply listing = get(app, "/api/trades" + query);
  ASSERT_EQ(rows.size(), listing.body.size() + 1) << query;
  const auto& header = rows[0];
  for (size_t r = 0; r < listing.body.size(); ++r) {
    const Json& trade = listing.body[r];
    ASSERT_EQ(rows[r + 1].size(), header.size());
    for (size_t c = 0; c < header.size(); ++c) {
      if (!trade.contains(header[c])) continue;  // the imported trade's details
      const Json& v = trade[header[c]];
      const std::string& cell = rows[r + 1][c];
      if (v.is_null())
        EXPECT_EQ(cell, "") << header[c];
      else if (v.is_string())
        EXPECT_EQ(stored_text(cell), v.get<std::string>()) << header[c];
      else
        EXPECT_EQ(cell, to_response_json(v)) << header[c];
    }
  }
}

TEST(TradesCsv, ReadBackItIsTheListingWithAndWithoutAFilter) {
  const RandomJournal journal = make_random_journal(11, 2000, true);
  TestApp app(false);
  store_journal(app, journal, [](const JournalTrade&) { return true; });
  for (const char* query :
       {"", "?all_accounts=1", "?instrument=MNQ&tag_not=news&limit=40", "?group=weekday&key=Monday"})
    expect_rows_are_the_listing(app, query);
}

// The rows go in by SQL, which gives full control of ids, timestamps and texts. t1 fills the
// import and review columns; t2 has neither, so those cells must come out empty.
TEST(TradesCsv, FormulasStayTextNumbersStayNumbersAndImportsBringTheirDetails) {
  TestApp app(false);
  SQLite::Database db = get_db(app.ctx().db_path);
  std::string account = get_active_account_id(db).value();
  db.exec(
      "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, exit_price, "
      "risk_amount, pnl, contracts, outcome, notes, tags, created_at, updated_at, account_id) VALUES "
      "('t1', '2024-05-02', '09:30', 'MNQ', 'reversal', 'short', 18000.25, 18006.5, 50, -12.5, 2, 'loss', "
      "'=HYPERLINK(\"http://x\")', '+1, @me', '2024-05-02 10:00:00', '2024-05-02 10:00:00', '" +
      account +
      "'), ('t2', '2024-05-01', '', '-ES', 'continuation', 'long', NULL, NULL, 0, 40, 1, '', "
      "'''quoted'', Été\nline two', '', '2024-05-01 10:00:00', '2024-05-01 10:00:00', '" +
      account + "')");
  db.exec(
      "INSERT INTO imported_trades (trade_id, account_id, fingerprint, platform, contract, exit_date, "
      "exit_time, gross_pnl, fees) VALUES ('t1', '" +
      account + "', 'f', 'tradovate', 'MNQM4', '2024-05-02', '09:41', -10.0, 2.5)");
  // Two mistakes on one trade must share a single cell, joined by a semicolon and a space.
  db.exec("INSERT INTO playbooks (id, name) VALUES ('p1', 'Breakout')");
  db.exec("INSERT INTO trade_reviews (trade_id, playbook_id, grade) VALUES ('t1', 'p1', 'B')");
  db.exec("INSERT INTO trade_review_mistakes (trade_id, mistake_id) VALUES ('t1', '" + seeded_mistake(1) +
          "'), ('t1', '" + seeded_mistake(2) + "')");

  Reply csv = get(app, "/api/trades.csv");
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.find("Content-Disposition")->second, "attachment; filename=\"kovra_trades.csv\"");
  // Written out by hand: the header, a short imported trade losing 12.50
  // (R = -12.5 / 50 = -0.25) and an untimed manual trade without prices.
  const std::string expected =
      "\xEF\xBB\xBF"
      "id,date,time,account_id,instrument,contract,model_type,direction,entry_price,exit_price,exit_date,"
      "exit_time,contracts,risk_amount,gross_pnl,fees,pnl,rr,outcome,tags,notes,playbook,grade,mistakes,"
      "created_at,updated_at\r\n"
      "t1,2024-05-02,09:30," +
      account +
      ",MNQ,MNQM4,reversal,short,18000.25,18006.5,2024-05-02,09:41,2,50.0,-10.0,2.5,-12.5,-0.25,loss,"
      "\"'+1, @me\",\"'=HYPERLINK(\"\"http://x\"\")\",Breakout,B,Moved stop; Early exit,2024-05-02 10:00:00,"
      "2024-05-02 10:00:00\r\n"
      "t2,2024-05-01,," +
      account +
      ",'-ES,,continuation,long,,,,,1,0.0,,,40.0,,,,\"''quoted', Été\nline two\",,,,2024-05-01 10:00:00,"
      "2024-05-01 10:00:00\r\n";
  // Compares byte for byte, which also fixes column order and the newer trade first. The stored
  // instrument -ES gains an apostrophe, whereas the number -12.5 does not. The note of t2 already
  // begins with an apostrophe and gets a second, so that stripping one restores it. Its risk of 0
  // leaves rr empty.
  EXPECT_EQ(csv.raw, expected);
  expect_rows_are_the_listing(app, "");
  // A weekday out of range is refused, not answered with an empty file.
  EXPECT_EQ(get(app, "/api/trades.csv?weekday=9").status, 400);
}

}  // namespace
}  // namespace kovra::test
