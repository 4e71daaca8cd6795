#include "exchange/backups/backup_files.h"

#include <rapidjson/error/en.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

#include "common/base64.h"
#include "images/images.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Problems beyond this many are summed up in one line: a file whose every
// image is damaged says so without a page of identical lines.
constexpr std::size_t MAX_PROBLEMS_LISTED = 50;
constexpr unsigned MAX_CHECK_WORKERS = 4;

// What one image entry holds once its object has been read.
struct ImageEntry {
  std::string trade_id;
  std::string id;
  std::string data;
};

// The problem with one image's data, or "" when it decodes as an image.
std::string image_problem(const ImageEntry& e) {
  std::string who = "trade " + (e.trade_id.empty() ? std::string("?") : e.trade_id) + ", image " +
                    (e.id.empty() ? std::string("?") : e.id) + ": ";
  auto bytes = base64_decode_strict(e.data);
  if (!bytes) return who + "its data is not valid Base64";
  if (bytes->size() > MAX_IMAGE_BYTES) return who + "it is larger than 15 MiB and would not be restored";
  if (!verify_image_bytes(*bytes)) return who + "it is damaged or not an image the journal reads";
  return "";
}

// Checks images on a few threads while the parser goes on, keeping at most
// a few images in memory.
class ImageChecks {
 public:
  explicit ImageChecks(std::vector<std::string>& problems) : problems_(problems) {}
  ~ImageChecks() { finish(); }

  void submit(ImageEntry entry) {
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_CHECK_WORKERS);
    while (pending_.size() >= workers) take_oldest();
    pending_.push_back(std::async(std::launch::async, [e = std::move(entry)] { return image_problem(e); }));
  }
  void finish() {
    while (!pending_.empty()) take_oldest();
  }

 private:
  void take_oldest() {
    std::string problem = pending_.front().get();
    pending_.pop_front();
    if (!problem.empty()) problems_.push_back(std::move(problem));
  }
  std::vector<std::string>& problems_;
  std::deque<std::future<std::string>> pending_;
};

// SAX handler over the export document's shape:
//   {"app": ..., "exported_at": ..., "accounts": [{...}], "trades": [{..., "images": [{...}]}]}
// A later duplicate of "accounts" or "trades" replaces the earlier one, as in
// the import, so the counts are of the list the import would read.
struct Shape : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Shape> {
  enum class Role { top, accounts, account, trades, trade, images, image, other };
  struct Frame {
    Role role;
    std::string key;
  };

  explicit Shape(ImageChecks* checks) : checks(checks) {}

  ImageChecks* checks;
  std::vector<Frame> frames;
  bool root_object = false;
  bool app_ok = false;
  std::string exported_at;
  std::int64_t accounts = 0, trades = 0, images = 0, images_without_data = 0;
  std::string trade_id;
  ImageEntry image;
  bool image_has_data = false;

  const std::string* key() const { return frames.empty() ? nullptr : &frames.back().key; }

  bool scalar(std::string_view text, bool is_string) {
    if (frames.empty()) return true;
    Frame& f = frames.back();
    if (f.role == Role::top) {
      if (f.key == "app") app_ok = is_string && text == "Kovra Journal";
      if (f.key == "exported_at") exported_at = is_string ? std::string(text) : "";
    } else if (f.role == Role::trade && f.key == "id") {
      trade_id = is_string ? std::string(text) : "";
    } else if (f.role == Role::image) {
      if (f.key == "id") image.id = is_string ? std::string(text) : "";
      if (f.key == "data") {
        image_has_data = true;
        image.data = is_string ? std::string(text) : "";
      }
    }
    return true;
  }

  bool Null() { return scalar("", false); }
  bool Bool(bool) { return scalar("", false); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return scalar(std::string_view(s, n), false); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return scalar(std::string_view(s, n), true); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    frames.back().key.assign(s, n);
    return true;
  }

  bool open(bool object) {
    if (frames.empty()) {
      root_object = object;
      frames.push_back({object ? Role::top : Role::other, {}});
      return true;
    }
    const Frame& parent = frames.back();
    Role role = Role::other;
    switch (parent.role) {
      case Role::top:
        if (parent.key == "app") app_ok = false;
        if (parent.key == "accounts") {
          accounts = 0;
          if (!object) role = Role::accounts;
        }
        if (parent.key == "trades") {
          trades = 0;
          if (!object) role = Role::trades;
        }
        break;
      case Role::accounts:
        if (object) {
          ++accounts;
          role = Role::account;
        }
        break;
      case Role::trades:
        if (object) {
          ++trades;
          trade_id.clear();
          role = Role::trade;
        }
        break;
      case Role::trade:
        if (parent.key == "images" && !object) role = Role::images;
        break;
      case Role::images:
        if (object) {
          role = Role::image;
          image = ImageEntry{trade_id, {}, {}};
          image_has_data = false;
        }
        break;
      default:
        break;
    }
    frames.push_back({role, {}});
    return true;
  }

