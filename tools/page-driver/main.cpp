// page-driver: the back end on the in-memory shell and screen, driven by JSON
// lines. One object a line on standard input:
//   {"id": 7, "window": "main", "command": "list_captures", "args": {...}}
//   {"id": 8, "command": "x", "bytes": "<base64>"}        raw-bytes body
//   {"id": 9, "command": "x", "args": {...}, "data": "<base64>"}  bytes beside the arguments
//   {"driver": "...", ...}                                 scripts the platform
// One JSON line out per answer, per event and per driver reply. The driver
// exits when its input has ended and every answer is out. Arguments after the
// program name are the launch arguments ("page-driver --screen").
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "desktop_update/bundle.hpp"
#include "main/entry.hpp"
#include "screen/fake/fake_screen.hpp"
#include "script.hpp"
#include "shell/fake/fake_shell.hpp"

namespace bm::driver {
namespace {

class Output {
 public:
  void line(const Json& value) {
    std::lock_guard hold(mutex_);
    std::fputs(write_json(value).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class Pending {
 public:
  void add() {
    std::lock_guard hold(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard hold(mutex_);
      --count_;
    }
    cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

Json answer_line(const Json& id, const shell::CommandAnswer& answer) {
  Json out = Json::object();
  out["id"] = id;
  switch (answer.kind) {
    case shell::CommandAnswer::Kind::Json:
      out["ok"] = true;
      out["value"] = answer.value;
      break;
    case shell::CommandAnswer::Kind::Bytes:
      out["ok"] = true;
      out["bytes"] = base64_encode(answer.bytes);
      break;
    case shell::CommandAnswer::Kind::Failure:
      out["ok"] = false;
      out["error"] = answer.value;
      break;
  }
  return out;
}

void read_input(const App& app, shell::FakeShell& shell, screen::FakeScreen& screen, Output& out,
                Pending& pending) {
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_json_unique(text);
    if (!parsed || !parsed->is_object()) {
      out.line({{"driver", "error"},
                {"error", parsed ? std::string("a line must be a JSON object") : parsed.error()}});
      continue;
    }
    const Json& line = *parsed;
    if (line.contains("driver")) {
      if (line["driver"] == "wait") {
        pending.wait_all();
        shell.drain();
        out.line({{"driver", "wait"}, {"ok", true}});
        continue;
      }
      Json reply = run_script(app, shell, screen, line, [&] {
        pending.wait_all();
        shell.drain();
      });
      if (!reply.is_null()) out.line(reply);
      continue;
    }

    shell::CommandRequest request;
    request.command = line.value("command", "");
    request.window_label = line.value("window", "main");
    const auto decoded = [&](const char* key) {
      return base64_decode(line[key].is_string() ? line[key].get<std::string>() : "");
    };
    if (line.contains("bytes")) {
      auto bytes = decoded("bytes");
      request.body = bytes ? shell::CommandBody(std::move(*bytes)) : shell::CommandBody(Json());
    } else if (line.contains("args")) {
      request.body = line["args"];
    }
    if (line.contains("data")) {
      auto data = decoded("data");
      if (data) request.data = std::make_shared<shell::Bytes>(std::move(*data));
    }
    const Json id = line.contains("id") ? line["id"] : Json();
    pending.add();
    request.reply = shell::Reply([&out, &pending, id](shell::CommandAnswer answer) {
      out.line(answer_line(id, answer));
      pending.done();
    });
    shell.deliver_command(std::move(request));
  }
  pending.wait_all();
  shell.drain();
  shell.exit(0);
}

}  // namespace
}  // namespace bm::driver

int main(int argc, char** argv) {
  using namespace bm;
  if (auto code = run_bundle_mode(argc, argv)) return *code;
  std::ios::sync_with_stdio(false);
  shell::FakeShell shell;
  screen::FakeScreen screen;
  driver::Output out;
  driver::Pending pending;
  shell.set_event_sink([&out](const shell::SentEvent& e) {
    out.line({{"event", e.event},
              {"payload", e.payload},
              {"target", e.target ? Json(*e.target) : Json()}});
  });

  std::vector<std::string> arguments(argv, argv + argc);
  std::thread reader;
  driver::DriverClock clock;
  RunOptions options;
  options.recording_clock = &clock;
  options.on_ready = [&](const App& app) {
    reader = std::thread([&, app] { driver::read_input(app, shell, screen, out, pending); });
  };
  const int code = run_application(shell, screen, arguments, options);
  if (reader.joinable()) {
    // A quit from the input ends the loop while lines may remain; the reader
    // finishes on its own at end of input.
    reader.detach();
  }
  std::fflush(stdout);
  _exit(code);
}
