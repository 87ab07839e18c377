// The desktop side on a real X server: tray host detection, global shortcuts
// and the window model with its close requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "harness.hpp"
#include "shell/gtk/tray.hpp"

// After the project's headers: Xlib's macros (Status, None, Bool) would
// rewrite them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace bm::test {
namespace {

// The pixel buffer must hold width * height * 4 bytes, here 1024; with each at 200 the icon is a
// light grey, partly transparent square.
RgbaBitmap icon() {
  return {16, 16, std::vector<uint8_t>(16 * 16 * 4, 200)};
}

// Declared first: it must see the desktop before the window manager starts.
TEST(Desktop, TrayIconNeedsATrayHost) {
  Xvfb* x = x_session(false);
  BM_NEED_X(x, x_session_why());
  // Asked of the display rather than assumed: where a tray host already runs, the refusal checks
  // are skipped and the rest still holds.
  bool wm_running = shell::gtk::tray_host_present(x->name());
  {
    // The inner scope ends this Harness before the window manager is started and a second Harness
    // is built against it.
    Harness h;
    if (!wm_running) {
      auto refused = h.shell->tray().create_icon("brindlemoor-capture", icon(), "Tip", {});
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(),
                "No system tray is running on this desktop (no owner of _NET_SYSTEM_TRAY_S0)");
      // The refused icon leaves nothing behind that a tooltip could be set on.
      EXPECT_FALSE(h.shell->tray().set_tooltip("x"));
    }
  }
  ASSERT_TRUE(x_session(true)) << x_session_why();
  Harness h;
  auto item = h.shell->tray().create_item({"quit", "Quit", true});
  ASSERT_TRUE(item);
  ASSERT_TRUE(h.shell->tray().create_icon("brindlemoor-capture", icon(), "Tip", {*item}));
  // The item already belongs to the icon here, so its text and enabled state can change after the
  // menu was handed over.
  EXPECT_TRUE((*item)->set_text("Quit now"));
  EXPECT_TRUE((*item)->set_enabled(false));
  EXPECT_TRUE(h.shell->tray().set_tooltip("Brindlemoor Capture"));
  // A second icon is refused while the first exists, even under another name.
  EXPECT_FALSE(h.shell->tray().create_icon("again", icon(), "Tip", {}));
  h.pump_for(std::chrono::milliseconds(100));
}

// Gives each test its own Harness on an X session with a window manager. The session is checked
// first, because the Harness needs a display to open.
class DesktopX : public ::testing::Test {
 protected:
  void SetUp() override {
    BM_NEED_X(x_session(true), x_session_why());
    harness = std::make_unique<Harness>();
  }
  std::unique_ptr<Harness> harness;
};

