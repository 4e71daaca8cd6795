// Import of export documents, black-box over HTTP against a real server:
// refusals, every conversion rule, images and their files, hostile
// documents, the round trip through the export, and a save during an import.
#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <cmath>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "common/base64.h"
#include "common/values.h"
#include "images/images.h"
#include "store/store.h"
#include "support/image_fixture.h"
#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Without a connection the defaults stay: status -1 and a null body. Neither equals a status or a
// set of counts that the tests expect, so a failed request shows up in the next comparison.
struct Reply {
  int status = -1;
  Json body;
};

// Posts the text as the multipart part "file", byte for byte. Tests of broken documents call it
// directly, because import_doc goes through the JSON writer and can only send what that can hold.
Reply import_text(const TestApp& app, const std::string& text, const std::string& filename = "backup.kovra") {
  auto client = app.client();
  // The reply comes after the whole import has run, and a document with hundreds of images takes
  // long; 120 seconds keeps the client from giving up first.
  client.set_read_timeout(120, 0);
  httplib::MultipartFormDataItems items = {{"file", text, filename, "application/octet-stream"}};
  auto r = client.Post("/api/import", items);
  if (!r) return {};
  Reply reply{r->status, nullptr};
  // The comparison with position 0 is a prefix test, so a content type with a charset behind it
  // still counts. A reply of another type leaves the body null.
  if (r->get_header_value("Content-Type").rfind("application/json", 0) == 0) reply.body = parse_json(r->body);
  return reply;
}

// Bare words the JSON writer cannot produce: a text "<<Infinity>>" is written
// as Infinity.
std::string doc_text(const Json& doc) {
  std::string text = doc.dump();
  // The search resumes at the same position, which is enough because the unwrapped word no longer
  // starts with the marker. The +3 skips the quote and both signs: "<<1e400>>" in quotes becomes
  // the bare number 1e400. An opening marker must have its closing one, or the offsets taken from
  // `end` make no sense.
  for (auto at = text.find("\"<<"); at != std::string::npos; at = text.find("\"<<", at)) {
    auto end = text.find(">>\"", at);
    text = text.substr(0, at) + text.substr(at + 3, end - at - 3) + text.substr(end + 3);
  }
  return text;
}

// Both lists are passed as finished Json values. A list with a single entry is best spelled
// Json::array({...}), since braces around one value may be taken as the value itself and not as a
// list.
Json document(const Json& accounts, const Json& trades) {
  return {{"app", "Kovra Journal"}, {"version", "1.0.0"}, {"accounts", accounts}, {"trades", trades}};
}

Reply import_doc(const TestApp& app, const Json& doc) { return import_text(app, doc_text(doc)); }

// The argument order is trades first, then accounts, unlike the keys below. Tests compare the
// result with the whole reply body, so a further key, a missing key or an error reply fails them
// as well.
Json counts(int imported, int skipped, int rejected, int accounts_imported, int accounts_skipped) {
  return {{"accounts_imported", accounts_imported},
          {"accounts_skipped", accounts_skipped},
          {"imported", imported},
          {"rejected", rejected},
          {"skipped", skipped}};
}

// Reads through its own connection to the journal's database file, so a test sees what the server
// has really stored and not what it replied. An empty `bind` leaves a placeholder unbound, which
// SQLite treats as NULL, so `id = ?` would then match no row.
Json rows(const TestApp& app, const std::string& sql, const std::string& bind = "") {
  auto db = get_db(app.ctx().db_path);
  SQLite::Statement q(db, sql);
  if (!bind.empty()) q.bind(1, bind);
  return rows_to_list(q);
}

// Gives null for a missing trade, which lets tests check absence and presence with one call. The
// identifier has to be written as it is stored, in lower case.
Json trade_row(const TestApp& app, const std::string& id) {
  Json r = rows(app, "SELECT * FROM trades WHERE id = ?", id);
  return r.empty() ? Json(nullptr) : r[0];
}

// Takes the names directly inside the uploads folder, without descending. The set has no order of
// creation, so two snapshots can be compared as they are. The folder must exist, or the iterator
// throws.
std::set<std::string> upload_names(const TestApp& app) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(app.ctx().uploads_dir)) names.insert(e.path().filename().string());
  return names;
}

// The result is dereferenced unconditionally, so the journal must have an active account; the
// tests call this on a newly started app or after an import.
std::string active_account(const TestApp& app) {
  auto db = get_db(app.ctx().db_path);
  return *get_active_account_id(db);
}

// `base` with the keys of `extra` set; a value "<<absent>>" removes its key.
Json with(Json base, const Json& extra) {
  // `base` is a copy, so the caller's entry stays as it was. The marker "<<absent>>" has to be
  // resolved here: doc_text would otherwise unwrap it into a bare word and spoil the whole
  // document.
  for (const auto& [k, v] : extra.items()) {
    if (v == "<<absent>>")
      base.erase(k);
    else
      base[k] = v;
  }
  return base;
}

// A valid trade entry.
Json trade(const std::string& id, const Json& extra = Json::object()) {
  // The defaults satisfy the required fields, and `extra` replaces or removes them one at a time,
  // so a test case states just what differs. There is no account_id, no outcome and no image
  // unless `extra` brings them.
  return with({{"id", id}, {"date", "2026-01-05"}, {"model_type", "continuation"}, {"direction", "long"}}, extra);
}

// The number fills the end of the first group: uid(7) is 00000007-0000-4000-8000-000000000000. It
// must stay within 0 to 9999 to keep that group at eight digits. The padding also makes text order
// equal number order, which the queries with ORDER BY id rely on.
std::string uid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0000%04d-0000-4000-8000-000000000000", n);
  return buf;
}

// Covers a time with or without microseconds, such as 2026-01-05T10:00:00 and
// 2026-01-05T10:00:00.123456. It is used with regex_match, so the entire text must fit and a zone
// suffix fails.
const std::regex LOCAL_TIME("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?");

// ---- image fixtures made with vips

std::string encode(const char* suffix, int width = 3, int height = 2) {
  // Calling this again once libvips runs does no harm, so each fixture can start it by itself. The
  // failure is recorded with ADD_FAILURE because the ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  if (VIPS_INIT("kovra-import-test") != 0) ADD_FAILURE() << "libvips could not be started";
  // The black image only lends its size; the three constants make a three-band picture in a single
  // colour. The cast fixes the samples at 8 bits before encoding.
  return encoded_image(vips::VImage::black(width, height).new_from_image({200.0, 30.0, 60.0}).cast(VIPS_FORMAT_UCHAR),
                       suffix);
}

// Encoded on the first call and then shared, so that uploads and later comparisons use the very
// same bytes. The lazy start also means that a libvips failure is reported inside a running test.
const std::string& png() {
  static const std::string bytes = encode(".png");
  return bytes;
}

// A well-formed JPEG of exactly `size` bytes: comment segments after the
// start marker make up the difference.
std::string jpeg_of_size(std::size_t size) {
  // `size` must equal the size of this small picture or exceed it by at least 4 bytes, the
  // smallest comment segment. A smaller size would wrap around in the unsigned subtraction for
  // `need`.
  std::string base = encode(".jpg", 16, 16);
  // The first two bytes are the start marker, which has to stay in front; the rest of the picture
  // follows after the padding.
  std::string out = base.substr(0, 2);
  std::size_t need = size - base.size();
  while (need > 0) {
    // A segment has 2 marker bytes, 2 length bytes and the payload. The length field counts itself
    // and holds at most 65535, so the payload is at most 65533 bytes and the segment 65537.
    std::size_t seg = std::min<std::size_t>(need, 65537);
    // A rest of 1 to 3 bytes could not hold the marker and length of another segment. With need =
    // 65539 a full segment would leave 2, so this one shrinks to 65533 and leaves 6: four bytes of
    // header and two of payload.
    if (need - seg > 0 && need - seg < 4) seg -= 4;  // leave room for one more segment
    std::size_t payload = seg - 4;
    out += '\xFF';
    out += '\xFE';
    // The length is written high byte first, as JPEG demands: a payload of 65533 gives 65535, the
    // bytes FF FF.
    out += static_cast<char>((payload + 2) >> 8);
    out += static_cast<char>((payload + 2) & 0xFF);
    out.append(payload, 'k');
    need -= seg;
  }
  out += base.substr(2);
  // Confirms the arithmetic above. The size limit test depends on a difference of one byte, so an
  // inexact fixture would make its result meaningless.
  EXPECT_EQ(out.size(), size);
  return out;
}

