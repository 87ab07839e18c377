// GTK's signals on a window and its view: they correct the window model,
// report window events, and keep what a drag and a page load need.
#include "shell/gtk/gtk_shell_internal.hpp"

#include <gio/gunixfdlist.h>

#include <chrono>
#include <cstdio>

namespace bm::shell::gtk {

// Signal handlers get the UiWindow; they are disconnected before it goes.
struct GtkShell::Signals {
  static UiWindow* window(gpointer data) {
    auto* w = static_cast<UiWindow*>(data);
    w->shell->ui_->require_ui_thread();
    return w;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    UiWindow* w = window(data);
    GtkShell* shell = w->shell;
    CloseAction action = CloseAction::Close;
    if (shell->handlers_.window_event)
      action =
          shell->handlers_.window_event(WindowEvent{w->label, WindowEventKind::CloseRequested});
    if (action == CloseAction::Close) {
      std::string label = w->label;
      shell->model_.remove(label);
      shell->ui_destroy(label);  // w is gone after this
    }
    return TRUE;
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    UiWindow* w = window(data);
    if (w->options.ring_shape > 0)
      ui_apply_ring_shape(widget, event->width, event->height,
                          static_cast<int>(w->options.ring_shape));
    GdkRectangle frame;
    frame.x = event->x;
    frame.y = event->y;
    frame.width = event->width;
    frame.height = event->height;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_get_frame_extents(gdk, &frame);
    w->shell->correct(*w, [&](ModelWindow& e) {
      e.state.outer = Rect{frame.x, frame.y, static_cast<uint32_t>(frame.width),
                           static_cast<uint32_t>(frame.height)};
      e.inner_width = static_cast<uint32_t>(event->width);
      e.inner_height = static_cast<uint32_t>(event->height);
    });
    return FALSE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    UiWindow* w = window(data);
    bool iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    w->shell->correct(*w, [&](ModelWindow& e) { e.state.minimized = iconified; });
    return FALSE;
  }

  static void focus_changed(UiWindow* w, bool focused) {
    w->shell->correct(*w, [&](ModelWindow& e) { e.state.focused = focused; });
    w->shell->window_event(w->label,
                           focused ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  }
  // A kept-mapped window between shows has neither the keys nor the focus:
  // the model hears of no change.
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    UiWindow* w = window(data);
    if (!w->kept_mapped || w->revealed) focus_changed(w, true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    UiWindow* w = window(data);
    if (!w->kept_mapped || w->revealed) focus_changed(w, false);
    return FALSE;
  }

  // Kept mapped with no visible area, the window is fully obscured between
  // shows, and the page would stop rendering. And WebKit drops the frame
  // buffers of a view whose window is not active some seconds after it last
  // drew, so the window stays active for GTK between shows: the focus it
  // gives back when hidden is not taken from it here.
  static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    const UiWindow* w = window(data);
    if (event->type == GDK_FOCUS_CHANGE && !event->focus_change.in)
      return w->kept_mapped && !w->revealed;
    return event->type == GDK_VISIBILITY_NOTIFY && w->kept_mapped;
  }

  static void on_show(GtkWidget*, gpointer data) {
    UiWindow* w = window(data);
    if (w->kept_mapped) return;
    w->shell->correct(*w, [](ModelWindow& e) { e.state.visible = true; });
  }
  static void on_hide(GtkWidget*, gpointer data) {
    UiWindow* w = window(data);
    if (w->kept_mapped) return;
    w->shell->correct(*w, [](ModelWindow& e) {
      e.state.visible = false;
      e.state.focused = false;
    });
  }

  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint,
                               guint, gpointer data) {
    UiWindow* w = window(data);
    std::vector<char*> uris;
    for (auto& uri : w->drag_uris) uris.push_back(uri.data());
    uris.push_back(nullptr);
    gtk_selection_data_set_uris(selection, uris.data());
  }

