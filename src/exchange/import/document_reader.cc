// Reading the document: the SAX handler that stages accounts, trades, desk
// lists and platform tables, and hands each image to the image stage.
#include <rapidjson/reader.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "common/values.h"
#include "exchange/import/import.h"
#include "exchange/import/rules.h"
#include "exchange/import/upload_stream.h"
#include "exchange/review_tables.h"
#include "exchange/saved_filter_rows.h"
#include "store/trade_words.h"

namespace kovra::importing {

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

}  // namespace

struct Import::Reader : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Import::Reader> {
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
    if (!is_platform_table_key(key) && !is_review_table_key(key) && !is_saved_filters_key(key)) return false;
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
    trade->columns = std::move(judged.columns);
    trade->account_ref = std::move(judged.account_ref);
    if (trade->verdict == Verdict::proceed) imp.staged_ids_.insert(trade->id);
  }
};

// Parses the whole upload once (twice for odd key orders). False when it
// is not well-formed JSON in UTF-8.
bool Import::read_document(const fs::path& upload) {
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
  workers_->wait_idle();
  return true;
}

bool Import::parse(const fs::path& upload, Reader& handler) {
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

StagedTrade Import::judge(const Json& e, bool so_far) {
  StagedTrade t;
  t.verdict = Verdict::rejected;
  auto id = accepted_id(e, "id");
  if (!id) return t;
  auto model = enum_field(e, "model_type", true);
  auto direction = enum_field(e, "direction", true);
  auto outcome = enum_field(e, "outcome", false);
  if (!model || !is_model(*model) || !direction || !is_direction(*direction) || !outcome || !is_outcome(*outcome))
    return t;
  t.id = *id;
  if (staged_ids_.contains(t.id) || exists(trade_exists_, t.id)) {
    t.verdict = Verdict::skipped;
    return t;
  }
  try {
    std::string now = local_now_iso();
    auto price = [&e](const char* key) -> std::optional<double> {
      Json v = price_field(e, key);
      return v.is_null() ? std::nullopt : std::optional<double>(v.get<double>());
    };
    // In the columns' order, so that the first value refused is the one named.
    t.columns.date = text_field(e, "date", "");
    t.columns.time = text_field(e, "time", "");
    t.columns.instrument = text_field(e, "instrument", "NQ");
    t.columns.model_type = *model;
    t.columns.direction = *direction;
    t.columns.entry_price = price("entry_price");
    t.columns.exit_price = price("exit_price");
    t.columns.risk_amount = amount_field(e, "risk_amount");
    t.columns.pnl = amount_field(e, "pnl");
    t.columns.contracts = int_field(e, "contracts", 1);
    t.columns.outcome = *outcome;
    t.columns.notes = text_field(e, "notes", "");
    t.columns.tags = text_field(e, "tags", "");
    t.columns.created_at = text_field(e, "created_at", now);
    t.columns.updated_at = text_field(e, "updated_at", now);
    t.account_ref = accepted_id(e, "account_id").value_or("");
    t.verdict = Verdict::proceed;
  } catch (const BadValue& err) {
    if (!so_far) t.error = failure_kind(err) + ": " + err.what();
  }
  return t;
}

void Import::submit_image(StagedTrade& trade, Json e) {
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

}  // namespace kovra::importing
