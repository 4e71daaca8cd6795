// thumbnail_bench [RUNS]: time and peak memory of one thumbnail of a
// 3840x2160 PNG screenshot and of a 6000x4000 JPEG photo, against
// vipsthumbnail (same library, same box, Q=80, metadata stripped) and Pillow
// (Image.thumbnail with Lanczos, JPEG quality 80) on the same files; then a
// trade with one and with three such screenshots saved through
// POST /api/trades, against vipsthumbnail and Pillow run once and three at
// once (three processes).
//
// Targets: make_thumbnail within 1.1x of vipsthumbnail's time per image; three
// screenshots through the route within 1.3x of one.
//
// Times per image are medians. "warm" is the steady state inside a running
// process (for vipsthumbnail: one run over RUNS+1 copies minus a run over one,
// divided by RUNS); "process" is one fresh process for one image, start-up
// included. Peak memory is the maximum resident size of that one-image process
// (Pillow's includes the Python interpreter, about 10 MB).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "images/images.h"

namespace fs = std::filesystem;
using kovra::bench::Clock;
using kovra::bench::median;
using kovra::bench::seconds_since;
using vips::VImage;

extern char** environ;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ProcessRun {
  double seconds = 0;
  std::string output;  // first line of standard output
  bool ok = false;
};

// Launcher mode: runs the program and prints its peak resident memory in KB.
// A child's peak starts from its parent's size at the fork, so the
// measurements go through this small fresh process rather than from the
// benchmark, which holds the test images.
int spawn_and_report(char** argv) {
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs a program to its end; its time and first output line.
ProcessRun run_process(const std::vector<std::string>& argv, const fs::path& scratch) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const fs::path out = scratch / "stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessRun run;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = seconds_since(start);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const std::string text = read_text(out);
  run.output = text.substr(0, text.find('\n'));
  return run;
}

// The peak resident memory of one run of a program, in MB.
double peak_mb(const fs::path& self, std::vector<std::string> argv, const fs::path& scratch) {
  argv.insert(argv.begin(), {self.string(), "--spawn"});
  const ProcessRun run = run_process(argv, scratch);
  return run.ok ? std::stod(run.output) / 1024.0 : NAN;
}

// A trading screenshot: dark background, grid, candles, a price line and
// labels; large flat areas as real screenshots have, so PNG compresses it
// the usual way.
VImage screenshot(int width, int height) {
  std::mt19937 rng(7);
  // A soft vertical gradient and one busy panel (an embedded heat map) give
  // the file a realistic size.
  const VImage shade = VImage::xyz(width, height)[1] * (12.0 / height);
  VImage image = (VImage::bandjoin({shade + 14, shade + 18, shade + 26})).cast(VIPS_FORMAT_UCHAR);
  const VImage panel = VImage::gaussnoise(640, 360, VImage::option()->set("mean", 90.0)->set("sigma", 30.0));
  image = image.insert(VImage::bandjoin({panel, panel * 0.6, panel * 0.3}).cast(VIPS_FORMAT_UCHAR), width - 700, 60)
              .copy_memory();
  for (int x = 0; x < width; x += 80) image.draw_rect({40, 44, 56}, x, 0, 1, height);
  for (int y = 0; y < height; y += 60) image.draw_rect({40, 44, 56}, 0, y, width, 1);
  double price = height / 2.0;
  for (int x = 20; x + 12 < width - 200; x += 16) {
    const double next = std::clamp(price + std::normal_distribution<double>(0, 25)(rng), 100.0, height - 100.0);
    const int top = static_cast<int>(std::min(price, next));
    const int body = std::max(2, static_cast<int>(std::abs(next - price)));
    const std::vector<double> colour =
        next < price ? std::vector<double>{38, 166, 154} : std::vector<double>{239, 83, 80};
    image.draw_rect(colour, x + 5, top - 15, 2, body + 30);
    image.draw_rect(colour, x, top, 12, body);
    price = next;
  }
  image.draw_rect({41, 98, 255}, 0, static_cast<int>(price), width, 2);
  const VImage label =
      VImage::text("NQ 1m  18,234.50  +42.25  Vol 12,345", VImage::option()->set("dpi", 300)->set("font", "sans 12"));
  const VImage white = label.new_from_image({220, 220, 220}).cast(VIPS_FORMAT_UCHAR);
  const auto srgb = VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB);
  image = image.copy(srgb).composite2(
      white.bandjoin(label).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
      VIPS_BLEND_MODE_OVER, VImage::option()->set("x", 40)->set("y", 30));
  return image.extract_band(0, VImage::option()->set("n", 3)).copy_memory();
}