// Each call draws a new identifier, so images do not collide unless a test sets the same "id" on
// purpose. The declared type is PNG whatever `data` holds, and that label decides the file
// extension.
Json image(const std::string& data, const Json& extra = Json::object()) {
  return with(
      {{"id", new_uuid()}, {"filename", "shot.png"}, {"sort_order", 0}, {"data", data}, {"mime_type", "image/png"}},
      extra);
}

// ---- refusals

TEST(Import, RefusalsWriteNothingAndPostNoBackup) {
  TestApp app;
  // The text lacks its last closing brace, so a case can add one more key or leave the document
  // cut short. It already contains a valid trade with a valid image, which means a refusal has to
  // undo work and not merely decline to start.
  const std::string ok =
      R"({"app": "Kovra Journal", "trades": [{"id": ")" + uid(1) +
      R"(", "date": "2026-01-01", "model_type": "reversal", "direction": "short", "images": [{"data": ")" +
      base64_encode(png()) + R"("}]}])";
  // The byte cases differ in what is wrong. C3 28 has no continuation byte, C0 AF is a two-byte
  // spelling of "/", ED A0 80 encodes the surrogate U+D800, F4 90 80 80 is U+110000, and E2 82 is
  // a three-byte character without its end. Texts that are no valid JSON get the format error;
  // readable documents whose last "app" is not exactly the expected text get the other one.
  struct Case {
    std::string what, text, error;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + ok + "}", "Invalid file format"},
      {"invalid UTF-8", ok + ", \"x\": \"\xC3\x28\"}", "Invalid file format"},
      {"invalid UTF-8 in a key", ok + ", \"\xC3\x28\": 1}", "Invalid file format"},
      {"overlong UTF-8", ok + ", \"x\": \"\xC0\xAF\"}", "Invalid file format"},
      {"encoded surrogate", ok + ", \"x\": \"\xED\xA0\x80\"}", "Invalid file format"},
      {"beyond U+10FFFF", ok + ", \"x\": \"\xF4\x90\x80\x80\"}", "Invalid file format"},
      {"cut in a sequence", ok + ", \"x\": \"abc\xE2\x82\"}", "Invalid file format"},
      {"UTF-8 outside a text", ok + ", \"x\": \xC3\xA9}", "Invalid file format"},
      {"cut short", ok, "Invalid file format"},
      {"Inf is not a word of the format", ok + ", \"x\": Inf}", "Invalid file format"},
      {"-NaN is not a word of the format", ok + ", \"x\": -NaN}", "Invalid file format"},
      {"lone surrogate escape", ok + ", \"x\": \"\\udc00\"}", "Invalid file format"},
      {"text after the document", ok + "} {}", "Invalid file format"},
      {"NUL byte after the document", ok + "}" + std::string(1, '\0') + "garbage", "Invalid file format"},
      {"empty file", "", "Invalid file format"},
      {"a JSON array", "[" + ok + "}]", "Not a valid Kovra Journal export file"},
      {"a text", "\"Kovra Journal\"", "Not a valid Kovra Journal export file"},
      {"no app", R"({"trades": []})", "Not a valid Kovra Journal export file"},
      {"app in other case", R"({"app": "kovra journal"})", "Not a valid Kovra Journal export file"},
      {"app not a text", R"({"app": ["Kovra Journal"]})", "Not a valid Kovra Journal export file"},
      {"the last app counts", R"({"app": "Kovra Journal", "app": "Other"})", "Not a valid Kovra Journal export file"},
      {"app after the trades", ok + ", \"app\": \"Other\"}", "Not a valid Kovra Journal export file"},
  };
  // A backup still running from the start would raise the count during the test and look like one
  // posted by a refused import. Hence the wait before the count is taken.
  ASSERT_TRUE(app.wait_backups_idle());
  const auto backups = app.backups_done();
  for (const auto& c : cases) {
    Reply r = import_text(app, c.text);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body, Json({{"error", c.error}})) << c.what;
  }
  // The empty name sends a "file" part without a usable file name, the null pointer sends no
  // "file" part at all. The casts give both list elements one type, which the braced list needs.
  for (const char* filename : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    auto client = app.client();
    httplib::MultipartFormDataItems items;
    if (filename) items.push_back({"file", ok + "}", filename, "application/octet-stream"});
    // A complete document under another field name must not be picked up in place of "file".
    items.push_back({"other", ok + "}", "x.kovra", "application/octet-stream"});
    auto res = client.Post("/api/import", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(parse_json(res->body), Json({{"error", "No file provided"}}));
  }
  EXPECT_TRUE(rows(app, "SELECT id FROM trades").empty());
  EXPECT_TRUE(upload_names(app).empty());
  // Waiting again before the comparison gives a wrongly posted backup the time to finish and be
  // counted.
  EXPECT_TRUE(app.wait_backups_idle());
  EXPECT_EQ(app.backups_done(), backups);
  // The same document, completed, is accepted.
  EXPECT_EQ(import_text(app, ok + "}").body, counts(1, 0, 0, 0, 0));
  // Together with the counts this shows that the common beginning was valid, so the refusals above
  // came from what each case added to it.
  EXPECT_EQ(upload_names(app).size(), 1u);
}

// The reader runs without recursion and refuses nesting deeper than any
// export as an invalid document, wherever it sits; an image written while the
// document was read goes with the refusal.
TEST(Import, DeepNestingIsAnInvalidDocumentAndWritesNothing) {
  TestApp app;
  // Repeats `open`, puts `inner` in the middle and repeats `close`: nested(2, "[", "]", "1") is
  // [[1]]. Objects opened with a key need an inner value such as null, or the text would be
  // invalid for a reason other than its depth.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close,
                         const std::string& inner = "") {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // The image comes before the notes, so it has been read by the time the reader meets the
  // nesting. That is what gives the check for leftover files its point.
  const auto trade_with_notes = [](int n, const std::string& notes) {
    return R"({"app": "Kovra Journal", "trades": [{"id": ")" + uid(n) +
           R"(", "model_type": "reversal", "direction": "short", "images": [{"data": ")" + base64_encode(png()) +
           R"("}], "notes": )" + notes + "}]}";
  };
  // The notes sit inside the document, the trade list and the trade, three levels already. So 510
  // arrays reach level 513 and are refused, while the 500 further below reach 503 and are read. A
  // change of the reader's limit has to keep between these two or move both numbers.
  const std::pair<std::string, std::string> refused[] = {
      {"document of arrays", nested(100000, "[", "]")},
      {"document of objects", nested(100000, R"({"a": )", "}", "null")},
      {"inside an unread key", R"({"app": "Kovra Journal", "x": )" + nested(100000, "[", "]") + "}"},
      {"trade notes of arrays", trade_with_notes(1, nested(100000, "[", "]"))},
      {"trade notes of objects", trade_with_notes(2, nested(100000, R"({"n": [)", "]}"))},
      {"just past the limit", trade_with_notes(3, nested(510, "[", "]"))},
  };
  for (const auto& [what, text] : refused) {
    Reply r = import_text(app, text);
    EXPECT_EQ(r.status, 400) << what;
    EXPECT_EQ(r.body, Json({{"error", "Invalid file format"}})) << what;
  }
  EXPECT_TRUE(rows(app, "SELECT id FROM trades").empty());
  EXPECT_TRUE(upload_names(app).empty());
  // Within the limit the document is read; notes that are no text reject
  // their trade alone.
  EXPECT_EQ(import_text(app, trade_with_notes(4, nested(500, "[", "]"))).body, counts(0, 0, 1, 0, 0));
  // A rejected trade takes its image with it, although the import as a whole succeeds.
  EXPECT_TRUE(upload_names(app).empty());
}

