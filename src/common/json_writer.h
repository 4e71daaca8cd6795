// The one JSON writer: every answer and the export document are written
// through it, piece by piece into a text, in one of the two forms of
// common/json_text.h.
//
//   std::string out;
//   JsonWriter w(out, JsonForm::response);
//   w.begin_object();
//   w.key("account_id");   // keys of the response form come in byte order
//   w.value(id);
//   w.key("trades");
//   w.begin_array();
//   for (const auto& t : trades) w.value(t.pnl);
//   w.end_array();
//   w.end_object();
//
// The writer puts the separators ("," or ", ", ":" or ": ") itself. In the
// response form a key that does not sort after the one before it in the
// same object throws std::logic_error: a fault of the code, which any test
// reaching the answer shows; the rule is no longer kept by hand. value(Json)
// writes a whole tree (the response form sorts its keys). After key(), text
// already in the form may be appended to the output directly (or by raw()),
// as the export does with the images' Base64.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"

namespace kovra {

enum class JsonForm {
  response,  // compact, keys sorted by their bytes, ASCII only, non-finite as null
  document,  // the export: ", " and ": ", keys in written order, UTF-8 as itself
};

// A whole value in the form, appended to `out`.
void append_json(std::string& out, const Json& value, JsonForm form);

class JsonWriter {
 public:
  JsonWriter(std::string& out, JsonForm form) : out_(out), form_(form) {}

  std::string& out() { return out_; }

  void begin_object() { open('{', true); }
  void end_object() { close('}'); }
  void begin_array() { open('[', false); }
  void end_array() { close(']'); }

  void key(std::string_view name) {
    Level& level = levels_[depth_ - 1];
    if (form_ == JsonForm::response) {
      if (level.has_key && !(std::string_view(level.last_key) < name)) out_of_order(name);
      level.last_key.assign(name);
      level.has_key = true;
      if (!level.empty) out_ += ',';
      level.empty = false;
      append_response_string(out_, name);
      out_ += ':';
    } else {
      if (!level.empty) out_.append(", ", 2);
      level.empty = false;
      append_export_string(out_, name);
      out_.append(": ", 2);
    }
  }

  void null() {
    before_value();
    out_ += "null";
  }
  void value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void value(std::int64_t n) {
    before_value();
    out_ += std::to_string(n);
  }
  void value(int n) { value(static_cast<std::int64_t>(n)); }
  void value(std::uint64_t n) {
    before_value();
    out_ += std::to_string(n);
  }
  void value(double d);
  void value(std::string_view text) {
    before_value();
    string_text(text);
  }
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const Json& tree) {
    before_value();
    append_json(out_, tree, form_);
  }
  // Text already in the form, standing for one value.
  void raw(std::string_view text) {
    before_value();
    out_ += text;
  }

  // key() then value(), for the common case.
  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  struct Level {
    bool object = false;
    bool empty = true;
    bool has_key = false;
    std::string last_key;
  };

  // In an object the key wrote the separator; in an array the value does.
  void before_value() {
    if (depth_ == 0 || levels_[depth_ - 1].object) return;
    Level& level = levels_[depth_ - 1];
    if (!level.empty) separator();
    level.empty = false;
  }
  void separator() {
    if (form_ == JsonForm::response)
      out_ += ',';
    else
      out_.append(", ", 2);
  }
  [[noreturn]] static void out_of_order(std::string_view name) {
    throw std::logic_error("JSON key \"" + std::string(name) + "\" written out of byte order");
  }
  void open(char bracket, bool object) {
    before_value();
    out_ += bracket;
    if (depth_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[depth_++];
    level.object = object;
    level.empty = true;
    level.has_key = false;
  }
  void close(char bracket) {
    out_ += bracket;
    --depth_;
  }
  void string_text(std::string_view text) {
    if (form_ == JsonForm::response)
      append_response_string(out_, text);
    else
      append_export_string(out_, text);
  }

  std::string& out_;
  JsonForm form_;
  // Levels outlive their objects, so that a level's key text keeps its
  // capacity from one object to the next (one trade's keys to the next's).
  std::vector<Level> levels_;
  std::size_t depth_ = 0;
};

}  // namespace kovra
