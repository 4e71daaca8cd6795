// The trade filter on every route that takes it: a filtered answer is the
// answer of a journal that holds only the matching trades; without a filter
// every answer is what it was before the filter existed; unusable values are
// refused by name.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "analytics/random_journal.h"
#include "analytics/report_fixture.h"

namespace kovra::test {
namespace {

// The routes and their own parameters; a filter is appended to each.
const std::vector<std::string> ROUTES = {
    "/api/trades",
    "/api/trades?limit=25",
    "/api/stats",
    "/api/reports?group=instrument",
    "/api/reports?group=weekday",
    "/api/reports?group=hour",
    "/api/reports?group=tag",
    "/api/reports?group=model",
    "/api/reports?group=direction",
    "/api/reports?group=month",
    "/api/reports?group=r_multiple",
    "/api/reports?group=contracts",
    "/api/reports?group=playbook",
    "/api/reports?group=mistake",
    "/api/account",
    "/api/model-equity",
    "/api/r-curve",
    "/api/calendar?year=2024",
    "/api/calendar?year=2023&month=6",
    "/api/kovra-score",
};

// Appends with "?" or "&" depending on whether the path already has parameters: "/api/stats"
// becomes "/api/stats?hour=9", while "/api/trades?limit=25" gets "&hour=9". An empty query leaves
// the path as it is.
std::string with_query(const std::string& path, const std::string& query) {
  if (query.empty()) return path;
  return path + (path.find('?') == std::string::npos ? "?" : "&") + query;
}

// Without an answer the status is left untouched, so callers set it to 0 beforehand and their
// status check fails too.
std::string body_of(const TestApp& app, const std::string& url, int* status = nullptr) {
  auto res = app.client().Get(url);
  if (!res) {
    ADD_FAILURE() << "no answer: " << url;
    return "";
  }
  if (status) *status = res->status;
  return res->body;
}

// What the generator's instruments, times and tags mean, written out by
// hand rather than computed the way the program does.
const std::map<std::string, std::string> ROOT = {
    {"MNQ", "MNQ"}, {"NQ", "NQ"},         {"mnq", "MNQ"},  {"MNQZ4", "MNQ"},
    {"ES", "ES"},   {"MES 12-24", "MES"}, {"NQH25", "NQ"}, {"MNQX", "MNQX"},
};
// The keys are the raw tag texts. Tags are split at commas, trimmed and put in lower case,
// accented letters included, and empty ones are dropped. Lookups use at(), so a text the generator
// gains must be added here or the tests throw.
const std::map<std::string, std::set<std::string>> TAG_SET = {
    {"", {}},
    {"News", {"news"}},
    {"scalp, ORB", {"scalp", "orb"}},
    {" news , A+", {"news", "a+"}},
    {"orb,Scalp", {"orb", "scalp"}},
    {"été, news", {"été", "news"}},
    {"Été", {"été"}},
    {"A+,orb,news", {"a+", "orb", "news"}},
    {",,", {}},
    {"scalping", {"scalping"}},
};

// Reads "9:30" and "09:30" both as 9. A missing, empty or impossible time gives no hour, and since
// an empty optional equals no number, such trades match no hour filter.
std::optional<int> hour(const JournalTrade& t) {
  if (!t.time || t.time->empty() || *t.time == "25:00") return std::nullopt;
  if ((*t.time)[1] == ':') return (*t.time)[0] - '0';
  return std::stoi(t.time->substr(0, 2));
}

// Monday 1; nothing for a date that is not YYYY-MM-DD.
std::optional<int> iso_weekday(const JournalTrade& t) {
  // Only the length and the first dash are tested, so a ten-character date with that dash must
  // have digits in the remaining places, or the conversion below throws.
  if (t.date.size() != 10 || t.date[4] != '-') return std::nullopt;
  using namespace std::chrono;
  sys_days d{year{std::stoi(t.date.substr(0, 4))} / std::stoi(t.date.substr(5, 2)) / std::stoi(t.date.substr(8, 2))};
  // The ISO numbering makes Sunday 7, as the filter does. The usual C numbering would give 0.
  return static_cast<int>(std::chrono::weekday{d}.iso_encoding());
}

// The tag has to be given in lower case, since it is looked up in sets that hold only that form.
bool tagged(const JournalTrade& t, const std::string& tag) { return TAG_SET.at(t.tags).count(tag) > 0; }

// Pairs a query with a predicate that says the same by hand. When the last field is set, the query
// brings its own accounts list, which must be its first parameter because the test cuts the query
// at the first "&".
struct FilterCase {
  std::string query;  // account identifiers as {0}, {1}, {2}
  std::function<bool(const JournalTrade&)> keep;
  bool by_accounts = false;
};

// Fills in the ids that exist only once a journal is generated. The playbook marks carry a "p", so
// {1} and {p1} cannot be confused.
std::string expand(std::string text, const RandomJournal& j) {
  for (size_t i = 0; i < j.accounts.size(); ++i) {
    std::string mark = "{" + std::to_string(i) + "}";
    // Repeats until the mark is gone, which ends because an inserted id does not contain a mark.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), j.accounts[i].id);
  }
  for (size_t i = 0; i < j.playbooks.size(); ++i) {
    std::string mark = "{p" + std::to_string(i) + "}";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), j.playbooks[i]);
  }
  return text;
}

