// The words a trade may hold, spelled once: the table's CHECK constraints
// say the same, and every reader of a trade (the entry form, the import,
// the platform import) checks against these.
//
//   if (!is_model(text)) throw Refusal{400, "Invalid model_type"};
//   row.outcome = outcome_for(pnl);
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace kovra {

inline constexpr std::array<std::string_view, 2> TRADE_MODELS = {"continuation", "reversal"};
inline constexpr std::array<std::string_view, 2> TRADE_DIRECTIONS = {"long", "short"};
// "" is a trade whose outcome was not given.
inline constexpr std::array<std::string_view, 4> TRADE_OUTCOMES = {"", "win", "loss", "breakeven"};

template <std::size_t N>
constexpr bool is_one_of(const std::array<std::string_view, N>& words, std::string_view text) {
  return std::find(words.begin(), words.end(), text) != words.end();
}
constexpr bool is_model(std::string_view text) { return is_one_of(TRADE_MODELS, text); }
constexpr bool is_direction(std::string_view text) { return is_one_of(TRADE_DIRECTIONS, text); }
constexpr bool is_outcome(std::string_view text) { return is_one_of(TRADE_OUTCOMES, text); }

// The outcome a P&L stands for, where a trade's outcome is derived.
constexpr const char* outcome_for(double pnl) {
  if (pnl > 0) return "win";
  if (pnl < 0) return "loss";
  return "breakeven";
}

}  // namespace kovra
