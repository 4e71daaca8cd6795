// The desk and the trading day, black-box over HTTP: an account's state
// against its rules from sequences of trades, the checking of the rules,
// the day entries, and both through the export, the import and the deletion
// of their account.
#include <gtest/gtest.h>

#include <regex>

#include "common/values.h"
#include "store/store.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

// What a test looks at in an answer. The body stays null unless the answer was JSON.
struct Reply {
  int status = 0;
  Json body;
};

// Answers come with their keys sorted; compare objects whatever the order.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Sends one request over a new client. A null body goes out as empty text, while an empty object
// goes out as "{}", which the routes see as a body without keys. A method other than GET, POST or
// PUT is sent as DELETE.
Reply call(const TestApp& app, const std::string& method, const std::string& path, const Json& body = nullptr) {
  auto client = app.client();
  std::string text = body.is_null() ? "" : body.dump();
  httplib::Result r = method == "GET"    ? client.Get(path)
                      : method == "POST" ? client.Post(path, text, "application/json")
                      : method == "PUT"  ? client.Put(path, text, "application/json")
                                         : client.Delete(path);
  // No HTTP answer has status -1, so a failed connection shows up as a wrong status in the calling
  // test instead of a read through an empty result.
  if (!r) return {-1, nullptr};
  Reply reply{r->status, nullptr};
  // rfind with position 0 tests for a prefix, so a content type followed by a charset still counts
  // as JSON.
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) reply.body = parse_json(r->body);
  return reply;
}

// Runs a statement straight on the journal's database file, past the routes and their checks, to
// set up a state without depending on the route that would normally write it.
void sql(const TestApp& app, const std::string& text) {
  auto db = get_db(app.ctx().db_path);
  db.exec(text);
}

// Expects a query that gives one row with a number in its first column, such as a COUNT(*). It
// reads the tables themselves, so it also sees rows that no route would show.
long long count_rows(const TestApp& app, const std::string& text) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, text);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// A new journal already has an active account. The routes used here fall back to it when no
// account_id is given.
std::string active(const TestApp& app) {
  return call(app, "GET", "/api/accounts").body["active_id"].get<std::string>();
}

// Creating an account does not make it the active one, so requests without account_id go on
// reaching the first account.
std::string create_account(const TestApp& app, const std::string& name) {
  return call(app, "POST", "/api/accounts", {{"name", name}}).body["id"].get<std::string>();
}

// One closed trade as the desk's sums need it. The time matters only where the order of trades
// within a day decides the result; elsewhere it is left empty.
struct Trade {
  std::string date;  // "today" stands for the local date
  std::string time;
  double pnl;
};

// Writes the trades directly into the table, with a fixed model and direction, since only date,
// time, result and account matter to the desk.
void add_trades(const TestApp& app, const std::string& account, const std::vector<Trade>& trades) {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db,
                      "INSERT INTO trades (id, date, time, model_type, direction, pnl, account_id) "
                      "VALUES (?, ?, ?, 'reversal', 'long', ?, ?)");
  for (const auto& t : trades) {
    q.bind(1, new_uuid());
    // The local date is filled in when the row is written, so cases about the open session work on
    // whatever day the test runs.
    q.bind(2, t.date == "today" ? local_today() : t.date);
    q.bind(3, t.time);
    q.bind(4, t.pnl);
    q.bind(5, account);
    q.exec();
    // SQLite refuses new bindings on a statement that has been stepped until it is reset. The next
    // round then overwrites all five values.
    q.reset();
  }
}

// The days of the worked example of an end-of-day trailing drawdown: start
// 50,000, drawdown 2,000, lock 50,000.
const std::vector<Trade> FIVE_DAYS = {{"2025-03-03", "", 600},
                                      {"2025-03-04", "", -400},
                                      {"2025-03-05", "", 1500},
                                      {"2025-03-06", "", 800},
                                      {"2025-03-07", "", -1800}};
// Day 3 of the example as a winner given back in part: the same closes, a
// higher balance after a trade.
const std::vector<Trade> THREE_DAYS_INTRADAY = {
    {"2025-03-03", "", 600}, {"2025-03-04", "", -400}, {"2025-03-05", "09:30", 2000}, {"2025-03-05", "10:15", -500}};
// A winner given back the next day decides between the two trailing modes.
const std::vector<Trade> GIVEN_BACK = {
    {"2025-03-03", "", 600}, {"2025-03-04", "09:30", 900}, {"2025-03-04", "11:00", -1000}, {"2025-03-05", "", -1200}};

// Builds the expected broken_days list. The order counts, both of the days and of the rules within
// a day: a loss of 1,600 against a static drawdown of 1,500 and a daily limit of 1,000 lists
// max_drawdown before daily_loss_limit. The days carry no result here, because the test removes it
// from the answer before comparing.
Json broken(std::initializer_list<std::pair<const char*, std::vector<std::string>>> days) {
  Json out = Json::array();
  for (const auto& [date, rules] : days) out.push_back({{"date", date}, {"rules", rules}});
  return out;
}

