// Files the journal cannot read at all end with a clear ReadError, never a
// crash or a hang, whatever their size.
#include <gtest/gtest.h>

#include <random>

#include "platform/platform_support.h"

namespace kovra::platform {
namespace {

// Feeds unreadable input to the platform reader and checks the words of the error or warnings that
// come back. The first test pairs each input, and the read options where they matter, with a
// phrase the ReadError must contain, from an empty string up to 50 MB of garbage. The second shows
// the limit of that rule: while some lines can be read, the bad ones become warnings and the good
// ones still make a trade. Both build their Tradovate inputs on this twelve-column header.
const std::string FILLS_HEADER =
    "_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Contract,commission\n";

// Text of `bytes` letters drawn from `alphabet`, a line break every 81.
std::string garbage(std::size_t bytes, std::string_view alphabet, bool with_newlines) {
  std::string out(bytes, ' ');
  std::uint32_t x = 7;
  // Arithmetic modulo 2^32 from a fixed seed gives the same bytes on every run. The upper half of
  // x picks the letter because the low bits of such a generator repeat in short cycles. The first
  // x is 1025555898, its upper half 15648, and modulo the seven letters of "abc xyz" that is 3,
  // the space. The alphabet must not be empty, or the modulo divides by zero.
  for (auto& c : out) x = x * 1664525 + 1013904223, c = alphabet[(x >> 16) % alphabet.size()];
  if (with_newlines)
    for (std::size_t i = 80; i < bytes; i += 81) out[i] = '\n';
  return out;
}

TEST(PlatformBadFiles, WholeFileFailuresSayWhat) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // a part of the error's text
    ReadOptions options = {};
  };
  ReadOptions forced;
  forced.format = "ninjatrader-trades";
  ReadOptions unknown_format;
  unknown_format.format = "metatrader";
  ReadOptions bad_zone;
  bad_zone.time_zone = "Mars/Olympus_Mons";
  // Texts with NUL bytes inside pass their length, because a std::string built from a bare literal
  // would end at the first NUL.
  const Case cases[] = {
      {"empty", "", "The file is empty."},
      {"blank lines", "\n \r\n\n", "The file is empty."},
      {"a byte-order mark alone", "\xef\xbb\xbf", "The file is empty."},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "binary data"},
      {"UTF-16", std::string("\xff\xfe_\0i\0d\0,\0", 10), "UTF-16"},
      {"a letter", "Dear trader,\nthank you\n", "not an export the journal knows"},
      {"prose", "hello world\nthis is not a table\n", "not a CSV export"},
      {"unknown header", "a,b,c\n1,2,3\n",
       "The journal reads NinjaTrader 8 Trades, NinjaTrader 8 Executions, Tradovate"},
      {"required column missing", "_id,_orderId,_timestamp,_tradeDate,_action,_qty,Contract\n1,2,x,y,0,1,MNQM6\n",
       "The Tradovate Fills header row lacks the column \"_price\"."},
      {"required column missing, named as the platform writes it",
       "Trade number,Instrument,Account,Market pos.,Qty,Entry price,Exit price,Entry time,Profit,\n",
       "The NinjaTrader 8 Trades header row lacks the column \"Exit time\"."},
      {"quote never closes",
       FILLS_HEADER + "1,2,3,\"2026-06-10 12:41:43Z,2026-06-10,0,1,21000,true,1,MNQM6,0\n" +
           "2,3,4,2026-06-10 12:41:43Z,2026-06-10,0,1,21000,true,1,MNQM6,0\n",
       "A quote opened on line 2 never closes."},
      {"every line unreadable", FILLS_HEADER + "1,2,3,yesterday,2026-06-10,0,1,21000,true,1,MNQM6,0\n",
       "No line of the Tradovate Fills file could be read (line 2: The time \"yesterday\" is not a date and time.)"},
      {"forced format absent", FILLS_HEADER, "No header row of a NinjaTrader 8 Trades export", forced},
      {"unknown format", FILLS_HEADER, "Unknown format \"metatrader\"", unknown_format},
      {"unknown zone", FILLS_HEADER, "Unknown time zone \"Mars/Olympus_Mons\".", bad_zone},
      {"50 MB of garbage lines", garbage(50 << 20, "abc xyz", true), "not a CSV export"},
      {"50 MB of garbage with delimiters", garbage(50 << 20, "ab,c;\"x\tyz", true), "not an export the journal knows"},
      {"50 MB in one line", garbage(50 << 20, "ab,c;\"x\tyz", false), "longer than 1 MB"},
      {"a header, then 50 MB of one open quote", FILLS_HEADER + "\"" + garbage(50 << 20, "ab,c;x\tyz", true),
       "does not close within 1 MB"},
  };
  for (const auto& c : cases) {
    try {
      test::read_text(c.text, c.options);
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(PlatformBadFiles, UnreadableLinesAreCountedBeyondAThousand) {
  test::LocalZone zone("UTC");
  std::string text = FILLS_HEADER + "1,2,3,2026-06-10 12:41:43Z,2026-06-10,0,1,21000,true,1,MNQM6,0\n";
  for (int i = 0; i < 1500; ++i) text += "x,x,x,x,x,x,x,x,x,x,x,x\n";
  text += "3,4,5,2026-06-10 12:42:43Z,2026-06-10,1,1,21001,true,1,MNQM6,0\n";
  ReadResult r = test::read_text(text);
  ASSERT_EQ(r.trades.size(), 1u);
  // The first 1000 bad lines get a warning each and one more sums up the other 500. The check is
  // an ASSERT because front() and back() need a list that is not empty.
  ASSERT_EQ(r.warnings.size(), 1001u);
  EXPECT_EQ(r.warnings.front().line, 3);
  EXPECT_EQ(r.warnings.back().message, "And 500 more lines that could not be read.");
}

}  // namespace
}  // namespace kovra::platform
