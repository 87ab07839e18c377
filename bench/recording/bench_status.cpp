// recording_status while a recording runs: last_recording is empty then, so
// every call lists the recordings folder and looks at every record (the pages
// poll it several times a second on the UI thread).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "app/paths.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "recording/library.hpp"
#include "recording/session.hpp"
#include "recording/status.hpp"
#include "screen/fake/fake_screen.hpp"
#include "shell/fake/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;

// The library runs this function again for each trial iteration count, so the folder and its
// records are rebuilt every time, outside the timed loop.
void BM_recording_status(benchmark::State& state) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array, not a
  // pointer to a literal.
  char tmpl[] = "/tmp/bm-bench-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  bm::AppState app_state;
  bm::shell::FakeShell shell;
  bm::shell::Runtime runtime(1, 1);
  bm::screen::FakeScreen screen;
  bm::Resources resources;
  resources.library = bm::open_library(home / bm::kAppIdentifier);
  const bm::App app{app_state, shell, runtime, screen, resources};
  const fs::path dir = bm::recordings_dir(app).value();
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::string id = bm::new_id();
    // The stream is a temporary, closed at the end of the statement, so the file is written out
    // before timing starts.
    std::ofstream(dir / (id + ".mp4")) << "media";
    std::ofstream(dir / (id + ".png")) << "thumbnail";
    std::ofstream(dir / (id + ".json"))
        << bm::write_json(bm::Json{{"id", id},
                                   {"path", (dir / (id + ".mp4")).string()},
                                   {"thumbnailPath", (dir / (id + ".png")).string()},
                                   {"format", "mp4"},
                                   {"durationSeconds", 12.345},
                                   {"width", 1920},
                                   {"height", 1080},
                                   {"createdAt", 1765843200000 + i}});
  }
  app_state.shortcuts.stop_registered = true;
  (void)bm::begin_recording_session(app, "screen");  // a recording runs: last_recording is empty
  for (auto _ : state) {
    auto status = bm::recording_status(app);
    // A null result would mean that no stored recording was found, and the timing would not be of
    // the intended path. Leaving with break rather than return lets the cleanup below still run.
    if (!status || (*status)["result"].is_null()) {
      state.SkipWithError("no result");
      break;
    }
    benchmark::DoNotOptimize(status);
  }
  // The runtime is shut down first, so the folder exists for as long as the runtime is working.
  runtime.shutdown();
  fs::remove_all(home);
}
// The argument is the number of stored recordings, three files each, so 450 files. Real time also
// counts waiting on the disk.
BENCHMARK(BM_recording_status)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
