// The trade listing and the tags route over HTTP against a real server.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "trades/trade_requests.h"

namespace kovra::test {
namespace {

// A small journal whose trades are named, so a table row can say which
// trades, in which order, an answer must hold.
struct Journal {
  std::map<std::string, std::string> ids;  // name -> trade id
  // The reverse of ids, filled along with it by add(); named() turns answers back into names
  // through it.
  std::map<std::string, std::string> names;

  void add(const TestApp& app, const std::string& name, const std::string& account, const TradeRow& row) {
    std::string id = insert_trade(app, account, row);
    ids[name] = id;
    names[id] = name;
  }
  // Keeps the order of the answer. at() throws for a trade that was not added through add(), so a
  // stray one fails the test.
  std::vector<std::string> named(const Json& listing) const {
    std::vector<std::string> out;
    for (const auto& t : listing) out.push_back(names.at(t["id"].get<std::string>()));
    return out;
  }
};

// The data is laid out to tell rules apart. Two trades share March 1, one without a time; the
// other account's trade falls between two of ours by date; "scalping" sits next to "scalp" to
// catch substring matches; and " Scalp , NEWS " differs from the rest only in case and spaces.
Journal sample_journal(const TestApp& app) {
  Journal j;
  std::string mine = active_account(app);
  std::string other = other_account(app);
  j.add(app, "feb", mine, {.date = "2024-02-28", .time = "10:00", .tags = "news,scalp,A+"});
  j.add(app, "mar1-empty", mine, {.date = "2024-03-01", .time = "", .model_type = "reversal", .tags = "scalping,news"});
  j.add(app, "mar1-0930", mine, {.date = "2024-03-01", .time = "09:30", .tags = " Scalp , NEWS "});
  j.add(app, "mar15", mine, {.date = "2024-03-15", .time = "14:00", .model_type = "reversal", .tags = "ORB"});
  j.add(app, "apr", mine, {.date = "2024-04-02", .time = "08:00", .tags = "news, scalp"});
  j.add(app, "other", other, {.date = "2024-03-10", .time = "12:00", .tags = "scalp,news"});
  return j;
}

TEST(TradeListing, ParametersFilterOrderAndLimit) {
  TestApp app;
  Journal j = sample_journal(app);
  using Names = std::vector<std::string>;
  // Newest first by date, then by time. An empty time sorts below "09:30", so that trade comes
  // last within its day.
  const Names mine_all = {"apr", "mar15", "mar1-0930", "mar1-empty", "feb"};
  struct Case {
    std::string query;
    Names expected;
  };
  // Limits of 0, below zero or not whole numbers leave the list uncut, and the first of two limits
  // counts. Dates compare as text with both ends included: "2024-03-01" sorts after "2024-03", so
  // from=2024-03 takes in all of March while to=2024-03 leaves it out. Every tag asked for must be
  // present as a whole tag. With tags=news&limit=2 the answer is apr and mar1-0930, so the limit
  // counts matches, not the trades passed over. Unknown models are ignored.
  const Case cases[] = {
      {"", mine_all},
      {"?limit=2", {"apr", "mar15"}},
      {"?limit=%2B2", {"apr", "mar15"}},
      {"?limit=%202%20", {"apr", "mar15"}},
      {"?limit=0", mine_all},
      {"?limit=-3", mine_all},
      {"?limit=abc", mine_all},
      {"?limit=2.5", mine_all},
      {"?limit=1e3", mine_all},
      {"?limit=", mine_all},
      {"?limit=20000", mine_all},
      {"?limit=99999999999999999999999", mine_all},
      {"?limit=1&limit=3", {"apr"}},
      {"?all_accounts=1", {"apr", "mar15", "other", "mar1-0930", "mar1-empty", "feb"}},
      {"?all_accounts=1&limit=3", {"apr", "mar15", "other"}},
      {"?all_accounts=true", mine_all},
      {"?all_accounts=yes", mine_all},
      {"?from=2024-03", {"apr", "mar15", "mar1-0930", "mar1-empty"}},
      {"?to=2024-03", {"feb"}},
      {"?from=2024-03-01&to=2024-03-15", {"mar15", "mar1-0930", "mar1-empty"}},
      {"?from=&to=", mine_all},
      {"?from=2025-01-01", {}},
      {"?model=reversal", {"mar15", "mar1-empty"}},
      {"?model=continuation&limit=2", {"apr", "mar1-0930"}},
      {"?model=Reversal", mine_all},
      {"?model=breakout", mine_all},
      {"?tags=Scalp,%20News", {"apr", "mar1-0930", "feb"}},
      {"?tags=scalp,,", {"apr", "mar1-0930", "feb"}},
      {"?tags=orb", {"mar15"}},
      {"?tags=scal", {}},
      {"?tags=%20,%20,", mine_all},
      {"?tags=%20,%20,&limit=2", {"apr", "mar15"}},
      {"?tags=news&limit=2", {"apr", "mar1-0930"}},
      {"?tags=news&from=2024-03-01&to=2024-03-31", {"mar1-0930", "mar1-empty"}},
      {"?tags=scalp&all_accounts=1", {"apr", "other", "mar1-0930", "feb"}},
      {"?tags=scalp&model=reversal", {}},
  };
  for (const auto& c : cases) {
    Reply r = get(app, "/api/trades" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    ASSERT_TRUE(r.body.is_array()) << c.query;
    EXPECT_EQ(j.named(r.body), c.expected) << c.query;
  }
  // Every limit gives the first trades of the unlimited answer.
  for (std::string base : {"?x=1", "?all_accounts=1", "?model=continuation", "?from=2024-03-01&to=2024-03-31"}) {
    // The base "?x=1" is a parameter with no effect, there so that "&limit=" can be appended to
    // each base alike.
    const Names whole = j.named(get(app, "/api/trades" + base).body);
    // Runs one past the full length: the continuation list has three trades, so limits 1 to 4 are
    // tried and 4 must still give just three.
    for (std::size_t limit = 1; limit <= whole.size() + 1; ++limit) {
      // The min keeps the end iterator inside whole when the limit exceeds its size.
      const Names expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(limit, whole.size())));
      EXPECT_EQ(j.named(get(app, "/api/trades" + base + "&limit=" + std::to_string(limit)).body), expected)
          << base << " limit " << limit;
    }
  }
}

// The ceiling holds only for a limit that is given: 20000 is cut to 10000, but a request without a
// limit returns all 10005 trades.
TEST(TradeListing, LimitIsClampedToTenThousand) {
  TestApp app;
  std::string mine = active_account(app);
  {
    auto db = get_db(app.ctx().db_path);
    // One transaction around all the inserts; without it SQLite would commit each of the 10005
    // rows separately, which is far slower.
    WriteTransaction tx(db);
    SQLite::Statement q(db,
                        "INSERT INTO trades (id, date, model_type, direction, account_id) "
                        "VALUES (?, '2026-01-01', 'reversal', 'long', ?)");
    for (int i = 0; i < 10005; ++i) {
      q.bind(1, new_uuid());
      q.bind(2, mine);
      q.exec();
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      q.reset();
    }
    tx.commit();
  }
  // Covers one value above the ceiling, the ceiling itself, one just below it, and no limit at
  // all.
  for (const auto& [query, expected] : std::vector<std::pair<std::string, size_t>>{
           {"?limit=20000", 10000}, {"?limit=10000", 10000}, {"?limit=9999", 9999}, {"", 10005}}) {
    Reply r = get(app, "/api/trades" + query);
    ASSERT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body.size(), expected) << query;
  }
}

