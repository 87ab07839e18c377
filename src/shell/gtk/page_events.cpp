// Events to the pages: encoded on the caller's thread, delivered on the UI
// thread to the windows whose page listens for them.
#include "shell/gtk/gtk_shell_internal.hpp"

namespace bm::shell::gtk {

namespace {

constexpr const char* kDispatchBody =
    "const dispatch = window.__BRINDLEMOOR_DISPATCH__;\n"
    "if (dispatch) dispatch(event, payload);\n";

Result<std::string> encode_payload(std::string_view event, const Json& payload) {
  try {
    return write_json(payload);
  } catch (const std::exception& e) {
    return fail(fmt::format("The payload of {} could not be encoded: {}", event, e.what()));
  }
}

}  // namespace

Status GtkShell::emit(std::string_view event, const Json& payload) {
  auto text = encode_payload(event, payload);
  if (!text) return fail(text.error());
  ui_->run_or_post([this, event = std::string(event), text = std::move(*text)]() mutable {
    deliver(std::nullopt, std::move(event), std::move(text));
  });
  return {};
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  auto text = encode_payload(event, payload);
  if (!text) return fail(text.error());
  ui_->run_or_post([this, label = std::string(label), event = std::string(event),
                    text = std::move(*text)]() mutable {
    deliver(std::move(label), std::move(event), std::move(text));
  });
  return {};
}

void GtkShell::deliver(std::optional<std::string> target, std::string event, std::string payload) {
  ui_->require_ui_thread();
  // Event and payload travel as arguments, never as script text. WebKit does
  // not take the arguments' floating reference, so they are owned here.
  GVariant* args = nullptr;
  for (auto& [label, w] : ui_windows_) {
    if (target && label != *target) continue;
    auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    if (!args) {
      GVariantBuilder builder;
      g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      args = g_variant_ref_sink(g_variant_builder_end(&builder));
    }
    webkit_web_view_call_async_javascript_function(w->view, kDispatchBody, -1, args, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  }
  if (args) g_variant_unref(args);
}

}  // namespace bm::shell::gtk