TEST_F(DesktopX, ShortcutFiresWithNumLockOnAndForeignGrabsAreReported) {
  auto& shortcuts = harness->shell->shortcuts();
  std::vector<std::pair<std::string, shell::ShortcutState>> seen;
  harness->shell->set_shortcut_handler([&](const shell::Shortcut& s, shell::ShortcutState state) {
    seen.emplace_back(s.to_string(), state);
  });
  ASSERT_TRUE(shortcuts.start());
  const shell::Shortcut ctrl_alt_f{shell::kCtrl | shell::kAlt, "F"};
  ASSERT_TRUE(shortcuts.register_shortcut(ctrl_alt_f));
  EXPECT_TRUE(shortcuts.is_registered(ctrl_alt_f));
  // Registering the same shortcut twice is an error, not a silent success or a replacement.
  EXPECT_EQ(shortcuts.register_shortcut(ctrl_alt_f).error(),
            "Shortcut Ctrl+Alt+F is already registered");

  // Num Lock puts a modifier bit of its own into key events, and an X grab matches modifiers
  // exactly. A grab of Ctrl+Alt alone would therefore stay silent here.
  ASSERT_EQ(run_program("xdotool", "key", "Num_Lock"), 0);
  ASSERT_EQ(run_program("xdotool", "key", "ctrl+alt+f"), 0);
  ASSERT_TRUE(harness->pump_until([&] { return seen.size() >= 2; }));
  // The lock state belongs to the X server, not to this test, so a second press puts it back for
  // whatever runs next.
  ASSERT_EQ(run_program("xdotool", "key", "Num_Lock"), 0);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, shell::ShortcutState>>{
                      {"Ctrl+Alt+F", shell::ShortcutState::Pressed},
                      {"Ctrl+Alt+F", shell::ShortcutState::Released}}));

  ASSERT_TRUE(shortcuts.unregister_shortcut(ctrl_alt_f));
  EXPECT_FALSE(shortcuts.is_registered(ctrl_alt_f));

  // Another client holds Ctrl+Alt+G: registering it names the conflict and
  // leaves nothing half-grabbed.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode g = XKeysymToKeycode(other, XK_g);
  // Grabs belong to a connection, so this second one counts as another program. It takes Ctrl+Alt
  // without Num Lock's bit, which leaves the other combinations free and makes a partly successful
  // grab possible.
  XGrabKey(other, g, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // Xlib buffers requests. The round trip makes sure that the server has handled this grab before
  // the shell tries its own on another connection.
  XSync(other, False);
  const shell::Shortcut ctrl_alt_g{shell::kCtrl | shell::kAlt, "G"};
  auto taken = shortcuts.register_shortcut(ctrl_alt_g);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Shortcut Ctrl+Alt+G is already in use by another program");
  EXPECT_FALSE(shortcuts.is_registered(ctrl_alt_g));
  XCloseDisplay(other);
  // Closing the other connection released its grab. Success here also shows that the failed
  // attempt left no record that would make this one "already registered".
  EXPECT_TRUE(shortcuts.register_shortcut(ctrl_alt_g));
}

// Searches depth first, a window before its children, and returns 0 when no title is equal. The
// whole tree is walked because a window manager may put the program's window inside a frame, where
// it is no longer a direct child of the root.
Window find_by_title(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    bool same = title == name;
    XFree(name);
    if (same) return window;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i)
      found = find_by_title(display, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// Sends the message a window manager sends when the user clicks the close button. It destroys
// nothing by itself: the program that owns the window decides what follows.
void request_close(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  Window window = find_by_title(display, DefaultRootWindow(display), title);
  ASSERT_NE(window, 0u) << title;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 means that the data are 32-bit items, which Xlib takes as longs even where a long
  // has 64 bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. Closing the
  // display then flushes it out.
  XSendEvent(display, window, False, NoEventMask, &event);
  XCloseDisplay(display);
}

TEST_F(DesktopX, WindowModelAnswersAtOnceAndFollowsTheWindow) {
  auto& windows = harness->shell->windows();
  std::vector<shell::WindowEventKind> events;
  // Counted apart from `events`, so that a finished page load cannot stand in front of the close
  // request checked below.
  int loads = 0;  // of its page
  shell::CloseAction answer = shell::CloseAction::Prevent;
  harness->shell->set_window_event_handler([&](const shell::WindowEvent& e) {
    if (e.label == "main" && e.kind == shell::WindowEventKind::LoadFinished)
      ++loads;
    else if (e.label == "main")
      events.push_back(e.kind);
    // Captured by reference: assigning `answer` later changes the reply without setting a new
    // handler.
    return answer;
  });
  shell::WindowOptions main;
  main.label = "main";
  main.title = "Model main";
  main.width = 500;
  main.height = 400;
  main.min_width = 300;
  main.min_height = 200;
  main.center = true;
  ASSERT_TRUE(windows.create(main));
  EXPECT_EQ(windows.create(main).error(), "a window with label `main` already exists");
  EXPECT_EQ(windows.labels(), std::vector<std::string>{"main"});
  // Read with no turn of the loop since `create`: a new window is known at once and starts hidden.
  // An unknown label gives an empty state, but an error from `show`.
  EXPECT_FALSE(windows.state("main")->visible);
  EXPECT_FALSE(windows.state("other"));
  EXPECT_EQ(windows.show("other").error(), "Window other not found");
  // Hidden, its page loads all the same, and the handler hears when it has.
  ASSERT_TRUE(harness->pump_until([&] { return loads == 1; }));

  ASSERT_TRUE(windows.show("main"));
  EXPECT_TRUE(windows.state("main")->visible);
  // At least, not exactly, 500: the outer size may include the frame that the window manager adds.
  ASSERT_TRUE(harness->pump_until([&] { return windows.state("main")->outer.width >= 500; }));
  ASSERT_TRUE(windows.set_size("main", 600, 450));
  // Again no pumping in between: the model must already answer with the size just asked for.
  EXPECT_GE(windows.state("main")->outer.width, 600u);
  ASSERT_TRUE(windows.set_position("main", 40, 50));
  ASSERT_TRUE(harness->pump_until([&] {
    auto s = windows.state("main");
    return s->outer.x == 40 && s->outer.y == 50 && s->outer.height >= 450;
  }));

  // A close request asks the handler: Prevent keeps the window.
  request_close("Model main");
  ASSERT_TRUE(harness->pump_until([&] { return !events.empty(); }));
  // Being first in the list, the close request also shows that showing, resizing and moving the
  // window sent the handler no other kind of event.
  EXPECT_EQ(events.front(), shell::WindowEventKind::CloseRequested);
  EXPECT_TRUE(windows.exists("main"));
  ASSERT_TRUE(windows.hide("main"));
  EXPECT_FALSE(windows.state("main")->visible);

  answer = shell::CloseAction::Close;
  ASSERT_TRUE(windows.show("main"));
  // Lets what `show` set off arrive before the list is cleared, so that what is found afterwards
  // comes from the second close request.
  harness->pump_for(std::chrono::milliseconds(200));
  events.clear();
  request_close("Model main");
  ASSERT_TRUE(harness->pump_until([&] { return !windows.exists("main"); }));
  // Searched for rather than expected first, since the handler is asked with CloseRequested before
  // the window goes.
  EXPECT_NE(std::find(events.begin(), events.end(), shell::WindowEventKind::Destroyed),
            events.end());
  EXPECT_TRUE(windows.labels().empty());
}

// The root window's pixels in a rectangle, as the screen shows them.
std::vector<uint32_t> screen_pixels(Display* display, int x, int y, int width, int height) {
  // The rectangle must lie wholly on the screen, or the server answers with an error. A failed
  // read gives an empty list, in which no colour is found.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width),
                            unsigned(height), AllPlanes, ZPixmap);
  std::vector<uint32_t> pixels;
  if (!image) return pixels;
  // Goes row by row and keeps the low 24 bits, because the padding byte above the colour has no
  // defined value and would upset the comparisons.
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      pixels.push_back(uint32_t(XGetPixel(image, column, row) & 0xFFFFFF));
  XDestroyImage(image);
  return pixels;
}

