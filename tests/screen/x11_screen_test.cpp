// The X11 screen against an Xvfb server of its own; skipped where Xvfb is
// missing. The test paints and creates windows through a second connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "screen/x11/x11_screen.hpp"
#include "screen/xvfb.hpp"
#include "x_needed.hpp"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace bm::screen {
namespace {

using bm::test::wait_until;
using bm::test::Xvfb;
using Rgba = std::array<uint8_t, 4>;

Rgba pixel(const RgbaBitmap& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Compares four bytes at a time. An image without pixels counts as a match, so a caller that cares
// about the size has to check it separately.
bool all_pixels(const RgbaBitmap& image, Rgba colour) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (!std::equal(colour.begin(), colour.end(), image.pixels.begin() + i)) return false;
  }
  return true;
}

// Drops alpha and packs the rest as 0xRRGGBB, which is how the 24-bit visual stores a pixel: {0,
// 200, 0, 255} becomes 0x00C800.
unsigned long x_pixel(Rgba c) {
  return (c[0] << 16) | (c[1] << 8) | c[2];
}

// The test's own connection: paints the root window, makes windows.
class Client {
 public:
  // XOpenDisplay returns null when it can't connect. The fixture checks d before a test uses the
  // client; the other methods rely on that.
  explicit Client(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  ::Window root() const { return DefaultRootWindow(d); }
  // False means the atom is created when the server doesn't know the name yet.
  Atom atom(const char* name) { return XInternAtom(d, name, False); }

  void fill(int x, int y, unsigned w, unsigned h, Rgba c) {
    // A new graphics context clips to child windows by default, so painting the root leaves mapped
    // windows untouched.
    GC gc = XCreateGC(d, root(), 0, nullptr);
    XSetForeground(d, gc, x_pixel(c));
    XFillRectangle(d, root(), gc, x, y, w, h);
    XFreeGC(d, gc);
    // The screen under test has its own connection, so the painting must be finished in the server
    // before a grab can be expected to show it.
    XSync(d, False);
  }

  // Every pixel a different colour, so any offset or channel mix-up shows.
  void put_pattern(int x, int y, unsigned w, unsigned h) {
    XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0, nullptr, w, h, 32, 0);
    // XDestroyImage frees this buffer together with the image, so it has to come from malloc.
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * h));
    for (unsigned j = 0; j < h; ++j) {
      for (unsigned i = 0; i < w; ++i) XPutPixel(image, i, j, x_pixel(pattern(i, j)));
    }
    GC gc = XCreateGC(d, root(), 0, nullptr);
    XPutImage(d, root(), gc, image, 0, 0, x, y, w, h);
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSync(d, False);
  }
  static Rgba pattern(unsigned i, unsigned j) {
    // Fits 8 bits for i up to 12 and j up to 6; the tests use 8 x 4. Position (2, 1) gives {50,
    // 170, 18} and (7, 3) gives {150, 110, 59}.
    return {static_cast<uint8_t>(10 + i * 20), static_cast<uint8_t>(200 - j * 30),
            static_cast<uint8_t>(i * 7 + j * 3 + 1), 255};
  }

  ::Window make_window(unsigned w, unsigned h, Rgba background) {
    ::Window win = XCreateSimpleWindow(d, root(), 50, 50, w, h, 0, 0, x_pixel(background));
    return win;
  }
  void set_property(::Window w, const char* name, Atom type, int format, const void* data,
                    int count) {
    // The count is in elements, not bytes. For format 32 Xlib reads the data as an array of C
    // long, even where long has 64 bits, which is why set_pid takes a long.
    XChangeProperty(d, w, atom(name), type, format, PropModeReplace,
                    static_cast<const unsigned char*>(data), count);
  }
  void set_title(::Window w, const std::string& utf8_bytes) {
    // The bytes go in as given, without a check, so a test can also store a title that isn't valid
    // UTF-8.
    set_property(w, "_NET_WM_NAME", atom("UTF8_STRING"), 8, utf8_bytes.data(),
                 static_cast<int>(utf8_bytes.size()));
  }
  void set_pid(::Window w, long pid) { set_property(w, "_NET_WM_PID", XA_CARDINAL, 32, &pid, 1); }

  // The type of a window's property; None when the window lacks it.
  Atom property_type(::Window w, const char* name) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A length of zero asks for the type alone. Xlib may still allocate a buffer for the empty
    // answer, so it is freed below.
    XGetWindowProperty(d, w, atom(name), 0, 0, False, AnyPropertyType, &actual, &format, &count,
                       &after, &data);
    if (data) XFree(data);
    return actual;
  }

  std::vector<long> longs(::Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    // Reads at most 1024 items. A missing property, another type or another format gives an empty
    // vector, which lets callers wait for a certain size. Items of format 32 arrive as C longs.
    if (XGetWindowProperty(d, w, atom(name), 0, 1024, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    if (data) XFree(data);
    return out;
  }

  ::Display* d;
};

class X11Test : public ::testing::Test {
 protected:
  static void start_server(bool window_manager) {
    server_ = Xvfb::start("1920x1080x24", &why_);
    // Without its window manager the server is dropped too. SetUp then sees no server and has the
    // reason in why_, the same as when Xvfb itself didn't start.
    if (server_ && window_manager && !server_->start_window_manager(&why_)) server_.reset();
  }
  // The pointer belongs to the common base, so the suites share it one after another; each gives
  // up its server before the next one starts its own.
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    BM_NEED_X(server_, why_);
    client_ = std::make_unique<Client>(server_->name());
    ASSERT_NE(client_->d, nullptr);
    auto opened = open_x11_screen(server_->name());
    ASSERT_TRUE(opened) << opened.error();
    screen_ = std::move(*opened);
  }

  static inline std::unique_ptr<Xvfb> server_;
  static inline std::string why_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<Screen> screen_;
};