TEST(TradeListing, ListedTradesCarryEveryColumnTheirImagesAndR) {
  TestApp app;
  std::string mine = active_account(app);
  struct Case {
    double risk;
    double pnl;
    Json rr;
  };
  // The expected rr is pnl divided by risk, rounded to two decimals: 250 / 100 gives 2.5, 1 / 3
  // gives 0.33 and 2 / 3 gives 0.67. A loss keeps its sign, and a risk of zero or less gives null
  // instead of a division.
  const Case cases[] = {
      {100, 250, 2.5},  {3, 1, 0.33},       {100, -50, -0.5}, {3, 2, 0.67},
      {0, 50, nullptr}, {-10, 50, nullptr}, {8, 1, 0.12},  // 0.125 lies just below in binary
  };
  std::map<std::string, Json> expected_rr;
  // Keyed by trade id, so the checks do not depend on how trades of the same date are ordered.
  for (const auto& c : cases) expected_rr[insert_trade(app, mine, {.risk_amount = c.risk, .pnl = c.pnl})] = c.rr;
  // The date puts this trade at the head of the listing, where it is looked up below. Its images
  // go in with sort orders 4, 0, 2 so that insertion order cannot pass for the sorted one.
  std::string with_images = insert_trade(app, mine, {.date = "2026-02-01"});
  std::string i4 = insert_image(app, with_images, 4);
  std::string i0 = insert_image(app, with_images, 0, ".jpg");
  std::string i2 = insert_image(app, with_images, 2, ".gif");

  Reply r = get(app, "/api/trades");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), std::size(cases) + 1);
  // The whole set of keys is compared, so an additional key in the answer fails just as a missing
  // one does.
  const std::set<std::string> keys = {"id",         "date",        "time",       "instrument",  "model_type",
                                      "direction",  "entry_price", "exit_price", "risk_amount", "pnl",
                                      "contracts",  "outcome",     "notes",      "tags",        "created_at",
                                      "updated_at", "account_id",  "images",     "rr"};
  for (const auto& t : r.body) {
    std::set<std::string> got;
    for (const auto& [key, value] : t.items()) got.insert(key);
    EXPECT_EQ(got, keys);
    std::string id = t["id"];
    EXPECT_EQ(t["account_id"], mine);
    // This trade is checked on its own after the loop; the others must have an empty array, not
    // null or no key.
    if (id == with_images) continue;
    EXPECT_EQ(t["images"], Json::array()) << id;
    EXPECT_EQ(t["rr"], expected_rr.at(id)) << t["risk_amount"] << " " << t["pnl"];
  }
  const Json& first = r.body[0];
  ASSERT_EQ(first["id"], with_images);
  EXPECT_TRUE(first["rr"].is_null());
  Json expected_images = Json::array();
  // Built in sort order and compared as whole objects, so an image summary may hold these four
  // keys and no more.
  for (const auto& [id, order, ext] : {std::tuple{i0, 0, ".jpg"}, {i2, 2, ".gif"}, {i4, 4, ".png"}})
    expected_images.push_back({{"filename", "shot " + std::to_string(order) + ext},
                               {"id", id},
                               {"sort_order", order},
                               {"thumbnail", "thumb-" + id}});
  EXPECT_EQ(first["images"], expected_images);
  // The raw answer: keys sorted, no stored path or trade id in a summary.
  EXPECT_EQ(r.raw.find("filepath"), std::string::npos);
  EXPECT_EQ(r.raw.find("\"trade_id\""), std::string::npos);
}