// Each case sets rules, a daily limit and trades, then compares chosen keys of the desk's answer.
// The start balance is 50,000 throughout, so a balance is 50,000 plus the sum of the trades.
TEST(Desk, TradeSequencesAgainstTheDesksAnswer) {
  // The floor is the highest close less 2,000, but not above the lock. The first three of the five
  // days close at 50,600, 50,200 and 51,700, so the floor is 49,700. Day four closes at 52,500,
  // which would give 50,500, and the lock holds it at 50,000. Day five ends at 50,700, 700 above
  // the floor, so the used share is 1 - 700 / 2,000 = 0.65.
  const Json eod = {{"max_drawdown", 2000}, {"drawdown_mode", "end_of_day"}, {"drawdown_lock", 50000}};
  // Here the peak is the highest balance after any trade. With 600, then 900 and -1,000, the
  // balance touches 51,500 within the second day, so the floor rises to 49,500 and the next day's
  // 49,300 breaks it. With closes only, the peak stays at 50,600, the floor at 48,600, and the
  // account survives with 700 to spare.
  const Json trade_close = {{"max_drawdown", 2000}, {"drawdown_mode", "trade_close"}, {"drawdown_lock", 50000}};
  // Without a lock nothing stops the floor: after the peak of 52,500 it stands at 50,500, which
  // leaves 200 at a balance of 50,700.
  const Json no_lock = {{"max_drawdown", 2000}, {"drawdown_mode", "end_of_day"}};
  // The floor stays at 50,000 - 2,000 = 48,000 and there is no peak to report. Two losses of 1,000
  // reach it exactly, and that already breaks the rule. A later win of 1,500 brings the distance
  // back to 1,500, yet the loss allowed stays 0, because a broken drawdown is not undone.
  const Json stat = {{"max_drawdown", 2000}, {"drawdown_mode", "static"}};
  // One row of the table. The name is printed with each failed check, since all cases share the
  // same lines of test code.
  struct Case {
    const char* name;
    // Null sends no rules at all, so has_rules stays false and the floor and target balance are
    // null. An empty object is still sent to the route and leaves the individual rules unset.
    Json rules;  // null: the account has none
    // Zero means no daily limit. With a limit of 1,000, a day that runs -700, -400, +300 is broken
    // although it ends at -800, because it stood at -1,100 after the second trade. A day of
    // exactly -1,000 is broken too, and one of -900 is not.
    double daily_loss_limit;
    // Trades dated today decide the loss still allowed, which is the smaller of the daily limit's
    // rest and the distance to the floor. After -1,500 earlier and -100 today, the limit of 1,000
    // leaves 900, but the balance of 48,400 is only 400 above the floor of 48,000, so 400 is
    // allowed. A win of 1,000 today raises the balance but not an end-of-day peak, as the session
    // has not closed.
    std::vector<Trade> trades;
    // Consistency compares the best day with the total. For 300, 900 and 400 the share is 900 /
    // 1,600 = 0.5625, over the 50 percent allowed; 1,800 of profit would be needed. The first day
    // is not judged, as the target of 1,000 is not yet reached. Another 300 gives 900 / 1,900 =
    // 0.4737, so the rule holds again while the two broken days stay listed. For minimum days the
    // day's sum counts: 40 + 60 reaches a minimum of 100, and 99.99 does not.
    Json expected;  // these keys of the answer
  } cases[] = {
      {"end of day: trails with the closes",
       eod,
       0,
       {FIVE_DAYS.begin(), FIVE_DAYS.begin() + 3},
       {{"balance", 51700.0},
        {"peak", 51700.0},
        {"floor", 49700.0},
        {"distance_to_floor", 2000.0},
        {"drawdown_locked", false},
        {"broken_days", Json::array()}}},
      {"end of day: locks at the start balance",
       eod,
       0,
       FIVE_DAYS,
       {{"balance", 50700.0},
        {"peak", 52500.0},
        {"floor", 50000.0},
        {"distance_to_floor", 700.0},
        {"drawdown_locked", true},
        {"rules", {{"max_drawdown", {{"holds", true}, {"used", 0.65}}}}},
        {"broken_days", Json::array()}}},
      {"without a lock the floor goes on trailing",
       no_lock,
       0,
       FIVE_DAYS,
       {{"peak", 52500.0},
        {"floor", 50500.0},
        {"distance_to_floor", 200.0},
        {"drawdown_locked", false},
        {"drawdown_lock", nullptr}}},
      {"end of day: a winner given back within the day leaves the floor",
       eod,
       0,
       THREE_DAYS_INTRADAY,
       {{"balance", 51700.0}, {"peak", 51700.0}, {"floor", 49700.0}, {"drawdown_locked", false}}},
      {"trade close: the same trades trail to the lock",
       trade_close,
       0,
       THREE_DAYS_INTRADAY,
       {{"balance", 51700.0},
        {"peak", 52200.0},
        {"floor", 50000.0},
        {"distance_to_floor", 1700.0},
        {"drawdown_locked", true}}},
      {"end of day: a dip to just above the floor survives",
       eod,
       0,
       {{"2025-03-03", "", 600}, {"2025-03-04", "", -1900}},
       {{"floor", 48600.0},
        {"distance_to_floor", 100.0},
        {"broken_days", Json::array()},
        {"rules", {{"max_drawdown", {{"holds", true}, {"used", 0.95}}}}}}},
      {"end of day: a dip to the floor fails",
       eod,
       0,
       {{"2025-03-03", "", 600}, {"2025-03-04", "", -2000}},
       {{"floor", 48600.0},
        {"distance_to_floor", 0.0},
        {"loss_allowed_today", 0.0},
        {"rules", {{"max_drawdown", {{"holds", false}, {"used", 1.0}}}}},
        {"broken_days", broken({{"2025-03-04", {"max_drawdown"}}})}}},
      {"end of day: a winner given back the next day",
       eod,
       0,
       GIVEN_BACK,
       {{"balance", 49300.0},
        {"peak", 50600.0},
        {"floor", 48600.0},
        {"distance_to_floor", 700.0},
        {"broken_days", Json::array()}}},
      {"trade close: the same trades break the floor",
       trade_close,
       0,
       GIVEN_BACK,
       {{"balance", 49300.0},
        {"peak", 51500.0},
        {"floor", 49500.0},
        {"distance_to_floor", -200.0},
        {"loss_allowed_today", 0.0},
        {"broken_days", broken({{"2025-03-05", {"max_drawdown"}}})}}},
      {"static: the floor never moves",
       stat,
       0,
       FIVE_DAYS,
       {{"balance", 50700.0},
        {"peak", nullptr},
        {"floor", 48000.0},
        {"distance_to_floor", 2700.0},
        {"drawdown_locked", false}}},
      {"static: reaching the floor fails on that day",
       stat,
       0,
       {{"2025-03-03", "", -1000}, {"2025-03-04", "", -1000}, {"2025-03-05", "", 1500}},
       {{"floor", 48000.0},
        {"distance_to_floor", 1500.0},
        {"loss_allowed_today", 0.0},
        {"broken_days", broken({{"2025-03-04", {"max_drawdown"}}})}}},
      {"a day over the daily limit, also when it ends above it",
       Json::object(),
       1000,
       {{"2025-03-03", "09:00", -700},
        {"2025-03-03", "10:00", -400},
        {"2025-03-03", "11:00", 300},
        {"2025-03-04", "", -900},
        {"2025-03-05", "", -1000}},
       {{"floor", nullptr},
        {"loss_allowed_today", 1000.0},
        {"daily_loss_left", 1000.0},
        {"broken_days", broken({{"2025-03-03", {"daily_loss_limit"}}, {"2025-03-05", {"daily_loss_limit"}}})}}},
      {"both rules broken on one day",
       {{"max_drawdown", 1500}, {"drawdown_mode", "static"}},
       1000,
       {{"2025-03-03", "", -1600}},
       {{"broken_days", broken({{"2025-03-03", {"max_drawdown", "daily_loss_limit"}}})}}},
      {"consistency: broken once the target is reached",
       {{"profit_target", 1000}, {"consistency_pct", 50}},
       0,
       {{"2025-03-03", "", 300}, {"2025-03-04", "", 900}, {"2025-03-05", "", 400}},
       {{"best_day", "2025-03-04"},
        {"best_day_pnl", 900.0},
        {"best_day_share", 0.5625},
        {"consistency_profit_needed", 1800.0},
        {"target_progress", 1.6},
        {"target_remaining", 0.0},
        {"rules",
         {{"consistency", {{"holds", false}, {"used", 1.0}}}, {"profit_target", {{"holds", true}, {"used", 1.0}}}}},
        {"broken_days", broken({{"2025-03-04", {"consistency"}}, {"2025-03-05", {"consistency"}}})}}},
      {"consistency: recovers as the total grows",
       {{"profit_target", 1000}, {"consistency_pct", 50}},
       0,
       {{"2025-03-03", "", 300}, {"2025-03-04", "", 900}, {"2025-03-05", "", 400}, {"2025-03-06", "", 300}},
       {{"best_day_share", 0.4737},
        {"rules",
         {{"consistency", {{"holds", true}, {"used", 0.9474}}}, {"profit_target", {{"holds", true}, {"used", 1.0}}}}},
        {"broken_days", broken({{"2025-03-04", {"consistency"}}, {"2025-03-05", {"consistency"}}})}}},
      {"consistency: the share of a losing total is not judged",
       {{"consistency_pct", 40}},
       0,
       {{"2025-03-03", "", 500}, {"2025-03-04", "", -800}},
       {{"best_day_share", nullptr}, {"rules", {{"consistency", {{"holds", true}, {"used", nullptr}}}}}}},
      {"days under the minimum result do not count",
       {{"min_day_result", 100}, {"min_trading_days", 3}},
       0,
       {{"2025-03-03", "", 150},
        {"2025-03-04", "", 50},
        {"2025-03-05", "", -200},
        {"2025-03-06", "09:00", 40},
        {"2025-03-06", "10:00", 60},
        {"2025-03-07", "", 99.99}},
       {{"trading_days", 2},
        {"traded_days", 5},
        {"rules", {{"min_trading_days", {{"holds", false}, {"used", 0.6667}}}}}}},
      {"without a minimum result every traded day counts",
       {{"min_trading_days", 3}},
       0,
       {{"2025-03-03", "", 150}, {"2025-03-04", "", -50}, {"2025-03-05", "", 0}},
       {{"trading_days", 3}, {"rules", {{"min_trading_days", {{"holds", true}, {"used", 1.0}}}}}}},
      {"an account without rules",
       nullptr,
       0,
       FIVE_DAYS,
       {{"has_rules", false},
        {"kind", nullptr},
        {"balance", 50700.0},
        {"floor", nullptr},
        {"distance_to_floor", nullptr},
        {"loss_allowed_today", nullptr},
        {"target_balance", nullptr},
        {"trading_days", 5},
        {"best_day", "2025-03-05"},
        {"rules", Json::object()},
        {"broken_days", Json::array()}}},
      {"an account without rules keeps its daily limit",
       nullptr,
       500,
       FIVE_DAYS,
       {{"has_rules", false},
        {"loss_allowed_today", 500.0},
        {"rules", {{"daily_loss_limit", {{"holds", true}, {"used", 0.0}}}}},
        {"broken_days", broken({{"2025-03-07", {"daily_loss_limit"}}})}}},
      {"today: the loss allowed is what is left of the daily limit",
       eod,
       1000,
       {{"2025-03-03", "", 500}, {"today", "", -300}},
       {{"pnl_today", -300.0},
        {"daily_loss_left", 700.0},
        {"floor", 48500.0},
        {"distance_to_floor", 1700.0},
        {"loss_allowed_today", 700.0},
        {"rules",
         {{"daily_loss_limit", {{"holds", true}, {"used", 0.3}}},
          {"max_drawdown", {{"holds", true}, {"used", 0.15}}}}}}},
      {"today: the loss allowed is the distance to the floor when that is smaller",
       eod,
       1000,
       {{"2025-03-03", "", -1500}, {"today", "", -100}},
       {{"daily_loss_left", 900.0}, {"distance_to_floor", 400.0}, {"loss_allowed_today", 400.0}}},
      {"today: nothing is allowed once the daily limit was reached",
       eod,
       1000,
       {{"today", "09:00", -1100}, {"today", "10:00", 400}},
       {{"pnl_today", -700.0},
        {"daily_loss_left", 0.0},
        {"loss_allowed_today", 0.0},
        {"rules",
         {{"daily_loss_limit", {{"holds", false}, {"used", 0.7}}},
          {"max_drawdown", {{"holds", true}, {"used", 0.35}}}}}}},
      {"today: an open session does not move an end-of-day floor",
       eod,
       0,
       {{"2025-03-03", "", 500}, {"today", "", 1000}},
       {{"balance", 51500.0}, {"peak", 50500.0}, {"floor", 48500.0}, {"distance_to_floor", 3000.0}}},
  };
  // A new journal for each case, so no trades, rules or limits carry over from the one before.
  for (const auto& c : cases) {
    TestApp app(false);
    std::string account = active(app);
    // The daily limit is a column of the account and not one of its rules, so it can be set even
    // where the case has no rules. No WHERE is needed, as the journal has a single account.
    sql(app, "UPDATE accounts SET daily_loss_limit = " + std::to_string(c.daily_loss_limit));
    if (!c.rules.is_null()) {
      ASSERT_EQ(call(app, "PUT", "/api/accounts/" + account + "/rules", c.rules).status, 200) << c.name;
    }
    add_trades(app, account, c.trades);
    Reply r = call(app, "GET", "/api/desk");
    ASSERT_EQ(r.status, 200) << c.name;
    // The days' results in broken_days are checked on their own below.
    for (Json& day : r.body["broken_days"]) day.erase("pnl");
    // Only the keys a case names are compared, but each value is compared whole. An expected
    // "rules" object therefore fails if the answer holds a rule the case does not list.
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(plain(r.body[key]), plain(value)) << c.name << ": " << key;
    EXPECT_EQ(r.body["account_id"], account) << c.name;
    EXPECT_EQ(r.body["today"], local_today()) << c.name;
  }
}