class X11BareScreen : public X11Test {
 protected:
  static void SetUpTestSuite() { start_server(false); }
};

TEST_F(X11BareScreen, TheOneMonitorOfXvfbIsNamelessAndCountsAsPrimary) {
  auto displays = screen_->displays();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 1u);
  const Display& d = displays->front();
  // The id is the atom of the monitor's name, here "screen", so the test can work it out through
  // its own connection.
  uint32_t id = static_cast<uint32_t>(client_->atom("screen"));
  EXPECT_EQ(d.id, id);
  EXPECT_EQ(d.name, "Unknown Monitor " + std::to_string(id));
  EXPECT_EQ(d.bounds(), (Rect{0, 0, 1920, 1080}));
  EXPECT_TRUE(d.primary);
  EXPECT_EQ(d.work_area, d.bounds());  // no window manager, no panels
  EXPECT_EQ(screen_->display_bounds(id).value(), d.bounds());
  EXPECT_EQ(screen_->display_bounds(12345).error(), "Display 12345 is not connected");
}

// Two monitors side by side: "left" on the real output (with an EDID name),
// "right" a virtual one marked primary.
class TwoMonitors {
 public:
  // Setting up in the constructor and undoing it in the destructor means that a failed assertion
  // also gives the shared server its single monitor back.
  explicit TwoMonitors(Client& c) : c_(c) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(c.d, c.root());
    // The output id is copied before the resources are freed. It is needed again for the "left"
    // monitor and for removing the EDID.
    output_ = res->outputs[0];
    XRRFreeScreenResources(res);
    std::vector<uint8_t> edid(128, 0);
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    const char name[] = "Brindle Test\n";
    // The descriptors of an EDID block are 18 bytes long and start at 54, so 72 begins the second.
    // Tag 0xFC in its byte 3 marks a monitor name, whose 13 characters start at byte 5. "Brindle
    // Test" and the newline fill them exactly, without the closing null.
    edid[72 + 3] = 0xFC;
    std::copy(name, name + 13, edid.begin() + 72 + 5);
    XRRChangeOutputProperty(c.d, output_, c.atom("EDID"), XA_INTEGER, 8, PropModeReplace,
                            edid.data(), 128);
    add("left", 0, false, true);
    add("right", 960, true, false);
    XSync(c.d, False);
  }
  ~TwoMonitors() {
    XRRDeleteMonitor(c_.d, c_.root(), c_.atom("left"));
    XRRDeleteMonitor(c_.d, c_.root(), c_.atom("right"));
    XRRDeleteOutputProperty(c_.d, output_, c_.atom("EDID"));
    XSync(c_.d, False);
  }
  void add(const char* name, int x, bool primary, bool with_output) {
    // The allocation reserves as many output slots as asked for, so outputs[0] may be written only
    // in the case with an output.
    XRRMonitorInfo* m = XRRAllocateMonitor(c_.d, with_output ? 1 : 0);
    m->name = c_.atom(name);
    m->primary = primary;
    m->x = x;
    m->y = 0;
    m->width = 960;
    m->height = 1080;
    m->mwidth = 254;
    m->mheight = 286;
    if (with_output) m->outputs[0] = output_;
    XRRSetMonitor(c_.d, c_.root(), m);
    XRRFreeMonitors(m);
  }

 private:
  Client& c_;
  RROutput output_;
};

