// Import of export documents (and backups): the document is read from the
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
#include <fcntl.h>
#include <rapidjson/reader.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/base64.h"
#include "common/log.h"
#include "common/values.h"
#include "exchange/backup.h"
#include "exchange/exchange.h"
#include "exchange/platform_tables.h"
#include "images/images.h"
#include "store/desk_records.h"
#include "store/store.h"

namespace kovra {

namespace {

namespace fs = std::filesystem;

constexpr double MAX_ACCOUNT_AMOUNT = 1e9;
constexpr double MAX_WHOLE = 2e9;
// Base64 text waiting for or inside the image workers; bounds memory
// whatever the document's size (one larger image is still let through).
constexpr std::size_t MAX_BYTES_IN_FLIGHT = 16u << 20;
constexpr unsigned MAX_IMAGE_WORKERS = 8;

// A value of a kind no export writes (true, an array, an object) where a
// text is expected. Such an entry fails rather than storing a made-up text.
struct BadValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string failure_kind(const std::exception& e) {
  if (dynamic_cast<const BadValue*>(&e)) return "BadValue";
  if (dynamic_cast<const SQLite::Exception*>(&e)) return "DatabaseError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  return "Error";
}

// --- conversion rules --------------------------------------------------------

std::string number_text(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return format_double(d);
}

// The text rule; nothing for values of a kind no export writes.
std::optional<std::string> text_of(const Json& v) {
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return number_text(v);
  return std::nullopt;
}

// A text column: the default when the key is absent, else the text rule.
std::string text_field(const Json& entry, const char* key, const std::string& absent) {
  auto it = entry.find(key);
  if (it == entry.end()) return absent;
  auto text = text_of(*it);
  if (!text) throw BadValue(std::string(key) + " is not a text");
  return *text;
}

std::optional<double> float_or_none(const Json& v) {
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return std::nullopt;
  return reads_as_number(v);
}

std::int64_t int_or(const Json& v, std::int64_t fallback) {
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return fallback;
  auto d = reads_as_number(v);
  if (!d || !std::isfinite(*d)) return fallback;
  return static_cast<std::int64_t>(std::clamp(std::trunc(*d), -MAX_WHOLE, MAX_WHOLE));
}

std::int64_t int_field(const Json& entry, const char* key, std::int64_t fallback) {
  auto it = entry.find(key);
  return it == entry.end() ? fallback : int_or(*it, fallback);
}

// Absent and null give `fallback`; NaN gives 0 (the column cannot hold it).
double account_amount(const Json& entry, const char* key, double fallback) {
  auto it = entry.find(key);
  std::optional<double> d;
  if (it != entry.end() && !it->is_null()) d = reads_as_number(*it);
  double x = d.value_or(fallback);
  if (std::isnan(x)) return 0.0;
  return std::clamp(x, 0.0, MAX_ACCOUNT_AMOUNT);
}

// A price: NULL for nothing and for NaN, which the column cannot hold.
Json price_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return nullptr;
  auto d = float_or_none(*it);
  if (!d || std::isnan(*d)) return nullptr;
  return *d;
}

// An amount of a NOT NULL column: nothing, zero and NaN give 0.0.
double amount_field(const Json& entry, const char* key) {
  Json v = price_field(entry, key);
  return v.is_null() ? 0.0 : v.get<double>();
}

std::optional<std::string> accepted_id(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return normalize_uuid(it->get_ref<const std::string&>());
}

bool one_of(const std::optional<std::string>& text, std::initializer_list<std::string_view> allowed) {
  return text && std::find(allowed.begin(), allowed.end(), *text) != allowed.end();
}

// The text of an enumerated field, or nothing when it has no text form.
std::optional<std::string> enum_field(const Json& entry, const char* key, bool required) {
  auto it = entry.find(key);
  if (it == entry.end()) return required ? std::nullopt : std::optional<std::string>("");
  if (required && it->is_null()) return std::nullopt;
  return text_of(*it);
}

std::string extension_for(const Json& entry) {
  static const std::pair<std::string_view, const char*> table[] = {{"image/png", ".png"},
                                                                   {"image/jpeg", ".jpg"},
                                                                   {"image/gif", ".gif"},
                                                                   {"image/webp", ".webp"},
                                                                   {"image/bmp", ".bmp"}};
  auto it = entry.find("mime_type");
  if (it != entry.end() && it->is_string())
    for (const auto& [mime, ext] : table)
      if (it->get_ref<const std::string&>() == mime) return ext;
  return ".jpg";
}

// --- staged work -------------------------------------------------------------

// Thumbnails of a large import would not fit the memory bound, so they wait
// in a temporary file until their rows are inserted.
class ThumbnailSpool {
 public:
  explicit ThumbnailSpool(fs::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path_.string());
  }
  ~ThumbnailSpool() {
    ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ThumbnailSpool(const ThumbnailSpool&) = delete;
  ThumbnailSpool& operator=(const ThumbnailSpool&) = delete;

  // Thread-safe.
  std::uint64_t append(const std::string& text) {
    std::uint64_t at = end_.fetch_add(text.size());
    write_all(text.data(), text.size(), at);
    return at;
  }
  std::string read(std::uint64_t at, std::size_t size) const {
    std::string out(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(at + done));
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot read thumbnails");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  void write_all(const char* data, std::size_t size, std::uint64_t at) {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::system_error(errno, std::generic_category(), "cannot write thumbnails");
      done += static_cast<std::size_t>(n);
    }
  }
  fs::path path_;
  int fd_ = -1;
  std::atomic<std::uint64_t> end_{0};
};