// The two accounts get results far apart, -5,000 and 250, so a trade counted for the wrong account
// would show in either balance.
TEST(Desk, ChoosesTheAccountAndIgnoresOthersTrades) {
  TestApp app(false);
  std::string main = active(app);
  std::string other = create_account(app, "Eval");
  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + other + "/rules", {{"max_drawdown", 1000}}).status, 200);
  add_trades(app, main, {{"2025-01-02", "", -5000}});
  add_trades(app, other, {{"2025-01-02", "", 250}});

  // Without account_id the desk answers for the active account: 50,000 - 5,000 = 45,000.
  Reply mine = call(app, "GET", "/api/desk");
  EXPECT_EQ(mine.body["account_name"], "Main Account");
  EXPECT_EQ(mine.body["balance"], 45000.0);
  EXPECT_EQ(mine.body["has_rules"], false);
  // The identifier is sent in lower case to show that its case does not matter. Only max_drawdown
  // was set, so the rest are defaults: the kind is evaluation and the floor trails, 50,250 - 1,000
  // = 49,250, where a static one would be 49,000.
  Reply theirs = call(app, "GET", "/api/desk?account_id=" + unicode_lower(other));
  EXPECT_EQ(theirs.body["balance"], 50250.0);
  EXPECT_EQ(theirs.body["floor"], 49250.0);
  EXPECT_EQ(theirs.body["kind"], "evaluation");

  // A malformed identifier is told apart from a well-formed one that belongs to no account.
  EXPECT_EQ(call(app, "GET", "/api/desk?account_id=nope").body, Json({{"error", "Invalid account id"}}));
  Reply missing = call(app, "GET", "/api/desk?account_id=" + new_uuid());
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, Json({{"error", "Account not found"}}));
}

