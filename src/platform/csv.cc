/*
 * Cuts a file into lines and the lines into records, pulling one chunk at a time so the whole file
 * is never held. LineReader hands out lines as views into its chunk buffer. CsvReader splits
 * quote-free lines itself and feeds the others to libcsv, whose callbacks come back into add_field
 * and end_record. Both routes fill building_, which end_record queues in ready_ for next() to hand
 * out. Vectors are swapped rather than copied, so old strings stay behind for reuse and the
 * separate counts, not the vector sizes, tell how many fields are live.
 */
#include "platform/csv.h"

#include <csv.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/text.h"

namespace kovra::platform {

namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;

// libcsv trims these around unquoted fields; tabs stay, since they may be
// the delimiter.
int is_space(unsigned char c) { return c == ' '; }

void on_field(void* data, std::size_t size, void* reader) {
  static_cast<CsvReader*>(reader)->add_field(static_cast<const char*>(data), data ? size : 0);
}

void on_record(int, void* reader) { static_cast<CsvReader*>(reader)->end_record(); }

}  // namespace

LineReader::LineReader(const std::filesystem::path& file) : buffer_(CHUNK_BYTES) {
  file_ = std::fopen(file.c_str(), "rb");
  if (!file_) throw ReadError("The file could not be opened.");
}

LineReader::~LineReader() {
  if (file_) std::fclose(file_);
}

// Overwrites the whole buffer, so the caller must first have used the bytes from begin_ to end_ or
// copied them to carry_.
bool LineReader::fill() {
  if (eof_) return false;
  begin_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (end_ == 0) {
    eof_ = true;
    return false;
  }
  saw_bytes_ = true;
  // Plain text holds no zero byte, while UTF-16 has one in each ASCII character. The byte-order
  // mark, looked for in the first chunk alone, picks the more helpful message.
  if (std::memchr(buffer_.data(), '\0', end_)) {
    if (first_ && end_ >= 2 &&
        ((buffer_[0] == '\xff' && buffer_[1] == '\xfe') || (buffer_[0] == '\xfe' && buffer_[1] == '\xff'))) {
      throw ReadError("The file is UTF-16 text; save or export it as UTF-8 (or ANSI) CSV.");
    }
    throw ReadError("The file holds binary data, not a CSV export.");
  }
  if (first_) {
    first_ = false;
    // Skipping the mark keeps it from sticking to the first header name, which would then match no
    // alias.
    if (end_ >= 3 && std::memcmp(buffer_.data(), "\xef\xbb\xbf", 3) == 0) begin_ = 3;
  }
  return true;
}

bool LineReader::next(std::string_view& line) {
  carry_.clear();
  for (;;) {
    if (begin_ < end_) {
      const char* start = buffer_.data() + begin_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      if (nl) {
        std::size_t n = static_cast<std::size_t>(nl - start);
        begin_ += n + 1;
        ++line_;
        // A line that lies whole in the chunk is returned without a copy. One cut by the chunk's
        // end is joined first: "ab" goes to carry_, the next chunk starts with "c\n", and the view
        // is of "abc".
        if (carry_.empty()) {
          line = std::string_view(start, n);
        } else {
          carry_.append(start, n);
          line = carry_;
        }
        if (line.size() > MAX_RECORD_BYTES) {
          throw ReadError("Line " + std::to_string(line_) + " is longer than 1 MB: the file is not a platform export.");
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
      }
      carry_.append(start, end_ - begin_);
      begin_ = end_;
      // Checked before any line break is found, so carry_ cannot outgrow the limit by more than
      // one chunk. The line is not counted yet, hence line_ + 1.
      if (carry_.size() > MAX_RECORD_BYTES) {
        throw ReadError("Line " + std::to_string(line_ + 1) +
                        " is longer than 1 MB: the file is not a platform export.");
      }
    }
    if (!fill()) {
      // A last line without a line break still counts as a line; a file that ends in "\n" gives no
      // extra empty one.
      if (carry_.empty()) return false;
      ++line_;
      line = carry_;
      if (line.back() == '\r') line.remove_suffix(1);
      return true;
    }
  }
}

// Quoted fields keep their inner spaces, plain ones are trimmed: a, "b ""c"" ",d gives a, then b
// "c" with its trailing space, then d. A quote after other text is an ordinary character, and an
// empty line gives one empty field.
std::vector<std::string> split_line(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false, was_quoted = false;
  auto finish = [&] {
    fields.push_back(was_quoted ? field : std::string(trim(field)));
    field.clear();
    was_quoted = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"')
          field += '"', ++i;
        else
          quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && trim(field).empty()) {
      field.clear();
      quoted = was_quoted = true;
    } else if (c == delimiter) {
      finish();
    } else if (!(was_quoted && c == ' ')) {
      field += c;
    }
  }
  finish();
  return fields;
}