// Values within one parameter are alternatives and different parameters must all hold, except that
// "tags" asks for every tag listed. The plus sign is written %2B because a bare one can be decoded
// as a space.
const std::vector<FilterCase>& filter_cases() {
  static const std::vector<FilterCase> cases = {
      {"instrument=MNQ", [](const JournalTrade& t) { return ROOT.at(t.instrument) == "MNQ"; }},
      {"instrument=mnq,%20ES&direction=short",
       [](const JournalTrade& t) {
         return (ROOT.at(t.instrument) == "MNQ" || ROOT.at(t.instrument) == "ES") && t.direction == "short";
       }},
      {"model=reversal&outcome=none,breakeven",
       [](const JournalTrade& t) { return t.model == "reversal" && (t.outcome.empty() || t.outcome == "breakeven"); }},
      {"tags=News,orb", [](const JournalTrade& t) { return tagged(t, "news") && tagged(t, "orb"); }},
      {"tag_any=A%2B,%C3%89T%C3%89&tag_not=news",
       [](const JournalTrade& t) { return (tagged(t, "a+") || tagged(t, "été")) && !tagged(t, "news"); }},
      {"weekday=2&hour=10,11",
       [](const JournalTrade& t) { return iso_weekday(t) == 2 && (hour(t) == 10 || hour(t) == 11); }},
      {"hour=09,0", [](const JournalTrade& t) { return hour(t) == 9 || hour(t) == 0; }},
      {"weekday=6,7&direction=long",
       [](const JournalTrade& t) { return (iso_weekday(t) == 6 || iso_weekday(t) == 7) && t.direction == "long"; }},
      {"outcome=loss,win&weekday=1,3,5&tag_any=orb",
       [](const JournalTrade& t) {
         auto w = iso_weekday(t);
         return (t.outcome == "loss" || t.outcome == "win") && (w == 1 || w == 3 || w == 5) && tagged(t, "orb");
       }},
      {"from=2023-06-01&to=2024-02-29&tag_not=scalp",
       [](const JournalTrade& t) { return t.date >= "2023-06-01" && t.date <= "2024-02-29" && !tagged(t, "scalp"); }},
      {"instrument=GC", [](const JournalTrade&) { return false; }},
      {"playbook={p1}", [](const JournalTrade& t) { return t.playbook == 1u; }},
      {"mistake=" + seeded_mistake(2) + "," + seeded_mistake(5) + "&playbook={p0},{p1}",
       [](const JournalTrade& t) {
         bool marked = std::find(t.mistakes.begin(), t.mistakes.end(), 2) != t.mistakes.end() ||
                       std::find(t.mistakes.begin(), t.mistakes.end(), 5) != t.mistakes.end();
         // A mistake filter takes a trade with either mistake. Having any playbook is the same as
         // having one of the two in the query only while the generator uses just those two.
         return marked && t.playbook.has_value();
       }},
      {"accounts={1},{2}", [](const JournalTrade& t) { return t.account != 0; }, true},
      {"accounts={1}&instrument=NQ&outcome=win",
       [](const JournalTrade& t) { return t.account == 1 && ROOT.at(t.instrument) == "NQ" && t.outcome == "win"; },
       true},
  };
  return cases;
}

// Server A keeps the full journal and gets the filter, while server B is refilled with only the
// trades the predicate keeps. Equal bodies then prove the filter on each route without a separate
// calculation of its figures.
TEST(TradeFilter, EveryRouteAnswersAsAJournalOfOnlyTheMatchingTrades) {
  const RandomJournal journal = make_random_journal(27, 3000, true);
  TestApp a(false), b(false);
  store_journal(a, journal, [](const JournalTrade&) { return true; });
  // Each filter against B holding the matching trades of every account (B
  // keeps all the accounts, so the starting balances agree), then against B
  // holding those of the active account alone. An accounts list is the
  // scope of both.
  for (const FilterCase& c : filter_cases()) {
    const std::string query = expand(c.query, journal);
    struct Pass {
      std::string a_query, b_query;
      bool active_only;
    };
    std::vector<Pass> passes;
    // B still needs the same accounts in scope, so "accounts=X&instrument=NQ&outcome=win" is cut
    // to "accounts=X" for it. The rest of the filter is already applied by the choice of its
    // trades.
    if (c.by_accounts)
      passes.push_back({query, query.substr(0, query.find('&')), false});
    else
      passes = {{query + "&all_accounts=1", "all_accounts=1", false}, {query, "", true}};
    for (const Pass& pass : passes) {
      // B must hold this pass's trades and nothing from the pass before. Account 0 is the active
      // one, the scope of a request that names no accounts.
      store_journal(b, journal,
                    [&](const JournalTrade& t) { return c.keep(t) && (!pass.active_only || t.account == 0); });
      for (const auto& route : ROUTES) {
        int status = 0;
        std::string filtered = body_of(a, with_query(route, pass.a_query), &status);
        EXPECT_EQ(status, 200) << route << " " << pass.a_query;
        // The bodies are compared as text, so order, number format and empty groups have to agree
        // as well.
        EXPECT_EQ(filtered, body_of(b, with_query(route, pass.b_query))) << route << " with " << pass.a_query;
      }
    }
  }
}

