// The engine against a real X server: a test client paints known content and
// defines a known cursor; the recordings are decoded by giflib and ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "main/temp_home.hpp"
#include "recording/frame_loop.hpp"
#include "recording/gif_oracle.hpp"
#include "recording/media_oracle.hpp"
#include "screen/x11/x11_screen.hpp"
#include "screen/xvfb.hpp"
#include "x_needed.hpp"
// Last: Xlib's macros (None, Bool) would break the headers above; its Status too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

namespace bm {
namespace {

namespace fs = std::filesystem;
// These match the "320x240x24" server started below, so a grab of its display and painted() cover
// the same pixels and the buffers can be indexed with kW.
constexpr uint32_t kW = 320, kH = 240;

// At most 64 colours: blocks of 8 levels of red and green.
std::array<uint8_t, 3> painted(uint32_t x, uint32_t y) {
  // With x below 320 and y below 240 both block numbers run from 0 to 7, so the largest channel
  // value is 252. Pixel (100, 50) is block (2, 1) and gives {72, 36, 90}. So few colours fit a GIF
  // palette of 256, which is why the GIF test can ask for exact equality.
  return {uint8_t(((x / 40) % 8) * 36), uint8_t(((y / 30) % 8) * 36), 90};
}

// Grabs until `frames` were taken, then asks the loop to stop.
class CountedSource final : public FrameSource {
 public:
  // The count must be at least 1, since it is lowered before it is compared with zero. The inner
  // source and the stop flag are held by reference and must outlive this object.
  CountedSource(FrameSource& inner, uint32_t frames, std::atomic<uint8_t>& stop)
      : inner_(inner), left_(frames), stop_(stop) {}
  Status capture_recording_frame(RecordingFrame& frame) override {
    // The flag is raised before the last grab, not after it, and that grab is still passed on.
    // With a count of 3 the third call sets it, and the GIF test finds 3 frames in the file.
    if (--left_ == 0) stop_ = uint8_t(RecordingStopState::StopRequested);
    return inner_.capture_recording_frame(frame);
  }

 private:
  FrameSource& inner_;
  uint32_t left_;
  std::atomic<uint8_t>& stop_;
};

class X11Recording : public ::testing::Test {
 protected:
  // One server serves the whole suite, so whatever a test leaves on it (a cursor, a monitor, a
  // window) is there for the next one.
  static void SetUpTestSuite() { server_ = test::Xvfb::start("320x240x24", &why_); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    BM_NEED_X(server_, why_);
    d_ = XOpenDisplay(server_->name().c_str());
    ASSERT_TRUE(d_);
    auto s = screen::open_x11_screen(server_->name());
    ASSERT_TRUE(s) << s.error();
    screen_ = std::move(*s);
    paint();
  }
  void TearDown() override {
    // TearDown also runs when SetUp ended early, and then the connection may still be null.
    if (d_) XCloseDisplay(d_);
  }
  void paint() {
    ::Window root = DefaultRootWindow(d_);
    // The zero for bytes per line lets Xlib work out the row length from the width and the 32-bit
    // padding. The buffer can be allocated only after that, and it must come from malloc because
    // XDestroyImage frees it along with the image.
    XImage* image = XCreateImage(d_, DefaultVisual(d_, 0), 24, ZPixmap, 0, nullptr, kW, kH, 32, 0);
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * kH));
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        auto c = painted(x, y);
        // Packs red, green and blue as 0xRRGGBB for the 24-bit visual: {72, 36, 90} becomes
        // 0x48245A.
        XPutPixel(image, int(x), int(y), (c[0] << 16) | (c[1] << 8) | c[2]);
      }
    GC gc = XCreateGC(d_, root, 0, nullptr);
    XPutImage(d_, root, gc, image, 0, 0, 0, 0, kW, kH);
    XFreeGC(d_, gc);
    XDestroyImage(image);
    // The grabs come through another connection, so the server must have finished this drawing
    // before the method returns.
    XSync(d_, False);
  }
  // An 8 x 8 solid white cursor with its hotspot at (2, 3), the pointer at (p).
  Cursor white_cursor(int px, int py) {
    const unsigned char bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ::Window root = DefaultRootWindow(d_);
    // The bitmap serves as both shape and mask. With all bits set, the 64 pixels are opaque and in
    // the foreground colour, so the background colour doesn't show.
    Pixmap src = XCreateBitmapFromData(d_, root, reinterpret_cast<const char*>(bits), 8, 8);
    XColor white{}, black{};
    white.red = white.green = white.blue = 0xFFFF;
    Cursor c = XCreatePixmapCursor(d_, src, src, &white, &black, 2, 3);
    XFreePixmap(d_, src);
    XDefineCursor(d_, root, c);
    // With no source window the warp is unconditional, and the target is given in root
    // coordinates.
    XWarpPointer(d_, None, root, 0, 0, 0, 0, px, py);
    XSync(d_, False);
    return c;
  }
  Result<RecordingOutput> record(RecordingFormat format, bool cursor, uint32_t frames) {
    auto displays = screen_->displays();
    EXPECT_TRUE(displays && !displays->empty());
    ScreenFrameSource x11(*screen_,
                          {RecordingSourceKind::Display, displays->front().id, {}, cursor});
    // The counting source and the frame loop share this one flag; it is what ends the recording
    // after the given number of frames.
    std::atomic<uint8_t> stop{0};
    CountedSource counted(x11, frames, stop);
    const fs::path path = dir_ / (format == RecordingFormat::Mp4 ? "r.mp4" : "r.gif");
    return record_frames(counted, {format, 10, 0, path}, stop);
  }

  static inline std::unique_ptr<test::Xvfb> server_;
  static inline std::string why_;
  ::Display* d_ = nullptr;
  std::unique_ptr<screen::Screen> screen_;
  testing::TempDir dir_{"x11rec"};
};

