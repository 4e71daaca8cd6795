// The upload as the import's JSON parser reads it: a buffered file stream
// that hands the plain runs of a text to the parser many bytes at a time and
// rewrites the number tokens the parser would refuse.
#pragma once

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/values.h"

namespace kovra::importing {

// Whether the token is a number as JSON spells it.
bool is_json_number(std::string_view t);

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

}  // namespace kovra::importing

// The parser's hook for copying the plain run of a text, which it offers its
// own memory streams, given for the upload's stream.
template <>
template <>
inline void
rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ScanCopyUnescapedString(
    kovra::importing::UploadStream& is, StackStream<char>& os) {
  is.copy_plain_text(os);
}
