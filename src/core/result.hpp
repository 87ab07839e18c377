#pragma once
// "A result or one message text": the shape of nearly every operation.
#include <expected>
#include <string>

namespace bm {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace bm