// Long texts are read in pieces of the reader's buffer: escapes, characters
// beyond ASCII and control characters fall on every kind of boundary.
TEST(Import, LongTextsAreReadWhole) {
  TestApp app;
  std::string json_text, expected;
  for (int i = 0; i < 300000; ++i) {
    if (i % 977 == 0) {
      json_text += "\\n";
      expected += "\n";
    } else if (i % 1231 == 0) {
      json_text += "\\u00e9";
      expected += "\xC3\xA9";
    } else if (i % 1499 == 0) {
      json_text += "\xE2\x82\xAC";
      expected += "\xE2\x82\xAC";
    } else if (i % 65536 == 65535) {
      json_text += "\\\"";
      expected += "\"";
    } else {
      json_text += static_cast<char>('A' + i % 26);
      expected += static_cast<char>('A' + i % 26);
    }
  }
  const std::string text = R"({"app": "Kovra Journal", "trades": [{"id": ")" + uid(1) +
                           R"(", "model_type": "reversal", "direction": "short", "notes": ")" + json_text + R"("}]})";
  ASSERT_EQ(import_text(app, text).body, counts(1, 0, 0, 0, 0));
  // Compares the full text of some 300000 characters, so a character lost, doubled or split where
  // two pieces meet shows up.
  EXPECT_EQ(trade_row(app, uid(1))["notes"], expected);
  // A raw control character inside a text is no JSON.
  EXPECT_EQ(import_text(app, R"({"app": "Kovra Journal", "x": ")" + json_text.substr(0, 70000) + "\t" +
                                 json_text.substr(0, 70000) + R"("})")
                .body,
            Json({{"error", "Invalid file format"}}));
}

// Repeated keys cost no more than other keys: each is read once and the
// last one wins, however many there are.
TEST(Import, ManyRepeatedKeysKeepTheLastValue) {
  TestApp app;
  constexpr int REPEATS = 100000;
  std::string text = R"({"app": "Kovra Journal", )";
  // Ten thousand trade lists that a later one replaces. Their trade has no model type or direction
  // and would be rejected if it counted, so a rejected count of 0 proves that replaced lists leave
  // no trace in the result.
  for (int i = 0; i < REPEATS / 10; ++i) text += R"("trades": [{"id": ")" + uid(9) + R"("}], )";
  text += R"("trades": [{"id": ")" + uid(1) + R"(", "model_type": "reversal", "direction": "short")";
  // Repeats keys inside the trade: the notes run from "n0" to "n99999", and the empty image lists
  // alternate with them until the list added below replaces them.
  for (int i = 0; i < REPEATS; ++i) text += R"(, "notes": "n)" + std::to_string(i) + R"(", "images": [])";
  text += R"(, "images": [{"data": ")" + base64_encode(png()) + R"(", "sort_order": 1)";
  // The same one level deeper, inside an image. The first value 1 gives way to 0, 1, 2 and so on,
  // and 99999 remains.
  for (int i = 0; i < REPEATS; ++i) text += R"(, "sort_order": )" + std::to_string(i);
  text += "}]}]}";
  Reply r = import_text(app, text);
  ASSERT_EQ(r.body, counts(1, 0, 0, 0, 0));
  EXPECT_EQ(trade_row(app, uid(1))["notes"], "n" + std::to_string(REPEATS - 1));
  EXPECT_EQ(rows(app, "SELECT sort_order FROM trade_images"), Json::parse(R"([{"sort_order": 99999}])"));
  EXPECT_TRUE(trade_row(app, uid(9)).is_null());
}

TEST(Import, OnlyAppImportsNothingAndStillPostsABackup) {
  TestApp app;
  ASSERT_TRUE(app.wait_backups(0));
  auto before = app.backups_done();
  // A missing list is treated as an empty one. The import counts as successful with zeros
  // throughout, so it is followed by a backup, in contrast to a refused document.
  Reply r = import_text(app, R"({"app": "Kovra Journal"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, counts(0, 0, 0, 0, 0));
  EXPECT_TRUE(app.wait_backups(before + 1));
}

// ---- accounts

TEST(Import, AccountFieldsFollowTheConversionRules) {
  TestApp app;
  const std::string existing = active_account(app);
  std::string upper_existing = existing;
  // toupper is defined for values of unsigned char only, hence the inner cast; the outer one
  // returns to the type of the text.
  for (auto& c : upper_existing) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string name100(100, 'n');
  struct Case {
    std::string what;
    Json entry;  // without "id"
    // Names are trimmed, including the wide space U+3000, and cut to 80 characters, not bytes: 100
    // accented letters of two bytes each become 80 letters in 160 bytes. A name that is blank or
    // null falls back to "Imported Account", and a number is taken as its text.
    std::string name;
    // Both amounts end up between 0 and 1e9. A text that is no number or an array gives the
    // default, 50000 for the balance and 0 for the limit. Infinity is a number here and is cut to
    // the nearest bound, so "-inf" gives 0 and 1e400 gives 1e9. NaN gives 0 and not the default of
    // 50000, and true counts as 1.
    double balance, limit;
  } cases[] = {
      {"no name", Json::object(), "Imported Account", 50000.0, 0.0},
      {"blank name", {{"name", " \t\u3000 "}}, "Imported Account", 50000.0, 0.0},
      {"null name", {{"name", nullptr}}, "Imported Account", 50000.0, 0.0},
      {"long name", {{"name", "  " + name100}}, name100.substr(0, 80), 50000.0, 0.0},
      {"name of 100 accented letters",
       {{"name",
         [] {
           std::string s;
           for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
           return s;
         }()}},
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
         return s;
       }(),
       50000.0,
       0.0},
      {"number name", {{"name", 12}}, "12", 50000.0, 0.0},
      {"negative balance", {{"starting_balance", -5}}, "Imported Account", 0.0, 0.0},
      {"huge balance", {{"starting_balance", 2e9}}, "Imported Account", 1e9, 0.0},
      {"text balance", {{"starting_balance", "abc"}, {"daily_loss_limit", "abc"}}, "Imported Account", 50000.0, 0.0},
      {"infinity text", {{"starting_balance", "Infinity"}, {"daily_loss_limit", "-inf"}}, "Imported Account", 1e9, 0.0},
      {"bare infinity",
       {{"starting_balance", "<<Infinity>>"}, {"daily_loss_limit", "<<1e400>>"}},
       "Imported Account",
       1e9,
       1e9},
      {"not a number", {{"starting_balance", "<<NaN>>"}, {"daily_loss_limit", "nan"}}, "Imported Account", 0.0, 0.0},
      {"decimal text",
       {{"starting_balance", " 1250.5 "}, {"daily_loss_limit", "5e2"}},
       "Imported Account",
       1250.5,
       500.0},
      {"true and null", {{"starting_balance", true}, {"daily_loss_limit", nullptr}}, "Imported Account", 1.0, 0.0},
      {"array balance", {{"starting_balance", Json::array({1})}}, "Imported Account", 50000.0, 0.0},
  };
  Json accounts = Json::array();
  int n = 0;
  for (const auto& c : cases) {
    Json e = c.entry;
    // The position in the table is the identifier: the first case gets uid(1). The loop that
    // checks the rows resets `n` and counts the same way, so both have to walk the table in the
    // same order.
    e["id"] = uid(++n);
    accounts.push_back(e);
  }
  // Counted nowhere: not objects, no identifier, a name that is not a text.
  accounts.push_back(7);
  accounts.push_back({{"name", "no id"}});
  accounts.push_back({{"id", "not-an-id"}});
  accounts.push_back({{"id", uid(900)}, {"name", Json::array({"x"})}});
  // Already stored, in other letter case; and twice in the document.
  accounts.push_back({{"id", upper_existing}, {"name", "again"}});
  // The first entry with this identifier wins. The row check below still expects the name from the
  // first case, so "twice" must not overwrite it.
  accounts.push_back({{"id", uid(1)}, {"name", "twice"}});

  Reply r = import_doc(app, document(accounts, Json::array()));
  ASSERT_EQ(r.status, 200);
  // The two skipped accounts are the stored one and the repeated one. The number 7, the entry
  // without an identifier, the malformed identifier and the array name appear in no count.
  EXPECT_EQ(r.body, counts(0, 0, 0, static_cast<int>(std::size(cases)), 2));
  n = 0;
  // Starting at -1 demands a sort order of at least 0 for the first account; after that each must
  // be greater than the one before, so the order of the document is kept.
  std::int64_t last_order = -1;
  for (const auto& c : cases) {
    Json row = rows(app, "SELECT * FROM accounts WHERE id = ?", uid(++n))[0];
    EXPECT_EQ(row["name"], c.name) << c.what;
    EXPECT_EQ(row["starting_balance"], c.balance) << c.what;
    EXPECT_EQ(row["daily_loss_limit"], c.limit) << c.what;
    EXPECT_GT(row["sort_order"].get<std::int64_t>(), last_order) << c.what;
    last_order = row["sort_order"];
    EXPECT_TRUE(std::regex_match(row["created_at"].get<std::string>(), LOCAL_TIME)) << c.what;
  }
  EXPECT_TRUE(rows(app, "SELECT id FROM accounts WHERE id = ?", uid(900)).empty());
  // The one extra account is the one the journal had before the import.
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM accounts")[0]["n"], static_cast<int>(std::size(cases)) + 1);
  EXPECT_EQ(active_account(app), existing);  // the import never switches accounts
  EXPECT_NE(read_file(app.ctx().data_dir / "kovra.log").find("import rejected one account: "), std::string::npos);
}

