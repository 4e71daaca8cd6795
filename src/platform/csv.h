// Streaming CSV records out of a file with libcsv: quotes, delimiters and
// line breaks inside quoted fields, CRLF, a UTF-8 byte-order mark. Each
// record carries the file line it starts on. Memory stays bounded by the
// longest record, itself limited, whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct csv_parser;

namespace kovra::platform {

// Longest line or record read; longer ones mean the file is not an export
// (or a quote never closes) and end the read with a ReadError.
constexpr std::size_t MAX_RECORD_BYTES = 1 << 20;

// Physical lines of a file, without their line break ("\n" or "\r\n"), the
// byte-order mark removed. Throws ReadError on binary data or an overlong line.
class LineReader {
 public:
  explicit LineReader(const std::filesystem::path& file);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // false at the end of the file. The view lives until the next call.
  bool next(std::string_view& line);
  int line_number() const { return line_; }
  bool saw_bytes() const { return saw_bytes_; }

 private:
  bool fill();
  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
  std::string carry_;
  int line_ = 0;
  bool eof_ = false, first_ = true, saw_bytes_ = false;
};

// Splits one line on a delimiter outside double quotes, unquoting and
// trimming fields. For the header scan and for rows that a platform wrote
// wrapped whole in quotes.
std::vector<std::string> split_line(std::string_view line, char delimiter);

class CsvReader {
 public:
  CsvReader(const std::filesystem::path& file, char delimiter);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The next record; false at the end. Throws ReadError on a quote that
  // never closes or a record beyond MAX_RECORD_BYTES.
  bool next();
  int line() const { return line_; }  // the record's first line
  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const { return i < count_ ? std::string_view(fields_[i]) : ""; }

  // libcsv's callbacks.
  void add_field(const char* data, std::size_t size);
  void end_record();

 private:
  LineReader lines_;
  std::unique_ptr<csv_parser> parser_;
  // Records completed by the last line fed (one, or several where lone CRs
  // end records); fields_ holds the one handed out.
  struct Pending {
    int line = 0;
    std::vector<std::string> fields;
    std::size_t count = 0;
  };
  std::vector<Pending> ready_;
  std::size_t ready_count_ = 0, ready_next_ = 0;
  std::vector<std::string> building_;
  std::size_t building_count_ = 0;
  int building_line_ = 0;  // first line of the record being built; 0: none
  std::size_t building_bytes_ = 0;
  std::vector<std::string> fields_;
  std::size_t count_ = 0;
  int line_ = 0;
  bool done_ = false;
  char delimiter_;
};

}  // namespace kovra::platform