  bool close() {
    Role role = frames.back().role;
    frames.pop_back();
    if (role == Role::image) {
      if (!image_has_data) {
        ++images_without_data;
      } else {
        ++images;
        if (checks) checks->submit(std::move(image));
      }
    }
    return true;
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }
};

// Parses the whole file with `FLAGS`. Returns "" when the document is
// well-formed and ends where the file ends, otherwise what is wrong.
template <unsigned FLAGS>
std::string parse_file(const fs::path& file, Shape& shape) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f) return "the file cannot be read";
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return "the file cannot be read";
  if (size == 0) return "the file is empty";
  std::vector<char> buffer(1 << 16);
  rapidjson::FileReadStream in(f.get(), buffer.data(), buffer.size());
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<FLAGS | rapidjson::kParseNumbersAsStringsFlag>(in, shape);
  if (result.IsError()) {
    if (result.Offset() >= size)
      return "the document ends early: the file is cut off after " + std::to_string(size) + " bytes";
    return "the file is not a valid JSON document (" + std::string(rapidjson::GetParseError_En(result.Code())) +
           " at byte " + std::to_string(result.Offset()) + ")";
  }
  // The stream reads a NUL byte as the end of the file.
  if (in.Tell() != size)
    return "the file holds bytes after the end of the document (at byte " + std::to_string(in.Tell()) + ")";
  return "";
}

BackupSummary summary_of(const Shape& shape, bool parsed) {
  BackupSummary s;
  s.complete = parsed && shape.root_object && shape.app_ok;
  s.trades = shape.trades;
  s.accounts = shape.accounts;
  s.exported_at = shape.exported_at;
  return s;
}

// The listing's reading of a file: the shape of the export document found by
// a scan of its brackets and strings, at close to the speed of reading the
// file. Strings are skipped with memchr (an image's Base64 holds neither a
// quotation mark nor a backslash), and only keys and the short top-level
// values are kept. A file counts as complete when its root is an object
// that closes exactly where the file ends and names our "app"; the grammar
// between the brackets is left to the check, which reads every byte.
class ShapeScan {
 public:
  BackupSummary summary() const {
    BackupSummary s;
    s.complete = ok_ && closed_ && root_object_ && app_ok_;
    s.trades = trades_;
    s.accounts = accounts_;
    s.exported_at = exported_at_;
    return s;
  }

  // Feeds the next piece of the file; false once the file cannot be ours.
  bool feed(const char* p, const char* end) {
    while (p < end && ok_) {
      if (in_string_) {
        p = string_piece(p, end);
        continue;
      }
      char c = *p++;
      if (closed_) {
        if (!is_blank(c)) ok_ = false;
        continue;
      }
      switch (c) {
        case '"':
          start_string();
          break;
        case '{':
        case '[':
          open(c == '{');
          break;
        case '}':
        case ']':
          close(c == '}');
          break;
        case ',':
          if (!frames_.empty() && frames_.back().object) frames_.back().expect_key = true;
          break;
        case ':':
          break;
        default:
          if (frames_.empty() && !is_blank(c)) ok_ = false;  // a bare value as the document
          break;
      }
    }
    return ok_;
  }

 private:
  enum class Role { top, accounts, trades, other };
  struct Frame {
    bool object;
    Role role;
    bool expect_key = true;
    std::string key;
  };
  static constexpr std::size_t MAX_KEPT = 256;

  static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void start_string() {
    in_string_ = true;
    escaped_ = false;
    text_.clear();
    const bool is_key = !frames_.empty() && frames_.back().object && frames_.back().expect_key;
    keep_ = is_key || (!frames_.empty() && frames_.back().role == Role::top);
  }

