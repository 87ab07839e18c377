/* A deterministic screen painter for the recording benchmarks and tests.
 *
 *   painter MODE [--fps N]     MODE: scroll | typing
 *
 * Covers the whole root window with one override-redirect window and paints
 * it at N frames a second (default 30):
 *   scroll  text-like rows scrolling up 6 px a frame, and a moving box;
 *   typing  a page of text-like rows where one glyph appears every 5 frames
 *           and a caret blinks twice a second (near-static content).
 * Prints "ready" once the first frame shows. Stop it with SIGSTOP to freeze
 * the screen, SIGTERM to end.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint32_t rng = 12345;
static uint32_t next_random(void) {
  rng = rng * 1103515245u + 12345u;
  return rng >> 8;
}

/* One text-like row band of height 20 at y: words of dark glyph boxes. */
static void text_row(Display* d, Window w, GC gc, int y, int width, unsigned long ink) {
  int x = 12 + (int)(next_random() % 40);
  XSetForeground(d, gc, ink);
  while (x < width - 40) {
    int letters = 2 + (int)(next_random() % 9);
    for (int i = 0; i < letters && x < width - 20; ++i) {
      int h = 8 + (int)(next_random() % 6);
      XFillRectangle(d, w, gc, x, y + 16 - h, 7, (unsigned)h);
      x += 9;
    }
    x += 9;
  }
}

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: painter scroll|typing [--fps N]\n");
    return 2;
  }
  const int scroll = strcmp(argv[1], "scroll") == 0;
  int fps = 30;
  for (int i = 2; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--fps") == 0) fps = atoi(argv[i + 1]);
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = 0xFFFFFF;
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, (unsigned)width, (unsigned)height, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  GC gc = XCreateGC(d, w, 0, NULL);
  XSetGraphicsExposures(d, gc, False);
  XSync(d, False);
  XSetForeground(d, gc, 0xFFFFFF);
  XFillRectangle(d, w, gc, 0, 0, (unsigned)width, (unsigned)height);
  for (int y = 0; y + 20 <= height; y += 20) text_row(d, w, gc, y, width, 0x202830);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);

  const double interval = 1.0 / fps;
  double next = now_s();
  int box_x = 0, line = 2, column = 0, partial = 0;
  for (unsigned long frame = 0;; ++frame) {
    if (scroll) {
      const int step = 6;
      XCopyArea(d, w, w, gc, 0, step, (unsigned)width, (unsigned)(height - step), 0, 0);
      XSetForeground(d, gc, 0xFFFFFF);
      XFillRectangle(d, w, gc, 0, height - step, (unsigned)width, (unsigned)step);
      partial += step;
      if (partial >= 20) {
        partial -= 20;
        XSetForeground(d, gc, 0xFFFFFF);
        XFillRectangle(d, w, gc, 0, height - 20, (unsigned)width, 20);
        text_row(d, w, gc, height - 20, width, 0x202830);
      }
      XSetForeground(d, gc, 0xFFFFFF);
      XFillRectangle(d, w, gc, box_x, 100, 80, 80);
      box_x = (box_x + 8) % (width - 80);
      XSetForeground(d, gc, 0x3070D0);
      XFillRectangle(d, w, gc, box_x, 100, 80, 80);
    } else {
      if (frame % 5 == 0) {
        XSetForeground(d, gc, 0x102040);
        XFillRectangle(d, w, gc, 40 + column * 9, line * 20 + 4, 7, 12);
        column += 1;
        if (40 + column * 9 > width - 60 || next_random() % 40 == 0) {
          column = 0;
          line = line + 1 >= height / 20 ? 2 : line + 1;
          XSetForeground(d, gc, 0xFFFFFF);
          XFillRectangle(d, w, gc, 0, line * 20, (unsigned)width, 20);
        }
      }
      XSetForeground(d, gc, (frame / 15) % 2 ? 0x000000 : 0xFFFFFF);
      XFillRectangle(d, w, gc, 40 + column * 9, line * 20 + 2, 2, 16);
    }
    XFlush(d);
    next += interval;
    const double wait = next - now_s();
    if (wait > 0)
      usleep((useconds_t)(wait * 1e6));
    else
      next = now_s();
  }
}