// The listing is written without the general response writer, so its text
// must be exactly what that writer makes of the same values; any range of
// it can be asked for.
TEST(TradeListing, AnswerTextIsTheResponseFormByteForByte) {
  TestApp app;
  std::string mine = active_account(app);
  std::string id = insert_trade(app, mine, {.risk_amount = 3, .pnl = 1});
  // One sample of each kind the writer has to escape: quote, backslash, newline, tab, a bare
  // control byte, a two-byte and a four-byte character, and DEL.
  const std::string notes = "say \"hi\" \\ back\nslash\t\x01 \xc3\xa9 \xf0\x9f\x93\x88 \x7f end";
  {
    auto db = get_db(app.ctx().db_path);
    // The prices test number text: a whole real must keep its ".0", and 1e16 must be written with
    // an exponent.
    SQLite::Statement q(db,
                        "UPDATE trades SET notes = ?, entry_price = 18000.0, exit_price = 1e16, contracts = 2, "
                        "created_at = '2026-01-01 10:00:00', updated_at = '2026-01-02 11:00:00'");
    q.bind(1, notes);
    q.exec();
  }
  std::string image = insert_image(app, id, 3);
  {
    auto db = get_db(app.ctx().db_path);
    SQLite::Statement q(db, "UPDATE trade_images SET filename = ?, thumbnail = ?");
    q.bind(1, "a\"b\\\xc3\xa9.png");
    // The length also matters for the range request below, which needs an answer of at least 5100
    // bytes.
    q.bind(2, std::string(5000, 'Q') + "+/==");
    q.exec();
  }
  Reply r = get(app, "/api/trades");
  ASSERT_EQ(r.status, 200);
  // Parsing the answer and writing it again through the general writer must reproduce it; the
  // newline at the end is not part of the JSON text.
  EXPECT_EQ(r.raw, to_response_json(parse_json(r.raw)) + "\n");
  const Json& t = r.body.at(0);
  EXPECT_EQ(t["notes"], notes);
  EXPECT_EQ(t["rr"], 0.33);
  EXPECT_EQ(t["images"][0]["filename"], "a\"b\\\xc3\xa9.png");
  // Looks at the raw text because parsing would hide these forms. The match also fixes the two
  // keys as neighbours, with no spaces between them.
  EXPECT_NE(r.raw.find("\"entry_price\":18000.0,\"exit_price\":1e+16,"), std::string::npos) << r.raw.substr(0, 300);
  EXPECT_NE(r.raw.find("\\u00e9 \\ud83d\\udcc8 \\u007f end"), std::string::npos);

  Reply part = get(app, "/api/trades", {{"Range", "bytes=10-5099"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of the range count, so 10 to 5099 is 5099 - 10 + 1 = 5090 bytes.
  EXPECT_EQ(part.raw, r.raw.substr(10, 5090));
}

// Far more listed trades than one image statement names: each still gets
// exactly its own images.
TEST(TradeListing, EveryTradeOfALongListGetsItsImages) {
  TestApp app;
  std::string mine = active_account(app);
  std::map<std::string, std::string> image_of;
  {
    auto db = get_db(app.ctx().db_path);
    WriteTransaction tx(db);
    // The month is i % 12 + 1, so i = 0 gives 01, i = 11 gives 12 and i = 12 starts at 01 again.
    // The listing therefore mixes trades from all over the insertion order, which would expose
    // images matched by position.
    SQLite::Statement trade(db,
                            "INSERT INTO trades (id, date, model_type, direction, account_id) "
                            "VALUES (?, printf('2025-%02d-01', ? % 12 + 1), 'reversal', 'long', ?)");
    SQLite::Statement image(db,
                            "INSERT INTO trade_images (id, trade_id, filename, filepath, sort_order) "
                            "VALUES (?, ?, 'f.png', '/nowhere/f.png', 0)");
    for (int i = 0; i < 1234; ++i) {
      std::string t = new_uuid(), im = new_uuid();
      trade.bind(1, t);
      trade.bind(2, i);
      trade.bind(3, mine);
      trade.exec();
      trade.reset();
      // Every third trade, starting with the first, gets no image: 412 of the 1234, which leaves
      // 822 with one. Trades without images thus lie between the others throughout.
      if (i % 3 == 0) continue;
      image.bind(1, im);
      image.bind(2, t);
      image.exec();
      image.reset();
      // Remembers which image belongs to which trade; a trade missing from this map must be listed
      // with an empty array.
      image_of[t] = im;
    }
    tx.commit();
  }
  Reply r = get(app, "/api/trades");
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), 1234u);
  size_t with_images = 0;
  for (const auto& t : r.body) {
    auto it = image_of.find(t["id"]);
    if (it == image_of.end()) {
      EXPECT_EQ(t["images"], Json::array());
      continue;
    }
    ++with_images;
    ASSERT_EQ(t["images"].size(), 1u);
    EXPECT_EQ(t["images"][0]["id"], it->second);
  }
  // Catches what the loop cannot: if a trade without images were listed twice in place of one that
  // has an image, each entry would still pass, but the count would fall short of 822.
  EXPECT_EQ(with_images, image_of.size());
}

TEST(TradeTags, DistinctTextsOfTheActiveAccountSortedByLowerCase) {
  TestApp app;
  std::string mine = active_account(app);
  std::string other = other_account(app);
  // Repeated texts such as "news" must merge into one, and blank entries between commas must
  // vanish. The last literal is split in two because a hex escape takes in as many hex digits as
  // follow, and the "a" of "apex" is one.
  for (const char* tags : {"Scalp, news", "news,ORB , ", "", ",  ,", "scalp",
                           "\xc3\x89t\xc3\xa9,zeta,\xe2\x80\x83"
                           "apex\xe3\x80\x80"})
    insert_trade(app, mine, {.tags = tags});
  // Neither text may appear: "hidden" exists only here, and "News" would stand beside "news" as a
  // text of its own if this account's tags were included.
  insert_trade(app, other, {.tags = "hidden, News"});
  std::uint64_t backups = app.backups_done();

  Reply r = get(app, "/api/tags");
  ASSERT_EQ(r.status, 200);
  // "Scalp" and "scalp" are separate texts of one lower-cased form; U+2003 and
  // U+3000 are trimmed; "Été" sorts by its lower form "été" after "zeta".
  Json expected = {"apex", "news", "ORB", "Scalp", "scalp", "zeta", "\xc3\x89t\xc3\xa9"};
  EXPECT_EQ(r.body, expected);

  // A journal without trades must answer both routes with an empty array, not null or an error.
  TestApp empty_app;
  EXPECT_EQ(get(empty_app, "/api/tags").body, Json::array());
  EXPECT_EQ(get(empty_app, "/api/trades").body, Json::array());
  expect_backups_after(app, backups, 0, "reads");
}

TEST(TradeTags, FilterMatchesUnicodeCaseAndSpace) {
  TestApp app;
  std::string mine = active_account(app);
  // The tag ends in U+2003, a space outside ASCII, which has to be trimmed before comparing.
  std::string greek = insert_trade(app, mine, {.tags = "\xce\xa3\xce\x9f\xce\xa6\xce\x97\xce\xa3\xe2\x80\x83,x"});
  // Holds only the first three letters of the word asked for, so a prefix comparison would wrongly
  // list this trade as well.
  insert_trade(app, mine, {.tags = "\xcf\x83\xce\xbf\xcf\x86"});
  // "ΣΟΦΗΣ" lower-cases to "σοφης" with a final sigma.
  Reply r = get(app, "/api/trades?tags=%CF%83%CE%BF%CF%86%CE%B7%CF%82");
  ASSERT_EQ(r.status, 200);
  // Lowering letter by letter would end the stored tag in the ordinary sigma U+03C3, while the
  // query ends in the final form U+03C2, and nothing would match.
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_EQ(r.body[0]["id"], greek);
}

}  // namespace
}  // namespace kovra::test
