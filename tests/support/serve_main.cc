// kovra_serve PROGRAM_DIR: the program's server on an ephemeral port of
// 127.0.0.1 for the page tests and benchmarks, which must not depend on ports
// 5000-5019 being free. Prints "PORT <n>" once it serves.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

#include "common/log.h"
#include "exchange/backups/backups.h"
#include "shell/routes.h"
#include "shell/shell.h"
#include "store/journal_check.h"
#include "store/store.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kovra_serve PROGRAM_DIR\n");
    return 2;
  }
  using namespace kovra;
  Ctx ctx = make_ctx(argv[1]);
  log_setup(ctx.data_dir / "kovra.log");
  auto server = create_server(ctx, route_table());
  start_backup_thread(ctx);
  init_db(ctx.db_path);
  start_journal_checker(ctx);
  auto choice = pick_port(0, 0);
  if (!choice) return 1;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(choice->probe_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("PORT %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  bool ok = server->serve_on_socket(choice->probe_fd);
  std::fflush(nullptr);
  std::_Exit(ok ? 0 : 1);
}
