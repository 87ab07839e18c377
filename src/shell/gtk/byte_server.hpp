#pragma once
// Raw-byte answers for the pages, served once each over loopback HTTP.
//
// A custom-scheme response reaches the page in 8 KiB reads (about 30 MB/s),
// far too slow for a 33 MB frozen 4K screen, and a message reply cannot carry
// an ArrayBuffer. So a raw answer is parked here and the page fetch()es it from
// http://127.0.0.1:<port>/<run secret>/<answer token> (128 random bits each).
// Only the origin `allowed_origin` may read it (CORS); an answer is dropped
// after its one fetch or when it expires.
//
// The same server is the local-file protocol's loopback form for media
// elements: WebKitGTK hands a <video>'s URL to GStreamer, which cannot read a
// custom scheme. http://127.0.0.1:<port>/<run secret>/file/<percent-encoded
// absolute path> answers GET and HEAD (with one-range Range requests) for the
// files the local-file scheme serves, through the same checks; anything else
// is 404. Only a holder of the run secret (our pages) can name a file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace bm::shell::gtk {

class ByteServer {
 public:
  // Connections held at once: pages fetch a few at a time, and a local peer
  // that opens thousands must not take the process's descriptors. Past it the
  // oldest idle connection goes first.
  static constexpr size_t kMaxPeers = 64;

  // `recordings` empty: no file is served.
  static Result<std::unique_ptr<ByteServer>> start(std::string allowed_origin,
                                                   std::chrono::milliseconds expiry,
                                                   std::filesystem::path recordings = {});
  ~ByteServer();
  ByteServer(const ByteServer&) = delete;
  ByteServer& operator=(const ByteServer&) = delete;

  // Parks the bytes and returns the one URL that reads them.
  std::string offer(std::vector<uint8_t> bytes);
  // What the pages put before a file's encoded absolute path; empty when no
  // file is served.
  std::string file_base() const;
  uint16_t port() const;
  size_t parked() const;  // answers not yet fetched nor expired

  struct Impl;

 private:
  explicit ByteServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 128 bits from getrandom(2) as 32 lower-case hex digits.
std::string random_token();
// Compares without an early exit, so the time taken tells nothing of where
// the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace bm::shell::gtk
