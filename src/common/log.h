// The one logger, "kovra". Every part of the program writes through these
// functions; they are safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kovra {

// Opens (appending) the log file and routes every later record to it and to
// standard error. Calling it again switches the file; until it is first
// called, records go to standard error only. Throws when the file cannot be
// opened.
void log_setup(const std::filesystem::path& log_file);

void log_info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_warning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// An ERROR record with the failure's details on the lines after the message.
void log_error_details(const std::string& details, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Rotation threshold and number of copies, exposed for tests.
inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 1000000;
inline constexpr int LOG_BACKUP_COUNT = 3;

}  // namespace kovra