TEST_F(X11Recording, GifShowsThePaintedScreenExactlyWithTheCursorAtPointerMinusHotspot) {
  Cursor c = white_cursor(100, 50);
  auto r = record(RecordingFormat::Gif, true, 3);
  // The cursor is taken off before the first assertion that can leave the test, so a failure
  // doesn't hand it on to the next test.
  XUndefineCursor(d_, DefaultRootWindow(d_));
  XFreeCursor(d_, c);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->width, kW);
  EXPECT_EQ(r->height, kH);
  const auto bytes = testing::file_bytes(dir_ / "r.gif");
  testing::GifOracle g(bytes);
  ASSERT_EQ(g.count(), 3);
  const auto rgb = g.rgb(0);
  size_t wrong = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      // Pointer (100, 50) minus hotspot (2, 3) puts the top-left corner at (98, 47), and 8 pixels
      // each way end at column 105 and row 54.
      const bool in_cursor = x >= 98 && x < 106 && y >= 47 && y < 55;
      const std::array<uint8_t, 3> want =
          in_cursor ? std::array<uint8_t, 3>{255, 255, 255} : painted(x, y);
      // Differences are counted and checked once after the loops, so a shifted picture gives one
      // failure instead of thousands.
      if (!std::equal(want.begin(), want.end(), rgb.begin() + (size_t{y} * kW + x) * 3)) ++wrong;
    }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(X11Recording, WithoutTheCursorOptionNoCursorIsDrawn) {
  Cursor c = white_cursor(100, 50);
  auto r = record(RecordingFormat::Gif, false, 1);
  XUndefineCursor(d_, DefaultRootWindow(d_));
  XFreeCursor(d_, c);
  ASSERT_TRUE(r) << r.error();
  const auto bytes = testing::file_bytes(dir_ / "r.gif");
  testing::GifOracle g(bytes);
  // The pixel under the pointer lies inside the cursor's rectangle, so it would be white had the
  // cursor been drawn. The painted colour there is {72, 36, 90}.
  const auto rgb = g.rgb(0);
  const auto want = painted(100, 50);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), rgb.begin() + (50 * kW + 100) * 3));
}

TEST_F(X11Recording, Mp4DecodesCloseToThePaintedScreen) {
  auto r = record(RecordingFormat::Mp4, false, 5);
  ASSERT_TRUE(r) << r.error();
  const fs::path f = dir_ / "r.mp4";
  const fs::path raw = dir_ / "frame.rgb";
  // Decodes just the first frame to packed RGB without a header, which makes 320 * 240 * 3 =
  // 230400 bytes. The size is asserted before the loops index into it.
  testing::run_command("ffmpeg -nostdin -v error -i '" + f.string() +
                       "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'");
  const auto rgb = testing::file_bytes(raw);
  ASSERT_EQ(rgb.size(), size_t{kW} * kH * 3);
  double se = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      const auto want = painted(x, y);
      for (int k = 0; k < 3; ++k) {
        const double e = double(rgb[(size_t{y} * kW + x) * 3 + k]) - want[k];
        se += e * e;
      }
    }
  // The peak signal-to-noise ratio comes from the mean squared error over the three channels. The
  // 35 dB limit allows a mean of about 20.6, or roughly 4.5 levels of error per channel. A perfect
  // match divides by zero and gives infinity, which passes.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (kW * kH * 3.0)));
  EXPECT_GE(psnr, 35.0);
}