// First the refusals, each of which must leave the account as it was, then a full set of rules,
// partial updates and the removal.
TEST(AccountRules, EveryValueIsCheckedAndARefusalStoresNothing) {
  TestApp app(false);
  std::string id = active(app);
  const std::string path = "/api/accounts/" + id + "/rules";
  // A known limit set beforehand, so that the 900 sent in one of the refused bodies would be
  // noticed if it were stored.
  sql(app, "UPDATE accounts SET daily_loss_limit = 300");
  struct Case {
    Json body;
    // There are two kinds of message. Text that is no number, null, or a fraction where a whole
    // number is needed is "Invalid"; a number beyond its range is "out of range". "Infinity" and
    // "NaN" fall in the second group, as they are read as numbers first. A misspelt key is refused
    // by name instead of being ignored.
    std::string error;
  } refusals[] = {
      {{{"kind", "prop"}}, "Invalid kind"},
      {{{"kind", 1}}, "Invalid kind"},
      {{{"kind", "Funded"}}, "Invalid kind"},
      {{{"drawdown_mode", "intraday"}}, "Invalid drawdown_mode"},
      {{{"drawdown_mode", nullptr}}, "Invalid drawdown_mode"},
      {{{"max_drawdown", -1}}, "max_drawdown out of range"},
      {{{"max_drawdown", "Infinity"}}, "max_drawdown out of range"},
      {{{"max_drawdown", "abc"}}, "Invalid max_drawdown"},
      {{{"max_drawdown", nullptr}}, "Invalid max_drawdown"},
      {{{"profit_target", 1e10}}, "profit_target out of range"},
      {{{"drawdown_lock", "NaN"}}, "drawdown_lock out of range"},
      {{{"consistency_pct", 100.5}}, "consistency_pct out of range"},
      {{{"min_trading_days", 2.5}}, "Invalid min_trading_days"},
      {{{"min_trading_days", 10001}}, "min_trading_days out of range"},
      {{{"min_day_result", -5}}, "min_day_result out of range"},
      {{{"daily_loss_limit", -1}}, "Daily loss limit out of range"},
      {{{"daily_loss_limit", "x"}}, "Invalid daily_loss_limit"},
      // A good value beside a bad one is not stored either.
      {{{"max_drawdown", 2000}, {"daily_loss_limit", 900}, {"kind", "x"}}, "Invalid kind"},
      {{{"max_drawdown", 2000}, {"max_drawdwn", 5}}, "Unknown field max_drawdwn"},
  };
  for (const auto& c : refusals) {
    Reply r = call(app, "PUT", path, c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.body.dump();
  }
  // Reading the rules of an account that has none is no error: the answer says has_rules false and
  // still carries the daily limit.
  Reply none = call(app, "GET", path);
  EXPECT_EQ(none.body["has_rules"], false);
  EXPECT_EQ(none.body["daily_loss_limit"], 300.0);
  // The route would answer has_rules false for a missing row, so the table is counted as well to
  // show that no refusal created one.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM account_rules"), 0);

  EXPECT_EQ(call(app, "GET", "/api/accounts/nope/rules").body, Json({{"error", "Invalid account id"}}));
  // The empty body has nothing to refuse, so the 404 can only come from the unknown account.
  EXPECT_EQ(call(app, "PUT", "/api/accounts/" + new_uuid() + "/rules", Json::object()).status, 404);

  // Texts holding numbers are numbers, as on the account routes; both ends of
  // each range are allowed.
  Reply set = call(app, "PUT", path,
                   {{"kind", "funded"},
                    {"max_drawdown", "2500"},
                    {"drawdown_mode", "trade_close"},
                    {"min_trading_days", 10000.0},
                    {"consistency_pct", 100},
                    {"profit_target", 0},
                    {"drawdown_lock", 1e9},
                    {"daily_loss_limit", 800}});
  ASSERT_EQ(set.status, 200) << set.body.dump();
  // The texts "2500" and the number 10000.0 come back as plain numbers, the latter as a whole one.
  // min_day_result was not sent and answers 0, and the daily limit appears beside the rules
  // although it belongs to the account.
  Json expected = {{"account_id", id},
                   {"kind", "funded"},
                   {"profit_target", 0.0},
                   {"max_drawdown", 2500.0},
                   {"drawdown_mode", "trade_close"},
                   {"drawdown_lock", 1e9},
                   {"consistency_pct", 100.0},
                   {"min_trading_days", 10000},
                   {"min_day_result", 0.0},
                   {"has_rules", true},
                   {"daily_loss_limit", 800.0}};
  Json got = call(app, "GET", "/api/accounts/" + unicode_lower(id) + "/rules").body;
  // The answer to the PUT must equal a later GET, so a client may use it without asking again.
  EXPECT_EQ(set.body, got);
  ASSERT_TRUE(got["updated_at"].is_string());
  // The time of the change depends on the clock, so it is checked to be text and then taken out
  // before the comparison.
  got.erase("updated_at");
  EXPECT_EQ(plain(got), plain(expected));

  // Keys left out keep what is stored; what the answer carries may come back.
  Json back = set.body;
  // The body sent back holds account_id, has_rules and updated_at too. The route must accept these
  // keys even though it refuses unknown ones, or a client could not edit an answer and return it.
  back["profit_target"] = 3000;
  ASSERT_EQ(call(app, "PUT", path, back).status, 200);
  ASSERT_EQ(call(app, "PUT", path, {{"min_day_result", 150}}).status, 200);
  got = call(app, "GET", path).body;
  // The last PUT named only min_day_result, so the target and the kind seen here come from the
  // earlier requests.
  EXPECT_EQ(got["profit_target"], 3000.0);
  EXPECT_EQ(got["min_day_result"], 150.0);
  EXPECT_EQ(got["kind"], "funded");

  // Removing the rules keeps the account's daily loss limit.
  EXPECT_EQ(call(app, "DELETE", path).body, Json({{"status", "deleted"}}));
  got = call(app, "GET", path).body;
  EXPECT_EQ(got["has_rules"], false);
  // The limit is stored with the account, so the 800 set through the rules route outlives the
  // rules.
  EXPECT_EQ(got["daily_loss_limit"], 800.0);
}

// Follows one date through an empty answer, a save, a partial update, refusals, listing and
// clearing, with a second account beside it to show that entries are kept apart.
TEST(TradingDays, EntriesAreStoredAsTextPerAccountAndDate) {
  TestApp app(false);
  std::string main = active(app);
  std::string other = create_account(app, "Eval");
  // Holds tags, an ampersand, a line break and a four-byte UTF-8 character, all of which must come
  // back unchanged, neither escaped nor stripped.
  const std::string markup = "<img src=x onerror=alert(1)> & <b>bold</b>\nline two \xf0\x9f\x9a\x80";

  // A date without an entry answers with a full object: empty texts, null scores and times, and
  // exists set to false. A caller can fill a form from it without a special case.
  EXPECT_EQ(plain(call(app, "GET", "/api/days/2025-03-04").body), plain({{"account_id", main},
                                                                         {"date", "2025-03-04"},
                                                                         {"plan", ""},
                                                                         {"review", ""},
                                                                         {"mood", nullptr},
                                                                         {"discipline", nullptr},
                                                                         {"tags", ""},
                                                                         {"created_at", nullptr},
                                                                         {"updated_at", nullptr},
                                                                         {"exists", false}}));

  Reply saved = call(
      app, "PUT", "/api/days/2025-03-04",
      {{"plan", markup}, {"review", "  kept as sent  "}, {"mood", 3}, {"discipline", "5"}, {"tags", "orb, <script>"}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  Reply read = call(app, "GET", "/api/days/2025-03-04");
  // The PUT answers with the entry as stored, the same as a later GET. The checks below show that
  // spaces around a text are kept and that the score sent as "5" is stored as the number 5.
  EXPECT_EQ(read.body, saved.body);
  EXPECT_EQ(read.body["plan"], markup);
  EXPECT_EQ(read.body["review"], "  kept as sent  ");
  EXPECT_EQ(read.body["mood"], 3);
  EXPECT_EQ(read.body["discipline"], 5);
  EXPECT_EQ(read.body["tags"], "orb, <script>");
  EXPECT_EQ(read.body["exists"], true);

  // Keys left out keep what is stored; "" and null clear a score.
  ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-04", {{"review", "done"}, {"mood", ""}}).status, 200);
  read = call(app, "GET", "/api/days/2025-03-04");
  EXPECT_EQ(read.body["plan"], markup);
  EXPECT_EQ(read.body["review"], "done");
  EXPECT_EQ(read.body["mood"], nullptr);
  // An update keeps the time the entry was first created.
  EXPECT_EQ(read.body["created_at"], saved.body["created_at"]);

  // Refusals of a PUT. The path is part of the case because the date and the account are read from
  // it.
  struct Case {
    std::string path;
    Json body;
    int status;
    // Dates must exist in the calendar and have the exact form, so February 30, a one-digit month
    // and a trailing letter all fail. Scores of 0, 6 and 2.5 are refused, and true is not taken
    // for 1. The texts must be strings, and an unknown key refuses the body even beside a good
    // plan.
    std::string error;
  } refusals[] = {
      {"/api/days/2025-02-30", Json::object(), 400, "Invalid date"},
      {"/api/days/2025-3-04", Json::object(), 400, "Invalid date"},
      {"/api/days/2025-03-04x", Json::object(), 400, "Invalid date"},
      {"/api/days/2025-03-04", {{"mood", 0}}, 400, "Invalid mood"},
      {"/api/days/2025-03-04", {{"mood", 6}}, 400, "Invalid mood"},
      {"/api/days/2025-03-04", {{"mood", 2.5}}, 400, "Invalid mood"},
      {"/api/days/2025-03-04", {{"mood", true}}, 400, "Invalid mood"},
      {"/api/days/2025-03-04", {{"discipline", "high"}}, 400, "Invalid discipline"},
      {"/api/days/2025-03-04", {{"plan", 5}}, 400, "Invalid plan"},
      {"/api/days/2025-03-04", {{"review", Json::array({"a"})}}, 400, "Invalid review"},
      {"/api/days/2025-03-04", {{"tags", Json::object({{"a", 1}})}}, 400, "Invalid tags"},
      {"/api/days/2025-03-04", {{"plan", "x"}, {"note", "y"}}, 400, "Unknown field note"},
      {"/api/days/2025-03-04?account_id=nope", {{"plan", "x"}}, 400, "Invalid account id"},
      {"/api/days/2025-03-04?account_id=" + new_uuid(), {{"plan", "x"}}, 404, "Account not found"},
  };
  for (const auto& c : refusals) {
    Reply r = call(app, "PUT", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump();
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.path << " " << c.body.dump();
  }
  // Most of the refused requests were aimed at this date, and the review saved earlier is still
  // there.
  EXPECT_EQ(call(app, "GET", "/api/days/2025-03-04").body["review"], "done");

  // Another account has its own entry for the same date.
  ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-04?account_id=" + other, {{"plan", "other plan"}}).status, 200);
  ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-10", {{"plan", "tenth"}}).status, 200);
  // A score alone is enough for an entry to exist.
  ASSERT_EQ(call(app, "PUT", "/api/days/2024-12-31", {{"discipline", 2}}).status, 200);
  EXPECT_EQ(call(app, "GET", "/api/days/2025-03-04?account_id=" + other).body["plan"], "other plan");

  // Returns the dates in the order of the answer, so the checks below cover the sorting as well as
  // the selection.
  auto dates = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& d : call(app, "GET", "/api/days" + query).body) out.push_back(d["date"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  // The entry for 2024 was saved last but comes first, so the list is ordered by date and not by
  // when an entry was made. The other account's entry is not in it.
  EXPECT_EQ(dates(""), V({"2024-12-31", "2025-03-04", "2025-03-10"}));
  // Both ends of the range are included.
  EXPECT_EQ(dates("?from=2025-03-04&to=2025-03-10"), V({"2025-03-04", "2025-03-10"}));
  EXPECT_EQ(dates("?from=2025-01-01&to=2025-03-09"), V({"2025-03-04"}));
  // An empty "to" is not the same as leaving it out: it is taken as a bound that no date meets, so
  // the list is empty.
  EXPECT_EQ(dates("?to="), V({}));
  EXPECT_EQ(dates("?account_id=" + other), V({"2025-03-04"}));
  // The list carries the full entries and not just their dates. Index 1 is 2025-03-04, the second
  // by date.
  EXPECT_EQ(call(app, "GET", "/api/days").body[1]["plan"], markup);

  // An entry emptied of everything is gone.
  Reply cleared = call(app, "PUT", "/api/days/2025-03-10", {{"plan", "  "}});
  // A plan of spaces alone counts as empty when deciding whether anything is left, although spaces
  // around real text are kept.
  EXPECT_EQ(cleared.body["exists"], false);
  EXPECT_EQ(dates(""), V({"2024-12-31", "2025-03-04"}));
}

// --- export, import, deletion ------------------------------------------------

std::string export_text(const TestApp& app) {
  auto res = app.client().Get("/api/export");
  // GoogleTest's ASSERT macros work only in functions that return void, so a failure is recorded
  // here and the caller goes on with an empty text.
  EXPECT_TRUE(res && res->status == 200);
  return res ? res->body : "";
}

// Puts a fixed text in place of the export time, the one part that differs between two exports of
// the same journal. The rest can then be compared character by character.
std::string without_time(const std::string& doc) {
  // Matches the key with one space after the colon, as the export writes it. The pattern is static
  // so that it is compiled once.
  static const std::regex stamp("\"exported_at\": \"[^\"]*\"");
  return std::regex_replace(doc, stamp, "\"exported_at\": \"T\"");
}

// Uploads the document as a form file, the way the import route expects it, and returns the counts
// it answers with. Without a connection the status stays 0, which no caller accepts.
Reply import_text(const TestApp& app, const std::string& text) {
  auto client = app.client();
  httplib::MultipartFormDataItems items = {{"file", text, "backup.kovra", "application/octet-stream"}};
  auto r = client.Post("/api/import", items);
  if (!r) return {};
  return {r->status, parse_json(r->body)};
}

// The lists of rules and days are written only when they have entries. A journal that uses neither
// must give the same document as one that never had them, down to the last character.
TEST(DeskExchange, AJournalWithoutRulesOrDaysExportsAsBefore) {
  TestApp app(false);
  std::string id = active(app);
  add_trades(app, id, {{"2025-03-03", "", 120.5}});
  std::string before = export_text(app);
  EXPECT_EQ(before.find("account_rules"), std::string::npos);
  EXPECT_EQ(before.find("trading_days"), std::string::npos);
  // The document ends right after the images, so a list added even when empty would be noticed
  // here.
  EXPECT_TRUE(before.ends_with("\"images\": []}]}")) << before;

  ASSERT_EQ(call(app, "PUT", "/api/accounts/" + id + "/rules", {{"max_drawdown", 2000}}).status, 200);
  ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-03", {{"plan", "p"}}).status, 200);
  std::string with = export_text(app);
  // The text is searched instead of the parsed document, because the order of the keys is part of
  // what is checked.
  EXPECT_NE(with.find(", \"account_rules\": [{\"account_id\": \"" + id + "\", \"kind\": \"evaluation\""),
            std::string::npos);
  EXPECT_NE(
      with.find(", \"trading_days\": [{\"account_id\": \"" + id + "\", \"date\": \"2025-03-03\", \"plan\": \"p\""),
      std::string::npos);

  // Deleting the rules and emptying the only plan removes both entries, so the next export must
  // return to the earlier text, apart from its time.
  ASSERT_EQ(call(app, "DELETE", "/api/accounts/" + id + "/rules").status, 200);
  ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-03", {{"plan", ""}}).status, 200);
  EXPECT_EQ(without_time(export_text(app)), without_time(before));
}

// Picks the two lists out of an export. A list that is absent becomes null, so two documents can
// be compared whether or not they have it.
Json desk_lists(const std::string& doc) {
  Json parsed = parse_json(doc);
  return {{"account_rules", parsed.value("account_rules", Json())},
          {"trading_days", parsed.value("trading_days", Json())}};
}

// Carries rules and days from one journal to another, then imports the same document again and
// finally one with bad entries.
TEST(DeskExchange, ExportImportedIntoANewProgramGivesIdenticalRulesAndDays) {
  TestApp a(false);
  std::string main = active(a);
  std::string eval = create_account(a, "Eval");
  // Sets each of the rule fields, with a fraction in max_drawdown, so that a field lost or rounded
  // on the way would show.
  ASSERT_EQ(call(a, "PUT", "/api/accounts/" + eval + "/rules",
                 {{"kind", "funded"},
                  {"max_drawdown", 2500.25},
                  {"drawdown_mode", "static"},
                  {"profit_target", 3000},
                  {"consistency_pct", 40},
                  {"min_trading_days", 7},
                  {"min_day_result", 50},
                  {"drawdown_lock", 100}})
                .status,
            200);
  ASSERT_EQ(call(a, "PUT", "/api/accounts/" + main + "/rules", {{"kind", "personal"}}).status, 200);
  // The line break, the quotes and the accented letter have to be escaped or encoded in the
  // document and come back as they were.
  ASSERT_EQ(call(a, "PUT", "/api/days/2025-03-04?account_id=" + eval,
                 {{"plan", "<b>plan</b>\n\"quoted\" caf\xc3\xa9"}, {"review", "r"}, {"mood", 4}, {"tags", "a, b"}})
                .status,
            200);
  // An entry with nothing but a score must be exported too. The same date is then used for the
  // main account, so account and date together have to tell the entries apart.
  ASSERT_EQ(call(a, "PUT", "/api/days/2025-03-05?account_id=" + eval, {{"discipline", 1}}).status, 200);
  ASSERT_EQ(call(a, "PUT", "/api/days/2025-03-05", {{"review", "main"}}).status, 200);
  std::string doc = export_text(a);
  Json lists = desk_lists(doc);
  ASSERT_EQ(lists["account_rules"].size(), 2u);
  ASSERT_EQ(lists["trading_days"].size(), 3u);

  // The main account of the first journal comes in as an account of its own
  // beside the new journal's default one.
  TestApp b(false);
  Reply r = import_text(b, doc);
  ASSERT_EQ(r.status, 200);
  // Both accounts are new to the second journal, as its own default account has another
  // identifier. The answer is compared whole, so an additional count would fail the test.
  EXPECT_EQ(plain(r.body), plain({{"accounts_imported", 2},
                                  {"accounts_skipped", 0},
                                  {"days_imported", 3},
                                  {"days_rejected", 0},
                                  {"days_skipped", 0},
                                  {"imported", 0},
                                  {"rejected", 0},
                                  {"rules_imported", 2},
                                  {"rules_rejected", 0},
                                  {"rules_skipped", 0},
                                  {"skipped", 0}}));
  EXPECT_EQ(plain(desk_lists(export_text(b))), plain(lists));
  // The entry is read back by the identifier it had in the first journal. The comparison includes
  // created_at and updated_at, so the import has to keep the original times instead of setting its
  // own.
  EXPECT_EQ(call(b, "GET", "/api/days/2025-03-04?account_id=" + eval).body,
            call(a, "GET", "/api/days/2025-03-04?account_id=" + eval).body);

  // Merged by identifier: a second import leaves every entry as it is.
  ASSERT_EQ(call(b, "PUT", "/api/days/2025-03-05?account_id=" + eval, {{"discipline", 3}}).status, 200);
  r = import_text(b, doc);
  // Entries that exist already are counted as skipped and not as imported.
  EXPECT_EQ(r.body["rules_skipped"], 2);
  EXPECT_EQ(r.body["days_skipped"], 3);
  EXPECT_EQ(call(b, "GET", "/api/days/2025-03-05?account_id=" + eval).body["discipline"], 3);

  // Entries the routes would refuse, or of accounts the journal lacks, are
  // rejected; the rest of the document still comes in.
  std::string b_main = active(b);
  // Written by hand, as an export would not contain such entries. Among them are a rule for an
  // unknown account, an unsupported drawdown mode, a date that does not exist and a mood of 9. The
  // last day is good, and its null created_at does not stand in its way.
  Json bad = {{"app", "Kovra Journal"},
              {"account_rules",
               {{{"account_id", new_uuid()}, {"max_drawdown", 100}},
                {{"account_id", b_main}, {"drawdown_mode", "intraday"}},
                "not an object"}},
              {"trading_days",
               {{{"account_id", b_main}, {"date", "2025-02-30"}, {"plan", "x"}},
                {{"account_id", b_main}, {"date", "2025-03-01"}, {"mood", 9}},
                {{"account_id", b_main}, {"date", "2025-03-02"}, {"plan", "kept"}, {"created_at", nullptr}}}}};
  r = import_text(b, bad.dump());
  EXPECT_EQ(r.body["rules_rejected"], 2);
  EXPECT_EQ(r.body["days_rejected"], 2);
  // The good day comes in although it stands behind the rejected ones, so one bad entry does not
  // end the import.
  EXPECT_EQ(r.body["days_imported"], 1);
  // The refused mode must not leave the account with rules made of defaults.
  EXPECT_EQ(call(b, "GET", "/api/accounts/" + b_main + "/rules").body["has_rules"], false);
  Json kept = call(b, "GET", "/api/days/2025-03-02").body;
  EXPECT_EQ(kept["plan"], "kept");
  // The counts do not say why an entry was refused, so a line for it must also be in the log file
  // of the journal's data directory.
  EXPECT_NE(read_file(b.ctx().data_dir / "kovra.log").find("import rejected one trading_days entry: "),
            std::string::npos);

  // A document without the lists answers as it always did.
  r = import_text(b, R"({"app": "Kovra Journal"})");
  // The counts for rules and days appear only when the document has those lists. The whole answer
  // is compared, so even a count of 0 for them would fail here.
  EXPECT_EQ(
      plain(r.body),
      plain({{"accounts_imported", 0}, {"accounts_skipped", 0}, {"imported", 0}, {"rejected", 0}, {"skipped", 0}}));
}

// Both accounts get rules and a day, but only the second, which is not the active one, is deleted.
TEST(DeskExchange, DeletingAnAccountDeletesItsRulesAndDays) {
  TestApp app(false);
  std::string main = active(app);
  std::string eval = create_account(app, "Eval");
  for (const auto& id : {main, eval}) {
    ASSERT_EQ(call(app, "PUT", "/api/accounts/" + id + "/rules", {{"max_drawdown", 1000}}).status, 200);
    ASSERT_EQ(call(app, "PUT", "/api/days/2025-03-04?account_id=" + id, {{"plan", "p"}}).status, 200);
  }
  ASSERT_EQ(call(app, "DELETE", "/api/accounts/" + eval).status, 200);
  // Counts the tables directly, since rows left behind by a deleted account would not show through
  // the routes.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM account_rules WHERE account_id = '" + eval + "'"), 0);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trading_days WHERE account_id = '" + eval + "'"), 0);
  // One row remains in each table, the main account's, so the deletion did not reach beyond its
  // own account.
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM account_rules"), 1);
  EXPECT_EQ(count_rows(app, "SELECT COUNT(*) FROM trading_days"), 1);
}

}  // namespace
}  // namespace kovra::test