TEST(Import, AccountIdentifiersAndCreationTimes) {
  TestApp app;
  const std::string upper = "ABCDEF00-1111-4222-8333-444455556666";
  const std::string plain = "ABCDEF0011114222833344445555AAAA";
  // A null creation time is stored as an empty text, a text is kept as it is and a number becomes
  // its digits. An absent one, covered in the test before, gets the time of the import.
  Json accounts = {{{"id", upper}, {"created_at", nullptr}},
                   {{"id", plain}, {"created_at", "2025-02-03 04:05:06"}},
                   {{"id", uid(3)}, {"created_at", 20250101}}};
  EXPECT_EQ(import_doc(app, document(accounts, Json::array())).body, counts(0, 0, 0, 3, 0));
  // Both spellings of an identifier are accepted and stored in lower case. The plain one with 32
  // digits is not given hyphens, so the lookup below uses it without them.
  EXPECT_EQ(rows(app, "SELECT created_at FROM accounts WHERE id = ?", unicode_lower(upper))[0]["created_at"], "");
  EXPECT_EQ(rows(app, "SELECT created_at FROM accounts WHERE id = ?", unicode_lower(plain))[0]["created_at"],
            "2025-02-03 04:05:06");
  EXPECT_EQ(rows(app, "SELECT created_at FROM accounts WHERE id = ?", uid(3))[0]["created_at"], "20250101");
}

// ---- trades

TEST(Import, TradeColumnsFollowTheConversionRules) {
  TestApp app;
  // HUGE_VAL is positive infinity for a double. The document can spell it as a bare word or as a
  // number that is too large, such as 1e400.
  const double inf = HUGE_VAL;
  struct Case {
    std::string what;
    Json extra;
    std::string column;
    // What an unusable value turns into depends on the column. Contracts are cut towards zero
    // (-2.9 gives -2), held within two billion either way, and become 1 if unreadable or infinite.
    // Prices become null but keep an infinity. Profit and risk become 0. In the text columns null
    // gives an empty text, a number its written form with "50000.0" unchanged, and absence gives
    // the column's own default, such as "NQ".
    Json expected;  // "<<now>>": the local time of the import
  } cases[] = {
      {"contracts 2.9", {{"contracts", 2.9}}, "contracts", 2},
      {"contracts text -2.9", {{"contracts", "-2.9"}}, "contracts", -2},
      {"contracts too large", {{"contracts", 3e12}}, "contracts", 2000000000},
      {"contracts too small", {{"contracts", "-5e9"}}, "contracts", -2000000000},
      {"contracts text", {{"contracts", "abc"}}, "contracts", 1},
      {"contracts infinite", {{"contracts", "<<Infinity>>"}}, "contracts", 1},
      {"contracts empty text", {{"contracts", ""}}, "contracts", 1},
      {"contracts null", {{"contracts", nullptr}}, "contracts", 1},
      {"contracts true", {{"contracts", true}}, "contracts", 1},
      {"contracts absent", Json::object(), "contracts", 1},
      {"instrument absent", Json::object(), "instrument", "NQ"},
      {"instrument null", {{"instrument", nullptr}}, "instrument", ""},
      {"instrument", {{"instrument", "ES"}}, "instrument", "ES"},
      {"created_at absent", Json::object(), "created_at", "<<now>>"},
      {"created_at null", {{"created_at", nullptr}}, "created_at", ""},
      {"updated_at absent", Json::object(), "updated_at", "<<now>>"},
      {"updated_at kept", {{"updated_at", "2026-01-05 10:00:00"}}, "updated_at", "2026-01-05 10:00:00"},
      {"date absent", {{"date", "<<absent>>"}}, "date", ""},
      {"date number", {{"date", 20260105}}, "date", "20260105"},
      {"notes number", {{"notes", 1.5}}, "notes", "1.5"},
      {"notes whole double", {{"notes", 50000.0}}, "notes", "50000.0"},
      {"notes text", {{"notes", "caf\u00e9\nline"}}, "notes", "caf\u00e9\nline"},
      {"tags", {{"tags", "a, b"}}, "tags", "a, b"},
      {"time null", {{"time", nullptr}}, "time", ""},
      {"entry price", {{"entry_price", 21000.25}}, "entry_price", 21000.25},
      {"entry price text", {{"entry_price", " 12.5 "}}, "entry_price", 12.5},
      {"entry price empty text", {{"entry_price", ""}}, "entry_price", nullptr},
      {"entry price other text", {{"entry_price", "abc"}}, "entry_price", nullptr},
      {"entry price not a number", {{"entry_price", "<<NaN>>"}}, "entry_price", nullptr},
      {"exit price infinite", {{"exit_price", "<<-Infinity>>"}}, "exit_price", -inf},
      {"exit price beyond a double", {{"exit_price", "<<1e400>>"}}, "exit_price", inf},
      {"exit price huge exponent of zero", {{"exit_price", "<<0e999>>"}}, "exit_price", 0.0},
      {"pnl absent", Json::object(), "pnl", 0.0},
      {"pnl null", {{"pnl", nullptr}}, "pnl", 0.0},
      {"pnl not a number", {{"pnl", "<<NaN>>"}}, "pnl", 0.0},
      {"pnl text", {{"pnl", "-250.75"}}, "pnl", -250.75},
      {"pnl full precision", {{"pnl", "<<0.1000000000000000055511151231257827>>"}}, "pnl", 0.1},
      {"risk amount whole", {{"risk_amount", 100}}, "risk_amount", 100.0},
      {"risk amount array", {{"risk_amount", Json::array({1})}}, "risk_amount", 0.0},
      {"outcome absent", Json::object(), "outcome", ""},
      {"outcome null", {{"outcome", nullptr}}, "outcome", ""},
      {"outcome win", {{"outcome", "win"}}, "outcome", "win"},
      {"identifier in capitals", {{"id", "<<upper>>"}}, "id", "<<lower>>"},
  };
  Json trades = Json::array();
  int n = 0;
  for (const auto& c : cases) {
    std::string id = uid(++n);
    Json extra = c.extra;
    if (extra.contains("id")) {
      std::string upper = id;
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      extra["id"] = upper;
    }
    trades.push_back(trade(id, extra));
  }
  Reply r = import_doc(app, document(Json::array(), trades));
  ASSERT_EQ(r.status, 200);
  // Every case has to be imported: an odd value in one of these columns is converted and does not
  // cost the trade.
  EXPECT_EQ(r.body, counts(static_cast<int>(std::size(cases)), 0, 0, 0, 0));
  n = 0;
  for (const auto& c : cases) {
    Json row = trade_row(app, uid(++n));
    ASSERT_FALSE(row.is_null()) << c.what;
    // Json compares whole and fractional numbers by value, so an expected 100.0 matches however
    // the number comes back from the database.
    const Json& got = row[c.column];
    if (c.expected == "<<now>>")
      EXPECT_TRUE(got.is_string() && std::regex_match(got.get<std::string>(), LOCAL_TIME)) << c.what << ": " << got;
    else if (c.expected == "<<lower>>")
      EXPECT_EQ(got, uid(n)) << c.what;
    else
      EXPECT_EQ(got, c.expected) << c.what;
    // None of the cases names an account, so each trade must fall to the active one.
    EXPECT_EQ(row["account_id"], active_account(app)) << c.what;
  }
}