// A window that was never shaped reports one rectangle covering it, so a count of 0 means that its
// visible area was set to nothing.
bool shape_is_empty(Display* display, Window window) {
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (rects) XFree(rects);
  return count == 0;
}

// A window readied to show (as the frozen-screen overlay is at start-up) paints
// its page at once, into GDK's paint, so that its first show reuses what that
// paint made; the X server clips it all: nothing reaches the screen, and the
// window takes neither the focus nor the pointer until it is shown.
TEST_F(DesktopX, AWindowReadiedToShowPaintsItsPageUnseen) {
  auto& windows = harness->shell->windows();
  bool loaded = false;
  harness->shell->set_window_event_handler([&](const shell::WindowEvent& e) {
    if (e.label == "readied" && e.kind == shell::WindowEventKind::LoadFinished) loaded = true;
    return shell::CloseAction::Close;
  });
  constexpr int kX = 140, kY = 110, kWidth = 360, kHeight = 240;
  // The page's colour and its window's, which nothing else on the screen has.
  constexpr uint32_t kPage = 0x00FF80, kBackground = 0xFF00FF;
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto shows_the_window = [&] {
    // Looks for both colours, because a window that reached the screen before its page was painted
    // would show just its background.
    for (uint32_t pixel : screen_pixels(display, kX, kY, kWidth, kHeight))
      if (pixel == kPage || pixel == kBackground) return true;
    return false;
  };
  // Without this baseline, a colour already on the screen could be mistaken for the window later.
  ASSERT_FALSE(shows_the_window());

  shell::WindowOptions o;
  o.label = "readied";
  o.title = "Readied unseen";
  o.width = kWidth;
  o.height = kHeight;
  o.x = kX;
  o.y = kY;
  // With no frame, the window's content starts exactly at kX, kY, so the captured rectangle and
  // the window coincide.
  o.decorations = false;
  o.resizable = false;
  o.skip_taskbar = true;
  o.url = "index.html?view=colour";
  o.background = "#ff00ff";
  ASSERT_TRUE(windows.create(o));
  // Waits for the load event and the page's own report, whichever comes first.
  ASSERT_TRUE(harness->pump_until([&] { return loaded && harness->reported("readied:coloured"); }));
  // What each paint of the window drew at its middle, read back from the paint.
  GtkWidget* widget = window_titled("Readied unseen");
  ASSERT_NE(widget, nullptr);
  std::vector<uint32_t> painted;
  // Connected after the default handler, so the page is already in the surface when the pixel is
  // read. The lambda captures nothing, as a C callback requires, and gets the list through its
  // data pointer.
  const gulong handler = g_signal_connect_after(
      widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
        GdkPixbuf* pixel =
            gdk_pixbuf_get_from_surface(cairo_get_target(cr), kWidth / 2, kHeight / 2, 1, 1);
        if (!pixel) return FALSE;
        // The bytes come as red, green, blue: 0x00, 0xFF, 0x80 pack into 0x00FF80, which is kPage.
        const guchar* p = gdk_pixbuf_read_pixels(pixel);
        static_cast<std::vector<uint32_t>*>(data)->push_back(uint32_t(p[0]) << 16 |
                                                             uint32_t(p[1]) << 8 | p[2]);
        g_object_unref(pixel);
        return FALSE;
      }),
      &painted);

  ASSERT_TRUE(windows.prepare_to_show("readied"));
  Window xid = 0;
  ASSERT_TRUE(harness->pump_until([&] {
    // Looked up anew on each turn until it is viewable, meaning that it and its ancestors are
    // mapped. The window is thus really there for the server, and the checks below show that its
    // empty shape hides it.
    xid = find_by_title(display, DefaultRootWindow(display), "Readied unseen");
    XWindowAttributes attributes{};
    return xid && XGetWindowAttributes(display, xid, &attributes) &&
           attributes.map_state == IsViewable;
  }));
  // One paint in the page's colour is enough; earlier ones may have drawn just the background.
  ASSERT_TRUE(harness->pump_until([&] {
    return std::find(painted.begin(), painted.end(), kPage) != painted.end();
  })) << "the readied window never painted its page";
  // Ends the recording before the list it writes to goes out of scope.
  g_signal_handler_disconnect(widget, handler);
  EXPECT_TRUE(shape_is_empty(display, xid));
  EXPECT_FALSE(shows_the_window());
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  EXPECT_NE(focus, xid);
  // The model's `visible` says whether the window was shown, not whether the server has it mapped.
  EXPECT_FALSE(windows.state("readied")->visible);

  // Shown, the page is on the screen; hidden, the screen is as it was.
  const auto middle = [&] {
    // One pixel, at 140 + 180 = 320 and 110 + 120 = 230 on the screen.
    return screen_pixels(display, kX + kWidth / 2, kY + kHeight / 2, 1, 1);
  };
  ASSERT_TRUE(windows.show("readied"));
  ASSERT_TRUE(harness->pump_until([&] { return middle() == std::vector<uint32_t>{kPage}; }));
  ASSERT_TRUE(windows.hide("readied"));
  ASSERT_TRUE(harness->pump_until([&] { return !shows_the_window(); }));
  // The same X window is asked again: hiding keeps it alive and empties its shape once more.
  EXPECT_TRUE(shape_is_empty(display, xid));
  XCloseDisplay(display);
  ASSERT_TRUE(windows.destroy("readied"));
  harness->pump_for(std::chrono::milliseconds(50));
}