  const char* string_piece(const char* p, const char* end) {
    if (escaped_) {
      keep(p, p + 1);
      escaped_ = false;
      return p + 1;
    }
    const char* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
    const char* limit = quote ? quote : end;
    if (const char* bs = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(limit - p)))) {
      keep(p, bs + 1);
      escaped_ = true;
      return bs + 1;
    }
    keep(p, limit);
    if (!quote) return end;
    in_string_ = false;
    end_string();
    return quote + 1;
  }

  void keep(const char* from, const char* to) {
    if (keep_ && text_.size() < MAX_KEPT)
      text_.append(from, std::min<std::size_t>(static_cast<std::size_t>(to - from), MAX_KEPT - text_.size()));
  }

  void end_string() {
    if (frames_.empty()) {
      ok_ = false;  // a bare string as the document
      return;
    }
    Frame& f = frames_.back();
    if (f.object && f.expect_key) {
      f.key = text_;
      f.expect_key = false;
      return;
    }
    if (f.role == Role::top) {
      if (f.key == "app") app_ok_ = text_ == "Kovra Journal";
      if (f.key == "exported_at") exported_at_ = text_;
    }
  }

  void open(bool object) {
    if (frames_.empty()) {
      root_object_ = object;
      frames_.push_back({object, Role::top, true, {}});
      return;
    }
    Frame& parent = frames_.back();
    Role role = Role::other;
    if (parent.role == Role::top && parent.object) {
      if (parent.key == "app") app_ok_ = false;
      if (parent.key == "accounts") {
        accounts_ = 0;
        if (!object) role = Role::accounts;
      }
      if (parent.key == "trades") {
        trades_ = 0;
        if (!object) role = Role::trades;
      }
    } else if (object && parent.role == Role::accounts) {
      ++accounts_;
    } else if (object && parent.role == Role::trades) {
      ++trades_;
    }
    frames_.push_back({object, role, true, {}});
  }

  void close(bool object) {
    if (frames_.empty() || frames_.back().object != object) {
      ok_ = false;
      return;
    }
    frames_.pop_back();
    if (frames_.empty()) closed_ = true;
  }

  std::vector<Frame> frames_;
  bool ok_ = true, closed_ = false, root_object_ = false, app_ok_ = false;
  bool in_string_ = false, escaped_ = false, keep_ = false;
  std::string text_;
  std::string exported_at_;
  std::int64_t trades_ = 0, accounts_ = 0;
};

BackupSummary scan_file(const fs::path& file) {
  ShapeScan scan;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
    if (!scan.feed(buffer.data(), buffer.data() + n)) break;
  ::close(fd);
  if (n < 0) return {};
  return scan.summary();
}
}  // namespace

// A backup is never changed once written: the backup thread only moves
// complete files into place (a new inode) and unlinks old ones. So the
// summary of a file is remembered by its identity, and opening the Data view
// again reads only the backups written since, instead of every byte of
// twenty large files. latest.kovra, a hard link to the newest backup, shares
// its summary.
struct FileIdentity {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns;
  bool operator<(const FileIdentity& o) const {
    return std::tie(dev, ino, size, mtime_ns) < std::tie(o.dev, o.ino, o.size, o.mtime_ns);
  }
};
constexpr std::size_t MAX_REMEMBERED = 256;

BackupSummary summarize_backup(const fs::path& file) {
  static std::mutex mutex;
  static std::map<FileIdentity, BackupSummary> remembered;
  struct stat st {};
  std::optional<FileIdentity> id;
  if (::stat(file.c_str(), &st) == 0)
    id = FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  if (id) {
    std::lock_guard lock(mutex);
    if (auto it = remembered.find(*id); it != remembered.end()) return it->second;
  }
  BackupSummary summary = scan_file(file);
  if (id) {
    std::lock_guard lock(mutex);
    if (remembered.size() >= MAX_REMEMBERED) remembered.clear();
    remembered.emplace(*id, summary);
  }
  return summary;
}

BackupCheck check_backup(const fs::path& file) {
  BackupCheck check;
  std::string fault;
  Shape shape(nullptr);
  {
    ImageChecks checks(check.problems);
    shape.checks = &checks;
    fault = parse_file<rapidjson::kParseNanAndInfFlag | rapidjson::kParseValidateEncodingFlag |
                       rapidjson::kParseFullPrecisionFlag>(file, shape);
    checks.finish();
  }
  if (!fault.empty())
    check.problems.insert(check.problems.begin(), fault);
  else if (!shape.root_object || !shape.app_ok)
    check.problems.insert(check.problems.begin(), "the file is not a Kovra Journal export file");
  check.summary = summary_of(shape, fault.empty());
  check.images = shape.images;
  check.images_without_data = shape.images_without_data;
  if (check.problems.size() > MAX_PROBLEMS_LISTED) {
    std::size_t more = check.problems.size() - MAX_PROBLEMS_LISTED;
    check.problems.resize(MAX_PROBLEMS_LISTED);
    check.problems.push_back("and " + std::to_string(more) + " more problems of the same kinds");
  }
  return check;
}

}  // namespace kovra