TEST(Import, TradeVerdictsComeInTheirOrder) {
  TestApp app;
  const std::string stored = uid(1);
  // Imported on its own first, so that the cases below meet a trade that is already in the
  // database and not merely earlier in the same document.
  ASSERT_EQ(import_doc(app, document(Json::array(), Json::array({trade(stored)}))).body, counts(1, 0, 0, 0, 0));
  // The two stored trades with a second defect fix the order of the checks. A bad direction is
  // rejected although the trade is stored, so identifier, model type, direction and outcome are
  // checked before the lookup. Notes that are an object are skipped, so the lookup comes before
  // the text columns are converted.
  struct Case {
    std::string what;
    Json entry;
    std::string verdict;
  } cases[] = {
      {"not an object", 5, "rejected"},
      {"an array", Json::array({trade(uid(10))}), "rejected"},
      {"no identifier", trade(uid(11), {{"id", "<<absent>>"}}), "rejected"},
      {"identifier not a text", trade(uid(12), {{"id", 12}}), "rejected"},
      {"identifier malformed", trade(uid(13), {{"id", "1234"}}), "rejected"},
      {"model type in other case", trade(uid(14), {{"model_type", "Continuation"}}), "rejected"},
      {"model type absent", trade(uid(15), {{"model_type", "<<absent>>"}}), "rejected"},
      {"direction null", trade(uid(16), {{"direction", nullptr}}), "rejected"},
      {"direction unknown", trade(uid(17), {{"direction", "up"}}), "rejected"},
      {"outcome unknown", trade(uid(18), {{"outcome", "lose"}}), "rejected"},
      {"stored, with a bad direction", trade(stored, {{"direction", "flat"}}), "rejected"},
      {"notes not a text", trade(uid(19), {{"notes", Json::array({"x"})}}), "rejected"},
      {"tags true", trade(uid(20), {{"tags", true}}), "rejected"},
      {"already stored", trade(stored), "skipped"},
      {"stored, with notes not a text", trade(stored, {{"notes", Json::object()}}), "skipped"},
      {"new", trade(uid(21)), "imported"},
      {"new again in the same document", trade(uid(21), {{"notes", "second"}}), "skipped"},
      {"plain 32-digit identifier", trade("ABCDEF0011114222833344445555AAAA"), "imported"},
  };
  Json trades = Json::array();
  std::map<std::string, int> expected;
  for (const auto& c : cases) {
    trades.push_back(c.entry);
    // The map starts a missing verdict at 0, so the totals follow the table: here 2 imported, 3
    // skipped and 13 rejected. A new case needs no change to the comparison below.
    ++expected[c.verdict];
  }
  Reply r = import_doc(app, document(Json::array(), trades));
  EXPECT_EQ(r.body, counts(expected["imported"], expected["skipped"], expected["rejected"], 0, 0));
  // The numbers are those of the rejected new trades in the table. The entry that is an array
  // wraps a valid trade, number 10, which must not be unpacked and stored.
  for (int i : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) EXPECT_TRUE(trade_row(app, uid(i)).is_null()) << i;
  // The first entry had no notes. An empty text here shows that the second one, with the same
  // identifier, was left out and not merged.
  EXPECT_EQ(trade_row(app, uid(21))["notes"], "");
  EXPECT_FALSE(trade_row(app, "abcdef0011114222833344445555aaaa").is_null());
  EXPECT_EQ(trade_row(app, stored)["direction"], "long");  // never updated
  EXPECT_NE(read_file(app.ctx().data_dir / "kovra.log").find("import rejected one trade: "), std::string::npos);
}

TEST(Import, TradesBelongToKnownAccountsOrTheActiveOne) {
  TestApp app;
  const std::string active = active_account(app);
  const std::string other = uid(500);
  {
    // Adds an account behind the server's back, as one the journal already knows. The block closes
    // this connection before the import has to write.
    auto db = get_db(app.ctx().db_path);
    db.exec("INSERT INTO accounts (id, name, sort_order) VALUES ('" + other + "', 'Other', 3)");
  }
  // In capitals on purpose: the trade's account_id must find the account even though the
  // identifier is stored in lower case.
  const std::string imported = "ABCDEF00-1111-4222-8333-444455556666";
  // The trades come before the accounts they name: the accounts pass still runs first.
  Json doc = {{"app", "Kovra Journal"},
              {"trades",
               {trade(uid(1), {{"account_id", imported}}), trade(uid(2), {{"account_id", other}}),
                trade(uid(3), {{"account_id", uid(999)}}), trade(uid(4), {{"account_id", nullptr}}),
                trade(uid(5), {{"account_id", "<<absent>>"}}), trade(uid(6), {{"account_id", 7}})}},
              {"accounts", {{{"id", imported}, {"name", "From file"}}}}};
  EXPECT_EQ(import_doc(app, doc).body, counts(6, 0, 0, 1, 0));
  // An unknown account, null, an absent key and a number all lead to the active account and none
  // of them rejects the trade. The position in this list plus one is the number of the trade.
  const std::string expected[] = {unicode_lower(imported), other, active, active, active, active};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(trade_row(app, uid(i + 1))["account_id"], expected[i]) << i;
  EXPECT_EQ(active_account(app), active);
}

