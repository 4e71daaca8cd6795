// Start-up, port choice and the two launch modes.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/server.h"

namespace kovra {

// The folders of a program directory; creates data/uploads and data/backups
// (and data with them). Throws when they cannot be made.
Ctx make_ctx(const std::filesystem::path& program_dir);

struct PortChoice {
  int port;
  int probe_fd;  // bound to 127.0.0.1:port and listening; reserves the port
};

// The first port of [first, last] that can be bound and listened on, with its
// probe socket; nothing when none is free.
std::optional<PortChoice> pick_port(int first = 5000, int last = 5019);

std::string page_url(int port);
// The console banner of browser mode, line end included.
std::string banner(const std::string& url);

// POST /api/instance/front: a second start on this data folder asks this
// program to show itself (the page opened again, or the window raised).
void bring_to_front(const Ctx& ctx, const Input& in, Response& res);

// Takes over the probe socket and serves on it on the calling thread until
// the server stops.
bool run_server(KovraServer& server, int port, int probe_fd);

// True once GET url answers 2xx; probes of 0.3 s with 0.1 s pauses.
bool wait_for_server(const std::string& url, double timeout_seconds = 10.0);

// The whole program after argument parsing: folders, log, server, backup
// thread, database, port and launch, for the given program directory and
// port range. Returns the exit status.
int run_kovra(const std::filesystem::path& program_dir, const std::vector<std::string>& args, int first_port = 5000,
              int last_port = 5019);

}  // namespace kovra
