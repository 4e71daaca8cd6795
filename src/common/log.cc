/*
 * Writes each record to standard error and, once log_setup has opened one, to a log file that
 * rotates by size. The message is formatted first; write_record then holds the mutex for the size
 * check, a possible rotation and both outputs. The open file and its path are shared state that
 * changes only under that mutex.
 */
#include "common/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

namespace kovra {
namespace {

namespace fs = std::filesystem;

// One mutex serialises formatting, writing and rotation, so that records from
// several threads never interleave and a rotation never splits a record.
std::mutex log_mutex;
std::FILE* log_file = nullptr;
fs::path log_path;

// Measures on a copy first, because vsnprintf uses up the argument list it is given, then formats
// into a string of exactly that size. A formatting error or an empty result gives an empty string.
std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
  return out;
}

std::string local_time_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string numbered(int n) { return log_path.string() + "." + std::to_string(n); }

// Closes the file, shifts .2 -> .3 and .1 -> .2, moves the log to .1 and opens
// a fresh, empty log. Failures to move leave the old file in use rather than
// losing records.
void rotate_locked() {
  std::fclose(log_file);
  log_file = nullptr;
  std::error_code ec;
  // Highest number first, so that no copy is overwritten before it has been moved on; only the
  // oldest is lost.
  for (int i = LOG_BACKUP_COUNT - 1; i >= 1; --i) {
    if (fs::exists(numbered(i), ec)) fs::rename(numbered(i), numbered(i + 1), ec);
  }
  fs::rename(log_path, numbered(1), ec);
  log_file = std::fopen(log_path.c_str(), "ab");
}

void write_record(const char* level, const std::string& message, const std::string& details) {
  std::string line = local_time_text() + " [" + level + "] kovra: " + message + "\n";
  if (!details.empty()) {
    line += details;
    if (line.back() != '\n') line += '\n';
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_file) {
    std::error_code ec;
    auto size = fs::file_size(log_path, ec);
    if (ec) size = 0;
    // The new record counts too: at 999,900 bytes, a line of 100 bytes rotates first and goes into
    // the new file.
    if (size + line.size() >= LOG_ROTATE_BYTES) rotate_locked();
    // Reopening may have failed during the rotation; the record then still reaches standard error.
    if (log_file) {
      std::fwrite(line.data(), 1, line.size(), log_file);
      std::fflush(log_file);
    }
  }
  std::string console = message + "\n";
  if (!details.empty()) {
    console += details;
    if (console.back() != '\n') console += '\n';
  }
  std::fwrite(console.data(), 1, console.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void log_setup(const fs::path& file) {
  std::lock_guard<std::mutex> lock(log_mutex);
  // Opened before the old file is closed, so a failure leaves logging as it was.
  std::FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) throw std::system_error(errno, std::generic_category(), "cannot open log file " + file.string());
  if (log_file) std::fclose(log_file);
  log_file = f;
  log_path = file;
}

// A macro because va_start must run in the function that has the variable arguments; it expects
// the format parameter to be called fmt.
#define KOVRA_LOG_BODY(level)         \
  va_list ap;                         \
  va_start(ap, fmt);                  \
  std::string msg = vformat(fmt, ap); \
  va_end(ap);                         \
  write_record(level, msg, {});

void log_info(const char* fmt, ...) { KOVRA_LOG_BODY("INFO") }
void log_warning(const char* fmt, ...) { KOVRA_LOG_BODY("WARNING") }
void log_error(const char* fmt, ...) { KOVRA_LOG_BODY("ERROR") }

void log_error_details(const std::string& details, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  write_record("ERROR", msg, details);
}

}  // namespace kovra
