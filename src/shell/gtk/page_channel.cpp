// The page channel: a page's message names a command or a shell operation;
// the answer goes back through the message's reply, raw bytes ahead of it.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include <asio/post.hpp>

#include "core/file.hpp"
#include "core/json.hpp"
#include "shell/gtk/answer_files.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/capability.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"

namespace bm::shell::gtk {

namespace {

// The answer channel of one page message. The WebKit objects are touched on
// the UI thread only, whichever thread answers or drops the last copy.
//
// No script value of ours is kept for the answer: WebKit reads a reply's value
// in the one script context it keeps for them, and lets that go after some
// idle seconds for a new one; a value made in the message's context and
// answered after that (a save dialog left open, a slow paste) was read across
// two script engines, and the program later crashed inside the engine. The
// answer goes as the reply's error text instead, a plain string WebKit turns
// into the page's value itself; the bridge reads its answer from it.
struct PendingReply {
  PendingReply(std::shared_ptr<UiLoop> loop, WebKitScriptMessageReply* r, WebKitWebView* v,
               bool page_takes_memfd)
      : ui(std::move(loop)),
        reply(webkit_script_message_reply_ref(r)),
        view(WEBKIT_WEB_VIEW(g_object_ref(v))),
        memfd_pages(page_takes_memfd) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  std::shared_ptr<UiLoop> ui;
  WebKitScriptMessageReply* reply;
  WebKitWebView* view;
  bool memfd_pages;  // the page's web process runs our extension

