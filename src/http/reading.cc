// Reading requests (query strings, URL-encoded and JSON bodies) and the
// simple ways of answering them.
#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "common/values.h"
#include "http/handler.h"

namespace kovra {

namespace {

bool same_header_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace

void Response::set_header(std::string_view name, std::string value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (same_header_name(it->first, name))
      it = headers.erase(it);
    else
      ++it;
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_header_name(key, name)) return value;
  return "";
}

void Response::set_content(std::string content, std::string_view content_type) {
  body = std::move(content);
  file.reset();
  provider = nullptr;
  set_header("Content-Type", std::string(content_type));
}

void Response::set_content_provider(size_t length, std::string_view content_type, ContentProvider produce) {
  body.clear();
  file.reset();
  provider = std::move(produce);
  provider_length = length;
  set_header("Content-Type", std::string(content_type));
}

void Response::clear() { *this = Response(); }

std::string media_type(std::string_view content_type) {
  std::string ct = ascii_lower(content_type);
  auto semi = ct.find(';');
  if (semi != std::string::npos) ct = ct.substr(0, semi);
  while (!ct.empty() && (ct.back() == ' ' || ct.back() == '\t')) ct.pop_back();
  size_t start = ct.find_first_not_of(" \t");
  return start == std::string::npos ? "" : ct.substr(start);
}

std::optional<std::string_view> Input::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::string> Form::field(const std::string& name) const {
  auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

std::vector<const FilePart*> Form::files(const std::string& name) const {
  std::vector<const FilePart*> out;
  for (const auto& p : parts)
    if (p.name == name) out.push_back(&p);
  return out;
}

std::optional<std::string> Input::query(std::string_view name) const {
  auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string_view qs = std::string_view(target).substr(q + 1);
  auto frag = qs.find('#');
  if (frag != std::string_view::npos) qs = qs.substr(0, frag);
  auto params = parse_urlencoded(qs);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> parse_urlencoded(std::string_view text) {
  auto decode = [](std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    if (amp == std::string_view::npos) amp = text.size();
    std::string_view pair = text.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
      out.emplace(std::move(key), std::move(value));  // the first value wins
    }
    start = amp + 1;
  }
  return out;
}

namespace {

// Builds a Json value from RapidJSON's events. Numbers arrive as their text,
// so that a decimal beyond the range of a double reads as infinity (the
// account routes then refuse it as out of range) instead of failing the whole
// body, as nlohmann's parser does. A repeated key keeps its last value.
class JsonBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonBuilder> {
 public:
  // Nesting deeper than any real request is refused as invalid JSON.
  static constexpr size_t MAX_DEPTH = 512;

  Json root;

  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    std::string t(text, length);
    if (t.find_first_of(".eE") == std::string::npos) {
      std::int64_t i = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), i);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return put(i);
      std::uint64_t u = 0;
      auto ru = std::from_chars(t.data(), t.data() + t.size(), u);
      if (ru.ec == std::errc() && ru.ptr == t.data() + t.size()) return put(u);
    }
    return put(std::strtod(t.c_str(), nullptr));  // overflow gives +-infinity
  }
  bool String(const char* text, rapidjson::SizeType length, bool) { return put(std::string(text, length)); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_ = std::string(text, length);
    return true;
  }
  bool StartObject() { return open(Json::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Json::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

 private:
  // An open container and, for an object, where each of its keys sits:
  // ordered_json looks keys up by a linear search, so a body of n keys
  // would take n * n steps through operator[].
  struct Open {
    Json* value;
    std::unordered_map<std::string, size_t> positions;
  };

  // The slot of the next value in the innermost open container: a repeated
  // key reuses its first position and keeps the last value.
  Json* slot_for_value(Json v) {
    Open& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    auto& members = top.value->get_ref<Json::object_t&>();
    auto [it, inserted] = top.positions.try_emplace(key_, members.size());
    if (inserted) {
      // Past ordered_map's own emplace, which searches the keys again.
      members.Container::emplace_back(key_, std::move(v));
      return &members.Container::back().second;
    }
    Json& existing = members.Container::operator[](it->second).second;
    existing = std::move(v);
    return &existing;
  }
  bool put(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
    } else {
      slot_for_value(std::move(v));
    }
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= MAX_DEPTH) return false;
    Json* slot;
    if (stack_.empty()) {
      root = std::move(container);
      slot = &root;
    } else {
      slot = slot_for_value(std::move(container));
    }
    stack_.push_back({slot, {}});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Open> stack_;
  std::string key_;
};

// RapidJSON refuses a decimal whose exponent is beyond the range of a double.
// Such numbers are rewritten as the words Infinity or -Infinity (which the
// parser then takes, as it takes NaN) and the body is parsed again; strings
// are left alone.
std::string spell_out_overflows(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  bool in_string = false;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < body.size())
        out += body[++i];
      else if (c == '"')
        in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i + 1;
      while (end < body.size() && std::strchr("0123456789+-.eE", body[end]) && body[end] != '\0') ++end;
      std::string token = body.substr(i, end - i);
      double value = std::strtod(token.c_str(), nullptr);
      if (token.find_first_of("eE") != std::string::npos && std::isinf(value))
        out += value < 0 ? "-Infinity" : "Infinity";
      else
        out += token;
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::optional<Json> parse_json_text(const std::string& body, bool* too_big) {
  JsonBuilder builder;
  rapidjson::Reader reader;
  rapidjson::StringStream stream(body.c_str());
  constexpr unsigned FLAGS =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNanAndInfFlag;
  if (!reader.Parse<FLAGS>(stream, builder)) {
    *too_big = reader.GetParseErrorCode() == rapidjson::kParseErrorNumberTooBig;
    return std::nullopt;
  }
  // StringStream stops at a NUL byte; anything after it is not JSON.
  if (stream.Tell() != body.size()) return std::nullopt;
  return std::move(builder.root);
}

std::optional<Json> parse_json_body(const std::string& body) {
  bool too_big = false;
  auto value = parse_json_text(body, &too_big);
  if (!value && too_big) value = parse_json_text(spell_out_overflows(body), &too_big);
  return value;
}

}  // namespace

Json parse_lenient_json(std::string_view content_type, const std::string& body, bool* not_object) {
  *not_object = false;
  std::string type = media_type(content_type);
  bool is_json = type == "application/json" ||
                 (type.rfind("application/", 0) == 0 && type.size() > 17 && type.substr(type.size() - 5) == "+json");
  if (!is_json) return Json::object();
  auto parsed = parse_json_body(body);
  if (!parsed) return Json::object();
  Json& value = *parsed;
  if (value.is_object()) return value;
  bool empty_like = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                    (value.is_number() && value.get<double>() == 0.0) ||
                    (value.is_string() && value.get_ref<const std::string&>().empty()) ||
                    (value.is_array() && value.empty());
  if (!empty_like) *not_object = true;
  return Json::object();
}

void send_json(Response& res, const Json& value, int status) {
  res.status = status;
  res.set_content(to_response_json(value) + "\n", "application/json");
}

void send_error(Response& res, int status, std::string_view message) {
  send_json(res, Json{{"error", std::string(message)}}, status);
}

}  // namespace kovra
