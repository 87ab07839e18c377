#pragma once
// What the pages may pick to capture or record: every display, then every
// window of another program that is not minimised and has a title.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace bm {

struct CaptureSource {
  uint32_t id = 0;   // display id or window id, the sourceId the capture accepts
  std::string name;  // display name, or the window title exactly as read
  std::string kind;  // "screen" or "window"
  bool operator==(const CaptureSource&) const = default;
};

// Keys id, name, kind in this order.
void to_json(Json& json, const CaptureSource& source);

// Fails only when the displays cannot be listed.
Result<std::vector<CaptureSource>> capture_sources(const App& app);

}  // namespace bm