// A monitor moved or resized while it is recorded (as `xrandr --setmonitor`
// does, which sends no RandR event): the next frame shows it where it now is.
TEST_F(X11Recording, AMonitorMovedOrResizedIsFollowedFromTheNextFrame) {
  ::Window root = DefaultRootWindow(d_);
  // The name's atom doubles as the display id given to the source below. It stays the same when
  // the monitor is deleted and defined again, so the source still finds it.
  const Atom name = XInternAtom(d_, "moving", False);
  bool defined = false;
  auto set_monitor = [&](int x, int y, int width, int height) {
    // The server takes no new geometry for a monitor it has: it goes first.
    if (defined) XRRDeleteMonitor(d_, root, name);
    defined = true;
    // No outputs are reserved, so this is a virtual monitor that can lie anywhere on the root
    // window.
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, 0);
    m->name = name;
    m->primary = False;  // the allocation leaves it unset
    m->automatic = False;
    m->x = x;
    m->y = y;
    m->width = width;
    m->height = height;
    m->mwidth = width / 4;
    m->mheight = height / 4;
    XRRSetMonitor(d_, root, m);
    XRRFreeMonitors(m);
    XSync(d_, False);
  };
  struct Place {
    int x, y, width, height;
  };
  // The first place repeats the starting one; the others move the monitor, shrink it and enlarge
  // it. Their edges lie on borders of the painted blocks, so a shift of one pixel changes the
  // colour at one of the two corners checked below.
  const Place places[] = {
      {0, 0, 160, 120}, {160, 120, 160, 120}, {40, 30, 80, 60}, {200, 90, 120, 150}};
  set_monitor(places[0].x, places[0].y, places[0].width, places[0].height);
  ScreenFrameSource source(*screen_, {RecordingSourceKind::Display, uint32_t(name), {}, false});
  source.prepare();
  RecordingFrame frame;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.capture_recording_frame(frame));
  for (const Place& at : places) {
    set_monitor(at.x, at.y, at.width, at.height);
    ASSERT_TRUE(source.capture_recording_frame(frame));
    const RgbaBitmap& rgba = frame.to_rgba();
    EXPECT_EQ(rgba.width, uint32_t(at.width)) << at.x << "," << at.y;
    EXPECT_EQ(rgba.height, uint32_t(at.height)) << at.x << "," << at.y;
    // For the place {40, 30, 80, 60} the first frame pixel must be painted(40, 30) and the last,
    // (79, 59), must be painted(119, 89).
    for (auto [fx, fy] : {std::pair<int, int>{0, 0}, {at.width - 1, at.height - 1}}) {
      const auto want = painted(uint32_t(at.x + fx), uint32_t(at.y + fy));
      const uint8_t* p = rgba.pixels.data() + (size_t(fy) * rgba.width + fx) * 4;
      EXPECT_TRUE(std::equal(want.begin(), want.end(), p))
          << "monitor at " << at.x << "," << at.y << ", frame pixel " << fx << "," << fy;
    }
  }
  XRRDeleteMonitor(d_, root, name);
  XSync(d_, False);
}

TEST_F(X11Recording, AnUnmappedWindowFailsTheGrab) {
  ::Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 100, 80, 0, 0, 0x00FF00);
  XMapWindow(d_, w);
  XSync(d_, False);
  // Mapping takes effect in the server's own time. A failed query counts as not yet on screen, so
  // the wait goes on.
  ASSERT_TRUE(
      test::wait_until([&] { return screen_->window_on_screen(uint32_t(w)).value_or(false); }));
  const RecordingSource source{RecordingSourceKind::Window, uint32_t(w), {}, false};
  RecordingFrame frame;
  ASSERT_TRUE(capture_recording_frame(*screen_, source, frame));
  EXPECT_EQ(frame.view().width, 100u);
  XUnmapWindow(d_, w);
  XSync(d_, False);
  // The source still holds the same window id; only the window's state has changed since the grab
  // that succeeded.
  auto failed = capture_recording_frame(*screen_, source, frame);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Window capture failed: The window is not on screen");
  XDestroyWindow(d_, w);
  XSync(d_, False);
  EXPECT_FALSE(capture_recording_frame(*screen_, source, frame));  // gone: the X error text
}

}  // namespace
}  // namespace bm
