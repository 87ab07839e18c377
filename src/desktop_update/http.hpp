#pragma once
// One HTTPS GET with libcurl, bounded everywhere: HTTPS only, redirects
// included and at most 5 of them; connect, stall and overall time limits; a
// byte cap that refuses a larger Content-Length at the headers and aborts
// when more bytes arrive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"

namespace bm {

struct HttpGet {
  std::string url;
  std::string accept;
  std::string ca_file;  // empty: the system store
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds total_timeout{15'000};
  uint64_t low_speed_bytes = 0;  // 0: no stall limit
  std::chrono::seconds low_speed_window{0};
  uint64_t max_bytes = 0;
};

struct HttpHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // of the final response
};

// `on_head` runs once before the first body byte of a 2xx answer; `on_body`
// gets each piece. A failing callback aborts the transfer with its text.
// Fails for transport errors and for a status outside 200..299.
Result<HttpHead> http_get(const HttpGet& request,
                          const std::function<Status(const HttpHead&)>& on_head,
                          const std::function<Status(std::span<const uint8_t>)>& on_body);

// Aborts every transfer now running and refuses new ones: the program is
// ending, and a pool thread must not sit in a long download meanwhile.
void cancel_http_transfers();

// Whether `url` parses and its scheme is exactly https.
bool is_https_url(const std::string& url);

}  // namespace bm
