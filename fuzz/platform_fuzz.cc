// libFuzzer target for the platform-file reader: each input is written to a
// file and read as a platform export. Its first byte picks how: detected,
// forced to one of the known formats, and with or without a chosen zone.
// Besides crashes, leaks and sanitizer reports, it fails when the reader
// throws anything but its ReadError, or answers with a trade whose numbers
// are not finite or whose fingerprint is missing.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

const kovra::platform::Instrument* builtin(std::string_view root) {
  for (const auto& i : kovra::platform::builtin_instruments())
    if (i.root == root) return &i;
  return nullptr;
}

void check_finite(double v, const char* what) {
  if (!std::isfinite(v)) {
    std::fprintf(stderr, "%s is not finite\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path file =
      fs::temp_directory_path() / ("kovra-platform-fuzz-" + std::to_string(::getpid()) + ".csv");
  kovra::platform::ReadOptions options;
  if (size > 0) {
    const auto& formats = kovra::platform::known_formats();
    unsigned choice = data[0];
    if (choice % 4 == 1) options.format = formats[(choice / 4) % formats.size()];
    if (choice % 8 >= 6) options.time_zone = choice & 0x80 ? "America/Chicago" : "Europe/Berlin";
    ++data, --size;
  }
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kovra::platform::InstrumentLookup instruments = builtin;
  kovra::platform::FeeLookup fees = [](std::string_view, std::string_view root) -> std::optional<double> {
    if (root == "MNQ") return 0.52;
    return std::nullopt;
  };
  try {
    auto result = kovra::platform::read_platform_file(file, options, instruments, fees);
    for (const auto& t : result.trades) {
      check_finite(t.gross_pnl, "gross P&L");
      check_finite(t.fees, "fees");
      check_finite(t.pnl, "P&L");
      check_finite(t.entry_price, "entry price");
      if (t.fingerprint.size() != 32 || t.contracts <= 0) {
        std::fprintf(stderr, "a trade without fingerprint or contracts\n");
        std::abort();
      }
    }
  } catch (const kovra::platform::ReadError&) {
  }
  return 0;
}
