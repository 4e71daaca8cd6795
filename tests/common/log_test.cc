// The logger: line format, the standard error copy, rotation and records from
// many threads.
#include "common/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

// Exercises the logger through what it leaves behind: the log file, its numbered copies and the
// captured standard error. Each test points the logger at a file in its own temporary directory
// with log_setup before the first record, because the log calls name no file and share that
// setting. Standard error is captured around the logging, then the files are read back, split into
// lines and checked for content, size and order.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  // A final line end adds no empty line, and a last line without one is still returned: "a\nb" and
  // "a\nb\n" both give two lines.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Uses the same layout as the stamps in the log. Its fields run from year to second with fixed
// widths, so comparing two such texts as strings compares their times.
std::string now_text() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

TEST(Log, LinesCarryLocalTimeLevelAndNameWhileStandardErrorGetsTheMessageAlone) {
  TempDir dir;
  fs::path file = dir.path() / "kovra.log";
  write_file(file, "older line\n");  // appended to, never truncated
  log_setup(file);
  // Taken before the first record and again after the last; each stamp must lie between the two,
  // ends included, as the texts resolve whole seconds only.
  std::string before = now_text();
  testing::internal::CaptureStderr();
  log_info("Applied migration %d: %s", 3, "caf\xc3\xa9");
  log_warning("orphan image %s", "/x.png");
  log_error("plain %s", "failure");
  log_error_details("  Traceback line 1\n  line 2", "backup write failed: %s", "disk full");
  std::string err = testing::internal::GetCapturedStderr();
  std::string after = now_text();

  EXPECT_EQ(err,
            "Applied migration 3: caf\xc3\xa9\norphan image /x.png\nplain failure\n"
            "backup write failed: disk full\n  Traceback line 1\n  line 2\n");
  auto lines = lines_of(read_file(file));
  // One older line, four records and the two lines of details, which carry no stamp of their own.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "older line");
  const std::pair<const char*, const char*> expected[] = {
      {"INFO", "Applied migration 3: caf\xc3\xa9"},
      {"WARNING", "orphan image /x.png"},
      {"ERROR", "plain failure"},
      {"ERROR", "backup write failed: disk full"},
  };
  const std::regex time_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  for (size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[i + 1];
    // The stamp is 19 characters, as in "2026-01-01 00:00:00"; the rest of the line must match
    // exactly.
    std::string stamp = line.substr(0, 19);
    EXPECT_TRUE(std::regex_match(stamp, time_form)) << line;
    EXPECT_TRUE(stamp >= before && stamp <= after) << line;
    EXPECT_EQ(line.substr(19), std::string(" [") + expected[i].first + "] kovra: " + expected[i].second);
  }
  EXPECT_EQ(lines[5], "  Traceback line 1");
  EXPECT_EQ(lines[6], "  line 2");
}

// A record of exactly `length` bytes with its line end.
void write_record_of_length(size_t length, char fill) {
  // The frame is the 35 bytes around the message, line end included, so a length of 100 leaves 65
  // fill bytes. The length must not be below the frame, or the unsigned subtraction wraps.
  const size_t frame = std::string("2026-01-01 00:00:00 [INFO] kovra: \n").size();
  log_info("%s", std::string(length - frame, fill).c_str());
}

TEST(Log, RotatesWhenTheRecordWouldReachTheLimit) {
  struct Case {
    size_t existing, record;
    bool rotates;
  };
  // The rule is existing + record >= LOG_ROTATE_BYTES, tested before the record is written. One
  // byte under the limit stays in the file; reaching it exactly rotates.
  const Case cases[] = {
      {LOG_ROTATE_BYTES - 101, 100, false},  // 999,999
      {LOG_ROTATE_BYTES - 100, 100, true},   // exactly 1,000,000
      {LOG_ROTATE_BYTES + 5000, 100, true},  // already past
      {0, LOG_ROTATE_BYTES, true},           // a single huge record still rotates the empty file
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path file = dir.path() / "kovra.log";
    write_file(file, std::string(c.existing, 'o'));
    log_setup(file);
    testing::internal::CaptureStderr();
    write_record_of_length(c.record, 'n');
    testing::internal::GetCapturedStderr();
    std::string what = std::to_string(c.existing) + "+" + std::to_string(c.record);
    EXPECT_EQ(fs::exists(dir.path() / "kovra.log.1"), c.rotates) << what;
    // After a rotation the new file holds the whole record and nothing else, so no record is split
    // between two files.
    EXPECT_EQ(fs::file_size(file), c.rotates ? c.record : c.existing + c.record) << what;
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(dir.path() / "kovra.log.1"), c.existing) << what;
    }
  }
}