TEST_F(X11BareScreen, TwoMonitorsHaveStableIdsNamesAndOnePrimary) {
  TwoMonitors monitors(*client_);
  auto displays = screen_->displays();
  ASSERT_TRUE(displays) << displays.error();
  ASSERT_EQ(displays->size(), 2u);
  uint32_t left_id = static_cast<uint32_t>(client_->atom("left"));
  uint32_t right_id = static_cast<uint32_t>(client_->atom("right"));
  auto find = [&](uint32_t id) {
    // A missing id gives a default Display, so the assertions on the ids fail cleanly instead of
    // reading past the end.
    auto it = std::ranges::find(*displays, id, &Display::id);
    return it == displays->end() ? Display{} : *it;
  };
  Display left = find(left_id), right = find(right_id);
  ASSERT_EQ(left.id, left_id);
  ASSERT_EQ(right.id, right_id);
  EXPECT_EQ(left.name, "Brindle Test");
  EXPECT_EQ(left.bounds(), (Rect{0, 0, 960, 1080}));
  EXPECT_FALSE(left.primary);
  // This monitor has no output and therefore no EDID to take a name from, so its name is built
  // from the id.
  EXPECT_EQ(right.name, "Unknown Monitor " + std::to_string(right_id));
  EXPECT_EQ(right.bounds(), (Rect{960, 0, 960, 1080}));
  EXPECT_TRUE(right.primary);

  // The same monitor defined again keeps its id.
  XRRDeleteMonitor(client_->d, client_->root(), client_->atom("right"));
  // The server keeps an atom for the life of the name, so defining "right" anew gives the same id.
  // The old definition has to go first.
  monitors.add("right", 960, true, false);
  XSync(client_->d, False);
  auto again = screen_->displays();
  ASSERT_TRUE(again);
  EXPECT_EQ(std::ranges::count(*again, right_id, &Display::id), 1);

  client_->fill(0, 0, 960, 1080, {255, 0, 0, 255});
  client_->fill(960, 0, 960, 1080, {0, 0, 255, 255});
  auto right_image = screen_->grab_display(right_id);
  ASSERT_TRUE(right_image) << right_image.error();
  EXPECT_EQ(right_image->width, 960u);
  EXPECT_TRUE(all_pixels(*right_image, {0, 0, 255, 255}));
  // Regions count from the display's corner: 900 + 60 = 960 ends exactly at the edge, while 901
  // below would end at 961. Solid red also proves that no blue column of the neighbour slipped in.
  auto left_part = screen_->grab_display(left_id, Region{900, 10, 60, 5});
  ASSERT_TRUE(left_part) << left_part.error();
  EXPECT_TRUE(all_pixels(*left_part, {255, 0, 0, 255}));
  EXPECT_EQ(screen_->grab_display(right_id, Region{901, 0, 60, 5}).error(),
            "Invalid capture region: Region (901, 0, 60, 5) is outside monitor size (960, 1080)");
}

class X11Grab : public X11BareScreen, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    X11BareScreen::SetUp();
    // A skip in the base SetUp ends that function alone. Without this check the next line would
    // use a server that isn't there.
    if (IsSkipped()) return;
    auto opened = open_x11_screen(server_->name(), GetParam());
    ASSERT_TRUE(opened) << opened.error();
    // Replaces the screen opened by the base fixture with one opened for the way of grabbing under
    // test.
    screen_ = std::move(*opened);
  }
};

TEST_P(X11Grab, GrabbedPixelsAreThePaintedOnesWithOpaqueAlpha) {
  client_->put_pattern(100, 200, 8, 4);
  auto image = screen_->grab({100, 200, 8, 4});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 8u);
  ASSERT_EQ(image->height, 4u);
  for (unsigned j = 0; j < 4; ++j) {
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(pixel(*image, i, j), Client::pattern(i, j));
  }

  // A whole screen, then a small area, then the whole screen again reuses and
  // regrows the shared segment; each answer still shows the painted pixels.
  for (Rect area : {Rect{0, 0, 1920, 1080}, Rect{100, 200, 3, 2}, Rect{0, 0, 1920, 1080}}) {
    auto again = screen_->grab(area);
    ASSERT_TRUE(again) << again.error();
    // Turns the desktop position (102, 201) into one inside the area: (102, 201) for the whole
    // screen and (2, 1) for the small area. Both must show {50, 170, 18}.
    EXPECT_EQ(pixel(*again, 100 - area.x + 2, 200 - area.y + 1), Client::pattern(2, 1));
  }
}