// FNV-1a of an answer: the answers before the filter existed are kept as
// digests, one line per request.
std::string digest(const std::string& body) {
  std::uint64_t h = 1469598103934665603ULL;
  // The bytes are taken as unsigned, because a negative char would change the upper bits of the
  // hash for non-ASCII text. The product wraps at 64 bits, which unsigned arithmetic defines.
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ULL;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// The requests are built in a fixed order and their digests compared with a stored file. Changing
// the routes, the queries or the generated journal changes that text, so the file must then be
// written anew.
TEST(TradeFilter, AnswersWithoutAFilterAreByteForByteTheEarlierOnes) {
  const RandomJournal journal = make_random_journal(7, 400);
  TestApp app(false);
  store_journal(app, journal, [](const JournalTrade&) { return true; });
  // The parameters every route already had, present, empty and odd.
  std::vector<std::string> urls;
  for (const auto& route : ROUTES) {
    // Groupings that came later have answers of their own.
    if (route.find("playbook") != std::string::npos || route.find("mistake") != std::string::npos) continue;
    // The account, the calendar and the score had no date range.
    bool dated = route.find("account") == std::string::npos && route.find("calendar") == std::string::npos &&
                 route.find("score") == std::string::npos;
    // The empty query requests the route exactly as listed.
    for (const char* q : {"", "all_accounts=1", "all_accounts=true"}) urls.push_back(with_query(route, q));
    if (dated)
      for (const char* q : {"from=2023-05-01&to=2023-09-30", "from=&to=2024"}) urls.push_back(with_query(route, q));
  }
  for (const char* q : {"model=reversal", "model=Reversal", "tags=news,orb", "tags=,,%20", "tags=news&limit=3",
                        "from=2024-03&model=continuation&limit=20"})
    urls.push_back(with_query("/api/trades", q));
  urls.push_back("/api/trades?group=tag&key=ORB");
  urls.push_back("/api/trades?group=hour&key=10&tags=news");

  std::ostringstream now;
  // The URL stands beside its digest, so a mismatch in the comparison shows which request changed.
  for (const auto& url : urls) now << digest(body_of(app, url)) << ' ' << url << '\n';
  const auto file = std::filesystem::path(KOVRA_SOURCE_DIR) / "tests/analytics/unfiltered_answers.txt";
  // Only the value 1 rewrites the file. The test is then skipped, not passed, since it has
  // compared nothing.
  if (const char* write = std::getenv("KOVRA_WRITE_ANSWERS"); write && std::string(write) == "1") {
    write_file(file, now.str());
    GTEST_SKIP() << "wrote " << file;
  }
  EXPECT_EQ(now.str(), read_file(file));
}

TEST(TradeFilter, UnusableValuesAreRefusedByName) {
  TestApp app(false);
  // A well-formed id that belongs to nothing is refused like a malformed one. A leading zero is
  // refused for a weekday, although the filter cases above use it for an hour.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"instrument=M-NQ", "instrument"},
      {"direction=up", "direction"},
      {"model=breakout", "model"},
      {"outcome=won", "outcome"},
      {"weekday=0", "weekday"},
      {"weekday=8", "weekday"},
      {"weekday=01", "weekday"},
      {"hour=24", "hour"},
      {"hour=9am", "hour"},
      {"hour=-1", "hour"},
      {"accounts=nope", "accounts"},
      {"accounts=0b7e8f1a-1111-4222-8333-444455556666", "accounts"},
      {"playbook=nope", "playbook"},
      {"mistake=0b7e8f1a-1111-4222-8333-444455556666", "mistake"},
  };
  for (const auto& route : ROUTES) {
    for (const auto& [query, parameter] : bad) {
      // The listing keeps ignoring a model it cannot use.
      if (parameter == "model" && route.rfind("/api/trades", 0) == 0) continue;
      int status = 0;
      std::string body = body_of(app, with_query(route, query), &status);
      EXPECT_EQ(status, 400) << route << " " << query;
      // The whole body is compared, final newline included, so each route must use the same
      // wording and name the parameter at fault.
      EXPECT_EQ(body, "{\"error\":\"Invalid " + parameter + "\"}\n") << route << " " << query;
    }
  }
  int status = 0;
  // Lists with only commas or blanks count as no filter and are not refused, and the listing
  // ignores the unknown model, so the request succeeds.
  body_of(app, "/api/trades?model=breakout&weekday=,&hour=%20", &status);
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace kovra::test
