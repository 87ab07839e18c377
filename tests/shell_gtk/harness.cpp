/*
 * Gives tests a live GTK shell whose pages and command answers come from memory. A test opens a
 * window, the page's `view` query picks a branch of the script, and the script sends its findings
 * through the `report` command into `reports_`. The test gets to see them by pumping the GLib main
 * context, because callbacks run on the thread that iterates it; waits for time and for child
 * programs use the same loop. `x_session` puts DISPLAY into the environment, so it has to run
 * before GTK opens its display.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace bm::test {

namespace fs = std::filesystem;

namespace {

// The inline script is there to be blocked: under `script-src 'self'` it must not run, while the
// inline style is allowed, so the `csp` view should report `inline` false and `width` 123. `defer`
// holds test.js back until the body is parsed, when the box exists and the inline script has had
// its chance.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><script defer src="/test.js"></script></head>
<body><div id="box" style="width: 123px; height: 10px"></div>
<script>window.inlineRan = true;</script></body></html>
)";

// Every page reports as "<label>:<key>" through the command "report".
constexpr const char* kScript = R"JS((async () => {
  const b = window.__BRINDLEMOOR__;
  const view = new URLSearchParams(location.search).get('view');
  const report = (key, value) =>
    b.invoke('report', { key: `${b.label}:${key}`, value: value === undefined ? null : value });
  const outcome = async (promise) => {
    try {
      const ok = await promise;
      return { ok: ok === undefined ? null : ok };
    } catch (e) {
      return { error: e };
    }
  };
  if (view === 'csp') {
    await report('csp', {
      inline: window.inlineRan === true,
      width: document.getElementById('box').offsetWidth,
      bridge: typeof b.invoke,
    });
  } else if (view === 'invoke') {
    await report('unknown', await outcome(b.invoke('no_such_command', {})));
    await report('echo', await outcome(b.invoke('echo', { a: [1, 'x'] })));
    const got = await outcome(b.invokeBytes('bytes', { size: 1048576 }));
    if (got.error !== undefined) {
      await report('bytes', got);
    } else {
      const v = new Uint8Array(got.ok);
      let same = true;
      for (let i = 0; i < v.length && same; i++) same = v[i] === ((i * 31 + 7) & 255);
      await report('bytes', { buffer: got.ok instanceof ArrayBuffer, length: v.length, same });
    }
    await report('empty', await outcome(b.invokeBytes('bytes', { size: 0 }).then((x) => x.byteLength)));
    // Frame-sized answers in a row and at once, each with bytes of its own:
    // memory that carried one answer carries another only once it was read.
    const sizes = [3000000, 3000000, 2400000, 3000000];
    const holds = (buffer, size, seed) => {
      const v = new Uint8Array(buffer);
      if (v.length !== size) return false;
      for (let i = 0; i < v.length; i++) if (v[i] !== ((i * 31 + seed) & 255)) return false;
      return true;
    };
    let inRow = true;
    for (const [n, size] of sizes.entries())
      inRow = holds(await b.invokeBytes('bytes', { size, seed: n }), size, n) && inRow;
    const together = await Promise.all(sizes.map((size, n) => b.invokeBytes('bytes', { size, seed: 10 + n })));
    await report('bytes-again', { inRow, atOnce: together.every((x, n) => holds(x, sizes[n], 10 + n)) });
    // Arguments large enough to cross in a memory file, as an object and as
    // ready text; then a longer one, mostly of three-byte characters, whose
    // bytes outgrow what the earlier ones left for them.
    const large = { text: 'Grüße "quoted" \u2028 line\n'.repeat(12000), n: [1, 2.5, null] };
    const wide = { text: '€ Grüße'.repeat(40000) };
    for (const [key, args, sent] of [['large', large, b.invoke('echo', large)],
      ['large-text', large, b.invokeJson('echo', JSON.stringify(large))], ['large-wide', wide, b.invoke('echo', wide)]]) {
      const back = await outcome(sent);
      await report(key, back.error !== undefined ? back : { same: JSON.stringify(back.ok) === JSON.stringify(args) });
    }
    // Raw bytes beside the arguments: a view into the middle of a buffer, with
    // small and with large arguments.
    const whole = new Uint8Array(3000016);
    for (let i = 0; i < whole.length; i++) whole[i] = (i * 13 + 5) & 255;
    const part = new Uint8ClampedArray(whole.buffer, 8, 3000000);
    const sum = (v) => v.reduce((a, x, i) => (a + x * ((i % 7) + 1)) % 1000003, 0);
    for (const [key, args] of [['data', { a: 1 }], ['data-large', large]]) {
      const back = await outcome(b.invokeWithData('data_echo', args, part));
      await report(key, back.error !== undefined ? { sendsData: b.sendsData, ...back }
        : { sendsData: b.sendsData, args: JSON.stringify(back.ok.args) === JSON.stringify(args),
            length: back.ok.length, sum: back.ok.sum === sum(part) });
    }
    await report('json-as-bytes', await outcome(b.invokeBytes('echo', {})));
  } else if (view === 'late') {
    // Answered 15 s on. Meanwhile no message crosses for 12 s, so WebKit lets
    // its context for replies go, and the next message makes a new one.
    const late = outcome(b.invoke('late', {}));
    await new Promise((resolve) => setTimeout(resolve, 12000));
    const between = await outcome(b.invoke('echo', { n: 1 }));
    const got = await late;
    await report('late', { between, got, after: await outcome(b.invoke('echo', { n: 2 })) });
  } else if (view === 'events') {
    await b.listen('payload-test', (e) => report('event', e.payload));
    await b.listen('capture-error', (e) => report('capture-error', e.payload));
    const stop = await b.listen('stopped', (e) => report('stopped', e.payload));
    stop();
    await report('listening', true);
  } else if (view === 'emitter') {
    await report('emit', await outcome(b.emit('capture-error', 'boom')));
    await report('emit-other', await outcome(b.emit('selection-capture', 1)));
  } else if (view === 'denied') {
    await report('listen', await outcome(b.listen('payload-test', () => {})));
    await report('emit', await outcome(b.emit('capture-error', 'x')));
    await report('hide', await outcome(b.hide()));
  } else if (view === 'files') {
    const cases = await b.invoke('file_cases', {});
    for (const c of cases) {
      const url = c.url ?? b.fileUrl(c.path);
      let r;
      if (c.video) {
        // What a video element makes of the media address: GStreamer reads it.
        r = await new Promise((resolve) => {
          const v = document.createElement('video');
          v.muted = true;
          v.preload = 'metadata';
          v.onloadedmetadata = () => resolve({ width: v.videoWidth, height: v.videoHeight, src: v.currentSrc });
          v.onerror = () => resolve({ error: v.error ? v.error.code : 0, src: v.currentSrc });
          v.src = b.mediaUrl(c.path);
          document.body.appendChild(v);
        });
      } else try {
        const res = await fetch(url, { headers: c.range ? { Range: c.range } : {} });
        r = { status: res.status, range: res.headers.get('Content-Range'), body: await res.text() };
      } catch (e) {
        r = { error: String(e) };
      }
      await report(c.name, r);
    }
    await report('done', true);
  } else if (view === 'drag') {
    const cases = await b.invoke('file_cases', {});
    for (const c of cases) await report(c.name, await outcome(b.startDrag(c.paths, c.icon)));
    await report('done', true);
  } else if (view === 'colour') {
    // One colour over the whole view, unlike its window's background.
    document.documentElement.style.background = '#00ff80';
    await report('coloured', true);
  } else if (view === 'elsewhere') {
    // Another local server, on a port that is not the byte server's.
    const { url } = await b.invoke('file_cases', {});
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const fetched = await fetch(url + '/fetch').then((r) => `status ${r.status}`, () => 'refused');
    const image = await new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('loaded');
      i.onerror = () => resolve('refused');
      i.src = url + '/image.png';
    });
    await report('elsewhere', { fetched, image, violations: [...new Set(violations)].sort() });
  } else {
    await report('loaded', { view, url: b.fileUrl('/a b/c#d?.mp4') });
  }
})();
)JS";

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace

namespace {
std::string& why_no_x_session() {
  static std::string why;
  return why;
}
}  // namespace

const std::string& x_session_why() {
  return why_no_x_session();
}

// A failed start leaves `server` null and is tried again on the next call; a successful one is
// kept until the process ends, and the caller only borrows the pointer.
Xvfb* x_session(bool window_manager) {
  static std::unique_ptr<Xvfb> server;
  static bool wm = false;
  if (!server) {
    server = Xvfb::start("1920x1080x24", &why_no_x_session());
    if (!server) return nullptr;
    ::setenv("DISPLAY", server->name().c_str(), 1);
  }
  // Once started, the window manager stays, so a later call with false still gets a server that
  // has one. A failure here returns null but keeps the server for calls that need no window
  // manager.
  if (window_manager && !wm) {
    if (!server->start_window_manager(&why_no_x_session())) return nullptr;
    wm = true;
  }
  return server.get();
}

Harness::Harness(std::map<std::string, std::string> extra_assets, fs::path web_extension_dir,
                 std::string policy) {
  // emplace leaves an existing key alone, so a test can replace either page file with its own.
  extra_assets.emplace("/index.html", kIndex);
  extra_assets.emplace("/test.js", kScript);
  shell::GtkShellOptions options;
  options.content_security_policy = std::move(policy);
  options.library_dir = library;
  // The build's own extension unless the test names another folder.
  options.web_extension_dir = web_extension_dir.empty() ? fs::path(BM_TEST_WEB_EXTENSION_DIR)
                                                        : std::move(web_extension_dir);
  options.assets =
      [assets = std::move(extra_assets)](std::string_view path) -> std::optional<shell::Asset> {
    auto it = assets.find(std::string(path));
    if (it == assets.end()) return std::nullopt;
    std::string type = path.ends_with(".js") ? "text/javascript" : "text/html; charset=utf-8";
    return shell::Asset{bytes_of(it->second), type};
  };
  auto made = shell::make_gtk_shell(std::move(options));
  // Throwing here means that a Harness that exists has a shell.
  if (!made) throw std::runtime_error(made.error());
  shell = std::move(*made);
  // The handler keeps `this` and uses its members, which is why the destructor has to end the
  // shell first.
  shell->set_command_handler([this](shell::CommandRequest request) {
    const Json& args = std::get<Json>(request.body);
    // Asked first, so a test can take over a built-in command or add one such as `late`, which has
    // no branch below.
    if (extra_command && extra_command(request)) return true;
    if (request.command == "report") {
      reports_[args.at("key").get<std::string>()].push_back(args.at("value"));
      // The page awaits each report, so without an answer the script would stop at its first one.
      request.reply.answer(shell::CommandAnswer::json(nullptr));
    } else if (request.command == "echo") {
      request.reply.answer(shell::CommandAnswer::json(args));
    } else if (request.command == "data_echo") {
      // Null length and sum mean that no data came with the request; data of zero bytes would give
      // 0 for both.
      Json out = {{"args", args}, {"length", nullptr}, {"sum", nullptr}};
      if (request.data) {
        uint64_t sum = 0;
        // The same weighted sum as `sum` in the script, so that a view read from the wrong offset
        // shows. The page's view starts at byte 8 of its buffer: the first bytes 109, 122 and 135
        // add 109 + 244 + 405 = 758, while bytes 0 to 2 of the buffer are 5, 18 and 31 and would
        // add 134.
        for (size_t i = 0; i < request.data->size(); ++i)
          sum = (sum + (*request.data)[i] * (i % 7 + 1)) % 1000003;
        out["length"] = request.data->size();
        out["sum"] = sum;
      }
      request.reply.answer(shell::CommandAnswer::json(out));
    } else if (request.command == "bytes") {
      size_t size = args.at("size").get<size_t>();
      // Seed 7 is what the script's first `bytes` check expects when it sends none: byte 0 is 7,
      // byte 8 is 255 and byte 9 is 286 & 255 = 30.
      const size_t seed = args.value("seed", size_t{7});
      shell::Bytes bytes(size);
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) & 255);
      // Answered from another thread, as the runtime's tasks do.
      std::thread([reply = request.reply, bytes = std::move(bytes)]() mutable {
        reply.answer(shell::CommandAnswer::raw(std::move(bytes)));
      }).detach();
    } else if (request.command == "file_cases") {
      // Read when the page asks, so a test fills `file_cases` before it opens the page.
      request.reply.answer(shell::CommandAnswer::json(file_cases));
    } else {
      return false;
    }
    return true;
  });
}

// Members are destroyed in reverse order of declaration, so `extra_command` and `reports_` would
// go before `shell`, whose handler uses them. Ending the shell first avoids that; `library`,
// declared before it, outlives it as well.
Harness::~Harness() {
  shell.reset();
}

// pred is tested before the first iteration, so a condition that already holds returns true
// without running any callback. The deadline is looked at only between iterations, so a slow
// callback can overrun it.
bool Harness::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Does not block in GLib, because some conditions, such as a clock or an exited child, change
    // without an event to wake the loop. It sleeps only when nothing was ready.
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Returns a borrowed pointer, null when no title matches; if several windows share the title, the
// last one in the list wins.
GtkWidget* window_titled(const std::string& title) {
  GtkWidget* window = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    const char* named = gtk_window_get_title(GTK_WINDOW(l->data));
    if (named && named == title) window = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  return window;
}

void Harness::pump_for(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  // The condition ends the wait, not the timeout: for 100 ms it turns true just after 100 while
  // the limit stands at 200.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, duration * 2);
}

Status Harness::open(const std::string& label, const std::string& url, bool visible) {
  shell::WindowOptions options;
  options.label = label;
  options.url = url;
  // `window_titled` finds the window by this: label `a` gives `Test a`, and its page reports under
  // keys such as `a:echo`.
  options.title = "Test " + label;
  options.width = 320;
  options.height = 200;
  options.visible = visible;
  return shell->windows().create(options);
}

std::string Harness::output_of(const std::vector<std::string>& argv) {
  int fds[2];
  // Non-blocking, so that reading an empty pipe does not stop the UI loop, which the child may be
  // waiting on. Close-on-exec keeps these descriptors out of the child; the copy that adddup2 puts
  // on descriptor 1 does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  // Without a child there is nothing to wait for, so a failed spawn ends with empty output.
  bool exited = spawned != 0;
  pump_until(
      [&] {
        char buffer[4096];
        // Emptied on each round, as a full pipe could stall the child before it exits.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        int status = 0;
        // WNOHANG keeps the loop turning. `exited` guards the pid, which names no child after a
        // failed spawn.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited;
      },
      std::chrono::seconds(10));
  // The child may write its last bytes and exit between the read and the waitpid above, so the
  // pipe is drained once more. After a timeout this still returns what has arrived.
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  return out;
}

}  // namespace bm::test