enum class ImageState { pending, ignored, stored, failed };

// One image entry on its way to a file and a row. Written by one worker,
// read by the import thread after the workers are drained.
struct ImageResult {
  ImageState state = ImageState::pending;
  std::string id;
  std::string ext;
  std::optional<std::string> filename;  // nothing: the identifier and extension
  std::int64_t sort_order = 0;
  fs::path filepath;
  std::uint64_t thumb_at = 0;
  std::size_t thumb_size = 0;
  std::string error;
  bool committed = false;
};

enum class Verdict { proceed, rejected, skipped };

struct StagedTrade {
  Verdict verdict = Verdict::rejected;
  std::string error;  // a failure to log (conversion), "" for plain rejections
  std::string id;
  Json row = Json::array();  // the columns of INSERT_TRADE but account_id
  std::string account_ref;   // accepted "account_id", "" otherwise
  std::vector<ImageResult*> images;
  // Pass 1 saw its last image list while its verdict read otherwise.
  bool images_unread = false;
  int image_lists = 0;  // "images" keys seen; the last one counts
};

// Runs image jobs on a few threads, never holding more than
// MAX_BYTES_IN_FLIGHT of input at a time.
class ImageWorkers {
 public:
  ImageWorkers() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_IMAGE_WORKERS);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
  }
  ~ImageWorkers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ImageWorkers(const ImageWorkers&) = delete;
  ImageWorkers& operator=(const ImageWorkers&) = delete;

  void submit(std::function<void()> job, std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= MAX_BYTES_IN_FLIGHT; });
    in_flight_ += bytes;
    ++unfinished_;
    jobs_.push_back({std::move(job), bytes});
    wake_.notify_one();
  }
  void drain() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return unfinished_ == 0; });
  }

 private:
  struct Job {
    std::function<void()> run;
    std::size_t bytes;
  };
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job.run();  // jobs catch their own failures
      job.run = nullptr;
      {
        std::lock_guard lock(mutex_);
        in_flight_ -= job.bytes;
        --unfinished_;
      }
      room_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::deque<Job> jobs_;
  std::size_t in_flight_ = 0;
  std::size_t unfinished_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Writes the bytes to a new file: O_EXCL, so that no existing file (a stored
// image, or one another import is writing) is ever replaced.
// False when the name is taken; throws on other failures.
bool write_new_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    throw std::system_error(err, std::generic_category(), "cannot write " + path.string());
  }
  return true;
}

// Decode, verify, confine, write, thumbnail: everything an image needs before
// its row, done on a worker thread without the database. The image is decoded
// once: the pass that makes its thumbnail is the one that verifies it.
void store_image_file(const Ctx& ctx, ThumbnailSpool& spool, ImageResult& r, const std::string& data) {
  try {
    auto bytes = base64_decode_strict(data);
    if (!bytes || bytes->size() > MAX_IMAGE_BYTES) {
      r.state = ImageState::ignored;
      return;
    }
    std::string thumbnail_failure;
    auto thumb = verified_thumbnail(*bytes, thumbnail_failure);
    if (!thumb) {
      r.state = ImageState::ignored;
      return;
    }
    for (;;) {
      auto path = safe_uploads_path(ctx, r.id + r.ext);
      if (!path) {
        r.state = ImageState::ignored;
        return;
      }
      if (write_new_file(*path, *bytes)) {
        r.filepath = *path;
        break;
      }
      r.id = new_uuid();  // a file without a row holds that name
    }
    if (!thumbnail_failure.empty())
      log_warning("make_thumbnail failed for %s: %s", r.filepath.c_str(), thumbnail_failure.c_str());
    r.thumb_size = thumb->size();
    r.thumb_at = spool.append(*thumb);
    r.state = ImageState::stored;
  } catch (const std::exception& e) {
    r.error = failure_kind(e) + ": " + e.what();
    r.state = ImageState::failed;  // a written file goes with the import's clean-up
  }
}

// --- the upload stream ---------------------------------------------------------

