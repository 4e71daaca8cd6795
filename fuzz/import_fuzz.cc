// libFuzzer target for the import: each input is written as the streamed
// upload and merged into a journal in a temporary folder. Besides crashes,
// leaks and sanitizer reports, it fails when the answer is not one of the
// import's own (200 or a 400 refusal), or when any file appears outside the
// uploads folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/refusal.h"
#include "exchange/backups/backups.h"
#include "exchange/exchange.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

struct Journal {
  fs::path root;
  kovra::Ctx ctx;
  int runs = 0;

  Journal() {
    std::string templ = (fs::temp_directory_path() / "kovra-import-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    root = templ;
    ctx.resource_dir = root;
    ctx.data_dir = root / "data";
    ctx.uploads_dir = ctx.data_dir / "uploads";
    ctx.backups_dir = ctx.data_dir / "backups";
    ctx.db_path = ctx.data_dir / "trades.db";
    ctx.backups = std::make_shared<kovra::BackupQueue>();
    reset();
  }

  // A fresh journal now and then keeps every run about as fast as the first.
  void reset() {
    fs::remove_all(ctx.data_dir);
    fs::create_directories(ctx.uploads_dir);
    fs::create_directories(ctx.backups_dir);
    kovra::init_db(ctx.db_path);
  }

  // Only the database, its WAL files and the images may exist.
  void check_files() const {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_directory()) {
        if (e.path() == ctx.data_dir || e.path() == ctx.uploads_dir || e.path() == ctx.backups_dir) continue;
      } else if (e.path().parent_path() == ctx.uploads_dir) {
        continue;
      } else if (e.path().parent_path() == ctx.data_dir && e.path().filename().string().starts_with("trades.db")) {
        continue;
      }
      std::fprintf(stderr, "file outside the uploads folder: %s\n", e.path().c_str());
      std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Journal* journal = new Journal();  // lives for the whole run
  if (++journal->runs % 500 == 0) journal->reset();

  const fs::path upload = journal->root / "upload.tmp";
  {
    std::ofstream out(upload, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kovra::Input in("/api/import", {});
  in.has_upload = true;
  in.upload_filename = "fuzz.kovra";
  in.upload_path = upload;
  kovra::Response res;
  // The frame answers a refusal thrown by the handler; here it is the answer.
  try {
    kovra::import_data(journal->ctx, in, res);
  } catch (const kovra::Refusal& refusal) {
    res.status = refusal.status;
    res.body = refusal.message;
  }
  fs::remove(upload);
  if (res.status != 200 && res.status != 400) {
    std::fprintf(stderr, "unexpected status %d: %s\n", res.status, res.body.c_str());
    std::abort();
  }
  journal->check_files();
  return 0;
}