// A photograph: smooth gradients with sensor-like noise.
VImage photo(int width, int height) {
  const VImage xy = VImage::xyz(width, height);
  const VImage x = xy[0] / width;
  const VImage y = xy[1] / height;
  const VImage r = (x * 3.1).sin() * 60 + 120;
  const VImage g = (y * 2.3 + x).cos() * 50 + 110;
  const VImage b = (x * y * 5.0).sin() * 70 + 100;
  const VImage noise = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 8.0)->set("mean", 0.0));
  return (VImage::bandjoin({r, g, b}) + noise).cast(VIPS_FORMAT_UCHAR);
}

constexpr const char* PILLOW_SCRIPT = R"(import sys, time
from PIL import Image
path, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
times = []
for _ in range(runs):
    start = time.perf_counter()
    im = Image.open(path)
    im.thumbnail((300, 300), Image.LANCZOS)
    if im.mode not in ("RGB", "L"):
        im = im.convert("RGB")
    im.save(out, "JPEG", quality=80)
    times.append(time.perf_counter() - start)
times.sort()
print(times[len(times) // 2])
)";

struct Figures {
  double warm = NAN, process = NAN, peak_mb = NAN;
};

void print_row(const char* who, const Figures& f, double floor) {
  std::printf("  %-15s warm %7.1f ms   process %7.1f ms   peak %6.1f MB", who, f.warm * 1000, f.process * 1000,
              f.peak_mb);
  if (!std::isnan(floor) && !std::isnan(f.warm)) std::printf("   %.2fx vipsthumbnail", f.warm / floor);
  std::printf("\n");
}

// Runs the programs at once; the time until the last has ended.
double run_at_once(const std::vector<std::vector<std::string>>& programs) {
  std::vector<pid_t> pids;
  const auto start = Clock::now();
  for (const auto& argv : programs) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pids.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  return seconds_since(start);
}

// A trade with `count` copies of the screenshot, saved as the page saves it.
double save_trade_ms(int port, const std::string& bytes, const std::string& ext, int count) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(120, 0);
  httplib::MultipartFormDataItems form = {{"notes", "bench", "", ""}};
  for (int i = 0; i < count; ++i) form.push_back({"images", bytes, "shot" + std::to_string(i) + ext, "image/png"});
  const auto start = Clock::now();
  auto res = client.Post("/api/trades", form);
  const double ms = kovra::bench::ms_since(start);
  if (!res || res->status != 201) {
    std::printf("  POST /api/trades FAILED\n");
    std::exit(1);
  }
  return ms;
}

