// The FIFO builder: fill sequences and the round trips and open positions
// they make.
#include "platform/builder.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

struct Built {
  ReadResult result;
};

// "B2@21000" buys 2 at 21000; "S3@20990" sells 3; a leading "acct:" names
// the account; "+60" after the price moves the clock a minute on; "/x" marks
// the fill as an exit and "/e" as an entry; "=1L" states the position after.
ReadResult build(const std::vector<std::string>& fills, const std::string& contract = "MNQU6",
                 std::optional<double> fee = 0.87) {
  test::LocalZone zone("UTC");
  Clock clock("UTC");
  ReadResult out;
  InstrumentLookup instruments = test::builtin;
  FeeLookup fees = [fee](std::string_view, std::string_view) { return fee; };
  Builder b("test", clock, instruments, fees, out);
  std::int64_t t = days_from_civil(2026, 6, 10) * 86'400'000 + 13 * 3'600'000;
  int line = 1;
  for (std::string text : fills) {
    Fill f;
    std::string account;
    if (auto colon = text.find(':'); colon != std::string::npos)
      account = text.substr(0, colon), text = text.substr(colon + 1);
    if (auto eq = text.find('='); eq != std::string::npos) {
      std::string pos = text.substr(eq + 1);
      f.has_position = true;
      f.position_after = pos == "-" ? 0 : std::stoll(pos) * (pos.back() == 'S' ? -1 : 1);
      text = text.substr(0, eq);
    }
    if (auto slash = text.find('/'); slash != std::string::npos) {
      f.hint = text[slash + 1] == 'x' ? Hint::close : Hint::open;
      text = text.substr(0, slash);
    }
    if (auto plus = text.find('+'); plus != std::string::npos) {
      t += std::stoll(text.substr(plus + 1)) * 1000;
      text = text.substr(0, plus);
    }
    f.side = text[0] == 'B' ? 1 : -1;
    auto at = text.find('@');
    f.qty = std::stoll(text.substr(1, at - 1));
    f.price = *parse_price(text.substr(at + 1), false);
    f.time_ms = t;
    f.line = f.seq = line++;
    f.group = b.group(account, *parse_contract(contract, t));
    b.add(f);
  }
  b.finish();
  return out;
}

TEST(PlatformBuilder, FillSequencesMakeRoundTripsByFifo) {
  struct Case {
    const char* name;
    std::vector<std::string> fills;
    std::vector<std::string> trades;
    std::vector<std::string> open;
  };
  const Case cases[] = {
      {"one long",
       {"B1@21000", "S1@21010+60"},
       {"long 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/21010 gross 20.00 fees 1.74 net 18.26"},
       {}},
      {"one short",
       {"S1@21000", "B1@21010+60"},
       {"short 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/21010 gross -20.00 fees 1.74 net -21.74"},
       {}},
      {"partial fills of one order",
       {"B1@21000", "B1@21000", "S2@21001.25+30"},
       {"long 2 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:00 @21000/21001.25 gross 5.00 fees 3.48 net 1.52"},
       {}},
      // Buy 2 and 1, sell 2 and 1: FIFO closes 2 @21000 then 1 @20990.
      {"scale in and out",
       {"B2@21000", "B1@20990+60", "S2@21020+60", "S1@21030+60"},
       {"long 3 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:03 @20996.6667/21023.3333 gross 160.00 fees 5.22 net 154.78"},
       {}},
      // Long 2, sell 3: closes 2 (with 2/3 of the fill's fees), opens 1 short.
      {"flip",
       {"B2@21000", "S3@20990+60", "B1@20980+60"},
       {"long 2 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/20990 gross -40.00 fees 3.48 net -43.48",
        "short 1 MNQ U6 2026-06-10 13:01 -> 2026-06-10 13:02 @20990/20980 gross 20.00 fees 1.74 net 18.26"},
       {}},
      {"open at the end",
       {"B1@21000", "S1@21004+60", "B2@21002+60", "B1@21006+60", "S1@21010+60"},
       {"long 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/21004 gross 8.00 fees 1.74 net 6.26"},
       // FIFO closes the 21002 lot first: 1 @21002 and 1 @21006 stay.
       {"open: long 2 MNQ U6 @21004 since 2026-06-10 13:02"}},
      {"open at the start, told by the exit hint",
       {"S1@21000/x", "B1@21000+60/e", "S1@21010+60/x"},
       {"long 1 MNQ U6 2026-06-10 13:01 -> 2026-06-10 13:02 @21000/21010 gross 20.00 fees 1.74 net 18.26"},
       {"open at start: long 1 MNQ U6 @21000 since 2026-06-10 13:00"}},
      {"open at the start, told by the position",
       {"S1@21000=1L", "S1@21002+60=-", "B1@21000+60=1L", "S1@21001+60=-"},
       {"long 1 MNQ U6 2026-06-10 13:02 -> 2026-06-10 13:03 @21000/21001 gross 2.00 fees 1.74 net 0.26"},
       {"open at start: long 2 MNQ U6 @21001 since 2026-06-10 13:00"}},
      // Same second, exit listed first: from flat the entry goes first, so
      // the scratch is one trade and not a phantom short.
      {"ties with hints",
       {"S1@21000/x", "B1@21000/e"},
       {"long 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:00 @21000/21000 gross 0.00 fees 1.74 net -1.74"},
       {}},
      // Without hints, the file's order holds.
      {"ties keep file order",
       {"S1@21000", "B1@21001"},
       {"short 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:00 @21000/21001 gross -2.00 fees 1.74 net -3.74"},
       {}},
      {"accounts apart",
       {"A:B1@21000", "B:S1@21000", "A:S1@21010+60", "B:B1@21010"},
       {"A long 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/21010 gross 20.00 fees 1.74 net 18.26",
        "B short 1 MNQ U6 2026-06-10 13:00 -> 2026-06-10 13:01 @21000/21010 gross -20.00 fees 1.74 net -21.74"},
       {}},
  };
  for (const auto& c : cases) {
    ReadResult r = build(c.fills);
    EXPECT_EQ(test::describe_trades(r), c.trades) << c.name;
    EXPECT_EQ(test::describe_open(r), c.open) << c.name;
  }
}