TEST_F(DesktopX, WindowChangesFromOtherThreadsApplyInOrder) {
  auto& windows = harness->shell->windows();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    shell::WindowOptions o;
    o.label = "capture-1";
    o.title = "Threaded";
    o.width = 288;
    o.height = 196;
    // Checked at the end: the window must become visible without taking the focus.
    o.focus_on_show = false;
    o.skip_taskbar = true;
    o.decorations = false;
    o.resizable = false;
    ASSERT_TRUE(windows.create(o));
    ASSERT_TRUE(windows.set_position("capture-1", 10, 700));
    ASSERT_TRUE(windows.show("capture-1"));
    ASSERT_TRUE(windows.hide("capture-1"));
    // Show, hide, show ends visible only when the last call is applied last; a changed order could
    // leave the window hidden.
    ASSERT_TRUE(windows.show("capture-1"));
    windows.flush();
    done = true;
  });
  // The loop has to keep turning while the worker runs. Joining first would stop it, and a call
  // that waits for the loop could not return.
  harness->pump_until([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(harness->pump_until([&] {
    auto s = windows.state("capture-1");
    // The state is tested before it is read, as it is empty while the label is unknown. Position,
    // width and visibility must hold in the same snapshot.
    return s && s->visible && s->outer.x == 10 && s->outer.y == 700 && s->outer.width == 288;
  }));
  EXPECT_FALSE(windows.state("capture-1")->focused);
  ASSERT_TRUE(windows.destroy("capture-1"));
  EXPECT_FALSE(windows.exists("capture-1"));
  harness->pump_for(std::chrono::milliseconds(50));
}

TEST_F(DesktopX, ClipboardOffersFilesTextAndImage) {
  auto& clipboard = harness->shell->clipboard();
  auto xclip = [&](const char* target) {
    // xclip is a separate process, and the clipboard's owner has to answer its request, so this
    // program's loop must run while xclip waits.
    return harness->output_of({"xclip", "-o", "-selection", "clipboard", "-t", target});
  };
  ASSERT_TRUE(clipboard.set_files({"/tmp/a b.png", "/tmp/c#\xC3\xA9.mp4"}));
  // A space becomes %20, # becomes %23 and the two bytes of the accented letter %C3%A9. This
  // format ends each line with CRLF, the last included; the one below starts with the action and
  // has no final line break.
  EXPECT_EQ(xclip("text/uri-list"), "file:///tmp/a%20b.png\r\nfile:///tmp/c%23%C3%A9.mp4\r\n");
  EXPECT_EQ(xclip("x-special/gnome-copied-files"),
            "copy\nfile:///tmp/a%20b.png\nfile:///tmp/c%23%C3%A9.mp4");

  ASSERT_TRUE(clipboard.set_text("h\xC3\xA9llo \xE2\x9C\x93"));
  EXPECT_EQ(xclip("UTF8_STRING"), "h\xC3\xA9llo \xE2\x9C\x93");
  EXPECT_EQ(xclip("text/plain;charset=utf-8"), "h\xC3\xA9llo \xE2\x9C\x93");

  // A 2 x 1 image: its PNG goes out unchanged and reads back as RGBA.
  RgbaBitmap image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  // The pixbuf borrows the pixels without copying them, so `image` must outlive it. A row is 2
  // pixels of 4 bytes, hence the stride of 8.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 2,
                                               1, 8, nullptr, nullptr);
  gchar* png_data = nullptr;
  gsize png_size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png_data, &png_size, "png", nullptr, nullptr));
  std::vector<uint8_t> png(png_data, png_data + png_size);
  g_free(png_data);
  g_object_unref(pixbuf);
  ASSERT_TRUE(clipboard.set_png(png));
  EXPECT_EQ(xclip("image/png"), std::string(png.begin(), png.end()));

  std::optional<Result<std::optional<RgbaBitmap>>> read;
  std::atomic<bool> done{false};
  // Read on another thread while this one runs the loop; `done` is set after the result is stored,
  // and the join comes before it is looked at.
  std::thread reader([&] {
    read = clipboard.read_image();
    done = true;
  });
  harness->pump_until([&] { return done.load(); });
  reader.join();
  // Checks the layers in turn: the read ran, it did not fail, and it found an image.
  ASSERT_TRUE(read && *read && **read);
  // The second pixel must return as 0, 0, 255, 128: its blue may not be scaled by its alpha on the
  // way.
  EXPECT_EQ(***read, image);
}

}  // namespace
}  // namespace bm::test
