// Entry point: finds the program directory from the executable's own path
// (never the working directory) and hands over to the launcher.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.h"

int main(int argc, char** argv) {
  try {
    std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = kovra::run_kovra(exe.parent_path(), args);
    // The backup and server threads never keep the program alive, and must
    // not see static objects torn down under them.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Kovra Journal could not start: %s\n", e.what());
    return 2;
  }
}
