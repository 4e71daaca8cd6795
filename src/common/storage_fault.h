// The failures that come from the disk rather than from the request: a full
// disk, and a journal file that SQLite finds damaged.
#pragma once

#include <exception>

namespace kovra {

enum class StorageFault { none, disk_full, damaged };

// SQLite's "database or disk is full" and ENOSPC/EDQUOT on a file are a full
// disk; SQLite's "malformed" and "not a database" a damaged journal.
StorageFault storage_fault_of(const std::exception& e);

// The answer to a request that failed for want of space: 507 with this error.
inline constexpr int DISK_FULL_STATUS = 507;
inline constexpr const char* DISK_FULL_MESSAGE =
    "The disk is full: nothing was saved. Free some space on the disk and try again.";

}  // namespace kovra