TEST_P(X11Grab, AreasBeyondTheScreenAreOpaqueBlack) {
  client_->fill(1900, 1060, 20, 20, {0, 255, 0, 255});
  // The area spans x 1916 to 1923 and y 1078 to 1081. Column 3, row 1 is the screen's last pixel,
  // (1919, 1079); column 4 and row 2 are the first beyond it.
  auto image = screen_->grab({1916, 1078, 8, 4});
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(pixel(*image, 3, 1), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*image, 4, 1), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, 3, 2), (Rgba{0, 0, 0, 255}));
  // An area with no pixel on the screen is still a successful grab, of the requested size and
  // black.
  auto outside = screen_->grab({-50, -50, 10, 10});
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_TRUE(all_pixels(*outside, {0, 0, 0, 255}));
}

// The server's own layout, shared memory handed out as it is where it can:
// the same pixels as the RGBA grab for areas on, partly off and wholly off
// the screen, one after the other (the segment shrinks and regrows).
TEST_P(X11Grab, BgrxGrabsShowTheRgbaGrabsPixels) {
  client_->put_pattern(100, 200, 8, 4);
  client_->fill(1900, 1060, 20, 20, {0, 255, 0, 255});
  // One frame goes through the areas in turn, so whatever a grab leaves in it must not show in the
  // next, larger or smaller.
  BgrxFrame frame;
  for (Rect area : {Rect{100, 200, 8, 4}, Rect{0, 0, 1920, 1080}, Rect{1916, 1078, 8, 4},
                    Rect{-50, -50, 10, 10}, Rect{98, 199, 5, 3}}) {
    auto rgba = screen_->grab(area);
    ASSERT_TRUE(rgba) << rgba.error();
    ASSERT_TRUE(screen_->grab_bgrx_into(area, frame));
    ASSERT_EQ(frame.view.order, PixelOrder::Bgrx);
    ASSERT_EQ(frame.view.width, area.width);
    ASSERT_EQ(frame.view.height, area.height);
    // Rows may be longer than their pixels, so the loop finds each row through the view instead of
    // multiplying by the width.
    ASSERT_GE(frame.view.stride, size_t{area.width} * 4);
    for (uint32_t y = 0; y < area.height; ++y)
      for (uint32_t x = 0; x < area.width; ++x) {
        const uint8_t* p = frame.view.row(y) + size_t{x} * 4;
        const Rgba want = pixel(*rgba, x, y);
        // Red and blue change places for the comparison. The fourth byte has no meaning in this
        // layout, so 255 stands in for it.
        ASSERT_EQ((Rgba{p[2], p[1], p[0], 255}), want)
            << area.x << "," << area.y << " " << x << "," << y;
      }
  }
}

