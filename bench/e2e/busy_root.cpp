// Puts the busy benchmark content on the X root window of $DISPLAY and leaves
// it there after exiting (the pixmap is kept by the server).
//
//     busy_root
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

#include "bench/media/busy_content.hpp"

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "busy_root: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const auto width = static_cast<uint32_t>(DisplayWidth(d, screen));
  const auto height = static_cast<uint32_t>(DisplayHeight(d, screen));
  const bm::RgbaBitmap image = bm::bench::busy_content(width, height);

  // Depth 24 in 32-bit words: B, G, R, padding.
  std::vector<char> bgrx(image.pixels.size());
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    bgrx[i] = static_cast<char>(image.pixels[i + 2]);
    bgrx[i + 1] = static_cast<char>(image.pixels[i + 1]);
    bgrx[i + 2] = static_cast<char>(image.pixels[i]);
    bgrx[i + 3] = 0;
  }
  XImage* ximage = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, bgrx.data(), width,
                                height, 32, static_cast<int>(width * 4));
  const Pixmap pixmap = XCreatePixmap(d, root, width, height, 24);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  // In bands: one request of a whole 4K screen exceeds the request size.
  for (uint32_t y = 0; y < height; y += 64)
    XPutImage(d, pixmap, gc, ximage, 0, static_cast<int>(y), 0, static_cast<int>(y), width,
              std::min(64u, height - y));
  ximage->data = nullptr;  // the vector's
  XDestroyImage(ximage);
  XFreeGC(d, gc);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  std::puts("ready");
  return 0;
}
