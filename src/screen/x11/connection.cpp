/*
 * Wraps one Xlib connection and turns its X errors into values that callers can read. A
 * process-wide handler files each error under the connection it came from, in a table guarded by
 * g_mutex, and trap() and untrap() clear and collect that entry. Property reads build on each
 * other: longs() and text() both go through property(), and text() then decodes by the property's
 * type.
 */
#include "screen/x11/connection.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/utf8.hpp"
#include "screen/x11/text.hpp"

namespace bm::screen::x11 {

namespace {

// Xlib has one error handler per process. Errors on our connections are kept
// for the trap that asked; errors on other connections (the toolkit's) go on
// to whatever handler was installed before ours.
struct ErrorSlot {
  XDisplay* display;
  // Set by the first error and kept until trap() or untrap() clears it; later errors are dropped,
  // as they often follow from the first.
  std::optional<XErrorCodes> first;
};

std::mutex g_mutex;
std::vector<ErrorSlot> g_slots;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

// The caller must hold g_mutex, and may use the pointer only while holding it: opening or closing
// a connection can move the slots.
ErrorSlot* slot_of(XDisplay* display) {
  for (ErrorSlot& slot : g_slots) {
    if (slot.display == display) return &slot;
  }
  return nullptr;
}

int on_x_error(XDisplay* display, XErrorEvent* event) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_mutex);
    if (ErrorSlot* slot = slot_of(display)) {
      if (!slot->first)
        slot->first = XErrorCodes{event->error_code, event->request_code, event->minor_code};
      return 0;
    }
    previous = g_previous;
  }
  // Called with g_mutex released, so a handler that comes back into this code does not block on
  // it.
  return previous ? previous(display, event) : 0;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(std::string_view name) {
  // Before any other Xlib call of this connection: the grabbing connection is
  // used from the blocking pool's threads.
  XInitThreads();
  // Xlib needs a terminating NUL, which a string_view does not promise.
  std::string wanted(name);
  XDisplay* display = XOpenDisplay(wanted.empty() ? nullptr : wanted.c_str());
  if (!display) {
    // DISPLAY may be unset, in which case getenv gives null and the message shows an empty name.
    const char* shown = wanted.empty() ? std::getenv("DISPLAY") : wanted.c_str();
    return fail(fmt::format("Cannot open the X display \"{}\"", shown ? shown : ""));
  }
  {
    std::lock_guard lock(g_mutex);
    g_slots.push_back(ErrorSlot{display, std::nullopt});
    // Installed only once: a second call would return on_x_error itself as the previous handler,
    // and errors of other connections would then recurse without end.
    if (!g_installed) {
      g_previous = XSetErrorHandler(on_x_error);
      g_installed = true;
    }
  }
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(XDisplay* display) : display_(display), root_(DefaultRootWindow(display)) {}

Connection::~Connection() {
  // Closing flushes pending requests, whose errors may still arrive. The slot must exist until
  // then to catch them, and g_mutex must not be held yet because on_x_error takes it on this same
  // thread.
  XCloseDisplay(display_);
  std::lock_guard lock(g_mutex);
  std::erase_if(g_slots, [&](const ErrorSlot& slot) { return slot.display == display_; });
}

::Atom Connection::atom(const char* name) {
  // An atom keeps its value as long as the server runs, so each name costs one round trip per
  // connection.
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  ::Atom value = XInternAtom(display_, name, False);
  atoms_.emplace(name, value);
  return value;
}

// Also discards an error that arrived with no trap set. Traps do not nest: an inner one would wipe
// what the outer has caught.
void Connection::trap() {
  std::lock_guard lock(g_mutex);
  if (ErrorSlot* slot = slot_of(display_)) slot->first.reset();
}

std::optional<std::string> Connection::untrap() {
  std::optional<XErrorCodes> first;
  {
    std::lock_guard lock(g_mutex);
    if (ErrorSlot* slot = slot_of(display_)) first = std::exchange(slot->first, std::nullopt);
  }
  if (!first) return std::nullopt;
  return error_text(*first);
}

void Connection::sync() {
  // Waits until the server has handled all requests sent so far; False keeps queued events in
  // place.
  XSync(display_, False);
}

std::string Connection::error_text(const XErrorCodes& codes) {
  char text[256] = {};
  XGetErrorText(display_, codes.error_code, text, sizeof text);
  // For example "BadWindow (invalid Window parameter) (X error 3)".
  return fmt::format("{} (X error {})", text, codes.error_code);
}

std::optional<Connection::Property> Connection::property(::Window window, ::Atom name,
                                                         ::Atom type) {
  ::Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units; the server sends what there is.
  int rc = XGetWindowProperty(display_, window, name, 0, 0x1fffffff, False, type, &actual_type,
                              &format, &count, &after, &data);
  // Frees the data on every return below; a null pointer is never passed to XFree.
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  // A missing property is no X error: the call succeeds with type None.
  if (rc != Success || actual_type == None) return std::nullopt;
  if (type != AnyPropertyType && actual_type != type) return std::nullopt;
  Property p{actual_type, format, {}, {}};
  if (format == 8) {
    p.bytes.assign(data, data + count);
  } else if (format == 16) {
    const auto* items = reinterpret_cast<const short*>(data);
    p.items.assign(items, items + count);
  } else if (format == 32) {
    // Xlib hands out format-32 items as longs, 8 bytes each on 64-bit Linux, so they must not be
    // read as 32-bit integers.
    const auto* items = reinterpret_cast<const long*>(data);
    p.items.assign(items, items + count);
  }
  return p;
}

std::vector<long> Connection::longs(::Window window, ::Atom name, ::Atom type) {
  auto p = property(window, name, type);
  // An absent property, another type and another format all look like an empty list to the caller.
  if (!p || p->format != 32) return {};
  return std::move(p->items);
}

std::optional<std::string> Connection::text(::Window window, ::Atom name) {
  auto p = property(window, name, AnyPropertyType);
  if (!p || p->format != 8) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size());
  if (p->type == atom("UTF8_STRING") || bytes.empty()) return replace_ill_formed_utf8(bytes);
  if (p->type == XA_STRING) return latin1_to_utf8(bytes);
  // COMPOUND_TEXT (and the rarer encodings) switch between character sets,
  // UTF-8 among them, with escape sequences: Xlib reads them.
  XTextProperty property{p->bytes.data(), p->type, 8, p->bytes.size()};
  char** list = nullptr;
  int count = 0;
  const int rc = Xutf8TextPropertyToTextList(display_, &property, &list, &count);
  std::unique_ptr<char*, void (*)(char**)> owned(list, XFreeStringList);
  // Only negative codes are failures. A positive one counts characters that could not be
  // converted, and the list is still usable.
  if (rc < 0 || !list) return replace_ill_formed_utf8(bytes);
  std::string out;
  // The property separates the items of a list with NULs; they stay so.
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back('\0');
    out += list[i];
  }
  return replace_ill_formed_utf8(out);
}

}  // namespace bm::screen::x11