// Frame after frame of one area, as a recording grabs it: whatever changed on
// the screen in between, and the rows the user drew over, show as a fresh
// grab shows them.
TEST_P(X11Grab, SuccessiveBgrxGrabsOfOneAreaFollowEveryChange) {
  const Rect area{200, 100, 400, 300};
  client_->put_pattern(200, 100, 8, 4);
  ::Window window = client_->make_window(120, 80, {0, 0, 255, 255});
  // The same frame is passed to the grabs of this test, so an implementation that updates just
  // what changed since the last grab is put to the test as well.
  BgrxFrame frame;
  // Grabs into the reused frame first and then takes a separate RGBA grab as the reference;
  // nothing is painted between the two. A failed assertion leaves the lambda alone, so the later
  // steps still run, and the step's name tells which one failed.
  auto same_as_fresh = [&](const char* step) {
    ASSERT_TRUE(screen_->grab_bgrx_into(area, frame)) << step;
    auto rgba = screen_->grab(area);
    ASSERT_TRUE(rgba) << rgba.error();
    for (uint32_t y = 0; y < area.height; ++y)
      for (uint32_t x = 0; x < area.width; ++x) {
        const uint8_t* p = frame.view.row(y) + size_t{x} * 4;
        ASSERT_EQ((Rgba{p[2], p[1], p[0], 255}), pixel(*rgba, x, y))
            << step << ": " << x << "," << y;
      }
  };
  same_as_fresh("first");
  same_as_fresh("nothing changed");
  client_->fill(250, 150, 30, 10, {255, 0, 0, 255});
  same_as_fresh("one rectangle");
  // Without a window manager the window stays at (50, 50) and ends at x 169, left of the area,
  // which starts at x 200. The move to (400, 300) brings it wholly inside, at x 400 to 519 and y
  // 300 to 379.
  XMapWindow(client_->d, window);
  XSync(client_->d, False);
  same_as_fresh("a window mapped");
  XMoveWindow(client_->d, window, 400, 300);
  XSync(client_->d, False);
  same_as_fresh("the window moved");
  // The dots run from (210, 105) to (267, 371), so the changes are tiny but spread over nearly the
  // full height of the area.
  for (int i = 0; i < 20; ++i) client_->fill(210 + i * 3, 105 + i * 14, 2, 2, {0, 255, 0, 255});
  same_as_fresh("many scattered changes");
  client_->fill(0, 0, 1920, 1080, {9, 9, 9, 255});
  // The fill above can't reach the pixels under the mapped window. Unmapping it changes those as
  // well.
  XUnmapWindow(client_->d, window);
  XSync(client_->d, False);
  same_as_fresh("everything changed");

  // Drawn over by the user (as the recording draws its cursor), then marked.
  for (uint32_t y = 40; y < 64; ++y) std::memset(frame.view.row(y) + 40, 0xAB, 64);
  // Tells the next grab which rows no longer hold what the screen showed. The bottom is exclusive,
  // so 40 and 64 cover the 24 rows written above; without the marks, stale 0xAB bytes could be
  // taken for unchanged pixels.
  frame.drawn_top = 40;
  frame.drawn_bottom = 64;
  same_as_fresh("rows drawn over");
  // Repeats the comparison with nothing changing in between, so an error that builds up from grab
  // to grab has time to show.
  for (int i = 0; i < 40; ++i) same_as_fresh("many grabs");
}