TEST(PlatformBuilder, MoneyIsExactInCents) {
  // 0.1 + 0.2 style drift: MBT is $0.10 a point; 3 contracts of 5-point
  // ticks, fees of $0.35 a side over many fills.
  ReadResult r = build({"B1@60000", "B1@60005", "B1@60010", "S3@60015+60"}, "MBTM6", 0.35);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(test::money(r.trades[0].gross_pnl), "3.00");
  EXPECT_EQ(r.trades[0].gross_pnl, 3.0);
  EXPECT_EQ(r.trades[0].fees, 2.1);
  EXPECT_EQ(r.trades[0].pnl, 0.9);
  // 6J: seven decimals, $12,500,000 a point.
  r = build({"B1@0.0065005", "S1@0.0065010+60"}, "6JM6", 0.0);
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(r.trades[0].gross_pnl, 6.25);
  // No fee profile: fees count as 0 and the user is told once.
  r = build({"B1@21000", "S1@21010", "B1@21000", "S1@21010"}, "MNQU6", std::nullopt);
  ASSERT_EQ(r.trades.size(), 2u);
  EXPECT_EQ(r.trades[1].fees, 0);
  EXPECT_EQ(
      test::describe_warnings(r),
      std::vector<std::string>{"0: No fees for MNQ in the file or in the account's fee profile: its fees count as 0."});
}

TEST(PlatformBuilder, RoundTripsOfRandomFlatSequencesAddUpToTheFills) {
  std::mt19937 random(20261218);
  for (int run = 0; run < 300; ++run) {
    std::vector<std::string> fills;
    std::int64_t pos = 0;
    __int128 cash = 0;  // sum over fills of -side * qty * price, 1e-9 points
    int n = 1 + static_cast<int>(random() % 12);
    auto add = [&](int side, std::int64_t qty) {
      std::int64_t ticks = 84000 + static_cast<std::int64_t>(random() % 80);  // 21000.00 .. 21019.75
      std::int64_t price = ticks * NANO / 4;
      fills.push_back(std::string(side > 0 ? "B" : "S") + std::to_string(qty) + "@" + std::to_string(ticks / 4) + "." +
                      std::to_string(ticks % 4 * 25) + "+" + std::to_string(random() % 3));
      cash -= static_cast<__int128>(side) * qty * price;
      pos += side * qty;
    };
    for (int i = 0; i < n; ++i) add(random() % 2 ? 1 : -1, 1 + static_cast<std::int64_t>(random() % 4));
    if (pos != 0) add(pos > 0 ? -1 : 1, pos > 0 ? pos : -pos);
    ReadResult r = build(fills, "MNQU6", 0.0);
    double sum = 0;
    for (const auto& t : r.trades) sum += t.gross_pnl;
    std::string seq;
    for (const auto& f : fills) seq += f + " ";
    EXPECT_TRUE(r.open_positions.empty()) << seq;
    EXPECT_EQ(test::money(sum), test::money(static_cast<double>(gross_cents(cash, 2.0)) / 100)) << seq;
  }
}

TEST(PlatformBuilder, FingerprintsAreStableAndTellAlikeTradesApart) {
  // Two scalps alike to the second are two trades.
  ReadResult a = build({"B1@21000", "S1@21010", "B1@21000", "S1@21010"});
  ASSERT_EQ(a.trades.size(), 2u);
  EXPECT_NE(a.trades[0].fingerprint, a.trades[1].fingerprint);
  ReadResult b = build({"B1@21000", "S1@21010", "B1@21000", "S1@21010"});
  EXPECT_EQ(a.trades[0].fingerprint, b.trades[0].fingerprint);
  EXPECT_EQ(a.trades[1].fingerprint, b.trades[1].fingerprint);
  EXPECT_EQ(a.trades[0].fingerprint.size(), 32u);
  ReadResult c = build({"B1@21000", "S1@21010.25"});
  EXPECT_NE(a.trades[0].fingerprint, c.trades[0].fingerprint);
}

}  // namespace
}  // namespace kovra::platform
