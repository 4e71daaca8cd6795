// GET /api/reports on a small journal with figures worked out by hand, its
// agreement with /api/stats, and the listing filter behind every row.
#include <cmath>
#include <cstdio>
#include <random>

#include "analytics/report_fixture.h"
#include "common/values.h"

namespace kovra::test {
namespace {

// Seven trades of the active account and one of another account:
//   #  date        time    instr model  dir    risk  pnl   R     qty tags
//   1  2024-05-06  09:30   MNQ   cont.  long   100   250   2.5   2   "Scalp, ORB, news"
//   2  2024-05-06  14:05   MES   rev.   short   50   -75  -1.5   1   "orb"
//   3  2024-05-07  ""      MNQ   cont.  short  100     0   0     1   ""            breakeven
//   4  2024-05-08  9:45    CL    cont.  long     0   120   -     3   "News, news"
//   5  2024-05-31  10:00   MNQ   rev.   long    40  -160  -4     2   "scalp"
//   6  2024-06-01  10:15   MES   cont.  long   100   300   3     1   ""
//   7  2024-06-02  NULL    GC    cont.  short   80    40   0.5   1   ""            breakeven
//   8  2024-05-06  09:00   MNQ   cont.  long    50  -125  -2.5   1   "Scalp"  (other account)
// 2024-05-06 is a Monday.
void seed(const TestApp& app) {
  // Trade #8 refers to this account by the returned id, so the account has to be added before the
  // trades. It lets a test tell whether a query stays in the active account or spans all of them.
  std::string other = add_account(app, "Other", 25000);
  // The figures expected below are worked out from these rows, so a change to one trade means
  // recomputing them. Fields left out take the defaults of T, which the table above spells out: #1
  // names no model and counts as continuation. #3 and #7 differ on purpose, one with an empty time
  // and one with NULL.
  insert_trades(app, {
                         {.pnl = 250,
                          .date = "2024-05-06",
                          .time = "09:30",
                          .risk = 100,
                          .instrument = "MNQ",
                          .contracts = 2,
                          .tags = "Scalp, ORB, news"},
                         {.pnl = -75,
                          .date = "2024-05-06",
                          .time = "14:05",
                          .model = "reversal",
                          .direction = "short",
                          .risk = 50,
                          .instrument = "MES",
                          .tags = "orb"},
                         {.pnl = 0,
                          .date = "2024-05-07",
                          .time = "",
                          .direction = "short",
                          .risk = 100,
                          .outcome = "breakeven",
                          .instrument = "MNQ"},
                         {.pnl = 120,
                          .date = "2024-05-08",
                          .time = "9:45",
                          .risk = 0,
                          .instrument = "CL",
                          .contracts = 3,
                          .tags = "News, news"},
                         {.pnl = -160,
                          .date = "2024-05-31",
                          .time = "10:00",
                          .model = "reversal",
                          .risk = 40,
                          .instrument = "MNQ",
                          .contracts = 2,
                          .tags = "scalp"},
                         {.pnl = 300, .date = "2024-06-01", .time = "10:15", .risk = 100, .instrument = "MES"},
                         {.pnl = 40,
                          .date = "2024-06-02",
                          .time = std::nullopt,
                          .direction = "short",
                          .risk = 80,
                          .outcome = "breakeven",
                          .instrument = "GC"},
                         {.pnl = -125,
                          .date = "2024-05-06",
                          .time = "09:00",
                          .risk = 50,
                          .account = other,
                          .instrument = "MNQ",
                          .tags = "Scalp"},
                     });
}

// key, trades, wins, losses, breakeven, net_pnl, avg_r of one row.
Json row(Json key, int trades, int wins, int losses, int breakeven, double net, Json avg_r) {
  // The key is a Json because contracts rows have a number for a key and the row of unreadable
  // dates has null. avg_r is null when no trade of the row carries a risk. Wins, losses and
  // breakeven go by the sign of the P&L, so #7, marked breakeven at +40, counts as a win.
  return {{"key", key},     {"trades", trades}, {"wins", wins}, {"losses", losses}, {"breakeven", breakeven},
          {"net_pnl", net}, {"avg_r", avg_r}};
}

// The rows cut to the keys of `row`, in the response text form.
std::string brief(const Json& rows) {
  // Starting from an array makes an answer without rows print as [] and not as null, which the
  // last grouping case relies on.
  Json out = Json::array();
  for (const auto& r : rows) {
    Json b = Json::object();
    // The row is const, so looking up a missing key does not create it: a row must carry all
    // seven.
    for (const char* k : {"key", "trades", "wins", "losses", "breakeven", "net_pnl", "avg_r"}) b[k] = r[k];
    out.push_back(b);
  }
  return to_response_json(out);
}

const std::string M3 = "\u2264 \u22123R";

// Rows are compared in order as well as by content: names alphabetically, weekdays from Monday, R
// ranges from lowest to highest, contracts by number. A group without trades has no row, which is
// why Thursday is absent. One seeded journal serves all the cases because the requests just read
// it.
TEST(Reports, EveryGroupingOnTheHandWorkedJournal) {
  TestApp app;
  seed(app);
  struct Case {
    std::string query;
    // In the R ranges the lower edge belongs to the range: -1.5 falls in "−1.5R to −1R", 0 in "0R
    // to +0.5R", and exactly 3 in "≥ +3R". Trade #4 has no risk, hence no R, and is in none of
    // them, so those rows hold six of the seven trades.
    Json rows;
  };
  // MNQ holds #1, #3 and #5: net 250 + 0 - 160 = 90 and average R (2.5 + 0 - 4) / 3 = -0.5. With
  // all accounts #8 joins: net -35, average -4 / 4 = -1. Tags are matched without regard to case
  // and once per trade, so "News, news" adds #4 once to News. There the average R stays 2.5,
  // because #4 has no R and is left out of the divisor too.
  const std::vector<Case> cases = {
      {"group=instrument",
       {row("CL", 1, 1, 0, 0, 120.0, nullptr), row("GC", 1, 1, 0, 0, 40.0, 0.5), row("MES", 2, 1, 1, 0, 225.0, 0.75),
        row("MNQ", 3, 1, 1, 1, 90.0, -0.5)}},
      {"group=instrument&all_accounts=1",
       {row("CL", 1, 1, 0, 0, 120.0, nullptr), row("GC", 1, 1, 0, 0, 40.0, 0.5), row("MES", 2, 1, 1, 0, 225.0, 0.75),
        row("MNQ", 4, 1, 2, 1, -35.0, -1.0)}},
      {"group=instrument&all_accounts=true",  // only "1" spans the accounts
       {row("CL", 1, 1, 0, 0, 120.0, nullptr), row("GC", 1, 1, 0, 0, 40.0, 0.5), row("MES", 2, 1, 1, 0, 225.0, 0.75),
        row("MNQ", 3, 1, 1, 1, 90.0, -0.5)}},
      {"group=weekday",
       {row("Monday", 2, 1, 1, 0, 175.0, 0.5), row("Tuesday", 1, 0, 0, 1, 0.0, 0.0),
        row("Wednesday", 1, 1, 0, 0, 120.0, nullptr), row("Friday", 1, 0, 1, 0, -160.0, -4.0),
        row("Saturday", 1, 1, 0, 0, 300.0, 3.0), row("Sunday", 1, 1, 0, 0, 40.0, 0.5)}},
      {"group=weekday&from=2024-05-07&to=2024-05-31",  // both edges inside
       {row("Tuesday", 1, 0, 0, 1, 0.0, 0.0), row("Wednesday", 1, 1, 0, 0, 120.0, nullptr),
        row("Friday", 1, 0, 1, 0, -160.0, -4.0)}},
      {"group=weekday&all_accounts=1&to=2024-05-06", {row("Monday", 3, 1, 2, 0, 50.0, -0.5)}},
      {"group=hour",
       {row("09", 2, 2, 0, 0, 370.0, 2.5), row("10", 2, 1, 1, 0, 140.0, -0.5), row("14", 1, 0, 1, 0, -75.0, -1.5)}},
      {"group=tag",
       {row("News", 2, 2, 0, 0, 370.0, 2.5), row("ORB", 2, 1, 1, 0, 175.0, 0.5),
        row("Scalp", 2, 1, 1, 0, 90.0, -0.75)}},
      {"group=tag&all_accounts=1",
       {row("News", 2, 2, 0, 0, 370.0, 2.5), row("ORB", 2, 1, 1, 0, 175.0, 0.5),
        row("Scalp", 3, 1, 2, 0, -35.0, -1.33)}},
      {"group=model", {row("continuation", 5, 4, 0, 1, 710.0, 1.5), row("reversal", 2, 0, 2, 0, -235.0, -2.75)}},
      {"group=direction", {row("long", 4, 3, 1, 0, 510.0, 0.5), row("short", 3, 1, 1, 1, -35.0, -0.33)}},
      {"group=month", {row("2024-05", 5, 2, 2, 1, 135.0, -0.75), row("2024-06", 2, 2, 0, 0, 340.0, 1.75)}},
      {"group=month&from=2024-05-31&to=2024-06-01",
       {row("2024-05", 1, 0, 1, 0, -160.0, -4.0), row("2024-06", 1, 1, 0, 0, 300.0, 3.0)}},
      {"group=r_multiple",
       {row(M3, 1, 0, 1, 0, -160.0, -4.0), row("\u22121.5R to \u22121R", 1, 0, 1, 0, -75.0, -1.5),
        row("0R to +0.5R", 1, 0, 0, 1, 0.0, 0.0), row("+0.5R to +1R", 1, 1, 0, 0, 40.0, 0.5),
        row("+2.5R to +3R", 1, 1, 0, 0, 250.0, 2.5), row("\u2265 +3R", 1, 1, 0, 0, 300.0, 3.0)}},
      {"group=r_multiple&all_accounts=1&from=2024-05-06&to=2024-05-06",
       {row("\u22122.5R to \u22122R", 1, 0, 1, 0, -125.0, -2.5), row("\u22121.5R to \u22121R", 1, 0, 1, 0, -75.0, -1.5),
        row("+2.5R to +3R", 1, 1, 0, 0, 250.0, 2.5)}},
      {"group=contracts",
       {row(1, 4, 2, 1, 1, 265.0, 0.5), row(2, 2, 1, 1, 0, 90.0, -0.75), row(3, 1, 1, 0, 0, 120.0, nullptr)}},
      {"group=contracts&from=2024-06-03", Json::array()},
  };
  for (const auto& c : cases) {
    Json r = get_json(app, "/api/reports?" + c.query);
    EXPECT_EQ(brief(r["rows"]), to_response_json(c.rows)) << c.query;
  }

  // Trades without a usable time are counted beside the hour rows.
  EXPECT_EQ(get_json(app, "/api/reports?group=hour")["untimed"], 2);
  // #3, with the empty time, is dated the day before this range; #7, with the NULL time, is inside
  // it. The count therefore drops from 2 to 1, which shows that it follows the range as the rows
  // do.
  EXPECT_EQ(get_json(app, "/api/reports?group=hour&from=2024-05-08")["untimed"], 1);
  EXPECT_FALSE(get_json(app, "/api/reports?group=weekday").contains("untimed"));
}

// Here whole rows are compared, not the cut-down form, so an extra, missing or differently rounded
// field fails the test.
TEST(Reports, RowCarriesEveryFigureRoundedAsTheStatistics) {
  TestApp app;
  seed(app);
  Json rows = get_json(app, "/api/reports?group=instrument")["rows"];
  // Rows come sorted by key as CL, GC, MES, MNQ, which fixes the indexes 3 and 0 used below. The
  // assertion ends the test before an index could run past the end.
  ASSERT_EQ(rows.size(), 4u);
  // MNQ: +250, 0 (breakeven), -160. Win rate 33.3; expectancy
  // 0.333 x 250 - 0.667 x 160 = -23.47; profit factor 250 / 160 = 1.5625.
  Json mnq = {{"key", "MNQ"},         {"trades", 3},      {"wins", 1},          {"losses", 1},
              {"breakeven", 1},       {"win_rate", 33.3}, {"net_pnl", 90.0},    {"gross_profit", 250.0},
              {"gross_loss", 160.0},  {"avg_win", 250.0}, {"avg_loss", -160.0}, {"profit_factor", 1.56},
              {"expectancy", -23.47}, {"avg_r", -0.5},    {"best", 250.0},      {"worst", -160.0}};
  // The 0.667 in the expectancy is the share of trades that did not win, breakeven included.
  // Taking the one loss in three instead would give 83.33 - 53.33 = 30.
  EXPECT_EQ(to_response_json(rows[3]), to_response_json(mnq));
  // CL: one winner without risk: no loss (L = 1), no R.
  Json cl = {{"key", "CL"},         {"trades", 1},       {"wins", 1},           {"losses", 0},
             {"breakeven", 0},      {"win_rate", 100.0}, {"net_pnl", 120.0},    {"gross_profit", 120.0},
             {"gross_loss", 0},     {"avg_win", 120.0},  {"avg_loss", nullptr}, {"profit_factor", 999.99},
             {"expectancy", 120.0}, {"avg_r", nullptr},  {"best", 120.0},       {"worst", 120.0}};
  // With no losing trade the profit factor has nothing to divide by and is reported as 999.99. The
  // average loss is null, while the gross loss is a plain 0. The single trade is both best and
  // worst.
  EXPECT_EQ(to_response_json(rows[0]), to_response_json(cl));
}

// Figures of a report row and the same figures of a statistics group summary.
const std::vector<std::pair<const char*, const char*>> SAME = {{"trades", "total_trades"},
                                                               {"wins", "wins"},
                                                               {"losses", "losses"},
                                                               {"breakeven", "breakeven"},
                                                               {"win_rate", "win_rate"},
                                                               {"net_pnl", "total_pnl"},
                                                               {"gross_profit", "gross_profit"},
                                                               {"gross_loss", "gross_loss"},
                                                               {"avg_win", "avg_win"},
                                                               {"avg_loss", "avg_loss"},
                                                               {"profit_factor", "profit_factor"},
                                                               {"expectancy", "expectancy"},
                                                               {"best", "best_trade"},
                                                               {"worst", "worst_trade"}};

// Two checks per range: a model row must equal the summary of the same name in the statistics, and
// the rows together must add up to the overall figures. The second works because a trade has one
// model and so falls in one row; it would not hold for tags.
TEST(Reports, ModelRowsAgreeWithTheStatistics) {
  TestApp app;
  seed(app);
  const auto& same = SAME;
  for (std::string range :
       {"", "&from=2024-05-07&to=2024-05-31", "&all_accounts=1", "&to=2024-05-06", "&from=2030-01-01"}) {
    // x=1 is a filler parameter, so that a range starting with "&", or an empty one, can be
    // appended as it is.
    Json stats = get_json(app, "/api/stats?x=1" + range);
    Json rows = get_json(app, "/api/reports?group=model" + range)["rows"];
    std::int64_t trades = 0, wins = 0, losses = 0, breakeven = 0;
    double net = 0;
    for (const auto& r : rows) {
      // The row key doubles as the field name in the statistics answer, "continuation" or
      // "reversal".
      const Json& summary = stats[r["key"].get<std::string>()];
      for (const auto& [mine, theirs] : same)
        EXPECT_EQ(to_response_json(r[mine]), to_response_json(summary[theirs])) << range << " " << mine;
      trades += r["trades"].get<std::int64_t>();
      wins += r["wins"].get<std::int64_t>();
      losses += r["losses"].get<std::int64_t>();
      breakeven += r["breakeven"].get<std::int64_t>();
      net += r["net_pnl"].get<double>();
    }
    const Json& o = stats["overall"];
    EXPECT_EQ(trades, o["total_trades"].get<std::int64_t>()) << range;
    if (trades == 0) {
      EXPECT_TRUE(rows.empty());
      // A range without trades, here the one from 2030, is checked for having no rows; the
      // comparisons of sums below are skipped.
      continue;
    }
    EXPECT_EQ(wins, o["wins"].get<std::int64_t>()) << range;
    EXPECT_EQ(losses, o["losses"].get<std::int64_t>()) << range;
    EXPECT_EQ(round_to(net, 2), o["total_pnl"].get<double>()) << range;
    // The overall breakeven count also holds trades marked breakeven whose
    // P&L is not 0 (#7, when in range); a group counts zero trades only.
    std::int64_t marked = range.find("to=2024-05") == std::string::npos ? 1 : 0;
    // Without a range the rows count #3 alone, and the overall figure counts #3 and #7, so 1 + 1 =
    // 2. The text search for "to=2024-05" works as long as a range that holds trades but leaves #7
    // out ends in May.
    EXPECT_EQ(breakeven + marked, o["breakeven"].get<std::int64_t>()) << range;
  }
}

// Sums of many cents in scan order, means and the database's rounding: the
// rows of a random journal carry the statistics' figures bit for bit.
TEST(Reports, ModelAndDirectionRowsEqualTheStatisticsOnARandomJournal) {
  TestApp app;
  // The seed is fixed so that a failure can be repeated. No expected figures are written down: two
  // routes are compared over the same trades, so the amounts themselves do not matter.
  std::mt19937 rng(11);
  std::vector<T> trades;
  for (int i = 0; i < 3000; ++i) {
    char date[16];
    // Days stop at 28 so that the date exists in any month, February included.
    std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(rng() % 12),
                  1 + static_cast<int>(rng() % 28));
    // The cast to int comes before the subtraction because rng() is unsigned and a small value
    // minus 60000 would wrap. P&L runs from -600.00 to 800.00 in whole cents, with about one in
    // seven forced to 0 to get breakeven trades. About one in ten has its risk forced to 0.
    trades.push_back(
        {.pnl = static_cast<double>(static_cast<int>(rng() % 140001) - 60000) / 100.0 * (rng() % 7 == 0 ? 0 : 1),
         .date = date,
         .model = rng() % 2 ? "continuation" : "reversal",
         .direction = rng() % 2 ? "long" : "short",
         .risk = rng() % 10 == 0 ? 0.0 : static_cast<double>(rng() % 50000) / 100.0});
  }
  insert_trades(app, trades);
  for (std::string range : {"", "&from=2024-03-01&to=2024-08-15"}) {
    Json stats = get_json(app, "/api/stats?x=1" + range);
    for (std::string group : {"model", "direction"}) {
      Json rows = get_json(app, "/api/reports?group=" + group + range)["rows"];
      // Both values of the group must appear; an empty answer would otherwise pass, since the loop
      // below would compare nothing.
      ASSERT_EQ(rows.size(), 2u);
      for (const auto& r : rows)
        for (const auto& [mine, theirs] : SAME)
          EXPECT_EQ(to_response_json(r[mine]), to_response_json(stats[r["key"].get<std::string>()][theirs]))
              << group << range << " " << r["key"] << " " << mine;
    }
  }
}

TEST(Reports, ListingFilteredByARowListsExactlyTheRowsTrades) {
  TestApp app;
  seed(app);
  for (std::string scope : {"", "&all_accounts=1"}) {
    for (std::string_view group :
         {"instrument", "weekday", "hour", "tag", "model", "direction", "month", "r_multiple", "contracts"}) {
      // The range covers all the seeded dates, and the same string goes to the report and to the
      // listing, so both look at the same trades.
      std::string range = "&from=2000-01-01&to=2099-12-31" + scope;
      Json rows = get_json(app, "/api/reports?group=" + std::string(group) + range)["rows"];
      // Guards against a grouping that returns nothing and would pass without a single listing
      // being compared.
      ASSERT_FALSE(rows.empty()) << group;
      for (const auto& r : rows) {
        // Contracts keys are numbers and are turned into text, 2 into "2". String keys are taken
        // raw, since their JSON text would carry quotes.
        std::string key = r["key"].is_string() ? r["key"].get<std::string>() : to_response_json(r["key"]);
        httplib::Params params = {{"group", std::string(group)}, {"key", key}};
        // The key has to be encoded: R labels such as "+0.5R to +1R" contain plus signs, which a
        // query string reads as spaces, besides characters outside ASCII.
        std::string q = httplib::detail::params_to_query_str(params);
        Json listed = get_json(app, "/api/trades?" + q + range);
        double net = 0;
        for (const auto& t : listed) net += t["pnl"].get<double>();
        // The count alone would miss one trade listed in place of another, so the net P&L is
        // compared as well.
        EXPECT_EQ(listed.size(), r["trades"].get<size_t>()) << group << " " << key << scope;
        EXPECT_EQ(round_to(net, 2), r["net_pnl"].get<double>()) << group << " " << key << scope;
      }
    }
  }
  // Without a group, or with one the reports do not know, "key" filters nothing.
  EXPECT_EQ(get_json(app, "/api/trades?key=MNQ").size(), 7u);
  // Group names are case-sensitive. The listing ignores one it does not know and returns all seven
  // trades, whereas /api/reports answers 400.
  EXPECT_EQ(get_json(app, "/api/trades?group=Instrument&key=MNQ").size(), 7u);
  // An empty key lists the trades that have none; a limit counts matches.
  EXPECT_EQ(get_json(app, "/api/trades?group=hour&key=").size(), 2u);
  // MNQ has three trades in the active account, so 2 shows the limit at work on the filtered list.
  EXPECT_EQ(get_json(app, "/api/trades?group=instrument&key=MNQ&limit=2").size(), 2u);
  // The contracts key is compared as a number, so "2.0" finds #1 and #5, which have 2.
  EXPECT_EQ(get_json(app, "/api/trades?group=contracts&key=2.0").size(), 2u);
  // The decoded key is " orb": surrounding space and case do not matter. The tags filter applies
  // as well, which leaves #1, since #2 has orb but not news.
  EXPECT_EQ(get_json(app, "/api/trades?group=tag&key=%20orb&tags=news").size(), 1u);
}

// Every trade of the range once, whatever rows it is in: by tag, #1 counts
// under three tags and #3, #6 and #7 under none, yet each counts once here.
// 250 - 75 + 0 + 120 - 160 + 300 + 40 = 475; gross 710 and 235, so the
// profit factor is 710 / 235 = 3.02.
TEST(Reports, TotalsCountEveryTradeOnceWhenAskedFor) {
  TestApp app(false);
  seed(app);
  // These groupings differ in how their rows cover the journal: the tag rows add up to 2 + 2 + 2 =
  // 6 trades, the hour rows to 5 because two trades are untimed, and the instrument rows to 7. The
  // totals must be the same for all three, so they cannot be a sum of the rows.
  for (const char* group : {"tag", "hour", "instrument"}) {
    Json totals = get_json(app, std::string("/api/reports?totals=1&group=") + group)["totals"];
    expect_fields(totals,
                  {{"key", nullptr},
                   {"trades", 7},
                   {"wins", 4},
                   {"losses", 2},
                   {"breakeven", 1},
                   {"net_pnl", 475.0},
                   {"gross_profit", 710.0},
                   {"gross_loss", 235.0},
                   {"profit_factor", 3.02},
                   {"best", 300.0},
                   {"worst", -160.0}},
                  group);
  }
  EXPECT_FALSE(get_json(app, "/api/reports?group=tag").contains("totals"));
}

TEST(Reports, RefusesAnUnknownGroupAndAnswersEmptyJournals) {
  TestApp app;
  // The names must match exactly: missing, empty, wrong case and plural are all refused. The last
  // one decodes to "instrument" followed by a zero byte, which a comparison stopping at that byte
  // would accept.
  for (std::string q : {"", "?group=", "?group=Weekday", "?group=tags", "?group=instrument%00"}) {
    Json r = get_json(app, "/api/reports" + q, 400);
    EXPECT_EQ(r, Json({{"error", "Invalid group"}})) << q;
  }
  // Even with no trades the hour report carries its untimed count, as 0, and the tag report has no
  // such field.
  EXPECT_EQ(to_response_json(get_json(app, "/api/reports?group=hour")), R"({"group":"hour","rows":[],"untimed":0})");
  EXPECT_EQ(to_response_json(get_json(app, "/api/reports?group=tag")), R"({"group":"tag","rows":[]})");
}

TEST(Reports, UnreadableDatesFormOneRowFirstAndOddTimesCountAsUntimed) {
  TestApp app;
  // "2024/05/01" and the empty date cannot be read as days, so both trades share the row with the
  // null key: net 10 + 20 = 30. Their average R of 0.15 rests on the default risk of 100: (0.1 +
  // 0.2) / 2.
  insert_trades(app, {{.pnl = 10, .date = "2024/05/01", .time = "24:00"},
                      {.pnl = 20, .date = "", .time = "noon"},
                      {.pnl = 30, .date = "2024-05-01", .time = "23:59"}});
  EXPECT_EQ(
      brief(get_json(app, "/api/reports?group=weekday&from=")["rows"]),
      to_response_json(Json::array({row(nullptr, 2, 2, 0, 0, 30.0, 0.15), row("Wednesday", 1, 1, 0, 0, 30.0, 0.3)})));
  Json hour = get_json(app, "/api/reports?group=hour&from=");
  EXPECT_EQ(brief(hour["rows"]), to_response_json(Json::array({row("23", 1, 1, 0, 0, 30.0, 0.3)})));
  // "24:00" lies past the last hour and "noon" is no clock time, so both are untimed, while
  // "23:59" still makes an hour row. Their unreadable dates do not keep them out of the count.
  EXPECT_EQ(hour["untimed"], 2);
}

// A point adds the trade's P&L divided by its risk to the running sum: 2.5, then -1.5 gives 1, 0
// leaves 1, -4 gives -3, +3 gives 0 and +0.5 ends at 0.5. #4 has no risk, so it adds no point and
// is counted as unrisked instead.
TEST(RCurve, CumulativeRInCurveOrderOverTheRiskedTrades) {
  TestApp app;
  seed(app);
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, double>> points;  // date time, cumulative
    int unrisked;
  };
  // Curve order puts the untimed trade of a day after its timed ones.
  const std::vector<Case> cases = {
      {"",
       {{"2024-05-06 09:30", 2.5},
        {"2024-05-06 14:05", 1.0},
        {"2024-05-07 ", 1.0},
        {"2024-05-31 10:00", -3.0},
        {"2024-06-01 10:15", 0.0},
        {"2024-06-02 ", 0.5}},
       1},
      {"?all_accounts=1&to=2024-05-06",
       {{"2024-05-06 09:00", -2.5}, {"2024-05-06 09:30", 0.0}, {"2024-05-06 14:05", -1.5}},
       0},
      {"?from=2024-05-08&to=2024-05-08", {}, 1},
  };
  for (const auto& c : cases) {
    Json r = get_json(app, "/api/r-curve" + c.query);
    // Date and time are joined with a space, so an untimed trade reads "2024-05-07 " with the
    // space at the end. Reading the time as a string also requires the route to send "" for a NULL
    // time, as for #7.
    std::vector<std::pair<std::string, double>> got;
    for (const auto& p : r["points"])
      got.emplace_back(p["date"].get<std::string>() + " " + p["time"].get<std::string>(),
                       p["cumulative"].get<double>());
    // The doubles are compared for exact equality. That works here because the R values are
    // multiples of one half, which add up without rounding error; seeded trades with other ratios
    // may need a tolerance.
    EXPECT_EQ(got, c.points) << c.query;
    EXPECT_EQ(r["unrisked"], c.unrisked) << c.query;
    // The answer repeats the scope it used, true just for the case that asked for all accounts.
    EXPECT_EQ(r["all_accounts"], c.query.find("all_accounts=1") != std::string::npos) << c.query;
  }
}

}  // namespace
}  // namespace kovra::test