bool is_json_number(std::string_view t) {
  std::size_t i = 0, n = t.size();
  auto digits = [&] {
    std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < n && t[i] == '-') ++i;
  if (i < n && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// The upload read through a buffer whose unread bytes the stream can take
// many at a time. As RapidJSON's file stream: a NUL at the end, Tell() the
// bytes consumed.
class FileBytes {
 public:
  explicit FileBytes(std::FILE* file) : file_(file), buffer_(1 << 16) {
    cur_ = end_ = buffer_.data();
    refill();
  }
  char Peek() const { return cur_ < end_ ? *cur_ : '\0'; }
  char Take() {
    if (cur_ == end_) return '\0';
    char c = *cur_++;
    if (cur_ == end_) refill();
    return c;
  }
  std::size_t Tell() const { return consumed_ + static_cast<std::size_t>(cur_ - buffer_.data()); }
  // The unread bytes in the buffer (none only at the end of the file).
  std::string_view unread() const { return {cur_, static_cast<std::size_t>(end_ - cur_)}; }
  void skip(std::size_t n) {
    cur_ += n;
    if (cur_ == end_) refill();
  }

 private:
  void refill() {
    consumed_ += static_cast<std::size_t>(end_ - buffer_.data());
    std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    cur_ = buffer_.data();
    end_ = cur_ + n;
  }
  std::FILE* file_;
  std::vector<char> buffer_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  std::size_t consumed_ = 0;
};

// The parser refuses numbers beyond a double's range ("1e400") where this
// document format reads them as infinity, and a huge exponent even when the
// value is zero ("0e999"). Such tokens are handed to the parser rewritten:
// infinite values as Infinity / -Infinity, others in their shortest exact
// form. Everything else passes through byte for byte; texts are never touched.
class UploadStream {
 public:
  using Ch = char;
  explicit UploadStream(FileBytes& in) : in_(in) {}

  // Nearly every byte of a backup lies inside a text (the images' Base64),
  // where no number can start: those bytes take the short way, inlined into
  // the parser's loop.
  [[gnu::always_inline]] Ch Peek() {
    if (in_string_ && pos_ >= token_.size()) return in_.Peek();
    fill();
    return pos_ < token_.size() ? token_[pos_] : in_.Peek();
  }
  [[gnu::always_inline]] Ch Take() {
    if (in_string_ && pos_ >= token_.size()) {
      Ch c = in_.Take();
      ++taken_;
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
      return c;
    }
    fill();
    Ch c = pos_ < token_.size() ? token_[pos_++] : in_.Take();
    track(c);
    ++taken_;
    return c;
  }
  std::size_t Tell() const { return taken_; }
  std::size_t bytes_read() const { return in_.Tell(); }

  // Inside a text, the bytes up to the next quote, backslash or control
  // character go to `out` in one piece: the images' Base64 is most of a
  // backup, and byte by byte through the parser it took most of the reading.
  template <class Out>
  void copy_plain_text(Out& out) {
    if (!in_string_ || escaped_ || pos_ < token_.size()) return;
    for (;;) {
      const std::string_view bytes = in_.unread();
      std::size_t n = 0;
      while (n < bytes.size() && bytes[n] != '"' && bytes[n] != '\\' && static_cast<unsigned char>(bytes[n]) >= 0x20)
        ++n;
      if (n) {
        std::memcpy(out.Push(static_cast<rapidjson::SizeType>(n)), bytes.data(), n);
        taken_ += n;
        in_.skip(n);
      }
      if (n < bytes.size() || bytes.empty()) return;
    }
  }

  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  static bool token_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  }
  static constexpr std::size_t MAX_TOKEN = 4096;

  void fill() {
    if (pos_ < token_.size() || in_string_) return;
    char c = in_.Peek();
    if (passing_) {
      if (token_char(c)) return;
      passing_ = false;
    }
    if (!(c == '-' || (c >= '0' && c <= '9'))) return;
    token_.clear();
    pos_ = 0;
    while (token_char(in_.Peek()) && token_.size() < MAX_TOKEN) token_ += in_.Take();
    if (token_char(in_.Peek())) {
      passing_ = true;  // too long to judge; the parser decides
      return;
    }
    mend(token_);
  }

  static void mend(std::string& t) {
    if (!is_json_number(t)) return;
    auto e = t.find_first_of("eE");
    std::size_t exp_digits = 0;
    if (e != std::string::npos) {
      std::size_t i = e + 1;
      if (t[i] == '+' || t[i] == '-') ++i;
      while (i < t.size() && t[i] == '0') ++i;  // leading zeros say nothing
      exp_digits = t.size() - i;
    }
    if (exp_digits < 3 && t.size() <= 300) return;
    double v = parse_decimal(t, false).value_or(0.0);
    if (std::isinf(v)) {
      t = v > 0 ? "Infinity" : "-Infinity";
      return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    t.assign(buf, res.ptr);
  }

  void track(char c) {
    if (in_string_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        in_string_ = false;
    } else if (c == '"') {
      in_string_ = true;
    }
  }

  FileBytes& in_;
  std::string token_;
  std::size_t pos_ = 0;
  std::size_t taken_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool passing_ = false;
};

}  // namespace
}  // namespace kovra

// The parser's hook for copying the plain run of a text, which it offers its
// own memory streams, given for the upload's stream.
template <>
template <>
inline void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator>::ScanCopyUnescapedString(kovra::UploadStream& is,
                                                                                       StackStream<char>& os) {
  is.copy_plain_text(os);
}

