/* A stand-in for a program with a long scrolling page, for the end-to-end tests.
 *
 *   scroll_page [--geometry WxH+X+Y] [--page-height N] [--step N] [--dump FILE]
 *               [--title TEXT]
 *
 * Shows one top-level window, as wide as the page, with the page's top rows.
 * Down scrolls the page by STEP rows (default 97), Up back; the view never
 * leaves the page. The page is text-like lines over a background whose every
 * row differs from every other, so each band of rows is found in one place
 * only. --dump writes the whole page as raw RGB (rows from the top, 3 bytes a
 * pixel) before the window shows, for comparing grabs with it.
 *
 * Prints "ready window=0x.. page=WxH step=N" once the page shows, and
 * "scrolled N" (the page row now at the window's top) after each scroll,
 * once the X server has drawn it.
 *
 * The window's background pixmap holds the view, so the server repaints any
 * uncovered part at once, without waiting for this program.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static uint32_t mix(uint32_t a) {
  a ^= a >> 16;
  a *= 0x7feb352dU;
  a ^= a >> 15;
  a *= 0x846ca68bU;
  a ^= a >> 16;
  return a;
}

static uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
  return mix(a * 0x9e3779b1U ^ mix(b * 0x85ebca77U ^ mix(c + 0x27d4eb2fU)));
}

/* One page pixel as RGB. */
static void page_pixel(int x, int y, unsigned char rgb[3]) {
  /* Background: cells 8 pixels wide and one row high, so rows never repeat. */
  uint32_t cell = hash3((uint32_t)y, (uint32_t)(x >> 3), 1);
  rgb[0] = (unsigned char)(90 + (cell & 0xff) % 166);
  rgb[1] = (unsigned char)(90 + ((cell >> 8) & 0xff) % 166);
  rgb[2] = (unsigned char)(90 + ((cell >> 16) & 0xff) % 166);

  /* Text: 18-pixel lines with an indent, a length and words of 6-pixel letters. */
  const int line = y / 18, in_line = y % 18;
  if (in_line < 4 || in_line >= 14) return;
  const uint32_t shape = hash3((uint32_t)line, 0, 2);
  const int indent = 6 + (int)(shape % 48);
  const int length = 160 + (int)((shape >> 8) % 220);
  if (x < indent || x >= indent + length) return;
  const int letter = (x - indent) / 6, in_letter = (x - indent) % 6;
  if (in_letter == 5 || hash3((uint32_t)line, (uint32_t)letter, 3) % 6 == 0) return; /* spaces */
  /* Each letter is a 3 x 5 grid of 2-pixel dots, some inked. */
  const uint32_t dot = (uint32_t)(in_letter / 2 + 3 * ((in_line - 4) / 2));
  if (hash3((uint32_t)line, (uint32_t)letter, 5 + dot) & 1) {
    const uint32_t ink = hash3((uint32_t)line, 0, 4);
    rgb[0] = (unsigned char)(10 + ink % 50);
    rgb[1] = (unsigned char)(10 + (ink >> 8) % 50);
    rgb[2] = (unsigned char)(10 + (ink >> 16) % 50);
  }
}

static void usage(void) {
  fprintf(stderr,
          "usage: scroll_page [--geometry WxH+X+Y] [--page-height N] [--step N] [--dump FILE] "
          "[--title TEXT]\n");
  exit(2);
}

