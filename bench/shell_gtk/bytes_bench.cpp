// Times invokeBytes from the page's call to its ArrayBuffer for frozen-screen
// sized answers (a 12-byte header and 4 bytes a pixel).
//   shell_gtk_bytes_bench [rounds] [loopback]
// "loopback" leaves out the web-process extension, so answers go over HTTP.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "harness.hpp"

namespace {

// Serves a page whose script drives the benchmark while the native side answers its commands. The
// script asks for the plan, times each size for the given number of rounds, reports the times and
// finally says it is done. main() pumps the harness until that last command sets `done`, or gives
// up after 120 seconds.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<script defer src="/bench.js"></script></head><body></body></html>)";

// Requests run one after another, so rounds never overlap. A wrong length throws, which means
// bench_done is never sent and main() ends with its timeout error.
constexpr const char* kScript = R"JS((async () => {
  const b = window.__BRINDLEMOOR__;
  const { sizes, rounds } = await b.invoke('bench_plan', {});
  for (const size of sizes) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const start = performance.now();
      const buffer = await b.invokeBytes('bench_bytes', { size });
      times.push(performance.now() - start);
      if (buffer.byteLength !== size) throw new Error('wrong length');
    }
    await b.invoke('bench_result', { size, times });
  }
  await b.invoke('bench_done', {});
})();
)JS";

}  // namespace

int main(int argc, char** argv) {
  bm::test::enter_test_session(argc, argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (!bm::test::x_session(false)) {
    std::fprintf(stderr, "Xvfb is not installed\n");
    return 1;
  }
  std::filesystem::path extensions;
  // Looked for only as the second argument, so a round count has to come before it, as in "10
  // loopback".
  if (argc > 2 && std::string_view(argv[2]) == "loopback") {
    extensions = std::filesystem::temp_directory_path() / "bm-no-web-extensions";
    std::filesystem::create_directories(extensions);
  }
  bm::test::Harness h({{"/bench.html", kPage}, {"/bench.js", kScript}}, extensions);
  // These come to 8294412 and 33177612 bytes.
  const std::vector<size_t> sizes = {12 + 1920u * 1080 * 4, 12 + 3840u * 2160 * 4};
  std::map<size_t, bm::shell::Bytes> cache;
  // Filled before the page opens and not changed afterwards, because the worker threads read these
  // buffers by reference.
  for (size_t size : sizes) cache[size] = bm::shell::Bytes(size, 0x5a);
  bool done = false;
  h.extra_command = [&](bm::shell::CommandRequest& request) {
    const bm::Json& args = std::get<bm::Json>(request.body);
    if (request.command == "bench_plan") {
      request.reply.answer(bm::shell::CommandAnswer::json({{"sizes", sizes}, {"rounds", rounds}}));
    } else if (request.command == "bench_bytes") {
      // Answered from a worker thread with a fresh copy, as pending_capture does.
      const bm::shell::Bytes& bytes = cache.at(args.at("size").get<size_t>());
      // The reply is captured by copy, since the thread can outlive this call and its request.
      std::thread([reply = request.reply, &bytes] {
        reply.answer(bm::shell::CommandAnswer::raw(bytes));
      }).detach();
    } else if (request.command == "bench_result") {
      std::vector<double> times = args.at("times").get<std::vector<double>>();
      std::sort(times.begin(), times.end());
      // With an even count this takes the upper middle value: for 10 rounds, index 5, the sixth
      // smallest.
      std::printf("%zu bytes (%.1f MB): median %.1f ms, min %.1f ms, max %.1f ms over %zu rounds\n",
                  args.at("size").get<size_t>(), args.at("size").get<double>() / 1e6,
                  times[times.size() / 2], times.front(), times.back(), times.size());
      // The page waits for this answer before starting the next size, so printing falls outside
      // its timed rounds.
      request.reply.answer(bm::shell::CommandAnswer::json(nullptr));
    } else if (request.command == "bench_done") {
      done = true;
      request.reply.answer(bm::shell::CommandAnswer::json(nullptr));
    } else {
      // Tells the harness that the command was not handled here.
      return false;
    }
    return true;
  };
  if (!h.open("main", "bench.html") ||
      !h.pump_until([&] { return done; }, std::chrono::seconds(120))) {
    std::fprintf(stderr, "the benchmark page did not finish\n");
    return 1;
  }
  return 0;
}
