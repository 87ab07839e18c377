#pragma once
// Minisign public keys and signatures (libsodium): "Ed" signs the file
// itself, "ED" its BLAKE2b-512. The trusted comment must name the offered
// version, so a replayed older package that is validly signed is refused.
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
// The first tab-separated field starting "version:" must be the offered
// version: SemVer-equal (build included) when both parse, else byte-equal.
Status check_version_binding(std::string_view trusted_comment, std::string_view offered);

// Parses both, verifies the file (read under `max_bytes`), then the binding.
Status verify_package(const std::filesystem::path& file, std::string_view public_key,
                      std::string_view signature, std::string_view offered, uint64_t max_bytes);

}  // namespace bm
