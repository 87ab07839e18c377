#pragma once
// Steps shared by several library commands.
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace bm::storage_detail {

// Clears selected_capture_id when it names this capture.
Status forget_selected_capture(const App& app, std::string_view id);

}  // namespace bm::storage_detail
