// The import of export documents (and backups), and the class that does it.
// streamed upload file with a SAX parser, one entry at a time, so that a
// backup of any size is merged without being held in memory.
//
// Shape of the work:
//   1. One streaming pass parses the whole file. Account entries and the
//      converted trade rows are staged in memory (small); every image is
//      decoded, verified, written under the uploads folder and thumbnailed by
//      a few worker threads while the parser goes on. Nothing touches the
//      database's write lock during this pass.
//   2. A parse failure, or a document that is not ours, removes every file
//      the pass wrote and answers the refusal: a refusal writes nothing.
//   3. Then one write transaction inserts the accounts, the trades and the
//      image rows and commits once. The lock is held only for these inserts,
//      so a save made while a large import runs waits milliseconds, not the
//      minutes that decoding a gigabyte of images takes.
//   4. Files whose rows were not committed (skipped, rejected, discarded by a
//      later duplicate key, or the whole import failed) are removed.
//
// A document whose keys come in an unusual order (an image list before the
// trade's identifier, followed by a duplicate key that changes the verdict)
// can leave a trade's images unread in pass 1; a second pass then reads just
// those image lists. Exports never need it.
//
// The work is spread over this folder: rules.* (value conversion),
// image_stage.* (image files and thumbnails), upload_stream.h (the bytes the
// parser reads), document_reader.cc (pass 1 and 2), write_phase.cc (the one
// transaction) and import.cc (the route).
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/ctx.h"
#include "common/json_text.h"
#include "exchange/import/image_stage.h"
#include "exchange/platform_tables.h"

namespace kovra::importing {

enum class Verdict { proceed, rejected, skipped };

// A trade entry's values converted to its columns; the row written in the
// write phase names them.
struct TradeColumns {
  std::string date, time, instrument, model_type, direction, outcome, notes, tags, created_at, updated_at;
  std::optional<double> entry_price, exit_price;
  double risk_amount = 0.0, pnl = 0.0;
  std::int64_t contracts = 1;
};

struct StagedTrade {
  Verdict verdict = Verdict::rejected;
  std::string error;  // a failure to log (conversion), "" for plain rejections
  std::string id;
  TradeColumns columns;
  std::string account_ref;  // accepted "account_id", "" otherwise
  std::vector<ImageResult*> images;
  // Pass 1 saw its last image list while its verdict read otherwise.
  bool images_unread = false;
  int image_lists = 0;  // "images" keys seen; the last one counts
};

class Import {
 public:
  Import(const Ctx& ctx, SQLite::Database& db);
  // Removes every file whose row was not committed, on every path out.
  ~Import();

  // Parses the whole upload once (twice for odd key orders). False when it
  // is not well-formed JSON in UTF-8.
  bool read_document(const fs::path& upload);

  bool is_our_document() const { return root_is_object_ && app_ok_; }

  // The write phase: one transaction, one commit. `restore` asks for the
  // file's exact state when the journal is empty (see journal_is_empty and
  // replace_empty_journal); *replaced says whether that happened.
  Json store(bool restore = false, bool* replaced = nullptr);

 private:
  // The SAX handler. Pass 1 (`revisit` null) stages everything; pass 2 reads
  // only the image lists of the trades in `revisit`.
  struct Reader;

  bool parse(const fs::path& upload, Reader& handler);
  // The verdict and converted row of a trade entry, in the order of checks:
  // identifier, lists, already stored, then the other fields.
  // `so_far` judges an entry whose remaining keys have not been read yet.
  StagedTrade judge(const Json& e, bool so_far);
  void submit_image(StagedTrade& trade, Json e);
  bool exists(SQLite::Statement& query, const std::string& id);

  bool replace_empty_journal();
  void activate_restored_account(const std::unordered_set<std::string>& known);
  void store_account(const Json& entry, int& imported, int& skipped, bool keep_sort_order = false);
  void store_desk_lists(const std::unordered_set<std::string>& known, Json& counts);
  int store_rules_entry(const std::string& account, const Json& entry);
  int store_day_entry(const std::string& account, const Json& entry);

  const Ctx& ctx_;
  SQLite::Database& db_;
  ThumbnailSpool spool_;
  SQLite::Statement trade_exists_;
  SQLite::Statement image_exists_;
  std::deque<ImageResult> results_;  // stable addresses for the workers
  std::unique_ptr<WorkQueue> workers_ = image_workers();
  std::vector<Json> accounts_;
  std::map<std::string, std::vector<Json>> desk_lists_;  // by top-level key, present once seen
  std::vector<StagedTrade> trades_;
  PlatformTableRows platform_rows_;
  std::unordered_set<std::string> staged_ids_;
  std::unordered_set<std::string> used_image_ids_;
  bool app_ok_ = false;
  bool root_is_object_ = false;
  std::optional<std::string> file_active_id_;  // the document's "active_account_id"
};

}  // namespace kovra::importing