// One and three screenshots through the route, against the tools run once
// and three at once on the same file.
void route_figures(const fs::path& source, const fs::path& script, const fs::path& dir, int runs, bool vips_ok,
                   bool pillow_ok) {
  const fs::path program = dir / "program";
  kovra::Ctx ctx = kovra::bench::open_program(program);
  const std::string bytes = read_text(source);
  const std::string ext = source.extension().string();
  std::vector<double> one, three, one_read, three_read;
  {
    kovra::bench::InProcessServer server(ctx);
    save_trade_ms(server.port(), bytes, ext, 1);  // the image module is opened once
    for (int i = 0; i < runs; ++i) {
      one.push_back(save_trade_ms(server.port(), bytes, ext, 1));
      three.push_back(save_trade_ms(server.port(), bytes, ext, 3));
      // The same requests with the parts named ".bin", which the route skips:
      // what reading the request and storing the trade cost without images.
      one_read.push_back(save_trade_ms(server.port(), bytes, ".bin", 1));
      three_read.push_back(save_trade_ms(server.port(), bytes, ".bin", 3));
    }
  }
  fs::remove_all(program);
  std::printf("  POST /api/trades   one %7.1f ms   three %7.1f ms = %.2fx one (target <= 1.3x)\n", median(one),
              median(three), median(three) / median(one));
  std::printf(
      "    the same requests, images skipped: one %.1f ms, three %.1f ms; the images' own share: "
      "one %.1f ms, three %.1f ms = %.2fx\n",
      median(one_read), median(three_read), median(one) - median(one_read), median(three) - median(three_read),
      (median(three) - median(three_read)) / (median(one) - median(one_read)));

  const std::string out = (dir / "out_%s.jpg[Q=80,strip]").string();
  const std::string jpeg_out = (dir / "pillow.jpg").string();
  std::vector<std::vector<std::string>> tools;
  if (vips_ok) tools.push_back({"vipsthumbnail", "--size", "300", "-o", out, source.string()});
  if (pillow_ok) tools.push_back({"/usr/bin/python3", script.string(), source.string(), jpeg_out, "1"});
  for (const auto& tool : tools) {
    std::vector<double> alone, at_once;
    for (int i = 0; i < runs; ++i) {
      alone.push_back(run_at_once({tool}) * 1000);
      at_once.push_back(run_at_once({tool, tool, tool}) * 1000);
    }
    std::printf("  %-18s one %7.1f ms   three at once %7.1f ms   route's three = %.2fx these three\n",
                tool[0] == "vipsthumbnail" ? "vipsthumbnail" : "Pillow", median(alone), median(at_once),
                median(three) / median(at_once));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: one thumbnail in a fresh process, for its peak memory.
  if (argc == 3 && std::string(argv[1]) == "--one") return kovra::make_thumbnail(argv[2]).empty() ? 1 : 0;
  if (argc >= 3 && std::string(argv[1]) == "--spawn") return spawn_and_report(argv + 2);

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (VIPS_INIT(argv[0]) != 0) return 1;
  const fs::path dir = kovra::bench::make_temp_dir("thumbnail-bench");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path script = dir / "pillow_thumb.py";
  std::ofstream(script) << PILLOW_SCRIPT;

  struct Source {
    const char* label;
    fs::path path;
  };
  const Source sources[] = {{"3840x2160 PNG screenshot", dir / "screenshot.png"},
                            {"6000x4000 JPEG photo", dir / "photo.jpg"}};
  screenshot(3840, 2160).write_to_file(sources[0].path.c_str());
  photo(6000, 4000).write_to_file((sources[1].path.string() + "[Q=90]").c_str());

  std::printf("thumbnail_bench: median of %d runs; target: make_thumbnail warm time within 1.1x of vipsthumbnail\n",
              runs);
  for (const auto& source : sources) {
    std::printf("%s (%.1f MB file)\n", source.label, static_cast<double>(fs::file_size(source.path)) / 1e6);

    Figures ours;
    std::vector<double> times;
    kovra::make_thumbnail(source.path);  // vips start-up is not part of a thumbnail
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      if (kovra::make_thumbnail(source.path).empty()) std::printf("  make_thumbnail FAILED\n");
      times.push_back(seconds_since(start));
    }
    ours.warm = median(times);
    times.clear();
    for (int i = 0; i < runs; ++i)
      times.push_back(run_process({self.string(), "--one", source.path.string()}, dir).seconds);
    ours.process = median(times);
    ours.peak_mb = peak_mb(self, {self.string(), "--one", source.path.string()}, dir);

    Figures vipsthumbnail;
    const std::string out = (dir / "out_%s.jpg[Q=80,strip]").string();
    const ProcessRun probe = run_process({"vipsthumbnail", "--size", "300", "-o", out, source.path.string()}, dir);
    if (probe.ok) {
      std::vector<std::string> many = {"vipsthumbnail", "--size", "300", "-o", out};
      for (int i = 0; i <= runs; ++i) {
        const fs::path copy = dir / ("copy" + std::to_string(i) + source.path.extension().string());
        fs::copy_file(source.path, copy, fs::copy_options::overwrite_existing);
        many.push_back(copy.string());
      }
      std::vector<double> single;
      for (int i = 0; i < runs; ++i)
        single.push_back(run_process({"vipsthumbnail", "--size", "300", "-o", out, source.path.string()}, dir).seconds);
      std::vector<double> batches;
      for (int i = 0; i < 3; ++i) batches.push_back(run_process(many, dir).seconds);
      vipsthumbnail.process = median(single);
      vipsthumbnail.peak_mb = peak_mb(self, {"vipsthumbnail", "--size", "300", "-o", out, source.path.string()}, dir);
      vipsthumbnail.warm = (median(batches) - vipsthumbnail.process) / runs;
    }

    Figures pillow;
    const std::string jpeg_out = (dir / "pillow.jpg").string();
    const ProcessRun warm =
        run_process({"/usr/bin/python3", script.string(), source.path.string(), jpeg_out, std::to_string(runs)}, dir);
    if (warm.ok) {
      pillow.warm = std::stod(warm.output);
      std::vector<double> single;
      for (int i = 0; i < runs; ++i)
        single.push_back(
            run_process({"/usr/bin/python3", script.string(), source.path.string(), jpeg_out, "1"}, dir).seconds);
      pillow.process = median(single);
      pillow.peak_mb = peak_mb(self, {"/usr/bin/python3", script.string(), source.path.string(), jpeg_out, "1"}, dir);
    }

    print_row("make_thumbnail", ours, vipsthumbnail.warm);
    if (probe.ok)
      print_row("vipsthumbnail", vipsthumbnail, vipsthumbnail.warm);
    else
      std::printf("  vipsthumbnail   not available\n");
    if (warm.ok)
      print_row("Pillow", pillow, vipsthumbnail.warm);
    else
      std::printf("  Pillow          not available\n");

    route_figures(source.path, script, dir, runs, probe.ok, warm.ok);
  }
  fs::remove_all(dir);
  return 0;
}
