#pragma once
// The screen layer's own X connection (separate from the toolkit's), with X
// errors caught as texts instead of Xlib's default of exiting the process.
// Not thread-safe: X11Screen serialises every use.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "screen/x11/xlib.hpp"

namespace bm::screen::x11 {

using XDisplay = ::Display;

// The first X error of a request made while a trap is set.
struct XErrorCodes {
  unsigned char error_code = 0;
  unsigned char request_code = 0;
  unsigned char minor_code = 0;
};

class Connection {
 public:
  // An empty name means $DISPLAY.
  static Result<std::unique_ptr<Connection>> open(std::string_view name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  XDisplay* get() const { return display_; }
  ::Window root() const { return root_; }
  ::Atom atom(const char* name);

  // Errors of the requests between trap() and untrap(); untrap() returns the
  // first one as "{text} (X error {code})". Requests without a reply need
  // sync before untrap() to have their errors arrive.
  void trap();
  std::optional<std::string> untrap();
  void sync();
  std::string error_text(const XErrorCodes& codes);

  // A whole property of a window; absent when the window lacks it or its type
  // differs from `type` (AnyPropertyType accepts every type).
  struct Property {
    ::Atom type = 0;
    int format = 0;
    std::vector<uint8_t> bytes;  // format 8
    std::vector<long> items;     // format 16 and 32, one long each as Xlib gives them
  };
  std::optional<Property> property(::Window window, ::Atom name, ::Atom type);
  // The items of a format-32 property (CARDINAL, WINDOW, ATOM), empty when absent.
  std::vector<long> longs(::Window window, ::Atom name, ::Atom type);
  // A text property of any encoding (UTF8_STRING, STRING, COMPOUND_TEXT, ...)
  // as UTF-8; absent when the window lacks it or it is no 8-bit text.
  std::optional<std::string> text(::Window window, ::Atom name);

 private:
  Connection(XDisplay* display);
  XDisplay* display_;
  ::Window root_;
  std::unordered_map<std::string, ::Atom> atoms_;
};

}  // namespace bm::screen::x11
