#pragma once
// Minisign public keys and signatures (libsodium): "Ed" signs the file
// itself, "ED" its BLAKE2b-512. The trusted comment must name the offered
// version, so a replayed older package that is validly signed is refused.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace bm {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The Base64 of a two-line key file.
Result<MinisignKey> parse_minisign_key(std::string_view base64_text);
// The Base64 of a four-line .minisig; LF or CRLF, final newline optional.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Key ids, the signature over `message` (the file, or its BLAKE2b-512 for
// "ED"), the global signature over signature + trusted comment.
Status verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const uint8_t> file);
// The same with the file's BLAKE2b-512 already taken: "ED" only.
Status verify_minisign_digest(const MinisignKey& key, const MinisignSignature& signature,
                              std::span<const uint8_t, 64> digest);
// The first tab-separated field starting "version:" must be the offered
// version: SemVer-equal (build included) when both parse, else byte-equal.
Status check_version_binding(std::string_view trusted_comment, std::string_view offered);

// The BLAKE2b-512 of a package, taken piece by piece as it is written, so an
// "ED" signature is checked without the package ever being in memory.
class PackageDigest {
 public:
  PackageDigest();
  void update(std::span<const uint8_t> piece);
  std::array<uint8_t, 64> value() const;

 private:
  crypto_generichash_state state_{};
};

// Parses both, verifies, then checks the binding. "ED" is verified against
// `digest`, taken while `file` was written; "Ed" signs the file itself, which
// is read whole, under `max_bytes`.
Status verify_package(const std::filesystem::path& file, const PackageDigest& digest,
                      std::string_view public_key, std::string_view signature,
                      std::string_view offered, uint64_t max_bytes);

}  // namespace bm