  ~PendingReply() {
    ui->run_or_post([loop = ui.get(), reply = reply, view = view] {
      loop->require_ui_thread();
      webkit_script_message_reply_unref(reply);
      g_object_unref(view);
    });
  }
};

// JSON answers from this size on cross in a memory file as well: a long
// string through the message reply is copied several times on its way.
constexpr size_t kLargeAnswer = 64 * 1024;

std::string envelope(CommandAnswer& answer, ByteServer& bytes) {
  try {
    switch (answer.kind) {
      case CommandAnswer::Kind::Json:
        return R"({"ok":true,"value":)" + write_json(answer.value) + "}";
      case CommandAnswer::Kind::Bytes:
        return R"({"ok":true,"bytes":)" + write_json(bytes.offer(std::move(answer.bytes))) + "}";
      case CommandAnswer::Kind::Failure:
        return R"({"ok":false,"error":)" + write_json(answer.value) + "}";
    }
  } catch (const std::exception& e) {
    return R"({"ok":false,"error":)" +
           write_json(fmt::format("The answer could not be encoded: {}", e.what())) + "}";
  }
  return R"({"ok":false,"error":"The answer could not be encoded"})";
}

// The largest argument a page may put in a memory file: an edited image of
// the editor's largest scene as a data URL, with room to spare.
constexpr uint64_t kLargestArgument = 256ull * 1024 * 1024;

// The argument file named `token`, taken from the window's list.
Result<File> take_argument_file(UiWindow& w, std::string_view token) {
  auto it = std::find_if(w.argument_files.begin(), w.argument_files.end(),
                         [&](const auto& entry) { return entry.first == token; });
  if (it == w.argument_files.end()) return fail("The arguments did not arrive");
  File file = std::move(it->second);
  w.argument_files.erase(it);
  return file;
}

// A memory file's whole content (any thread).
template <class Buffer>
Result<Buffer> read_whole(const File& file) {
  auto info = file.status();
  if (!info) return fail(info.error());
  auto size = static_cast<uint64_t>(info->st_size);
  if (size > kLargestArgument) return fail("The arguments are too large");
  Buffer out(size, 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(file.get(), out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("The arguments could not be read");
    done += static_cast<size_t>(n);
  }
  return out;
}

// The arguments in a memory file, read as JSON text (any thread).
Result<Json> read_argument(const File& file) {
  auto text = read_whole<std::string>(file);
  if (!text) return fail(text.error());
  return parse_json_unique(*text);
}

}  // namespace

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<UiWindow*>(data);
  w->shell->handle_message(*w, value, reply);
  return TRUE;
}

void GtkShell::handle_message(UiWindow& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  ui_->require_ui_thread();
  auto pending = std::make_shared<PendingReply>(ui_, reply, w.view, w.memfd_pages);
  Reply answer([pending, bytes = bytes_, files = answer_files_,
                spent = handlers_.spent_bytes](CommandAnswer a) {
    // Raw bytes go to the page's web process in a memory file ahead of the
    // reply that names them; without our extension there, over loopback. A
    // large JSON answer goes the same way, as its text.
    std::optional<AnswerFiles::Lent> file;
    std::string text;
    if (a.kind == CommandAnswer::Kind::Bytes && pending->memfd_pages) file = files->write(a.bytes);
    if (file) {
      text = R"({"ok":true,"bytesToken":")" + file->token + "\"}";
    } else {
      text = envelope(a, *bytes);
      if (pending->memfd_pages && text.size() >= kLargeAnswer)
        file = files->write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      if (file) text = R"({"ok":true,"textToken":")" + file->token + "\"}";
    }
    const bool bytes_in_file = file && a.kind == CommandAnswer::Kind::Bytes;
    auto lent = file ? std::make_shared<AnswerFiles::Lent>(std::move(*file)) : nullptr;
    pending->ui->run_or_post([pending = pending, text = std::move(text), file = std::move(lent)] {
      pending->ui->require_ui_thread();
      if (file) {
        int fd = file->fd.release();
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns the fd
        WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
            "bm-bytes", g_variant_new("(st)", file->token.c_str(), file->size), fds);
        g_object_unref(fds);
        webkit_web_view_send_message_to_page(pending->view, message, nullptr, nullptr, nullptr);
      }
      // The page's bridge parses the text: one string crosses to the web
      // process, not a tree of objects made here and copied there.
      webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
    });
    // Copied out: the buffer may serve the next answer of its size.
    if (bytes_in_file && spent) spent(std::move(a.bytes));
  });

  // The caller is the window whose view the message came from; the message
  // itself names only the operation and its arguments.
  auto message = std::make_shared<InboundMessage>();
  message->reply = answer;
  std::optional<File> file;
  std::optional<File> data_file;
  {
    // The bridge sends JSON text; any other value is read as JSON too.
    char* json =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    auto parsed = json ? parse_json_unique(json) : Result<Json>(fail("not JSON"));
    g_free(json);
    if (!parsed || !parsed->is_object() || !parsed->contains("cmd") ||
        !(*parsed)["cmd"].is_string()) {
      answer.answer(CommandAnswer::failure("Invalid message from the page"));
      return;
    }
    message->name = (*parsed)["cmd"].get<std::string>();
    // The memory file a token names came ahead of this message.
    auto take = [&](const Json& token, std::optional<File>& into) {
      auto taken = token.is_string() ? take_argument_file(w, token.get<std::string>())
                                     : Result<File>(fail("not a token"));
      if (taken)
        into = std::move(*taken);
      else
        message->args = fail(taken.error());
    };
    // A large argument, or the arguments inline.
    if (auto token = parsed->find("argsToken"); token != parsed->end())
      take(*token, file);
    else
      message->args = parsed->contains("args") ? std::move((*parsed)["args"]) : Json(nullptr);
    // Raw bytes beside the arguments, in a memory file of their own.
    if (auto token = parsed->find("dataToken"); token != parsed->end() && message->args)
      take(*token, data_file);
  }

  w.inbound.push_back(message);
  if (!file && !data_file) {
    message->ready = true;
    run_ready_messages(w.label);
    return;
  }
  // Read and parsed on the reader's one thread; the message then waits for
  // every one before it, so commands still run in the order pages sent them.
  auto files = std::make_shared<std::pair<std::optional<File>, std::optional<File>>>(
      std::move(file), std::move(data_file));
  asio::post(argument_reader_, [this, ui = ui_, label = w.label, message, files] {
    Result<Json> args = files->first ? read_argument(*files->first) : std::move(message->args);
    std::shared_ptr<Bytes> data;
    if (files->second && args) {
      auto bytes = read_whole<Bytes>(*files->second);
      if (bytes)
        data = std::make_shared<Bytes>(std::move(*bytes));
      else
        args = fail(bytes.error());
    }
    ui->post([this, label, message, args = std::move(args), data = std::move(data)]() mutable {
      message->args = std::move(args);
      message->data = std::move(data);
      message->ready = true;
      run_ready_messages(label);
    });
  });
}

