// Shared pieces of the platform reader's tests: files in a temporary folder,
// the built-in instruments as the lookup, and round trips as one-line texts
// that a table of expected results can hold.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kovra::platform::test {

// Has the shape of the reader's instrument lookup, so tests pass it directly. The pointer leads
// into the table itself and is not the caller's to free; null means the root is unknown.
inline const Instrument* builtin(std::string_view root) {
  for (const auto& i : builtin_instruments())
    if (i.root == root) return &i;
  return nullptr;
}

// Sets the computer's zone for the test's lifetime (ICU reads TZ).
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back what the constructor found, so that one test's zone does not leak into the next.
  ~LocalZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty string and is restored
  // with unsetenv.
  std::optional<std::string> old_;
};

class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& name = "export.csv") {
    // The process id keeps parallel test runs apart, the counter the files within one run.
    dir_ = std::filesystem::temp_directory_path() /
           ("kovra-platform-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / name;
    // Binary mode keeps line ends and a byte order mark exactly as given. The stream is a
    // temporary, so it is flushed and closed by the end of this statement.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove_all(dir_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_, path_;
};

inline std::string money(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Nine significant digits without trailing zeros: 7201.00 prints as 7201, and 62990 / 3 as
// 20996.6667. Contract counts go through it as well.
inline std::string price(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// "long 3 MNQ M6 2026-06-10 08:41 -> 2026-06-10 08:50 @20996.6667/21023.3333 gross 160.00 fees 5.22 net 154.78"
inline std::string describe(const RoundTrip& t) {
  // An empty account or contract drops its space too, as for Performance files, which name no
  // account.
  return t.account + (t.account.empty() ? "" : " ") + t.direction + " " + price(t.contracts) + " " + t.instrument +
         (t.contract.empty() ? "" : " " + t.contract) + " " + t.date + " " + t.time + " -> " + t.exit_date + " " +
         t.exit_time + " @" + price(t.entry_price) + "/" + price(t.exit_price) + " gross " + money(t.gross_pnl) +
         " fees " + money(t.fees) + " net " + money(t.pnl);
}

inline std::string describe(const OpenPosition& p) {
  return (p.at_start ? "open at start: " : "open: ") + p.account + (p.account.empty() ? "" : " ") + p.direction + " " +
         price(p.contracts) + " " + p.instrument + (p.contract.empty() ? "" : " " + p.contract) + " @" +
         price(p.average_price) + " since " + p.since_date + " " + p.since_time;
}

inline std::vector<std::string> describe_trades(const ReadResult& r) {
  std::vector<std::string> out;
  for (const auto& t : r.trades) out.push_back(describe(t));
  return out;
}

inline std::vector<std::string> describe_open(const ReadResult& r) {
  std::vector<std::string> out;
  for (const auto& p : r.open_positions) out.push_back(describe(p));
  return out;
}

inline std::vector<std::string> describe_warnings(const ReadResult& r) {
  std::vector<std::string> out;
  for (const auto& w : r.warnings) out.push_back(std::to_string(w.line) + ": " + w.message);
  return out;
}

// Reads a file's text with the built-in instruments and a fee profile.
inline ReadResult read_text(const std::string& text, ReadOptions options = {},
                            std::map<std::string, double> fee_profile = {}) {
  // The file is removed on return, after the reader has finished with it.
  TempFile file(text);
  // Ignores its first argument and looks up by root alone. An absent root gives nullopt, "no fee
  // known", which is not the same as a fee of 0.
  FeeLookup fees = [fee_profile](std::string_view, std::string_view root) -> std::optional<double> {
    auto it = fee_profile.find(std::string(root));
    if (it == fee_profile.end()) return std::nullopt;
    return it->second;
  };
  return read_platform_file(file.path(), options, builtin, fees);
}

}  // namespace kovra::platform::test
