// Imported trades derived again from their stored fills, through the same
// builder as the import: split, merge and re-pricing use this, so a trade
// changed afterwards reads as if the file had been cut that way.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "platform/platform.h"
#include "store/fill_rows.h"

namespace kovra {

// The instrument table's row of a root, if it has one.
std::optional<platform::Instrument> load_instrument(SQLite::Database& db, const std::string& root);

// The one trip the fills (of one account's contract, in order) make with
// the instrument's current point value; nothing when they do not make one
// closed trip or the instrument is gone from the table.
std::optional<platform::RoundTrip> derive_trip(SQLite::Database& db, const std::vector<FillRow>& fills);

// Writes the trip's entry, exit, direction, size and money over the trade's
// row and its import record. An outcome the user chose stays; one that
// followed the P&L follows the new P&L. The record's entry and exit
// instants stay those of the file's trade, by which another export of the
// same session is recognised.
void write_derived_trade(SQLite::Database& db, const std::string& trade_id, const platform::RoundTrip& trip);

// The trade row with its import record's figures, as the routes answer it.
Json derived_trade_json(SQLite::Database& db, const std::string& trade_id);

}  // namespace kovra