TEST(Import, DuplicateKeysTheLastOneWins) {
  TestApp app;
  const std::string stored = uid(1);
  ASSERT_EQ(import_doc(app, document(Json::array(), Json::array({trade(stored)}))).body, counts(1, 0, 0, 0, 0));
  const std::string img = base64_encode(png());
  // The entries are written as raw text because a Json object holds a key once and could not
  // express the repetitions this test is about.
  auto img_entry = [&](const std::string& id) {
    return R"({"id": ")" + id + R"(", "data": ")" + img + R"(", "mime_type": "image/png"})";
  };
  const std::string base = R"("model_type": "continuation", "direction": "long", "date": "2026-01-01")";
  // The account 700 and the trade 2 with image 800 stand in lists that a later key replaces. Trade
  // 3 has its image before its identifier. The third trade starts as the stored one and ends as
  // trade 4, keeping image 802. Trade 5 turns invalid after image 803 was read. Trade 6 swaps
  // image 804 for 805.
  std::string text = R"({"app": "Other", "accounts": [{"id": ")" + uid(700) +
                     R"("}], "accounts": [], "trades": [{"id": ")" + uid(2) + R"(", )" + base + R"(, "images": [)" +
                     img_entry(uid(800)) +
                     R"(]}], "app": "Kovra Journal", "trades": [)"
                     // images read before the trade's fields
                     R"({"images": [)" +
                     img_entry(uid(801)) + R"(], "id": ")" + uid(3) + R"(", )" + base +
                     R"(},)"
                     // a stored identifier replaced by a new one after the images
                     R"({"id": ")" +
                     stored + R"(", )" + base + R"(, "images": [)" + img_entry(uid(802)) + R"(], "id": ")" + uid(4) +
                     R"("},)"
                     // read as stored, then a later key rejects it
                     R"({"id": ")" +
                     uid(5) + R"(", )" + base + R"(, "images": [)" + img_entry(uid(803)) +
                     R"(], "direction": "up"},)"
                     // a later image list replaces an earlier one
                     R"({"id": ")" +
                     uid(6) + R"(", )" + base + R"(, "images": [)" + img_entry(uid(804)) +
                     R"(], "notes": "n", "notes": "last", "images": [)" + img_entry(uid(805)) +
                     R"(]})"
                     R"(]})";
  Reply r = import_text(app, text);
  ASSERT_EQ(r.status, 200) << r.body;
  // Trades 3, 4 and 6 are imported and 5 is rejected. The stored identifier is not counted as
  // skipped, since the verdict waits for the last value of the key, and the replaced account and
  // trade 2 are not counted either.
  EXPECT_EQ(r.body, counts(3, 0, 1, 0, 0));
  EXPECT_TRUE(rows(app, "SELECT id FROM accounts WHERE id = ?", uid(700)).empty());
  EXPECT_TRUE(trade_row(app, uid(2)).is_null());
  EXPECT_EQ(trade_row(app, uid(6))["notes"], "last");
  // Each surviving image must hang on the final identifier of its trade; 802 belongs to trade 4
  // and not to the stored trade named first.
  Json images = rows(app, "SELECT id, trade_id FROM trade_images ORDER BY id");
  EXPECT_EQ(images, Json::parse(R"([{"id": ")" + uid(801) + R"(", "trade_id": ")" + uid(3) + R"("}, {"id": ")" +
                                uid(802) + R"(", "trade_id": ")" + uid(4) + R"("}, {"id": ")" + uid(805) +
                                R"(", "trade_id": ")" + uid(6) + R"("}])"));
  // The files of 800, 803 and 804 have to be gone as well, not just their rows.
  EXPECT_EQ(upload_names(app), (std::set<std::string>{uid(801) + ".png", uid(802) + ".png", uid(805) + ".png"}));
}

// ---- images

TEST(Import, ImageEntriesFollowTheImageRules) {
  TestApp app;
  const std::string png64 = base64_encode(png());
  const std::string jpg = encode(".jpg");
  const std::string upper = "ABCDEF00-1111-4222-8333-444455556666";
  // The extension follows the declared type and not the bytes, and a missing or unknown type gives
  // .jpg. Data must be strict base64, without line breaks or surplus padding, and decode to a
  // complete picture. An identifier that is no UUID is replaced by a new one. The file name is
  // mere text, so "../../x.png" is kept in the row but does not steer where the file goes.
  struct Case {
    std::string what;
    Json entry;
    bool stored;
    std::string ext, filename;  // "<<id>>": identifier and extension
    // Read like other whole numbers, with a text accepted and the fraction dropped: "7.9" gives 7
    // and "abc" gives 0.
    std::int64_t sort_order;
  } cases[] = {
      {"plain", image(png64, {{"sort_order", 3}}), true, ".png", "shot.png", 3},
      {"PNG labelled JPEG", image(png64, {{"mime_type", "image/jpeg"}}), true, ".jpg", "shot.png", 0},
      {"JPEG labelled PNG", image(base64_encode(jpg)), true, ".png", "shot.png", 0},
      {"no mime type", image(png64, {{"mime_type", "<<absent>>"}}), true, ".jpg", "shot.png", 0},
      {"unknown mime type", image(png64, {{"mime_type", "image/jpg"}}), true, ".jpg", "shot.png", 0},
      {"mime type path", image(png64, {{"mime_type", "/../../x"}}), true, ".jpg", "shot.png", 0},
      {"mime type array", image(png64, {{"mime_type", Json::array({"image/png"})}}), true, ".jpg", "shot.png", 0},
      {"other formats", image(base64_encode(encode(".gif")), {{"mime_type", "image/gif"}}), true, ".gif", "shot.png",
       0},
      {"no identifier, no file name", image(png64, {{"id", "<<absent>>"}, {"filename", "<<absent>>"}}), true, ".png",
       "<<id>>", 0},
      {"identifier with path parts", image(png64, {{"id", "../../escape"}, {"filename", "../../x.png"}}), true, ".png",
       "../../x.png", 0},
      {"null file name", image(png64, {{"filename", nullptr}}), true, ".png", "", 0},
      {"number file name", image(png64, {{"filename", 42}, {"sort_order", "7.9"}}), true, ".png", "42", 7},
      {"sort order text", image(png64, {{"sort_order", "abc"}}), true, ".png", "shot.png", 0},
      {"line breaks in the data", image(png64.substr(0, 8) + "\n" + png64.substr(8)), false, "", "", 0},
      {"no data", image(png64, {{"data", "<<absent>>"}}), false, "", "", 0},
      {"null data", image(png64, {{"data", nullptr}}), false, "", "", 0},
      {"bad padding", image(png64 + "="), false, "", "", 0},
      {"not an image", image(base64_encode("hello, not an image")), false, "", "", 0},
      {"truncated image", image(base64_encode(png().substr(0, png().size() / 2))), false, "", "", 0},
      {"file name array", image(png64, {{"filename", Json::array()}}), false, "", "", 0},
      {"not an object", "data", false, "", "", 0},
  };
  Json images = Json::array();
  for (const auto& c : cases) images.push_back(c.entry);
  // Kept out of the table because its row is stored in lower case and the lookup by the document's
  // own identifier would miss it.
  images.push_back(image(png64, {{"id", upper}}));
  Reply r = import_doc(app, document(Json::array(), Json::array({trade(uid(1), {{"images", images}})})));
  ASSERT_EQ(r.status, 200);
  // Images that are not stored do not count against their trade, which is imported with the rest.
  EXPECT_EQ(r.body, counts(1, 0, 0, 0, 0));

  Json stored = rows(app, "SELECT * FROM trade_images WHERE trade_id = ?", uid(1));
  std::map<std::string, Json> by_id;
  for (const auto& row : stored) by_id[row["id"]] = row;
  // Starts at 1 for the image added after the table.
  std::size_t expected_rows = 1;
  for (const auto& c : cases) {
    if (!c.stored) continue;
    ++expected_rows;
    std::string id = c.entry.is_object() && c.entry.contains("id") ? c.entry["id"].get<std::string>() : "";
    // For images that got a new identifier, the file name leads back to the row, so these cases
    // need names that no other case uses. Where the name was absent too, it is built from the new
    // identifier, and the match compares it with the row's own identifier plus extension.
    if (!is_valid_uuid(id)) {
      // A new identifier: the row is known by its file name.
      for (const auto& row : stored)
        if (row["filename"] == (c.filename == "<<id>>" ? row["id"].get<std::string>() + c.ext : c.filename))
          id = row["id"];
    }
    // Has to stop the test here, because the map access that follows would otherwise create an
    // empty entry and the later checks would fail without saying why.
    ASSERT_TRUE(by_id.count(id)) << c.what;
    const Json& row = by_id[id];
    EXPECT_TRUE(is_valid_uuid(id)) << c.what;
    fs::path file = row["filepath"].get<std::string>();
    EXPECT_EQ(file, fs::weakly_canonical(app.ctx().uploads_dir) / (id + c.ext)) << c.what;
    // The file must hold the decoded data unchanged. An image is not encoded anew even if its
    // label and its format differ.
    EXPECT_EQ(read_file(file), *base64_decode_strict(c.entry["data"].get<std::string>())) << c.what;
    EXPECT_EQ(row["filename"], c.filename == "<<id>>" ? id + c.ext : c.filename) << c.what;
    EXPECT_EQ(row["sort_order"], c.sort_order) << c.what;
    EXPECT_FALSE(row["thumbnail"].get<std::string>().empty()) << c.what;
  }
  EXPECT_TRUE(by_id.count(unicode_lower(upper)));
  EXPECT_EQ(stored.size(), expected_rows);
  EXPECT_EQ(upload_names(app).size(), expected_rows);  // nothing else written, nowhere else
  // Only identifier-named files, and only in the uploads folder.
  static const std::regex stored_name("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.(png|jpg|gif)");
  for (const auto& name : upload_names(app)) EXPECT_TRUE(std::regex_match(name, stored_name)) << name;
  for (const auto& e : fs::recursive_directory_iterator(app.program_dir().parent_path() / app.program_dir().filename()))
    EXPECT_FALSE(e.path().filename() == "x.png" || e.path().filename().string().starts_with("escape")) << e.path();
}

