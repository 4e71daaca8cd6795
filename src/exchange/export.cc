// The export document.
//
// The document is streamed entry by entry into its file instead of being
// assembled in memory: a journal with gigabytes of screenshots would
// otherwise need that much memory (and more, as Base64) for every export and
// every backup. Peak memory stays at a few buffers whatever the journal size.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/base64.h"
#include "common/fd.h"
#include "common/json_text.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/values.h"
#include "exchange/exchange.h"
#include "exchange/export_document.h"
#include "exchange/export_lists.h"
#include "exchange/platform_tables.h"
#include "exchange/review_tables.h"
#include "exchange/saved_filter_rows.h"
#include "images/images.h"
#include "store/desk_records.h"
#include "store/store.h"

namespace kovra {

namespace fs = std::filesystem;

void throw_file_error(const std::string& what, const fs::path& path) {
  int code = errno;  // before anything below can change it
  throw std::system_error(code, std::generic_category(), what + " " + path.string());
}

namespace {

// Bytes collected before a write to the file; an image is read in pieces of a
// multiple of three bytes so that each piece encodes to Base64 on its own.
constexpr size_t FLUSH_BYTES = 1 << 20;
constexpr size_t IMAGE_PIECE_BYTES = 3 * 256 * 1024;

// Buffers the document's text and writes it to its file in large pieces.
class DocSink {
 public:
  explicit DocSink(OutFile& file) : file_(file), piece_(IMAGE_PIECE_BYTES) {
    buf_.reserve(FLUSH_BYTES + IMAGE_PIECE_BYTES / 3 * 4 + 4096);
  }
  std::string& text() { return buf_; }
  // Room for one piece of an image file, reused for every image.
  std::vector<char>& piece() { return piece_; }
  void maybe_flush() {
    if (buf_.size() >= FLUSH_BYTES) flush();
  }
  void flush() {
    file_.write_all(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  OutFile& file_;
  std::string buf_;
  std::vector<char> piece_;
};

// "image/png" for "/x/1.PNG"; any other extension, or none, is JPEG.
const char* mime_type_for(std::string_view filepath) {
  const char* type = image_mime_type(filepath);
  return type ? type : "image/jpeg";
}

// Opens the stored image for reading; no descriptor when it does not exist
// (also when a concurrent delete removed it after it was found). Other
// failures throw: an existing file that cannot be read ends the document.
UniqueFd open_image(const Ctx& ctx, const std::string& filepath) {
  auto path = resolve_stored_path(ctx, filepath);
  if (!path) return UniqueFd();
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd && errno != ENOENT) throw_file_error("cannot open image", *path);
  return fd;
}

// Appends the whole file as one Base64 text, piece by piece.
void append_image_data(DocSink& out, int fd, const std::string& filepath) {
  std::vector<char>& piece = out.piece();
  for (;;) {
    size_t got = 0;
    while (got < piece.size()) {
      ssize_t n = ::read(fd, piece.data() + got, piece.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_file_error("cannot read image", filepath);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got > 0) base64_encode_append(out.text(), std::string_view(piece.data(), got));
    out.maybe_flush();
    if (got < piece.size()) return;
  }
}

// One read transaction over the journal, so that "trade_count", the accounts
// and the trades describe the same moment while handlers keep writing (WAL).
// The small parts of the document are read up front; the trades are streamed
// by write_document.
//
// "exported_at" precedes "trades" in the document but must tell when the
// content was read. The snapshot is fixed by the first read, so the time is
// taken right after it: every entry of the document is the journal as it was
// at "exported_at". Backups take their file name's time stamp from the same
// moment.
struct ExportSnapshot {
  explicit ExportSnapshot(const Ctx& ctx) : db(get_db(ctx.db_path)), read(db, SQLite::TransactionBehavior::DEFERRED) {
    SQLite::Statement count(db, "SELECT COUNT(*) FROM trades");
    count.executeStep();
    trade_count = count.getColumn(0).getInt64();
    exported_at = local_now_iso();
    SQLite::Statement q(db,
                        "SELECT id, name, starting_balance, daily_loss_limit, sort_order, created_at FROM accounts "
                        "ORDER BY sort_order ASC, created_at ASC, rowid ASC");
    accounts = rows_to_list(q);
    active_account_id = get_active_account_id(db);
  }

  SQLite::Database db;
  SQLite::Transaction read;  // never committed: it only reads
  std::int64_t trade_count = 0;
  std::string exported_at;
  Json accounts;
  std::optional<std::string> active_account_id;
};

void write_images(const Ctx& ctx, SQLite::Statement& images, const std::string& trade_id, JsonWriter& w, DocSink& out) {
  images.reset();
  images.bind(1, trade_id);
  w.begin_array();
  while (images.executeStep()) {
    w.begin_object();
    w.member("id", column_value(images.getColumn(0)));
    w.member("filename", column_value(images.getColumn(1)));
    w.member("sort_order", column_value(images.getColumn(3)));
    std::string filepath = images.getColumn(2).getString();
    UniqueFd image = open_image(ctx, filepath);
    if (image) {
      w.key("data");
      // The Base64 goes into the text piece by piece, flushed as it grows.
      w.out() += '"';
      append_image_data(out, image.get(), filepath);
      w.out() += '"';
      w.member("mime_type", mime_type_for(filepath));
    }
    w.end_object();
    out.maybe_flush();
  }
  w.end_array();
}

// --- desk: account rules and trading days -----------------------------------
// Two top-level lists after "trades", each left out when it has no entry, so
// that a journal that never used them exports exactly as before. Read in the
// document's snapshot; entries in column order.
void write_desk_list(SQLite::Database& db, const char* key, const std::string& sql, JsonWriter& w, DocSink& out) {
  append_row_list(db, w, key, sql.c_str(), [&] { out.maybe_flush(); });
}

void write_desk_sections(SQLite::Database& db, JsonWriter& w, DocSink& out) {
  write_desk_list(db, "account_rules",
                  std::string("SELECT ") + RULES_COLUMNS + " FROM account_rules ORDER BY account_id", w, out);
  write_desk_list(db, "trading_days",
                  std::string("SELECT ") + DAY_COLUMNS + " FROM trading_days ORDER BY account_id, date", w, out);
}
// --- end desk ------------------------------------------------------------------

// Writes the whole document in the export text form. Trade objects carry the
// table's own columns in the table's order (SELECT *), so a journal migrated
// from an earlier layout keeps its order ("outcome" after "updated_at").
void write_document(const Ctx& ctx, ExportSnapshot& snap, DocSink& out) {
  JsonWriter w(out.text(), JsonForm::document);
  w.begin_object();
  w.member("app", "Kovra Journal");
  w.member("version", APP_VERSION);
  w.member("exported_at", snap.exported_at);
  w.member("trade_count", snap.trade_count);
  w.member("accounts", snap.accounts);
  w.key("active_account_id");
  if (snap.active_account_id)
    w.value(*snap.active_account_id);
  else
    w.null();
  w.key("trades");
  w.begin_array();

  SQLite::Statement trades(snap.db, "SELECT * FROM trades ORDER BY date ASC, rowid ASC");
  SQLite::Statement images(snap.db,
                           "SELECT id, filename, filepath, sort_order FROM trade_images WHERE trade_id = ? "
                           "ORDER BY sort_order ASC, rowid ASC");
  int columns = trades.getColumnCount();
  int id_column = trades.getColumnIndex("id");
  while (trades.executeStep()) {
    w.begin_object();
    for (int i = 0; i < columns; ++i) w.member(trades.getColumnName(i), column_value(trades.getColumn(i)));
    w.key("images");
    write_images(ctx, images, trades.getColumn(id_column).getString(), w, out);
    w.end_object();
    out.maybe_flush();
  }
  w.end_array();
  write_desk_sections(snap.db, w, out);
  append_platform_tables(snap.db, w, [&] { out.maybe_flush(); });
  append_review_tables(snap.db, w, [&] { out.maybe_flush(); });
  append_saved_filters(snap.db, w, [&] { out.maybe_flush(); });
  w.end_object();
  out.flush();
}

// Held while an export moves its finished file over "kovra_export.kovra" and
// send_file takes its size and opens it, so that each export sends the very
// file it wrote, never a later export's file under an earlier one's size.
std::mutex export_mutex;
}  // namespace

struct ExportDocument::Snapshot : ExportSnapshot {
  using ExportSnapshot::ExportSnapshot;
};

ExportDocument::ExportDocument(const Ctx& ctx) : ctx_(ctx), snap_(std::make_unique<Snapshot>(ctx)) {}
ExportDocument::~ExportDocument() = default;

const std::string& ExportDocument::exported_at() const { return snap_->exported_at; }

void ExportDocument::write_to(const fs::path& path, int flags, bool sync) {
  OutFile file(path, flags);
  DocSink out(file);
  write_document(ctx_, *snap_, out);
  if (sync) file.sync();
  file.close();
}

void export_data(const Ctx& ctx, const Input& in, Response& res) {
  fs::path target = ctx.data_dir / "kovra_export.kovra";
  // Each export writes a private file, so that two exports never write into
  // one file; it then takes the shared name in one step.
  fs::path tmp = ctx.data_dir / ("kovra_export.kovra." + new_uuid() + ".tmp");
  try {
    ExportDocument(ctx).write_to(tmp, O_WRONLY | O_CREAT | O_EXCL, false);
  } catch (...) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw;
  }
  // send_file opens the file before it returns and sends from that open file,
  // which stays whole even when the next export replaces the name.
  std::lock_guard<std::mutex> lock(export_mutex);
  std::error_code moved;
  fs::rename(tmp, target, moved);
  if (moved) {
    // A whole copy of the journal must not stay behind under a private name.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    throw fs::filesystem_error("cannot replace", tmp, target, moved);
  }
  if (!send_file(in, res, target, "application/octet-stream", "no-cache"))
    throw std::runtime_error("cannot send " + target.string());
  res.set_header("Content-Disposition", "attachment; filename=\"kovra_export.kovra\"");
}

}  // namespace kovra