namespace kovra {
namespace {

// Well-formed UTF-8 as a whole: no overlong forms, nothing beyond U+10FFFF
// and no encoded surrogate (a "\udc00" escaped on its own decodes to one),
// since such a text cannot be stored or written back.
bool is_utf8(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int64_t length = static_cast<std::int64_t>(s.size());
  std::int64_t i = 0;
  while (i < length) {
    std::uint64_t eight = 0;
    if (i + 8 <= length) {  // Base64 is all ASCII: eight bytes at a time
      std::memcpy(&eight, bytes + i, 8);
      if ((eight & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool is_trade_key(std::string_view k) {
  static const std::unordered_set<std::string_view> keys = {
      "id",          "date",       "time",        "instrument", "model_type", "direction",
      "entry_price", "exit_price", "risk_amount", "pnl",        "contracts",  "outcome",
      "notes",       "tags",       "account_id",  "created_at", "updated_at"};
  return keys.contains(k);
}
// "sort_order" is kept only by a restore into an empty journal (see
// Import::replace_empty_journal); a merge gives every account a new place.
bool is_account_key(std::string_view k) {
  return k == "id" || k == "name" || k == "starting_balance" || k == "daily_loss_limit" || k == "created_at" ||
         k == "sort_order";
}
bool is_desk_list(std::string_view k) { return k == "account_rules" || k == "trading_days"; }
bool is_image_key(std::string_view k) {
  return k == "id" || k == "mime_type" || k == "data" || k == "filename" || k == "sort_order";
}

// --- the import itself -----------------------------------------------------------

constexpr const char* INSERT_TRADE =
    "INSERT INTO trades (id, date, time, instrument, model_type, direction, entry_price, exit_price, "
    "risk_amount, pnl, contracts, outcome, notes, tags, created_at, updated_at, account_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

class Import {
 public:
  Import(const Ctx& ctx, SQLite::Database& db)
      : ctx_(ctx),
        db_(db),
        spool_(ctx.data_dir / ("import_" + new_uuid() + ".thumbs.tmp")),
        trade_exists_(db, "SELECT 1 FROM trades WHERE id = ?"),
        image_exists_(db, "SELECT 1 FROM trade_images WHERE id = ?") {}

  // Removes every file whose row was not committed, on every path out.
  ~Import() {
    workers_.reset();
    for (const auto& r : results_) {
      if (r.committed || r.filepath.empty()) continue;
      std::error_code ec;
      fs::remove(r.filepath, ec);
    }
  }

  // Parses the whole upload once (twice for odd key orders). False when it
  // is not well-formed JSON in UTF-8.
  bool read_document(const fs::path& upload) {
    Reader first(*this, nullptr);
    if (!parse(upload, first)) return false;
    app_ok_ = first.app_ok;
    root_is_object_ = first.root_is_object;
    file_active_id_ = first.active_id;
    std::unordered_map<std::size_t, StagedTrade*> unread;
    for (auto& t : trades_)
      if (t.images_unread && t.verdict == Verdict::proceed) unread.emplace(&t - trades_.data(), &t);
    if (!unread.empty() && app_ok_ && root_is_object_) {
      Reader second(*this, &unread);
      second.last_trades_list = first.trades_lists;
      if (!parse(upload, second)) return false;
    }
    workers_->drain();
    return true;
  }

  bool is_our_document() const { return root_is_object_ && app_ok_; }

  // The write phase: one transaction, one commit. `restore` asks for the
  // file's exact state when the journal is empty (see journal_is_empty and
  // replace_empty_journal); *replaced says whether that happened.
  Json store(bool restore = false, bool* replaced = nullptr) {
    int imported = 0, skipped = 0, rejected = 0, accounts_imported = 0, accounts_skipped = 0;
    WriteTransaction tx(db_);
    bool replacing = restore && replace_empty_journal();
    if (replaced) *replaced = replacing;
    for (const Json& entry : accounts_) store_account(entry, accounts_imported, accounts_skipped, replacing);

    std::unordered_set<std::string> known;
    SQLite::Statement ids(db_, "SELECT id FROM accounts");
    while (ids.executeStep()) known.insert(ids.getColumn(0).getString());
    if (replacing) activate_restored_account(known);
    std::string fallback = get_active_account_id(db_).value_or("");

    SQLite::Statement insert_trade(db_, INSERT_TRADE);
    SQLite::Statement insert_image(db_,
                                   "INSERT INTO trade_images (id, trade_id, filename, filepath, thumbnail, "
                                   "sort_order) VALUES (?, ?, ?, ?, ?, ?)");
    std::vector<ImageResult*> to_commit;
    for (auto& t : trades_) {
      if (t.verdict == Verdict::skipped) {
        ++skipped;
        continue;
      }
      if (t.verdict == Verdict::rejected) {
        ++rejected;
        if (!t.error.empty()) log_warning("import rejected one trade: %s", t.error.c_str());
        continue;
      }
      try {
        // Another request may have stored it since the streaming pass.
        if (exists(trade_exists_, t.id)) {
          ++skipped;
          continue;
        }
        insert_trade.reset();
        insert_trade.clearBindings();
        int i = 1;
        for (const auto& v : t.row) bind_json(insert_trade, i++, v);
        insert_trade.bind(i, known.contains(t.account_ref) ? t.account_ref : fallback);
        insert_trade.exec();
        for (ImageResult* r : t.images) {
          if (r->state == ImageState::ignored) continue;
          if (r->state != ImageState::stored) throw std::runtime_error(r->error);
          insert_image.reset();
          insert_image.bind(1, r->id);
          insert_image.bind(2, t.id);
          insert_image.bind(3, r->filename.value_or(r->id + r->ext));
          insert_image.bind(4, r->filepath.string());
          insert_image.bind(5, spool_.read(r->thumb_at, r->thumb_size));
          insert_image.bind(6, r->sort_order);
          insert_image.exec();
          to_commit.push_back(r);
        }
        ++imported;
      } catch (const std::exception& e) {
        ++rejected;
        log_warning("import rejected one trade: %s: %s", failure_kind(e).c_str(), e.what());
      }
    }
    Json counts = {{"imported", imported},
                   {"skipped", skipped},
                   {"rejected", rejected},
                   {"accounts_imported", accounts_imported},
                   {"accounts_skipped", accounts_skipped}};
    store_desk_lists(known, counts);
    store_platform_tables(db_, platform_rows_);
    tx.commit();
    for (ImageResult* r : to_commit) r->committed = true;
    return counts;
  }

 private:
  // The SAX handler. Pass 1 (`revisit` null) stages everything; pass 2 reads
  // only the image lists of the trades in `revisit`.
  struct Reader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Reader> {
    enum class Kind {
      top,
      accounts,
      account,
      trades,
      trade,
      images,
      image,
      desk_list,
      desk_entry,
      platform_table,
      platform_row
    };
    struct Frame {
      Kind kind;
      std::string key;
    };

    Reader(Import& imp, std::unordered_map<std::size_t, StagedTrade*>* revisit) : imp(imp), revisit(revisit) {}

    Import& imp;
    std::unordered_map<std::size_t, StagedTrade*>* revisit;
    std::vector<Frame> frames;
    int skip = 0;  // depth inside a container that is not read
    bool root_is_object = false;
    bool app_ok = false;
    std::optional<std::string> active_id;  // the last top-level "active_account_id" text
    int trades_lists = 0;                  // "trades" keys seen so far
    int last_trades_list = 0;
    bool reading_trades = false;
    std::size_t trade_index = 0;
    StagedTrade* trade = nullptr;  // the trade whose fields or images are read
    StagedTrade scratch;           // pass 2: the fields are not kept
    Json entry;                    // the account, image or desk entry being read
    std::string desk_list;         // the top-level key of the desk list being read
    bool reading_images = false;

    bool Null() { return scalar(nullptr); }
    bool Bool(bool b) { return scalar(b); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
      std::string_view t(s, n);
      if (t.find_first_of("IN") != std::string_view::npos) {
        // The parser also takes "Inf", "-Inf" and "-NaN"; the format has only these.
        if (t == "Infinity") return scalar(HUGE_VAL);
        if (t == "-Infinity") return scalar(-HUGE_VAL);
        if (t == "NaN") return scalar(std::nan(""));
        return false;
      }
      if (t.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t whole = 0;
        auto res = std::from_chars(t.data(), t.data() + t.size(), whole);
        if (res.ec == std::errc() && res.ptr == t.data() + t.size()) return scalar(whole);
      }
      return scalar(parse_decimal(t, false).value_or(0.0));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
      std::string_view t(s, n);
      if (!is_utf8(t)) return false;
      if (skip) return true;
      return scalar(std::string(t));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
      std::string_view t(s, n);
      if (!is_utf8(t)) return false;
      if (!skip) frames.back().key.assign(t);
      return true;
    }
    // Nesting deeper than any export is refused as an invalid document, like
    // a JSON body of a request; the parser itself runs without recursion.
    static constexpr int MAX_DEPTH = 512;
    int depth = 0;
    bool StartObject() { return ++depth <= MAX_DEPTH && open(true); }
    bool StartArray() { return ++depth <= MAX_DEPTH && open(false); }
    bool EndObject(rapidjson::SizeType) {
      --depth;
      return close();
    }
    bool EndArray(rapidjson::SizeType) {
      --depth;
      return close();
    }

    bool keeps(Kind kind, std::string_view key) const {
      switch (kind) {
        case Kind::account:
          return !revisit && is_account_key(key);
        case Kind::trade:
          return !revisit && is_trade_key(key);
        case Kind::image:
          return is_image_key(key);
        default:
          return false;
      }
    }

    // A value that is not a container, or the marker standing for one.
    bool scalar(Json v) {
      if (skip) return true;
      if (frames.empty()) return true;  // the document is a bare value
      Frame& f = frames.back();
      switch (f.kind) {
        case Kind::top:
          if (f.key == "app") app_ok = v.is_string() && v.get_ref<const std::string&>() == "Kovra Journal";
          if (f.key == "active_account_id")
            active_id = v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
          if (f.key == "accounts" && !revisit) imp.accounts_.clear();
          if (f.key == "trades") begin_trades(false);
          if (!revisit && is_desk_list(f.key)) imp.desk_lists_[f.key].clear();
          break;
        case Kind::trades:
          begin_trade();
          end_trade(false);
          break;
        case Kind::account:
          if (keeps(f.kind, f.key)) entry[f.key] = std::move(v);
          break;
        case Kind::trade:
          if (f.key == "images") begin_images(false);
          if (keeps(f.kind, f.key)) trade_fields[f.key] = std::move(v);
          break;
        case Kind::image:
          if (keeps(f.kind, f.key)) entry[f.key] = std::move(v);
          break;
        case Kind::desk_entry:
          entry[f.key] = std::move(v);
          break;
        case Kind::platform_row:
          entry[f.key] = std::move(v);
          break;
        case Kind::accounts:
        case Kind::desk_list:
        case Kind::platform_table:
        case Kind::images:
          break;  // not objects: ignored, counted nowhere
      }
      return true;
    }

    bool open(bool object) {
      if (skip) {
        ++skip;
        return true;
      }
      if (frames.empty()) {
        root_is_object = object;
        if (object)
          frames.push_back({Kind::top, {}});
        else
          skip = 1;
        return true;
      }
      Frame& f = frames.back();
      Kind next = Kind::top;
      bool read = false;
      switch (f.kind) {
        case Kind::top:
          if (f.key == "app") app_ok = false;
          if (f.key == "active_account_id") active_id.reset();
          if (f.key == "accounts" && !revisit) {
            imp.accounts_.clear();
            read = !object;
            next = Kind::accounts;
          }
          if (f.key == "trades") {
            begin_trades(!object);
            read = reading_trades;
            next = Kind::trades;
          }
          if (!revisit && !object && begin_platform_table(f.key)) {
            read = true;
            next = Kind::platform_table;
          }
          if (!revisit && is_desk_list(f.key)) {
            imp.desk_lists_[f.key].clear();
            desk_list = f.key;
            read = !object;
            next = Kind::desk_list;
          }
          break;
        case Kind::desk_list:
          read = object;
          next = Kind::desk_entry;
          entry = Json::object();
          break;
        case Kind::platform_table:
          read = object;
          next = Kind::platform_row;
          entry = Json::object();
          break;
        case Kind::platform_row:
          break;  // rows hold scalars only
        case Kind::accounts:
          read = object;
          next = Kind::account;
          entry = Json::object();
          break;
        case Kind::trades:
          begin_trade();
          if (object) {
            read = true;
            next = Kind::trade;
          } else {
            end_trade(false);
          }
          break;
        case Kind::trade:
          if (f.key == "images") {
            begin_images(!object);
            read = reading_images;
            next = Kind::images;
          } else if (keeps(f.kind, f.key)) {
            trade_fields[f.key] = object ? Json::object() : Json::array();
          }
          break;
        case Kind::images:
          read = object && reading_images;
          next = Kind::image;
          entry = Json::object();
          break;
        case Kind::account:
        case Kind::image:
          if (keeps(f.kind, f.key)) entry[f.key] = object ? Json::object() : Json::array();
          break;
        case Kind::desk_entry:
          entry[f.key] = object ? Json::object() : Json::array();
          break;
      }
      if (read)
        frames.push_back({next, {}});
      else
        skip = 1;
      return true;
    }

    bool close() {
      if (skip) {
        --skip;
        return true;
      }
      Kind kind = frames.back().kind;
      frames.pop_back();
      switch (kind) {
        case Kind::account:
          imp.accounts_.push_back(std::move(entry));
          break;
        case Kind::trade:
          end_trade(true);
          break;
        case Kind::image:
          imp.submit_image(*trade, std::move(entry));
          break;
        case Kind::desk_entry:
          imp.desk_lists_[desk_list].push_back(std::move(entry));
          break;
        case Kind::images:
          reading_images = false;
          break;
        case Kind::platform_row:
          imp.platform_rows_[platform_key].push_back(std::move(entry));
          break;
        default:
          break;
      }
      return true;
    }

    Json trade_fields;

    // --- the platform-import tables: each a list of flat objects, kept
    // whole for the write phase. A later list of one key replaces an
    // earlier one, as for "trades".
    std::string platform_key;
    bool begin_platform_table(const std::string& key) {
      if (!is_platform_table_key(key)) return false;
      platform_key = key;
      imp.platform_rows_[key].clear();
      return true;
    }

    // A later "trades" key replaces an earlier one: what the earlier list
    // staged is dropped (its files go when the import ends).
    void begin_trades(bool is_array) {
      ++trades_lists;
      trade_index = 0;
      if (revisit) {
        reading_trades = is_array && trades_lists == last_trades_list;
        return;
      }
      imp.trades_.clear();
      imp.staged_ids_.clear();
      reading_trades = is_array;
    }

    void begin_trade() {
      trade_fields = Json::object();
      if (revisit) {
        auto it = revisit->find(trade_index);
        trade = it == revisit->end() ? &scratch : it->second;
        scratch = StagedTrade{};
        revisit_lists_seen = 0;
      } else {
        imp.trades_.emplace_back();
        trade = &imp.trades_.back();
      }
    }

    int revisit_lists_seen = 0;

    // A later "images" key replaces an earlier one. Pass 1 reads a list only
    // while the trade's fields so far say it will be stored, so re-importing
    // a document decodes nothing; pass 2 reads the last list of the trades
    // that pass 1 could not read.
    void begin_images(bool is_array) {
      if (revisit) {
        ++revisit_lists_seen;
        reading_images = is_array && trade != &scratch && revisit_lists_seen == trade->image_lists;
        if (reading_images) trade->images.clear();
        return;
      }
      ++trade->image_lists;
      trade->images.clear();
      trade->images_unread = false;
      reading_images = false;
      if (!is_array) return;
      StagedTrade probe = imp.judge(trade_fields, true);
      reading_images = probe.verdict == Verdict::proceed;
      trade->images_unread = !reading_images;
    }

    void end_trade(bool is_object) {
      ++trade_index;
      if (revisit) return;
      StagedTrade judged = is_object ? imp.judge(trade_fields, false) : StagedTrade{};
      trade->verdict = judged.verdict;
      trade->error = std::move(judged.error);
      trade->id = std::move(judged.id);
      trade->row = std::move(judged.row);
      trade->account_ref = std::move(judged.account_ref);
      if (trade->verdict == Verdict::proceed) imp.staged_ids_.insert(trade->id);
    }
  };

  bool parse(const fs::path& upload, Reader& handler) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(upload.c_str(), "rb"), &std::fclose);
    if (!file) throw std::system_error(errno, std::generic_category(), "cannot open the upload");
    std::error_code ec;
    auto size = fs::file_size(upload, ec);
    if (ec) throw std::system_error(ec, "cannot read the upload");
    FileBytes raw(file.get());
    UploadStream in(raw);
    rapidjson::Reader reader;
    // Iterative: a document nested 100,000 deep must not run the stack out.
    // UTF-8 is checked by the handler on each whole text and key (outside
    // them any byte beyond ASCII is a syntax error), so the parser can copy a
    // text many bytes at a time.
    constexpr unsigned FLAGS = rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag |
                               rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    if (reader.Parse<FLAGS>(in, handler).IsError()) return false;
    // The stream reads a NUL byte as its end: refuse anything after one.
    return in.bytes_read() == size;
  }

  // The verdict and converted row of a trade entry, in the order of checks:
  // identifier, lists, already stored, then the other fields.
  // `so_far` judges an entry whose remaining keys have not been read yet.
  StagedTrade judge(const Json& e, bool so_far) {
    StagedTrade t;
    t.verdict = Verdict::rejected;
    auto id = accepted_id(e, "id");
    if (!id) return t;
    auto model = enum_field(e, "model_type", true);
    auto direction = enum_field(e, "direction", true);
    auto outcome = enum_field(e, "outcome", false);
    if (!one_of(model, {"continuation", "reversal"}) || !one_of(direction, {"long", "short"}) ||
        !one_of(outcome, {"", "win", "loss", "breakeven"}))
      return t;
    t.id = *id;
    if (staged_ids_.contains(t.id) || exists(trade_exists_, t.id)) {
      t.verdict = Verdict::skipped;
      return t;
    }
    try {
      std::string now = local_now_iso();
      t.row = Json::array(
          {t.id, text_field(e, "date", ""), text_field(e, "time", ""), text_field(e, "instrument", "NQ"), *model,
           *direction, price_field(e, "entry_price"), price_field(e, "exit_price"), amount_field(e, "risk_amount"),
           amount_field(e, "pnl"), int_field(e, "contracts", 1), *outcome, text_field(e, "notes", ""),
           text_field(e, "tags", ""), text_field(e, "created_at", now), text_field(e, "updated_at", now)});
      t.account_ref = accepted_id(e, "account_id").value_or("");
      t.verdict = Verdict::proceed;
    } catch (const BadValue& err) {
      if (!so_far) t.error = failure_kind(err) + ": " + err.what();
    }
    return t;
  }

  void submit_image(StagedTrade& trade, Json e) {
    if (!e.contains("data")) return;
    ImageResult r;
    auto filename = e.find("filename");
    if (filename != e.end()) {
      r.filename = text_of(*filename);
      if (!r.filename) return;  // a display name must be a text
    }
    auto data = e.find("data");
    if (!data->is_string()) return;
    r.ext = extension_for(e);
    r.sort_order = int_field(e, "sort_order", 0);
    // A name already used, before or earlier in this import, never gets a
    // second file: the entry takes a fresh identifier.
    r.id = accepted_id(e, "id").value_or("");
    if (r.id.empty() || used_image_ids_.contains(r.id) || exists(image_exists_, r.id)) r.id = new_uuid();
    used_image_ids_.insert(r.id);
    ImageResult* slot = &results_.emplace_back(std::move(r));
    trade.images.push_back(slot);
    std::size_t bytes = data->get_ref<const std::string&>().size();
    auto text = std::make_shared<std::string>(std::move(data->get_ref<std::string&>()));
    workers_->submit([this, slot, text] { store_image_file(ctx_, spool_, *slot, *text); }, bytes);
  }

  bool exists(SQLite::Statement& query, const std::string& id) {
    query.reset();
    query.bind(1, id);
    bool found = query.executeStep();
    query.reset();  // a statement left open would pin an old snapshot
    return found;
  }

  // ---- restore into an empty journal ----------------------------------------
  // An empty journal (a fresh install has its default account and nothing
  // else) is replaced by the file's accounts, inside the import's write
  // transaction, so that no trade can arrive between the check and the
  // delete. A file without any account entry keeps the journal's accounts:
  // the journal must never be left without one.
  bool replace_empty_journal() {
    if (!journal_is_empty(db_)) return false;
    bool has_account =
        std::any_of(accounts_.begin(), accounts_.end(), [](const Json& e) { return accepted_id(e, "id").has_value(); });
    if (!has_account) return false;
    db_.exec("DELETE FROM accounts");
    return true;
  }

  // The account the file names active, else the first one, becomes active;
  // with no account stored at all nothing may be committed.
  void activate_restored_account(const std::unordered_set<std::string>& known) {
    if (known.empty()) throw std::runtime_error("none of the file's accounts could be stored");
    std::optional<std::string> wanted = file_active_id_ ? normalize_uuid(*file_active_id_) : std::nullopt;
    SQLite::Statement first(db_, "SELECT id FROM accounts ORDER BY sort_order, created_at LIMIT 1");
    if (!wanted || !known.contains(*wanted)) wanted = first.executeStep() ? first.getColumn(0).getString() : "";
    SQLite::Statement set(db_, "INSERT OR REPLACE INTO account_settings (key, value) VALUES ('active_account_id', ?)");
    set.bind(1, *wanted);
    set.exec();
  }
  // ---- end of restore into an empty journal ----------------------------------

  void store_account(const Json& entry, int& imported, int& skipped, bool keep_sort_order = false) {
    auto id = accepted_id(entry, "id");
    if (!id) return;
    try {
      SQLite::Statement found(db_, "SELECT 1 FROM accounts WHERE id = ?");
      found.bind(1, *id);
      if (found.executeStep()) {
        ++skipped;
        return;
      }
      std::string name = first_code_points(unicode_trim(text_field(entry, "name", "")), 80);
      if (name.empty()) name = "Imported Account";
      SQLite::Statement insert(db_,
                               "INSERT INTO accounts (id, name, starting_balance, daily_loss_limit, sort_order, "
                               "created_at) VALUES (?, ?, ?, ?, "
                               "COALESCE(?, (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM accounts)), ?)");
      insert.bind(1, *id);
      insert.bind(2, name);
      insert.bind(3, account_amount(entry, "starting_balance", 50000.0));
      insert.bind(4, account_amount(entry, "daily_loss_limit", 0.0));
      auto sort_order = entry.find("sort_order");
      if (keep_sort_order && sort_order != entry.end() && reads_as_number(*sort_order))
        insert.bind(5, int_field(entry, "sort_order", 0));
      else
        insert.bind(5);
      insert.bind(6, text_field(entry, "created_at", local_now_iso()));
      insert.exec();
      ++imported;
    } catch (const std::exception& e) {
      log_warning("import rejected one account: %s: %s", failure_kind(e).c_str(), e.what());
    }
  }

  // --- desk: account rules and trading days ---------------------------------
  // Merged by identifier once the accounts are in: the rules by their
  // account, a day by its account and date. A stored entry is left as it is.
  // An entry of an unknown account, or with a value the routes would refuse,
  // is rejected with a warning. The counters appear only for lists the
  // document has, so the answer to an older document is as before.
  void store_desk_lists(const std::unordered_set<std::string>& known, Json& counts) {
    for (const auto& [key, entries] : desk_lists_) {
      const bool rules = key == "account_rules";
      const std::string prefix = rules ? "rules_" : "days_";
      int imported = 0, skipped = 0, rejected = 0;
      for (const Json& entry : entries) {
        try {
          auto account = accepted_id(entry, "account_id");
          if (!account || !known.contains(*account)) throw BadValue("account_id names no account");
          int stored = rules ? store_rules_entry(*account, entry) : store_day_entry(*account, entry);
          (stored ? imported : skipped) += 1;
        } catch (const std::exception& e) {
          ++rejected;
          log_warning("import rejected one %s entry: %s: %s", key.c_str(), failure_kind(e).c_str(), e.what());
        }
      }
      counts[prefix + "imported"] = imported;
      counts[prefix + "skipped"] = skipped;
      counts[prefix + "rejected"] = rejected;
    }
  }

  // 1 when stored, 0 when the account already has rules; throws when refused.
  int store_rules_entry(const std::string& account, const Json& entry) {
    if (load_rules(db_, account)) return 0;
    AccountRules r;
    if (auto refusal = read_rules(entry, &r)) throw BadValue(*refusal);
    save_rules(db_, account, r, text_field(entry, "updated_at", local_now_iso()));
    return 1;
  }

  int store_day_entry(const std::string& account, const Json& entry) {
    auto date = entry.find("date");
    if (date == entry.end() || !date->is_string() || !is_calendar_date(date->get_ref<const std::string&>()))
      throw BadValue("Invalid date");
    const std::string& day_date = date->get_ref<const std::string&>();
    if (load_day(db_, account, day_date)) return 0;
    TradingDay d;
    if (auto refusal = read_day(entry, &d)) throw BadValue(*refusal);
    if (day_is_empty(d)) throw BadValue("empty entry");
    std::string now = local_now_iso();
    save_day(db_, account, day_date, d, text_field(entry, "created_at", now), text_field(entry, "updated_at", now));
    return 1;
  }
  // --- end desk ----------------------------------------------------------------

  const Ctx& ctx_;
  SQLite::Database& db_;
  ThumbnailSpool spool_;
  SQLite::Statement trade_exists_;
  SQLite::Statement image_exists_;
  std::deque<ImageResult> results_;  // stable addresses for the workers
  std::unique_ptr<ImageWorkers> workers_ = std::make_unique<ImageWorkers>();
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

}  // namespace

// ---- restore into an empty journal ----------------------------------------
// Empty: no trade, and no row in any table that belongs to an account (the
// rules and trading days of an account, and whatever such tables come
// later), so that replacing the accounts loses nothing the user wrote.
bool journal_is_empty(SQLite::Database& db) {
  if (SQLite::Statement(db, "SELECT 1 FROM trades LIMIT 1").executeStep()) return false;
  SQLite::Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  while (tables.executeStep()) {
    std::string table = tables.getColumn(0).getString();
    SQLite::Statement owner(db, "SELECT 1 FROM pragma_foreign_key_list(?) WHERE \"table\" = 'accounts'");
    owner.bind(1, table);
    if (!owner.executeStep()) continue;
    std::string quoted = "\"";
    for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    if (SQLite::Statement(db, "SELECT 1 FROM " + quoted + "\" LIMIT 1").executeStep()) return false;
  }
  return true;
}
// ---- end of restore into an empty journal ----------------------------------

ImportOutcome import_document(const Ctx& ctx, const fs::path& file, bool restore, Json& counts, bool* replaced) {
  auto db = get_db(ctx.db_path);
  Import import(ctx, db);
  if (!import.read_document(file)) return ImportOutcome::invalid_format;
  if (!import.is_our_document()) return ImportOutcome::not_ours;
  counts = import.store(restore, replaced);
  return ImportOutcome::stored;
}

void import_data(const Ctx& ctx, const Input& in, Response& res) {
  if (!in.has_upload || in.upload_filename.empty()) return send_error(res, 400, "No file provided");
  Json counts;
  switch (import_document(ctx, in.upload_path, false, counts, nullptr)) {
    case ImportOutcome::invalid_format:
      return send_error(res, 400, "Invalid file format");
    case ImportOutcome::not_ours:
      return send_error(res, 400, "Not a valid Kovra Journal export file");
    case ImportOutcome::stored:
      break;
  }
  trigger_backup(ctx);
  send_json(res, counts);
}

}  // namespace kovra
