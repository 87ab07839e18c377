#pragma once
// Identifiers of captures, projects, assets, recordings and sessions: random
// version-4 UUIDs in the canonical lower-case hyphenated form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bm {

using Uuid = std::array<uint8_t, 16>;

// A fresh random v4 identifier (getrandom), canonical text.
std::string new_id();
// Canonical lower-case hyphenated 36-character form.
std::string format_uuid(const Uuid& bytes);
// True only for the canonical form: parse, format again, compare.
bool is_canonical_id(std::string_view text);
// Lenient parser: 32 hex digits, hyphenated, in braces, or with a "urn:uuid:"
// prefix, in either case.
std::optional<Uuid> parse_uuid_lenient(std::string_view text);

}  // namespace bm