int main(int argc, char** argv) {
  int width = 420, height = 640, x = 560, y = 40, page_height = 2000, step = 97;
  const char* dump = NULL;
  const char* title = "Scroll page";
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) usage();
    if (!strcmp(argv[i], "--geometry")) {
      if (sscanf(argv[++i], "%dx%d+%d+%d", &width, &height, &x, &y) != 4) usage();
    } else if (!strcmp(argv[i], "--page-height")) {
      page_height = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--step")) {
      step = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "--dump")) {
      dump = argv[++i];
    } else if (!strcmp(argv[i], "--title")) {
      title = argv[++i];
    } else {
      usage();
    }
  }
  if (width < 1 || height < 1 || page_height < height || step < 1) usage();

  unsigned char* page = malloc((size_t)width * page_height * 3);
  if (!page) return 1;
  for (int py = 0; py < page_height; ++py)
    for (int px = 0; px < width; ++px) page_pixel(px, py, page + ((size_t)py * width + px) * 3);
  if (dump) {
    FILE* out = fopen(dump, "wb");
    if (!out || fwrite(page, 3, (size_t)width * page_height, out) != (size_t)width * page_height ||
        fclose(out) != 0) {
      perror(dump);
      return 1;
    }
  }

  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "scroll_page: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  if (DefaultDepth(d, screen) != 24 || visual->red_mask != 0xff0000 ||
      visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    fprintf(stderr, "scroll_page: needs a depth-24 RGB visual\n");
    return 1;
  }
  const Window root = RootWindow(d, screen);

  /* The whole page lives in the server; a scroll copies a window's worth of it. */
  XImage* image =
      XCreateImage(d, visual, 24, ZPixmap, 0, NULL, (unsigned)width, (unsigned)page_height, 32, 0);
  image->data = malloc((size_t)image->bytes_per_line * page_height);
  if (!image->data) return 1;
  for (int py = 0; py < page_height; ++py)
    for (int px = 0; px < width; ++px) {
      const unsigned char* p = page + ((size_t)py * width + px) * 3;
      XPutPixel(image, px, py, ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) | p[2]);
    }
  const Pixmap whole = XCreatePixmap(d, root, (unsigned)width, (unsigned)page_height, 24);
  const Pixmap view = XCreatePixmap(d, root, (unsigned)width, (unsigned)height, 24);
  GC gc = XCreateGC(d, whole, 0, NULL);
  XPutImage(d, whole, gc, image, 0, 0, 0, 0, (unsigned)width, (unsigned)page_height);
  XDestroyImage(image); /* frees image->data too */
  free(page);
  XCopyArea(d, whole, view, gc, 0, 0, (unsigned)width, (unsigned)height, 0, 0);

  XSetWindowAttributes attributes;
  attributes.background_pixmap = view;
  attributes.event_mask = KeyPressMask | StructureNotifyMask;
  const Window window = XCreateWindow(d, root, x, y, (unsigned)width, (unsigned)height, 0, 24,
                                      InputOutput, visual, CWBackPixmap | CWEventMask, &attributes);

  XStoreName(d, window, title);
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  (const unsigned char*)title, (int)strlen(title));
  const long pid = getpid();
  XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char*)&pid, 1);
  /* A fixed size at the asked place: the tests compute screen positions from it. */
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize | PMinSize | PMaxSize;
  hints->x = x;
  hints->y = y;
  hints->width = hints->min_width = hints->max_width = width;
  hints->height = hints->min_height = hints->max_height = height;
  XSetWMNormalHints(d, window, hints);
  XFree(hints);
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint;
  wm->input = True;
  XSetWMHints(d, window, wm);
  XFree(wm);
  XMapWindow(d, window);

  int top = 0, ready = 0;
  for (;;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == MapNotify && !ready) {
      XSync(d, False);
      printf("ready window=0x%lx page=%dx%d step=%d\n", window, width, page_height, step);
      fflush(stdout);
      ready = 1;
    } else if (event.type == KeyPress) {
      const KeySym key = XLookupKeysym(&event.xkey, 0);
      int next = top;
      if (key == XK_Down)
        next = top + step;
      else if (key == XK_Up)
        next = top - step;
      else
        continue;
      if (next > page_height - height) next = page_height - height;
      if (next < 0) next = 0;
      top = next;
      XCopyArea(d, whole, view, gc, 0, top, (unsigned)width, (unsigned)height, 0, 0);
      XClearWindow(d, window); /* repaints from the changed background */
      XSync(d, False);
      printf("scrolled %d\n", top);
      fflush(stdout);
    }
  }
}