TEST(Log, KeepsThreeCopiesNewestFirst) {
  TempDir dir;
  fs::path file = dir.path() / "kovra.log";
  log_setup(file);
  testing::internal::CaptureStderr();
  // Each record fills most of a file, so every later record rotates.
  const char fills[] = {'a', 'b', 'c', 'd', 'e'};
  // A record of 999,990 bytes fits an empty file, so 'a' does not rotate. Each of the other four
  // does, and the fourth rotation pushes 'a' out past the third copy.
  for (char fill : fills) write_record_of_length(LOG_ROTATE_BYTES - 10, fill);
  testing::internal::GetCapturedStderr();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>({"kovra.log", "kovra.log.1", "kovra.log.2", "kovra.log.3"}));
  const std::pair<const char*, char> holds[] = {
      {"kovra.log", 'e'}, {"kovra.log.1", 'd'}, {"kovra.log.2", 'c'}, {"kovra.log.3", 'b'}};
  for (const auto& [name, fill] : holds) {
    std::string text = read_file(dir.path() / name);
    ASSERT_EQ(text.size(), LOG_ROTATE_BYTES - 10) << name;
    // The last byte is the line end, so the one before it is the fill that names the record.
    EXPECT_EQ(text[text.size() - 2], fill) << name;
  }
}

TEST(Log, RecordsFromManyThreadsStayWholeAcrossRotations) {
  TempDir dir;
  fs::path file = dir.path() / "kovra.log";
  log_setup(file);
  constexpr int THREADS = 8, RECORDS = 200;
  const std::string padding(2000, 'p');  // about 3.3 MB in all: three rotations, nothing dropped
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      // The thread number is captured by value, since the loop variable changes while the threads
      // run.
      for (int n = 0; n < RECORDS; ++n) log_warning("thread %d record %d %s", t, n, padding.c_str());
    });
  for (auto& th : threads) th.join();
  std::string err = testing::internal::GetCapturedStderr();

  const std::regex head_form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[WARNING\] kovra: thread (\d) record (\d+) )");
  std::set<std::pair<int, int>> seen;
  // A missing or empty copy fails here, so exactly these four files have to share the 1,600
  // records.
  for (const char* name : {"kovra.log.3", "kovra.log.2", "kovra.log.1", "kovra.log"}) {
    std::string text = read_file(dir.path() / name);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_LT(text.size(), LOG_ROTATE_BYTES) << name;
    EXPECT_EQ(text.back(), '\n') << name;
    for (const auto& line : lines_of(text)) {
      std::smatch m;
      // Cutting off the known padding leaves a short head for the pattern. If a torn line is
      // shorter than the padding, the subtraction wraps, substr returns the whole line and the
      // match fails.
      std::string head = line.substr(0, line.size() - padding.size());
      ASSERT_TRUE(std::regex_match(head, m, head_form)) << name << ": " << line.substr(0, 80);
      ASSERT_EQ(line.substr(head.size()), padding) << name << ": " << line.substr(0, 80);
      // insert reports false for a pair already seen, which catches a record written twice; the
      // count below catches a lost one.
      EXPECT_TRUE(seen.insert({std::stoi(m[1]), std::stoi(m[2])}).second);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * RECORDS));
  // The copy on standard error has no stamp, so each line must begin with the message itself;
  // interleaved writes would break that.
  for (const auto& line : lines_of(err)) EXPECT_EQ(line.rfind("thread ", 0), 0u) << line.substr(0, 80);
}

}  // namespace
}  // namespace kovra::test
