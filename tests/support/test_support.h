// A real server in a temporary program directory, for black-box tests.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/json_text.h"
#include "http/handler.h"
#include "http/server.h"

namespace kovra::test {

// A fresh program directory (with the page copied in), its database
// initialised, a server on an ephemeral port of 127.0.0.1, and the backup
// thread running. Everything is removed when it goes out of scope.
class TestApp {
 public:
  explicit TestApp(bool with_backup_thread = true);
  // Reuses an existing program directory (kept on destruction).
  TestApp(const std::filesystem::path& program_dir, bool with_backup_thread);
  ~TestApp();

  const Ctx& ctx() const { return ctx_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }
  // A client that sends the headers of our own page (Host and Origin).
  httplib::Client client() const;
  httplib::Headers same_origin() const;

  // Waits until the backup thread has written `n` backups in all.
  bool wait_backups(std::uint64_t n, int timeout_ms = 10000) const;
  // Waits until the backup thread has nothing to do: every signal posted so
  // far (by the requests already answered) has its backup written.
  bool wait_backups_idle(int timeout_ms = 10000) const;
  std::uint64_t backups_done() const;

  std::filesystem::path program_dir() const { return program_dir_; }

 private:
  void start(bool with_backup_thread);
  std::filesystem::path program_dir_;
  bool owns_dir_ = true;
  Ctx ctx_;
  std::unique_ptr<KovraServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// A temporary folder removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Parses a response body as JSON (ordered).
Json parse_json(const std::string& body);

// Reads a whole file.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace kovra::test
