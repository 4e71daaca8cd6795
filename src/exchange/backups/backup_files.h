// Reading the files of the backups folder without importing them: a cheap
// summary for the listing and a full check for "verify". Both read the
// document as a stream, so neither holds more than one image at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// What the listing shows of one file.
struct BackupSummary {
  bool complete = false;  // a root object that closes where the file ends, "app" ours
  std::int64_t trades = 0;
  std::int64_t accounts = 0;
  std::string exported_at;  // "" when the document has none
};

// One pass over the file's brackets and strings counting trade and account
// entries, at about the speed of reading it; remembered per file, since a
// backup never changes once written. Never throws for a damaged file: it is
// then simply not complete.
BackupSummary summarize_backup(const std::filesystem::path& file);

struct BackupCheck {
  BackupSummary summary;
  std::int64_t images = 0;               // image entries whose data was checked
  std::int64_t images_without_data = 0;  // entries left without data (file missing at backup time)
  std::vector<std::string> problems;     // empty: the file restores whole
};

// Reads the whole document with the import's strictness (UTF-8 checked,
// Infinity/NaN allowed) and decodes every image through the images module.
BackupCheck check_backup(const std::filesystem::path& file);

}  // namespace kovra
