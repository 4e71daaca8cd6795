#include "platform/platform.h"

namespace kovra::platform {

// Exchange specifications as of 2026. Traps kept right on purpose: ZT's tick
// is 1/8 of a 32nd since 2019 with $2,000 a point; 6E and 6J ticks were
// halved; SIL's tick is 0.005 = $5; RTY and M2K are $5 and $0.50 a 0.10 tick;
// MES is $5 a point, not ES's $50. Grains are quoted in cents: one cent is
// $50. ETH's tick changed (0.50 now); its $50 point value is what matters.
const std::vector<Instrument>& builtin_instruments() {
  static const std::vector<Instrument> table = {
      {"ES", "E-mini S&P 500", 0.25, 50},
      {"MES", "Micro E-mini S&P 500", 0.25, 5},
      {"NQ", "E-mini Nasdaq-100", 0.25, 20},
      {"MNQ", "Micro E-mini Nasdaq-100", 0.25, 2},
      {"YM", "E-mini Dow", 1, 5},
      {"MYM", "Micro E-mini Dow", 1, 0.5},
      {"RTY", "E-mini Russell 2000", 0.1, 50},
      {"M2K", "Micro E-mini Russell 2000", 0.1, 5},
      {"CL", "WTI Crude Oil", 0.01, 1000},
      {"MCL", "Micro WTI Crude Oil", 0.01, 100},
      {"QM", "E-mini Crude Oil", 0.025, 500},
      {"NG", "Henry Hub Natural Gas", 0.001, 10000},
      {"GC", "Gold", 0.1, 100},
      {"MGC", "Micro Gold", 0.1, 10},
      {"SI", "Silver", 0.005, 5000},
      {"SIL", "Micro Silver", 0.005, 1000},
      {"HG", "Copper", 0.0005, 25000},
      {"6E", "Euro FX", 0.00005, 125000},
      {"M6E", "Micro EUR/USD", 0.0001, 12500},
      {"6J", "Japanese Yen", 0.0000005, 12500000},
      {"6B", "British Pound", 0.0001, 62500},
      {"ZB", "U.S. Treasury Bond", 1.0 / 32, 1000},
      {"UB", "Ultra U.S. Treasury Bond", 1.0 / 32, 1000},
      {"ZN", "10-Year T-Note", 1.0 / 64, 1000},
      {"ZF", "5-Year T-Note", 1.0 / 128, 1000},
      {"ZT", "2-Year T-Note", 1.0 / 256, 2000},
      {"ZC", "Corn", 0.25, 50},
      {"ZS", "Soybeans", 0.25, 50},
      {"ZW", "Chicago SRW Wheat", 0.25, 50},
      {"BTC", "Bitcoin", 5, 5},
      {"MBT", "Micro Bitcoin", 5, 0.1},
      {"ETH", "Ether", 0.5, 50},
      {"MET", "Micro Ether", 0.5, 0.1},
  };
  return table;
}

// Ranges wide enough for decades of prices on either side of 2026 (crude
// oil traded below zero in April 2020), yet narrow enough that a price
// written times ten falls outside: they tell a price that cannot be the
// root's, and which power of ten a file's prices were multiplied by.
std::optional<PriceRange> known_price_range(std::string_view root) {
  struct Entry {
    std::string_view root;
    PriceRange range;
  };
  static constexpr Entry RANGES[] = {
      {"ES", {500, 30000}},   {"MES", {500, 30000}},    {"NQ", {2000, 100000}},   {"MNQ", {2000, 100000}},
      {"YM", {5000, 150000}}, {"MYM", {5000, 150000}},  {"RTY", {200, 8000}},     {"M2K", {200, 8000}},
      {"CL", {-100, 500}},    {"MCL", {-100, 500}},     {"QM", {-100, 500}},      {"NG", {0.5, 50}},
      {"GC", {200, 20000}},   {"MGC", {200, 20000}},    {"SI", {2, 300}},         {"SIL", {2, 300}},
      {"HG", {0.5, 30}},      {"6E", {0.5, 2.5}},       {"M6E", {0.5, 2.5}},      {"6J", {0.002, 0.03}},
      {"6B", {0.7, 3}},       {"ZB", {50, 300}},        {"UB", {50, 300}},        {"ZN", {70, 200}},
      {"ZF", {70, 160}},      {"ZT", {80, 130}},        {"ZC", {100, 1500}},      {"ZS", {300, 3000}},
      {"ZW", {200, 2500}},    {"BTC", {1000, 1000000}}, {"MBT", {1000, 1000000}}, {"ETH", {50, 50000}},
      {"MET", {50, 50000}},
  };
  for (const auto& e : RANGES)
    if (e.root == root) return e.range;
  return std::nullopt;
}

}  // namespace kovra::platform