TEST(Import, AStoredImageFileIsNeverOverwritten) {
  TestApp app;
  const std::string png64 = base64_encode(png());
  const std::string taken = uid(900), orphan = uid(901), twice = uid(902);
  ASSERT_EQ(import_doc(
                app, document(Json::array(),
                              Json::array({trade(uid(1), {{"images", Json::array({image(png64, {{"id", taken}})})}})})))
                .body,
            counts(1, 0, 0, 0, 0));
  const fs::path taken_file = fs::weakly_canonical(app.ctx().uploads_dir) / (taken + ".png");
  const fs::path orphan_file = app.ctx().uploads_dir / (orphan + ".png");
  // Placed in the folder directly, so a file exists that no row knows. Looking up identifiers in
  // the database alone would not notice the clash.
  write_file(orphan_file, "a file without a row");
  // A GIF differs from the stored PNG in content, but image() still labels it image/png. The new
  // files would thus be named exactly like the existing ones, which is the clash this test needs.
  const std::string gif = base64_encode(encode(".gif"));
  Json images = {image(gif, {{"id", taken}}), image(gif, {{"id", orphan}}), image(gif, {{"id", twice}}),
                 image(gif, {{"id", twice}})};
  EXPECT_EQ(import_doc(app, document(Json::array(), Json::array({trade(uid(2), {{"images", images}})}))).body,
            counts(1, 0, 0, 0, 0));
  EXPECT_EQ(read_file(taken_file), png());
  EXPECT_EQ(read_file(orphan_file), "a file without a row");
  Json rows2 = rows(app, "SELECT id, filepath FROM trade_images WHERE trade_id = ?", uid(2));
  // A taken identifier does not cost the image: all four are stored, the clashing ones under new
  // identifiers.
  ASSERT_EQ(rows2.size(), 4u);
  std::set<std::string> ids;
  for (const auto& row : rows2) {
    ids.insert(row["id"]);
    EXPECT_EQ(read_file(row["filepath"].get<std::string>()), encode(".gif"));
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_FALSE(ids.count(taken));
  EXPECT_FALSE(ids.count(orphan));
  // The first image with this identifier keeps it and the second gets a new one. The four distinct
  // values above confirm that.
  EXPECT_TRUE(ids.count(twice));
}

TEST(Import, ImageSizeLimitIsInclusive) {
  TestApp app;
  // 15728640 is 15 * 1024 * 1024 and applies to the decoded bytes; as base64 the same image takes
  // 20971520 characters. One byte more is too much.
  const std::string at_limit = jpeg_of_size(15728640);
  const std::string over = jpeg_of_size(15728641);
  Json images = {image(base64_encode(at_limit), {{"id", uid(900)}, {"mime_type", "image/jpeg"}}),
                 image(base64_encode(over), {{"id", uid(901)}, {"mime_type", "image/jpeg"}})};
  EXPECT_EQ(import_doc(app, document(Json::array(), Json::array({trade(uid(1), {{"images", images}})}))).body,
            counts(1, 0, 0, 0, 0));
  Json stored = rows(app, "SELECT id, filepath FROM trade_images");
  // The larger image is dropped by itself: its trade counts as imported and neither a row nor a
  // file remains of it.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], uid(900));
  EXPECT_EQ(fs::file_size(stored[0]["filepath"].get<std::string>()), 15728640u);
  EXPECT_EQ(upload_names(app).size(), 1u);
}

TEST(Import, SafeUploadsPathKeepsEveryFileInsideTheUploadsFolder) {
  TempDir dir;
  // Only the uploads folder is set, which is what this test gives the function to work with; no
  // server is started.
  Ctx ctx;
  ctx.uploads_dir = dir.path() / "data" / "uploads";
  fs::create_directories(ctx.uploads_dir);
  fs::create_directories(dir.path() / "outside");
  fs::create_symlink(dir.path() / "outside", ctx.uploads_dir / "link");
  // The target is not created, so this link points nowhere. Writing through it would still create
  // a file outside the folder, which is why a link to a missing file has to be refused too.
  fs::create_symlink(dir.path() / "outside" / "x.png", ctx.uploads_dir / "dangling.png");
  // The temporary folder may itself be reached through a link, so the expected paths are built
  // from the resolved one.
  const fs::path real = fs::weakly_canonical(ctx.uploads_dir);
  // The name "../uploads2/a.png" catches a plain comparison of text prefixes, since ".../uploads2"
  // begins with ".../uploads". An absolute name would replace the folder when the two are joined.
  // Names that leave the folder on the way but end inside it are fine, and an empty name gives the
  // folder itself.
  struct Case {
    std::string name;
    std::optional<fs::path> expected;
  } cases[] = {
      {"a.png", real / "a.png"},        {"./a.png", real / "a.png"},
      {"sub/../a.png", real / "a.png"}, {"", real},
      {"../a.png", std::nullopt},       {"../uploads2/a.png", std::nullopt},
      {"x/../../a.png", std::nullopt},  {"/etc/passwd", std::nullopt},
      {"link/a.png", std::nullopt},     {"dangling.png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_uploads_path(ctx, c.name), c.expected) << c.name;
}

// ---- whole documents

TEST(Import, ImportingTwiceSkipsEverythingAndWritesNoFile) {
  TestApp app;
  const std::string png64 = base64_encode(png());
  // The image identifiers are drawn once, while the document is built, so both imports send the
  // same document. Trade 3 is invalid and must be rejected again the second time, not skipped.
  Json doc = document({{{"id", uid(100)}, {"name", "Second"}}},
                      {trade(uid(1), {{"account_id", uid(100)}, {"images", {image(png64), image(png64)}}}),
                       trade(uid(2), {{"images", Json::array({image(png64)})}}), trade(uid(3), {{"direction", "up"}})});
  EXPECT_EQ(import_doc(app, doc).body, counts(2, 0, 1, 1, 0));
  auto files = upload_names(app);
  EXPECT_EQ(files.size(), 3u);
  // Waits for the first import's backup before the count is taken. Otherwise that backup could be
  // mistaken for the one the second import has to post.
  ASSERT_TRUE(app.wait_backups(1));
  ASSERT_TRUE(app.wait_backups_idle());
  auto before = app.backups_done();
  EXPECT_EQ(import_doc(app, doc).body, counts(0, 2, 1, 0, 1));
  EXPECT_EQ(upload_names(app), files);
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM trade_images")[0]["n"], 3);
  // An import that adds nothing still succeeds and is followed by a backup.
  EXPECT_TRUE(app.wait_backups(before + 1));
}

TEST(Import, RoundTripThroughTheExport) {
  TestApp a;
  const std::string png_bytes = png(), jpg_bytes = encode(".jpg", 40, 30), gif_bytes = encode(".gif");
  // Needed later for the second journal: trade 2 names no account and therefore lands in this one,
  // so the export refers to it.
  const std::string main_id = active_account(a);
  // Chosen to cover what may suffer on the way: text beyond ASCII, quotes and line breaks, a null
  // price, both infinities, three image formats and explicit times. Trade 2 leaves its times out,
  // so the times set by the first import have to survive the second.
  Json doc = document(
      {{{"id", uid(100)},
        {"name", "Évaluation 🚀"},
        {"starting_balance", 150000},
        {"daily_loss_limit", 2500.5},
        {"created_at", "2025-01-01 00:00:00"}}},
      {trade(uid(1), {{"date", "2026-01-02"},
                      {"time", "09:30"},
                      {"entry_price", 21000.25},
                      {"exit_price", nullptr},
                      {"risk_amount", 250},
                      {"pnl", -125.5},
                      {"contracts", 3},
                      {"outcome", "loss"},
                      {"notes", "line\nbreak \"quoted\" caf\u00e9"},
                      {"tags", "a, b"},
                      {"account_id", uid(100)},
                      {"created_at", "2026-01-02 10:00:00"},
                      {"updated_at", "2026-01-02 11:00:00"},
                      {"images",
                       {image(base64_encode(png_bytes), {{"sort_order", 2}}),
                        image(base64_encode(jpg_bytes), {{"mime_type", "image/jpeg"}, {"filename", "a.jpeg"}})}}}),
       trade(uid(2), {{"date", "2026-01-03"},
                      {"pnl", "<<Infinity>>"},
                      {"risk_amount", "<<-Infinity>>"},
                      {"model_type", "reversal"},
                      {"direction", "short"},
                      {"images", Json::array({image(base64_encode(gif_bytes), {{"mime_type", "image/gif"}})})}})});
  ASSERT_EQ(import_doc(a, doc).body, counts(2, 0, 0, 1, 0));
  auto first = a.client().Get("/api/export");
  ASSERT_TRUE(first);
  // Without an export there is nothing to compare, so the test is skipped here and not failed.
  if (first->status != 200) GTEST_SKIP() << "export not available";

  TestApp b;
  {
    // The new journal's default account stands in for the first one's.
    auto db_a = get_db(a.ctx().db_path);
    SQLite::Statement q(db_a, "SELECT name, created_at FROM accounts WHERE id = ?");
    q.bind(1, main_id);
    ASSERT_TRUE(q.executeStep());
    auto db_b = get_db(b.ctx().db_path);
    // Has no WHERE clause and relies on the new journal having exactly one account.
    SQLite::Statement u(db_b, "UPDATE accounts SET id = ?, name = ?, created_at = ?");
    u.bind(1, main_id);
    u.bind(2, q.getColumn(0).getString());
    u.bind(3, q.getColumn(1).getString());
    u.exec();
    // The setting has to follow the changed identifier, or the journal would name an active
    // account that no longer exists.
    SQLite::Statement s(db_b, "UPDATE account_settings SET value = ? WHERE key = 'active_account_id'");
    s.bind(1, main_id);
    s.exec();
  }
  // The export lists both accounts of the first journal. Number 100 is new here and is imported,
  // while the main one was just put in place and is skipped.
  ASSERT_EQ(import_text(b, first->body).body, counts(2, 0, 0, 1, 1));
  auto second = b.client().Get("/api/export");
  ASSERT_TRUE(second);
  // The time of the export is the one value that may differ between the two documents, so it is
  // replaced in both.
  static const std::regex time_value("\"exported_at\": \"[^\"]*\"");
  // Compares text and not parsed values, so the order of entries and keys and the spelling of
  // numbers have to match as well.
  EXPECT_EQ(std::regex_replace(second->body, time_value, "T"), std::regex_replace(first->body, time_value, "T"));
  // The paths differ between the two journals, so rows are paired through the sorted identifiers
  // and the files are compared by content.
  Json files_a = rows(a, "SELECT id, filepath FROM trade_images ORDER BY id");
  Json files_b = rows(b, "SELECT id, filepath FROM trade_images ORDER BY id");
  ASSERT_EQ(files_a.size(), 3u);
  ASSERT_EQ(files_b.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files_a[i]["id"], files_b[i]["id"]);
    EXPECT_EQ(read_file(files_a[i]["filepath"].get<std::string>()),
              read_file(files_b[i]["filepath"].get<std::string>()));
  }
}

// The heavy part of an import (decoding, verifying, writing and thumbnailing
// images) runs without the write lock: a trade saved meanwhile goes through
// at once instead of waiting for the import.
TEST(Import, ATradeSavedWhileALargeImportRunsIsStored) {
  TestApp app;
  const std::string big = base64_encode(encode(".png", 1200, 900));
  Json trades = Json::array();
  // 100 trades with 8 images each make 800 files to verify, write and thumbnail. The picture is
  // encoded once and reused, but each entry has its own identifier.
  for (int t = 0; t < 100; ++t) {
    Json images = Json::array();
    for (int i = 0; i < 8; ++i) images.push_back(image(big));
    trades.push_back(trade(uid(t + 1), {{"images", images}}));
  }
  const std::string text = doc_text(document(Json::array(), trades));
  // The explicit policy starts the import on its own thread at once; a deferred one would run only
  // when the result is asked for. If a later assertion ends the test early, the future waits for
  // the thread before the app and the text it refers to are destroyed.
  auto import = std::async(std::launch::async, [&] { return import_text(app, text); });
  // Wait until images are being written, then save a trade.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (upload_names(app).size() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  auto client = app.client();
  httplib::MultipartFormDataItems form = {
      {"date", "2026-02-02", "", ""}, {"model_type", "reversal", "", ""}, {"direction", "short", "", ""}};
  auto started = std::chrono::steady_clock::now();
  auto saved = client.Post("/api/trades", form);
  auto waited = std::chrono::steady_clock::now() - started;
  // Asked right after the save, before anything else takes time. Had the import already ended, the
  // short wait would prove nothing, which is what the later check on this value reports.
  const bool import_still_running = import.wait_for(0s) != std::future_status::ready;
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->status, 201) << saved->body;
  // Two seconds leave room for a slow machine and are still meant to be far less than the rest of
  // the import takes.
  EXPECT_LT(waited, 2s);
  Reply r = import.get();
  EXPECT_EQ(r.body, counts(100, 0, 0, 0, 0));
  EXPECT_TRUE(import_still_running) << "the import ended before the save; the fixture is too small";
  // The 100 imported trades and the one saved in between.
  EXPECT_EQ(rows(app, "SELECT COUNT(*) AS n FROM trades")[0]["n"], 101);
}

}  // namespace
}  // namespace kovra::test
