// Tradovate Fills files written from the documented layout, and requests to
// the platform-import routes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kovra::test {

// Builds fills files in memory and sends them, or plain JSON, to a running TestApp, so a test can
// go from a list of fills to a parsed answer in two calls. fills_file joins this header with one
// fill_line per Fill, and the values there have to stay in the order of the 25 names here. All the
// request helpers end in to_reply, which turns the client's result into a Reply that tests can
// compare.
inline const char* const FILLS_HEADER =
    "_id,_orderId,_contractId,_timestamp,_tradeDate,_action,_qty,_price,_active,_accountId,Fill ID,Order ID,"
    "Timestamp,Date,Account,B/S,Quantity,Price,_priceFormat,_priceFormatType,_tickSize,Contract,Product,"
    "Product Description,commission";

struct Fill {
  long long id;
  std::string utc;  // "2026-06-10 12:41:43.083Z"
  bool buy;
  int qty;
  // Text, so it goes into the file as typed: "21000.00" keeps its trailing zeros.
  std::string price;
  std::string contract = "MNQM6";
  std::string product = "MNQ";
  std::string commission = "0.52";
};

// Values are joined without quoting, so a comma inside a field of the Fill would shift the columns
// after it. The time has to keep its fixed layout, since its parts are cut out by position:
// "2026-06-10 12:41:43.083Z" also gives "06/10/2026 12:41:43".
inline std::string fill_line(const Fill& f) {
  std::string id = std::to_string(f.id);
  std::string order = std::to_string(f.id + 1000);
  std::string date = f.utc.substr(0, 10);
  std::string shown =
      f.utc.substr(5, 2) + "/" + f.utc.substr(8, 2) + "/" + f.utc.substr(0, 4) + " " + f.utc.substr(11, 8);
  return id + "," + order + ",4327110," + f.utc + "," + date + "," + (f.buy ? "0" : "1") + "," + std::to_string(f.qty) +
         "," + f.price + ",true,53696616," + id + "," + order + "," + shown + "," + date + ",LFE0001," +
         (f.buy ? " Buy" : " Sell") + "," + std::to_string(f.qty) + "," + f.price + ",-2,0,0.25," + f.contract + "," +
         f.product + ",Micro E-mini NASDAQ-100," + f.commission;
}

inline std::string fills_file(const std::vector<Fill>& fills, const std::string& eol = "\n") {
  std::string out = std::string(FILLS_HEADER) + eol;
  for (const auto& f : fills) out += fill_line(f) + eol;
  return out;
}

// Three round trips (a scale-out long, a short, a long loser) and one
// position left open at the end.
inline std::vector<Fill> day_fills() {
  return {
      {101, "2026-06-10 13:31:00.000Z", true, 2, "21000.00"},  {102, "2026-06-10 13:32:00.000Z", false, 1, "21010.00"},
      {103, "2026-06-10 13:33:00.000Z", false, 1, "21020.00"}, {104, "2026-06-10 14:00:00.000Z", false, 1, "21050.25"},
      {105, "2026-06-10 14:05:30.000Z", true, 1, "21040.25"},  {106, "2026-06-10 15:00:00.000Z", true, 3, "21100.00"},
      {107, "2026-06-10 15:10:00.000Z", false, 3, "21090.00"}, {108, "2026-06-10 19:00:00.000Z", true, 1, "21200.00"},
  };
}

struct Reply {
  int status = -1;
  Json body;  // null unless the answer was JSON
  std::string raw;
};

inline Reply to_reply(const httplib::Result& r) {
  // A request that got no answer keeps status -1, which no HTTP status equals.
  if (!r) return {};
  Reply reply{r->status, nullptr, r->body};
  // Matching only the start also accepts a type that is followed by a charset.
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) reply.body = parse_json(r->body);
  return reply;
}

// A multipart post of the file (when `file` is set) and the fields.
inline Reply post_platform(const TestApp& app, const std::string& path, const std::string* file,
                           const std::vector<std::pair<std::string, std::string>>& fields = {},
                           const std::string& filename = "fills.csv") {
  httplib::MultipartFormDataItems items;
  if (file) items.push_back({"file", *file, filename, "text/csv"});
  for (const auto& [name, value] : fields) items.push_back({name, value, "", ""});
  auto client = app.client();
  // Tests send files of 50 MB through here, which the server has to receive and read before it
  // answers.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  return to_reply(client.Post(path, items));
}

inline Reply preview(const TestApp& app, const std::string& file,
                     const std::vector<std::pair<std::string, std::string>>& fields = {}) {
  return post_platform(app, "/api/platform-import/preview", &file, fields);
}

// Fields passed by a caller replace the default list whole, so a caller that adds tags or a zone
// has to name model_type again.
inline Reply import_platform(const TestApp& app, const std::string& file,
                             std::vector<std::pair<std::string, std::string>> fields = {{"model_type", "reversal"}}) {
  return post_platform(app, "/api/platform-import", &file, fields);
}

inline Reply send_json_body(const TestApp& app, const std::string& method, const std::string& path, const Json& body) {
  auto client = app.client();
  std::string text = body.dump();
  // Whatever method is named, only "PUT" is sent as such; the rest go out as POST.
  return to_reply(method == "PUT" ? client.Put(path, text, "application/json")
                                  : client.Post(path, text, "application/json"));
}

inline Reply get_path(const TestApp& app, const std::string& path) { return to_reply(app.client().Get(path)); }

}  // namespace kovra::test
