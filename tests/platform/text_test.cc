// Cells of platform exports: money and prices, dates and zones, contract names.
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

// Checks the parsers that turn one cell of an export into a value, mostly through tables of input
// and expected result. Amounts and prices become integers in billionths, dates become separate
// fields that `Clock` turns into UTC milliseconds and then local text, and contract names become a
// root, a month and a year. Refusal is part of what is tested: a cell that cannot be read gives an
// empty optional, not a zero or a guess.
TEST(PlatformText, AmountsInEveryFormThePlatformsWrite) {
  struct Case {
    const char* text;
    bool decimal_comma;
    std::optional<std::int64_t> nano;
  };
  // The flag decides where a cell fits both readings: 1,234 is 1.234 with a decimal comma and 1234
  // without. 7200,75 reads alike either way, because two digits cannot be a thousands group. What
  // lies past the ninth decimal is rounded, so 0.49 billionths give 0 and 0.51 give 1. Whole parts
  // above 999,999,999 are refused, which keeps results below 10^18 and inside 64 bits.
  const Case cases[] = {
      {"12.50", false, 12'500'000'000},
      {"-12.50", false, -12'500'000'000},
      {"$12.50", false, 12'500'000'000},
      {"($12.50)", false, -12'500'000'000},
      {"(12.90)", false, -12'900'000'000},
      {"$(12.50)", false, -12'500'000'000},
      {"$-10.00", false, -10'000'000'000},
      {"-$10.00", false, -10'000'000'000},
      {" 0,62 $", true, 620'000'000},
      {"-0,62 $", true, -620'000'000},
      {"\"20,000.00\"", false, std::nullopt},  // quotes are the CSV reader's
      {"20,000.00", false, 20'000'000'000'000},
      {"1.234.567,5", true, 1'234'567'500'000'000},
      {"1 234,5", true, 1'234'500'000'000},
      {"1\xc2\xa0"
       "234,5 \xe2\x82\xac",
       true, 1'234'500'000'000},
      {"7200,75", true, 7'200'750'000'000},
      {"7200.75", true, 7'200'750'000'000},   // a dot that cannot group thousands
      {"7200,75", false, 7'200'750'000'000},  // a comma that cannot either
      {"1,234", true, 1'234'000'000},
      {"1,234", false, 1'234'000'000'000},
      {"18193.750000000", false, 18'193'750'000'000},
      {"0.0000005", false, 500},
      {"0.00000000049", false, 0},
      {"0.00000000051", false, 1},
      {"12,34,567", false, std::nullopt},
      {"--5", false, std::nullopt},
      {"((5))", false, std::nullopt},
      {"", false, std::nullopt},
      {"$", false, std::nullopt},
      {"abc", false, std::nullopt},
      {"1e5", false, std::nullopt},
      {"12.5.6", false, std::nullopt},
      {"99999999999", false, std::nullopt},
      {"999999999.999999999", false, 999'999'999'999'999'999},
      {"1000000000", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_amount(c.text, c.decimal_comma), c.nano) << c.text << (c.decimal_comma ? " (decimal comma)" : "");
  }
}

TEST(PlatformText, BondQuotesAndQuantities) {
  // The digits after the apostrophe count 32nds: 112'16 is 112 + 16/32 = 112.5.
  EXPECT_EQ(parse_price("112'16", false), 112'500'000'000);
  EXPECT_EQ(parse_price("126'165", false), 126'515'625'000);  // 16.5/32
  EXPECT_EQ(parse_price("126'162", false), 126'507'812'500);  // 16.25/32
  // 32nds run from 00 to 31 and take two digits, so 32 and a lone 1 are refused.
  EXPECT_EQ(parse_price("112'32", false), std::nullopt);
  EXPECT_EQ(parse_price("112'1", false), std::nullopt);
  // Quantities are whole contracts, not billionths, and keep their sign. A decimal part is
  // accepted when it is zero.
  EXPECT_EQ(parse_quantity("2", false), 2);
  EXPECT_EQ(parse_quantity("-3", false), -3);
  EXPECT_EQ(parse_quantity("2.0", false), 2);
  EXPECT_EQ(parse_quantity("1.5", false), std::nullopt);
  EXPECT_EQ(parse_quantity("x", false), std::nullopt);
}

TEST(PlatformText, DatesAndTimesWithAndWithoutZones) {
  struct Case {
    const char* text;
    DateOrder order;
    const char* expect;  // "y-m-d h:m:s.ms offset zone", or nullptr
  };
  // The parts print without padding, so .83 in the first case is 83 milliseconds, from .083.
  // Digits beyond milliseconds are cut off: .188840 gives 188. A slashed date that does not fit
  // the given order is refused, not swapped. 12 AM is hour 0 and 12 PM is hour 12. An offset is
  // kept in minutes, so -06:00 is -360, while EST becomes a zone name.
  const Case cases[] = {
      {"2026-06-10 12:41:43.083Z", DateOrder::month_first, "2026-6-10 12:41:43.83 +0"},
      {"06/10/2026 14:41:43", DateOrder::month_first, "2026-6-10 14:41:43.0"},
      {"7/28/2026 9:45:17 AM", DateOrder::month_first, "2026-7-28 9:45:17.0"},
      {"7/28/2026 12:05:00 AM", DateOrder::month_first, "2026-7-28 0:5:0.0"},
      {"7/28/2026 12:05:00 PM", DateOrder::month_first, "2026-7-28 12:5:0.0"},
      {"7/28/2026 1:05:00 pm", DateOrder::month_first, "2026-7-28 13:5:0.0"},
      {"27/04/2026 6:05:02", DateOrder::day_first, "2026-4-27 6:5:2.0"},
      {"27/04/2026 6:05:02", DateOrder::month_first, nullptr},
      {"05/07/2024 14:24:11 +00:00", DateOrder::month_first, "2024-5-7 14:24:11.0 +0"},
      {"06/11/2026 07:45:21 -06:00", DateOrder::month_first, "2026-6-11 7:45:21.0 -360"},
      {"2026-03-02 9:31:05 AM -05:00", DateOrder::month_first, "2026-3-2 9:31:5.0 -300"},
      {"20260105;100000", DateOrder::month_first, "2026-1-5 10:0:0.0"},
      {"2026-01-05;10:00:00 EST", DateOrder::month_first, "2026-1-5 10:0:0.0 America/New_York"},
      {"2026-09-03 13:31:16.188840", DateOrder::month_first, "2026-9-3 13:31:16.188"},
      {"2026-01-05, 10:00:00", DateOrder::month_first, "2026-1-5 10:0:0.0"},
      {"6/10/26", DateOrder::month_first, "2026-6-10 0:0:0.0"},
      {"2026-06-10", DateOrder::month_first, "2026-6-10 0:0:0.0"},
      {"2026-02-30 10:00:00", DateOrder::month_first, nullptr},
      {"2026-06-10 25:00:00", DateOrder::month_first, nullptr},
      {"2026-06-10 10:00:00 XYZ", DateOrder::month_first, nullptr},
      {"13/13/2026", DateOrder::day_first, nullptr},
      {"yesterday", DateOrder::month_first, nullptr},
      {"", DateOrder::month_first, nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_date_time(c.text, c.order);
    if (!c.expect) {
      EXPECT_FALSE(t) << c.text;
      continue;
    }
    ASSERT_TRUE(t) << c.text;
    std::string got = std::to_string(t->year) + "-" + std::to_string(t->month) + "-" + std::to_string(t->day) + " " +
                      std::to_string(t->hour) + ":" + std::to_string(t->minute) + ":" + std::to_string(t->second) +
                      "." + std::to_string(t->millisecond);
    // `has_offset` sets a stated offset of zero apart from none at all. Negative numbers bring
    // their own sign.
    if (t->has_offset) got += " " + std::string(t->offset_minutes >= 0 ? "+" : "") + std::to_string(t->offset_minutes);
    if (!t->zone.empty()) got += " " + t->zone;
    EXPECT_EQ(got, c.expect) << c.text;
  }
}

TEST(PlatformText, WallTimesBecomeLocalTimesAcrossDaylightSavingChanges) {
  // Berlin is set before the clocks are built, so it is in force whenever they look it up.
  test::LocalZone local("Europe/Berlin");
  Clock clock("America/New_York");
  struct Case {
    const char* wall;   // in New York
    const char* local;  // in Berlin
  };
  // The US moves its clocks on 2026-03-08, Europe on 2026-03-29: between
  // them New York is five hours behind Berlin instead of six.
  const Case cases[] = {
      {"2026-03-08 01:59:00", "2026-03-08 07:59"}, {"2026-03-08 03:01:00", "2026-03-08 08:01"},
      {"2026-03-08 02:30:00", "2026-03-08 08:30"},  // never happens in New York: read with the offset before
      {"2026-03-20 09:30:00", "2026-03-20 14:30"}, {"2026-03-30 09:30:00", "2026-03-30 15:30"},
      {"2026-11-01 01:30:00", "2026-11-01 06:30"},  // happens twice: the first
      {"2026-11-01 02:30:00", "2026-11-01 08:30"},
  };
  for (const auto& c : cases) {
    auto t = parse_date_time(c.wall, DateOrder::month_first);
    ASSERT_TRUE(t) << c.wall;
    auto ms = clock.to_utc_ms(*t);
    ASSERT_TRUE(ms) << c.wall;
    std::string date, time;
    clock.local(*ms, date, time);
    EXPECT_EQ(date + " " + time, c.local) << c.wall;
  }
  // Overnight through the repeated hour, in file order: 01:50 EDT, then 01:10
  // and 01:40 EST, then 02:05 EST.
  Clock overnight("America/New_York");
  std::vector<std::string> got;
  // A new clock is used because its reading of the repeated hour depends on the times it was given
  // before. 01:10 after 01:50 must be the second pass, at 06:10 UTC, and 01:40 stays in that pass.
  // The first clock, coming from March, took 01:30 as the first pass.
  for (const char* wall :
       {"2026-11-01 01:50:00", "2026-11-01 01:10:00", "2026-11-01 01:40:00", "2026-11-01 02:05:00"}) {
    std::string date, time;
    overnight.local(*overnight.to_utc_ms(*parse_date_time(wall, DateOrder::month_first)), date, time);
    got.push_back(time);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"06:50", "07:10", "07:40", "08:05"}));
  auto z = parse_date_time("2026-06-10 12:41:43.083Z", DateOrder::month_first);
  // The Z outweighs the clock's New York zone, so the expected value is plain UTC arithmetic in
  // milliseconds.
  EXPECT_EQ(clock.to_utc_ms(*z), (days_from_civil(2026, 6, 10) * 86400 + 12 * 3600 + 41 * 60 + 43) * 1000 + 83);
  EXPECT_THROW(Clock("Mars/Olympus_Mons"), std::invalid_argument);
}

TEST(PlatformText, ContractNamesInEveryPlatformsSpelling) {
  std::int64_t june_2026 = days_from_civil(2026, 6, 10) * 86'400'000;
  std::int64_t dec_2029 = days_from_civil(2029, 12, 20) * 86'400'000;
  struct Case {
    const char* name;
    std::int64_t near;
    const char* expect;  // "ROOT year-month", nullptr: not a contract
  };
  // A one-digit year becomes the first matching year whose contract month has not passed: in June
  // 2026, M6 is 2026 and H7 is 2027, but H6 is 2036 because March 2026 is over. A two-digit year
  // is taken as written, so H25 stays 2025. Prefixes and exchange suffixes are dropped, ENQ in the
  // dotted names becomes NQ, and ##-## gives month and year 0.
  const Case cases[] = {
      {"MNQM6", june_2026, "MNQ 2026-6"},
      {"MNQH7", june_2026, "MNQ 2027-3"},
      {"MNQH6", june_2026, "MNQ 2036-3"},
      {"MNQH0", dec_2029, "MNQ 2030-3"},
      {"MNQZ9", dec_2029, "MNQ 2029-12"},
      {"MNQH25", june_2026, "MNQ 2025-3"},
      {"MES 09-26", june_2026, "MES 2026-9"},
      {"MES JUN26", june_2026, "MES 2026-6"},
      {"mnq mar27", june_2026, "MNQ 2027-3"},
      {"NQ ##-##", june_2026, "NQ 0-0"},
      {"/MNQH27:XCME", june_2026, "MNQ 2027-3"},
      {"F.US.MNQH27", june_2026, "MNQ 2027-3"},
      {"F.US.ENQH27", june_2026, "NQ 2027-3"},
      {"CON.F.US.MNQ.H27", june_2026, "MNQ 2027-3"},
      {"CON.F.US.ENQ.H27", june_2026, "NQ 2027-3"},
      {"CM.MNQU6", june_2026, "MNQ 2026-9"},
      {"MESU6.CME", june_2026, "MES 2026-9"},
      {"ESU26_FUT_CME", june_2026, "ES 2026-9"},
      {"6EM6", june_2026, "6E 2026-6"},
      {"M2KU6", june_2026, "M2K 2026-9"},
      {"MNQ", june_2026, nullptr},
      {"MNQA6", june_2026, nullptr},
      {"MES 13-26", june_2026, nullptr},
      {"", june_2026, nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_contract(c.name, c.near);
    if (!c.expect) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->root + " " + std::to_string(got->year) + "-" + std::to_string(got->month), c.expect) << c.name;
  }
  // A reading of a one-digit year holds for fills of the ten years up to it.
  ContractName h6{"MNQ", 3, 2026};
  // For March 2026 the window opens in April 2016. A fill in March 2016 belongs to that year's own
  // H6, and one in April 2026 comes after the contract month.
  EXPECT_TRUE(contract_fits(h6, days_from_civil(2026, 3, 20) * 86'400'000));
  EXPECT_TRUE(contract_fits(h6, days_from_civil(2016, 4, 1) * 86'400'000));
  EXPECT_FALSE(contract_fits(h6, days_from_civil(2016, 3, 1) * 86'400'000));
  EXPECT_FALSE(contract_fits(h6, days_from_civil(2026, 4, 1) * 86'400'000));
  // `code` keeps the month letter and the last digit of the year, so the decade is lost.
  EXPECT_EQ(parse_contract("MNQH25", june_2026)->code(), "H5");
  // Without a month the code is empty, and a trip's text then leaves the contract out.
  EXPECT_EQ(parse_contract("NQ ##-##", june_2026)->code(), "");
}

TEST(PlatformText, BuiltInInstrumentsKeepTheTrickySpecifications) {
  struct Case {
    const char* root;
    double tick, point;
  };
  // Tick times point value is the money of one tick: ES gives 0.25 × 50 = 12.50 and 6J gives
  // 0.0000005 × 12500000 = 6.25. A slip in a point value would scale the profits of that root.
  const Case cases[] = {{"ES", 0.25, 50},
                        {"MES", 0.25, 5},
                        {"NQ", 0.25, 20},
                        {"MNQ", 0.25, 2},
                        {"MYM", 1, 0.5},
                        {"RTY", 0.1, 50},
                        {"M2K", 0.1, 5},
                        {"SIL", 0.005, 1000},
                        {"ZT", 0.00390625, 2000},
                        {"ZN", 0.015625, 1000},
                        {"ZB", 0.03125, 1000},
                        {"6E", 0.00005, 125000},
                        {"6J", 0.0000005, 12500000},
                        {"M6E", 0.0001, 12500},
                        {"ZC", 0.25, 50},
                        {"MBT", 5, 0.1},
                        {"ETH", 0.5, 50},
                        {"CL", 0.01, 1000}};
  for (const auto& c : cases) {
    const Instrument* i = test::builtin(c.root);
    // A root missing from the table gives a null pointer, so the test must stop before reading its
    // fields.
    ASSERT_TRUE(i) << c.root;
    // Ticks such as 0.00005 have no exact binary form, so the comparison allows a few units in the
    // last place.
    EXPECT_DOUBLE_EQ(i->tick_size, c.tick) << c.root;
    EXPECT_DOUBLE_EQ(i->point_value, c.point) << c.root;
    EXPECT_EQ(i->currency, "USD");
  }
}

}  // namespace
}  // namespace kovra::platform