// The parameter becomes the second argument of open_x11_screen, and the generated name shows in
// the test's title which way of grabbing failed.
INSTANTIATE_TEST_SUITE_P(ShmAndGetImage, X11Grab, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Shm" : "GetImage"; });

TEST_F(X11BareScreen, ConcurrentCallsFromSeveralThreadsAllSucceed) {
  client_->put_pattern(300, 300, 8, 4);
  std::vector<std::thread> threads;
  // The threads just count failures, and the one expectation runs after they are joined, when the
  // total is final.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Sizes differ per thread, so an unserialised shared segment would mix them up.
        uint32_t grow = static_cast<uint32_t>(t * 50);
        // The sizes run from 8 x 4 for the first thread to 158 x 154 for the last. All start at
        // the same corner, so pixel (7, 3), the pattern's last, is inside each of them.
        auto image = screen_->grab({300, 300, 8 + grow, 4 + grow});
        auto listed = screen_->displays();
        if (!image || !listed || pixel(*image, 7, 3) != Client::pattern(7, 3)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(X11BareScreen, PointerFollowsAWarp) {
  // Covers a point in the middle and the first and last pixel of the screen, where an offset by
  // one would show.
  for (Point p : {Point{321, 654}, Point{0, 0}, Point{1919, 1079}}) {
    XWarpPointer(client_->d, None, client_->root(), 0, 0, 0, 0, p.x, p.y);
    XSync(client_->d, False);
    EXPECT_EQ(screen_->pointer().value(), p);
  }
}

TEST_F(X11BareScreen, CursorImageKeepsItsColoursAndTransparency) {
  // 8 x 8: left half foreground, right half background, bottom half masked out.
  const unsigned char source[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
  const unsigned char mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  // In X bitmap data the lowest bit is the leftmost pixel, so 0x0F sets columns 0 to 3 and leaves
  // 4 to 7 to the background colour. The mask's four zero rows make rows 4 to 7 transparent.
  Pixmap src = XCreateBitmapFromData(client_->d, client_->root(),
                                     reinterpret_cast<const char*>(source), 8, 8);
  Pixmap msk =
      XCreateBitmapFromData(client_->d, client_->root(), reinterpret_cast<const char*>(mask), 8, 8);
  XColor red{}, blue{};
  red.red = 0xFFFF;
  blue.blue = 0xFFFF;
  Cursor cursor = XCreatePixmapCursor(client_->d, src, msk, &red, &blue, 2, 3);
  XDefineCursor(client_->d, client_->root(), cursor);
  XWarpPointer(client_->d, None, client_->root(), 0, 0, 0, 0, 40, 50);
  XSync(client_->d, False);

  auto image = screen_->cursor_image();
  // The cursor and its bitmaps are released before the first assertion, since a test that stops
  // early would leave them to the others on this server.
  XUndefineCursor(client_->d, client_->root());
  XFreeCursor(client_->d, cursor);
  XFreePixmap(client_->d, src);
  XFreePixmap(client_->d, msk);
  XSync(client_->d, False);
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 8u);
  ASSERT_EQ(image->height, 8u);
  EXPECT_EQ(image->hotspot_x, 2u);
  EXPECT_EQ(image->hotspot_y, 3u);
  EXPECT_EQ(image->position, (Point{40, 50}));
  // The cursor's pixels are put in a bitmap so that pixel() can read them. A masked pixel is zero
  // in all four bytes, not just in alpha.
  RgbaBitmap shape{8, 8, image->pixels};
  EXPECT_EQ(pixel(shape, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(shape, 7, 3), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(pixel(shape, 0, 4), (Rgba{0, 0, 0, 0}));
}

TEST_F(X11BareScreen, XErrorsBecomeTextsAndTheConnectionLivesOn) {
  // No window has this id, so the server answers with an error. Xlib's default handler would end
  // the process at that point; the screen must return the text instead, and the displays() call
  // below proves that the connection still works.
  auto gone = screen_->window_bounds(0x1FFFFFF);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "BadWindow (invalid Window parameter) (X error 3)");
  EXPECT_EQ(screen_->grab_window(0x1FFFFFF).error(), gone.error());
  EXPECT_TRUE(screen_->displays());
}

TEST_F(X11BareScreen, WithoutAWindowManagerThereIsNoWindowListAndNoActiveWindow) {
  // The two answers differ in kind: a missing window list is an error, while having no active
  // window is a success that holds no value.
  EXPECT_EQ(screen_->windows().error(),
            "No window list: the window manager does not publish _NET_CLIENT_LIST_STACKING");
  EXPECT_EQ(screen_->active_window().value(), std::nullopt);
}

class X11ManagedScreen : public X11Test {
 protected:
  static void SetUpTestSuite() { start_server(true); }

  // Maps the window and waits until the window manager has framed it.
  void map_and_wait(::Window w) {
    XMapWindow(client_->d, w);
    XSync(client_->d, False);
    // Waits for both the list entry and the four frame extents, because the window manager may
    // publish one before the other. Tests that compute with the extents rely on finding all four.
    ASSERT_TRUE(wait_until([&] {
      auto listed = screen_->windows();
      return listed && std::ranges::count(*listed, static_cast<uint32_t>(w), &WindowInfo::id) &&
             client_->longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
    })) << "the window manager did not list the window";
  }
  // Gives nothing both when the list can't be read and when the window isn't in it, so waiting
  // callers simply try again.
  std::optional<WindowInfo> listed(::Window w) {
    auto all = screen_->windows();
    if (!all) return std::nullopt;
    auto it = std::ranges::find(*all, static_cast<uint32_t>(w), &WindowInfo::id);
    return it == all->end() ? std::nullopt : std::optional<WindowInfo>(*it);
  }
  void TearDown() override {
    // Windows left open would appear in the lists of later tests. When SetUp skipped the test
    // there is no client, but then no window was made either, so the loop doesn't touch it.
    for (::Window w : made_) XDestroyWindow(client_->d, w);
    if (client_) XSync(client_->d, False);
  }
  ::Window make(unsigned w, unsigned h, Rgba background) {
    made_.push_back(client_->make_window(w, h, background));
    return made_.back();
  }

  std::vector<::Window> made_;
};

TEST_F(X11ManagedScreen, WindowsAreListedFrontToBackWithTitlesReadExactly) {
  ::Window back = make(200, 100, {0, 128, 0, 255});
  // Holds spaces at both ends, a valid two-byte character and the lone byte 0xFF. The expected
  // title keeps the spaces and has U+FFFD (EF BF BD) in place of the bad byte.
  client_->set_title(back, "  Caf\xC3\xA9 \xFF!  ");
  client_->set_pid(back, getpid());
  map_and_wait(back);
  ::Window front = make(200, 100, {0, 0, 128, 255});
  // XStoreName leaves _NET_WM_NAME unset, so the title has to come from the older property. In
  // Latin-1 FC and DF are one byte each; in UTF-8 they become C3 BC and C3 9F.
  XStoreName(client_->d, front, "Gr\xFC\xDF");  // WM_NAME only, Latin-1
  client_->set_pid(front, getpid() + 1);
  map_and_wait(front);

  auto all = screen_->windows();
  ASSERT_TRUE(all) << all.error();
  auto at = [&](::Window w) {
    return std::ranges::find(*all, static_cast<uint32_t>(w), &WindowInfo::id) - all->begin();
  };
  // A smaller index is nearer the front. The window mapped last is expected on top.
  EXPECT_LT(at(front), at(back));
  auto b = listed(back), f = listed(front);
  ASSERT_TRUE(b && f);
  EXPECT_EQ(b->title, "  Caf\xC3\xA9 \xEF\xBF\xBD!  ");
  EXPECT_TRUE(b->own_process);
  EXPECT_EQ(f->title, "Gr\xC3\xBC\xC3\x9F");
  EXPECT_FALSE(f->own_process);
  EXPECT_FALSE(f->minimized);

  // This is a request to the window manager, which acts on it later, hence the wait below.
  XIconifyWindow(client_->d, back, 0);
  XSync(client_->d, False);
  EXPECT_TRUE(wait_until([&] {
    auto now = listed(back);
    return now && now->minimized;
  })) << "a minimised window stays listed, flagged";
}

// Titles other programs set in the older WM_NAME only, in each of its
// encodings, read as the user typed them.
TEST_F(X11ManagedScreen, TitlesInEveryTextEncodingReadAsTyped) {
  struct Case {
    const char* type;
    std::string bytes;
    std::string title;
  };
  // In COMPOUND_TEXT, ESC % G switches to UTF-8 and ESC % @ switches back, while ESC - A selects
  // the right half of Latin-1 for bytes from A0 up. So E9 reads as C3 A9 and E8 as C3 A8. The
  // UTF8_STRING case with a bad byte expects the replacement character.
  const Case cases[] = {
      // An em dash is in no ISO 8859 set: the text switches to UTF-8 for it.
      {"COMPOUND_TEXT", "xterm \x1B%G\xE2\x80\x94\x1B%@ logs", "xterm \xE2\x80\x94 logs"},
      {"COMPOUND_TEXT", "caf\x1B-A\xE9 cr\xE8me", "caf\xC3\xA9 cr\xC3\xA8me"},  // Latin-1 in GR
      {"COMPOUND_TEXT", "plain", "plain"},
      {"STRING", "Gr\xFC\xDF", "Gr\xC3\xBC\xC3\x9F"},
      {"UTF8_STRING", "\xE2\x9C\x93 done", "\xE2\x9C\x93 done"},
      {"UTF8_STRING", "bad \xFF", "bad \xEF\xBF\xBD"},
  };
  std::vector<::Window> windows;
  for (const Case& c : cases) {
    ::Window w = make(120, 60, {40, 40, 40, 255});
    // Only WM_NAME is set, before mapping, so no newer property can hide a wrong conversion.
    client_->set_property(w, "WM_NAME", client_->atom(c.type), 8, c.bytes.data(),
                          static_cast<int>(c.bytes.size()));
    map_and_wait(w);
    windows.push_back(w);
  }
  // Window i belongs to case i. The check starts after the last window is mapped, so the titles
  // are read with all of them listed together.
  for (size_t i = 0; i < windows.size(); ++i) {
    auto info = listed(windows[i]);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, cases[i].title) << cases[i].type << " " << cases[i].bytes;
  }
}

// xterm under a UTF-8 locale sets its title as COMPOUND_TEXT in WM_NAME only.
TEST_F(X11ManagedScreen, AnXtermsTitleReadsAsTyped) {
  const std::string title = "xterm \xE2\x80\x94 logs \xC3\xA9";
  std::string why;
  // The UTF-8 locale is what makes xterm read the title argument as UTF-8. The sleep keeps the
  // terminal open while the test looks for it.
  if (!server_->run({"xterm", "-T", title, "-e", "sleep", "600"}, {"LC_ALL=C.UTF-8"}, &why))
    GTEST_SKIP() << why;
  std::optional<WindowInfo> found;
  const bool listed_in_time = wait_until(
      [&] {
        auto all = screen_->windows();
        if (!all) return false;
        // The search uses just the ASCII start of the title. A title whose other characters were
        // decoded wrongly is still found and then fails in the exact comparison at the end, not as
        // a timeout.
        for (const WindowInfo& w : *all)
          if (w.title.starts_with("xterm ")) found = w;
        return found.has_value();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(listed_in_time) << "xterm's window was not listed";
  const auto window = static_cast<::Window>(found->id);
  // Makes sure that xterm really took the older path. Had it set _NET_WM_NAME, the title could be
  // right without the COMPOUND_TEXT conversion having run.
  ASSERT_EQ(client_->property_type(window, "WM_NAME"), client_->atom("COMPOUND_TEXT"));
  ASSERT_EQ(client_->property_type(window, "_NET_WM_NAME"), static_cast<Atom>(None));
  EXPECT_EQ(found->title, title);
}

TEST_F(X11ManagedScreen, FrameBoundsHoldTheDecorationsAndTheGrabShowsTheWindow) {
  const Rgba green{0, 200, 0, 255};
  ::Window w = make(300, 150, green);
  map_and_wait(w);
  std::vector<uint32_t> extents;  // left, right, top, bottom
  for (long e : client_->longs(w, "_NET_FRAME_EXTENTS", XA_CARDINAL)) extents.push_back(e);
  auto bounds = screen_->window_bounds(static_cast<uint32_t>(w));
  ASSERT_TRUE(bounds) << bounds.error();
  // The bounds include the frame: the inner width of 300 plus the left and right extents, and
  // below it the inner height of 150 plus top and bottom.
  EXPECT_EQ(bounds->width, 300 + extents[0] + extents[1]);
  EXPECT_EQ(bounds->height, 150 + extents[2] + extents[3]);
  auto info = listed(w);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bounds(), *bounds);

  // The window manager may still be drawing, so the grab is repeated until it fits. The sample
  // point skips the left and top decorations and lands in the middle of the 300 x 150 inside.
  ASSERT_TRUE(wait_until([&] {
    auto image = screen_->grab_window(static_cast<uint32_t>(w));
    return image && image->width == bounds->width &&
           pixel(*image, extents[0] + 150, extents[2] + 75) == green;
  })) << "the window's inside should show its background";

  // Client-side decorations draw invisible margins inside the window; they
  // are not part of the frame.
  ::Window csd = make(300, 150, green);
  // The order is left, right, top, bottom, so the margins take 10 + 12 = 22 off the width and 6 +
  // 20 = 26 off the height, as the last two expectations subtract.
  long margins[4] = {10, 12, 6, 20};
  client_->set_property(csd, "_GTK_FRAME_EXTENTS", XA_CARDINAL, 32, margins, 4);
  map_and_wait(csd);
  std::vector<uint32_t> csd_extents;
  for (long e : client_->longs(csd, "_NET_FRAME_EXTENTS", XA_CARDINAL)) csd_extents.push_back(e);
  auto csd_bounds = screen_->window_bounds(static_cast<uint32_t>(csd));
  ASSERT_TRUE(csd_bounds);
  EXPECT_EQ(csd_bounds->width, 300 + csd_extents[0] + csd_extents[1] - 22);
  EXPECT_EQ(csd_bounds->height, 150 + csd_extents[2] + csd_extents[3] - 26);
}

TEST_F(X11ManagedScreen, ActiveWindowIsTheOneTheWindowManagerActivated) {
  ::Window w = make(120, 80, {90, 90, 90, 255});
  map_and_wait(w);
  // Activation is requested with a client message about the window, sent to the root with the two
  // substructure masks so that the window manager receives it. The remaining data fields stay zero
  // from the initialiser.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = client_->atom("_NET_ACTIVE_WINDOW");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from a pager: honoured without focus stealing rules
  XSendEvent(client_->d, client_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XSync(client_->d, False);
  EXPECT_TRUE(wait_until([&] {
    auto active = screen_->active_window();
    // The inner value is optional, so having no active window compares as unequal and the wait
    // continues.
    return active && *active == static_cast<uint32_t>(w);
  }));
}

TEST_F(X11ManagedScreen, WorkAreaLeavesOutThePanel) {
  // The task bar may come up a moment after the window manager itself.
  Display d;
  // The last display read is kept in d, so the checks after the wait look at the same answer that
  // satisfied it.
  EXPECT_TRUE(wait_until([&] {
    auto displays = screen_->displays();
    if (!displays || displays->size() != 1) return false;
    d = displays->front();
    return d.work_area.height < d.height;
  })) << "icewm's task bar takes a strip of the screen";
  // Intersecting with the display must leave the work area unchanged, which is so just when it
  // lies wholly inside.
  EXPECT_EQ(intersect(d.work_area, d.bounds()), d.work_area);
  EXPECT_GT(d.work_area.height, 0u);
}

}  // namespace
}  // namespace bm::screen