  // A drag out of the window needs the press that began it.
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    UiWindow* w = window(data);
    // Shown without the focus and refusing it meanwhile (the window manager
    // would hand it over when another window goes), it asks for it now.
    if (w->options.focus_on_click && !gtk_window_is_active(GTK_WINDOW(w->window))) {
      gtk_window_set_accept_focus(GTK_WINDOW(w->window), TRUE);
      gtk_window_present_with_time(GTK_WINDOW(w->window), event->time);
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
    }
    if (event->button != 1) return FALSE;
    if (w->last_press) gdk_event_free(w->last_press);
    w->last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    return FALSE;
  }

  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    UiWindow* w = window(data);
    std::string_view name = webkit_user_message_get_name(message);
    if (name == "bm-bytes-ready") {
      w->memfd_pages = true;
      return TRUE;
    }
    if (name == "bm-bytes-read") {
      GVariant* params = webkit_user_message_get_parameters(message);
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
        w->shell->answer_file_read(g_variant_get_string(params, nullptr));
      return TRUE;
    }
    if (name != "bm-argument") return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return TRUE;
    File file(g_unix_fd_list_get(fds, 0, nullptr));
    if (!file) return TRUE;
    // A page that never sends the message naming a file cannot pile them up.
    constexpr size_t kKept = 8;
    if (w->argument_files.size() == kKept) w->argument_files.pop_front();
    w->argument_files.emplace_back(g_variant_get_string(params, nullptr), std::move(file));
    return TRUE;
  }

  // A page's alert and confirm in a message dialog of the program's own
  // (WebKit's names the page's address), over the page's window. The page
  // waits until it is answered: a confirm is true for OK alone, so Escape,
  // Cancel and a dialog closed or gone with its window all answer false.
  // The pages confirm only what cannot be undone, so a confirm opens on
  // Cancel and Return there keeps everything. Prompts and leave-page
  // questions keep WebKit's dialogs.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    UiWindow* w = window(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    if (!confirm && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    GtkWidget* message = gtk_message_dialog_new(
        GTK_WINDOW(w->window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(message), w->shell->options_.product_name.c_str());
    GtkWidget* cancel =
        confirm ? gtk_dialog_add_button(GTK_DIALOG(message), "_Cancel", GTK_RESPONSE_CANCEL)
                : nullptr;
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(message), "_OK", GTK_RESPONSE_OK);
    // Escape cancels either way.
    gtk_dialog_set_default_response(GTK_DIALOG(message),
                                    confirm ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
    gtk_widget_grab_focus(confirm ? cancel : ok);
    g_signal_connect_data(
        message, "response", G_CALLBACK(+[](GtkDialog* shown, int response, gpointer script) {
          auto* d = static_cast<WebKitScriptDialog*>(script);
          if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(shown));
        }),
        webkit_script_dialog_ref(dialog),
        [](gpointer script, GClosure*) {
          auto* d = static_cast<WebKitScriptDialog*>(script);
          webkit_script_dialog_close(d);
          webkit_script_dialog_unref(d);
        },
        GConnectFlags{});
    gtk_widget_show(message);
    gtk_window_present(GTK_WINDOW(message));
    return TRUE;
  }

  // A new document starts without listeners or waiting arguments.
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    UiWindow* w = window(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      w->listeners.clear();
      w->argument_files.clear();
    }
    // A page loaded again after its process ended is there (or failed):
    // its new process has started.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
      w->shell->page_started(w->label);
    if (event == WEBKIT_LOAD_FINISHED)
      w->shell->window_event(w->label, WindowEventKind::LoadFinished);
  }

  // A web process that crashed (or was killed, or ran out of memory) leaves
  // its views blank: each loads its page again, in a new process, once the
  // crashes pause (`PageReloads`), and the window goes on working. One ended
  // on purpose through the API stays ended.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    UiWindow* w = window(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fprintf(stderr, "The web process of the window %s ended (%s)\n", w->label.c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "over its memory limit");
    // The new process says again whether it takes answers in memory files.
    w->memfd_pages = false;
    w->listeners.clear();
    w->argument_files.clear();
    w->shell->page_ended(w->label);
  }
};

void GtkShell::page_ended(const std::string& label) {
  ui_->require_ui_thread();
  if (auto delay = reloads_.ended(label, PageReloads::Clock::now())) set_reload_timer(*delay);
}

void GtkShell::page_started(const std::string& label) {
  ui_->require_ui_thread();
  if (!reloads_.started(label)) return;
  set_reload_timer(PageReloads::Duration(0));
}

void GtkShell::set_reload_timer(PageReloads::Duration delay) {
  if (reload_timer_ != 0) g_source_remove(reload_timer_);
  reload_timer_ = g_timeout_add(
      static_cast<guint>(delay.count()),
      +[](gpointer data) -> gboolean {
        auto* shell = static_cast<GtkShell*>(data);
        shell->reload_timer_ = 0;
        shell->reload_ended_pages();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::reload_ended_pages() {
  ui_->require_ui_thread();
  PageReloads::Due due = reloads_.due(PageReloads::Clock::now());
  if (due.again) set_reload_timer(*due.again);
  const std::string ours = std::string(kAppOrigin) + "/";
  for (const std::string& label : due.reload) {
    UiWindow* w = find(label);
    if (!w) continue;
    // The view's address after the crash may be "about:blank" (a reload would
    // load that): the page it showed last, else the one it was opened with.
    const char* current = webkit_web_view_get_uri(w->view);
    const std::string page =
        current && std::string_view(current).starts_with(ours) ? current : w->page_uri;
    std::fprintf(stderr, "Loading the page of the window %s again\n", label.c_str());
    webkit_web_view_load_uri(w->view, page.c_str());
  }
}

void GtkShell::connect_window_signals(UiWindow& w) {
  ui_->require_ui_thread();
  g_signal_connect(w.window, "delete-event", G_CALLBACK(&Signals::on_delete), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(&Signals::on_configure), &w);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(&Signals::on_state), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&Signals::on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&Signals::on_focus_out), &w);
  g_signal_connect(w.window, "event", G_CALLBACK(&Signals::on_event), &w);
  g_signal_connect(w.window, "show", G_CALLBACK(&Signals::on_show), &w);
  g_signal_connect(w.window, "hide", G_CALLBACK(&Signals::on_hide), &w);
  g_signal_connect(w.window, "drag-data-get", G_CALLBACK(&Signals::on_drag_data_get), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(&Signals::on_press), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&Signals::on_load), &w);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(&Signals::on_script_dialog), &w);
  g_signal_connect(w.view, "user-message-received", G_CALLBACK(&Signals::on_page_message), &w);
  g_signal_connect(w.view, "web-process-terminated",
                   G_CALLBACK(&Signals::on_web_process_terminated), &w);
}

}  // namespace bm::shell::gtk
