#pragma once
// The one source of random bytes: getrandom(2), the system's generator.
#include <cstdint>
#include <span>

namespace bm {

// Fills `out` completely. Without the system's random source no identifier
// or secret can be trusted, so a failure ends the program.
void random_bytes(std::span<uint8_t> out);

}  // namespace bm