void GtkShell::run_ready_messages(std::string label) {
  ui_->require_ui_thread();
  // A command may close its own window: it is looked up again each time.
  for (;;) {
    auto it = ui_windows_.find(label);
    if (it == ui_windows_.end()) return;
    UiWindow& w = *it->second;
    if (w.inbound.empty() || !w.inbound.front()->ready) return;
    auto message = std::move(w.inbound.front());
    w.inbound.pop_front();
    if (!message->args) {
      message->reply.answer(CommandAnswer::failure(fmt::format(
          "Could not read the arguments of {}: {}", message->name, message->args.error())));
      continue;
    }
    dispatch_message(w, std::move(message->name), std::move(*message->args),
                     std::move(message->data), message->reply);
  }
}

void GtkShell::dispatch_message(UiWindow& w, std::string name, Json args,
                                std::shared_ptr<Bytes> data, Reply answer) {
  if (name.starts_with(kShellPrefix)) {
    shell_operation(w, name, args, answer);
    return;
  }
  bool known = false;
  try {
    known = handlers_.command &&
            handlers_.command(CommandRequest{name, std::move(args), w.label, answer, ++messages_,
                                             std::move(data)});
  } catch (const std::exception& e) {
    answer.answer(CommandAnswer::failure(e.what()));
    return;
  }
  if (!known) answer.answer(CommandAnswer::failure(fmt::format("Command {} not found", name)));
}

void GtkShell::shell_operation(UiWindow& w, const std::string& name, const Json& args,
                               Reply reply) {
  ui_->require_ui_thread();
  auto refuse = [&](std::string text) { reply.answer(CommandAnswer::failure(std::move(text))); };
  const char* uri = webkit_web_view_get_uri(w.view);
  bool our_page = uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
  if (!our_page || !window_may_use_shell(w.label)) {
    refuse(fmt::format("{} is not allowed in the window {}", name, w.label));
    return;
  }
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto invalid = [&] { refuse(fmt::format("Invalid arguments for {}", name)); };
  const std::string op = name.substr(kShellPrefix.size());

  if (op == "listen" || op == "unlisten") {
    auto event = text_arg("event");
    if (!event || event->empty() || !args.contains("id") || !args["id"].is_number_integer())
      return invalid();
    int64_t id = args["id"].get<int64_t>();
    if (op == "listen") {
      w.listeners[*event].insert(id);
    } else if (auto it = w.listeners.find(*event); it != w.listeners.end()) {
      it->second.erase(id);
    }
    reply.answer(CommandAnswer::json(nullptr));
  } else if (op == "emit" || op == "emit_to") {
    auto event = text_arg("event");
    auto target = text_arg("target");
    if (!event || (op == "emit_to" && !target)) return invalid();
    // The one event a page sends: the selection page's "capture-error".
    if (*event != "capture-error")
      return refuse(fmt::format("Pages may not emit the event {}", *event));
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    Status sent = op == "emit" ? emit(*event, payload) : emit_to(*target, *event, payload);
    reply.answer(sent ? CommandAnswer::json(nullptr) : CommandAnswer::failure(sent.error()));
  } else if (op == "start_drag") {
    Status started = start_drag(w, args);
    reply.answer(started ? CommandAnswer::json(nullptr) : CommandAnswer::failure(started.error()));
  } else if (op == "hide") {
    Status hidden = hide(w.label);
    reply.answer(hidden ? CommandAnswer::json(nullptr) : CommandAnswer::failure(hidden.error()));
  } else {
    reply.answer(CommandAnswer::failure(fmt::format("Command {} not found", name)));
  }
}

}  // namespace bm::shell::gtk