CsvReader::CsvReader(const std::filesystem::path& file, char delimiter)
    : lines_(file), parser_(std::make_unique<csv_parser>()), delimiter_(delimiter) {
  if (csv_init(parser_.get(), CSV_STRICT_FINI) != 0) throw ReadError("The CSV reader could not start.");
  csv_set_delim(parser_.get(), static_cast<unsigned char>(delimiter));
  csv_set_space_func(parser_.get(), is_space);
}

// csv_free releases what the parser allocated inside; the unique_ptr then frees the struct itself.
CsvReader::~CsvReader() { csv_free(parser_.get()); }

void CsvReader::add_field(const char* data, std::size_t size) {
  if (building_count_ == building_.size()) building_.emplace_back();
  building_[building_count_++].assign(data ? data : "", size);
}

void CsvReader::end_record() {
  if (ready_count_ == ready_.size()) ready_.emplace_back();
  Pending& p = ready_[ready_count_++];
  // Where a lone CR ends a record in mid-line, the first end_record has already reset
  // building_line_ to 0, so the next record on that line takes the reader's current line number.
  p.line = building_line_ ? building_line_ : lines_.line_number();
  std::swap(p.fields, building_);
  p.count = building_count_;
  building_count_ = 0;
  building_line_ = 0;
  building_bytes_ = 0;
}

bool CsvReader::next() {
  for (;;) {
    if (ready_next_ < ready_count_) {
      Pending& p = ready_[ready_next_++];
      std::swap(fields_, p.fields);
      count_ = p.count;
      line_ = p.line;
      return true;
    }
    // Reached once the queue is used up; another line may now be fed, as its records overwrite the
    // slots from the start.
    ready_next_ = ready_count_ = 0;
    if (done_) return false;
    std::string_view line;
    if (!lines_.next(line)) {
      done_ = true;
      // libcsv's own end-of-file check needs its strict mode, which would
      // also refuse the stray quotes some exports hold inside plain fields.
      constexpr int FIELD_BEGUN = 2;
      if ((parser_->pstate == FIELD_BEGUN && parser_->quoted) ||
          csv_fini(parser_.get(), on_field, on_record, this) != 0) {
        throw ReadError("A quote opened on line " + std::to_string(building_line_) + " never closes.");
      }
      continue;
    }
    // Empty lines are skipped between records only. Inside an open quote they belong to the field
    // and go on to libcsv.
    if (building_line_ == 0) {
      if (line.empty()) continue;
      building_line_ = lines_.line_number();
      // Most lines of most exports hold no quote: they are split here, as
      // libcsv would split them, at a fraction of its per-byte cost.
      if (parser_->pstate == 0 && !std::memchr(line.data(), '"', line.size()) &&
          !std::memchr(line.data(), '\r', line.size())) {
        // "a, b ,," gives "a", "b", "" and "": after the last delimiter, at equals the line's size
        // and one more empty field is added before the loop ends.
        for (std::size_t at = 0;;) {
          const char* end = static_cast<const char*>(std::memchr(line.data() + at, delimiter_, line.size() - at));
          std::size_t n = end ? static_cast<std::size_t>(end - line.data()) - at : line.size() - at;
          std::string_view field = line.substr(at, n);
          while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
          while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
          add_field(field.data(), field.size());
          if (!end) break;
          at += n + 1;
        }
        end_record();
        continue;
      }
    }
    building_bytes_ += line.size() + 1;
    if (building_bytes_ > MAX_RECORD_BYTES) {
      throw ReadError("A quote opened on line " + std::to_string(building_line_) +
                      " does not close within 1 MB: the file is not a platform export.");
    }
    // LineReader took the line break off, so it is fed back here: libcsv needs it to end the
    // record, or to keep it as text inside an open quote, where a CRLF thus becomes "\n".
    if (csv_parse(parser_.get(), line.data(), line.size(), on_field, on_record, this) != line.size() ||
        csv_parse(parser_.get(), "\n", 1, on_field, on_record, this) != 1) {
      throw ReadError("Line " + std::to_string(lines_.line_number()) + " could not be read as CSV.");
    }
    // A line of spaces alone begins no record.
    if (parser_->pstate == 0 && building_count_ == 0) building_line_ = 0, building_bytes_ = 0;
  }
}

}  // namespace kovra::platform
