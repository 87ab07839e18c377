#pragma once
// The editable project document and its validation. The document stays a
// generic JSON value: validation enforces the rules, keeps every other key,
// and returns the identifiers the document refers to.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_index.hpp"
#include "core/result.hpp"

namespace bm {

inline constexpr size_t kMaxAnnotations = 20'000;
inline constexpr size_t kMaxAnnotationPoints = 100'000;

// sourceId and the imageId of every "image" annotation, ascending, unique;
// or the message of the first rule that fails. The same rules read a tree or
// the index over a project's text.
Result<std::vector<std::string>> validate_project(const Json& document);
Result<std::vector<std::string>> validate_project(const JsonIndex& document);

// The stored form of an indexed text: compact JSON, the members of every
// object in ascending byte order of their keys; the same bytes as the tree
// reader's value of the text written that way.
std::string stored_project_text(const JsonIndex& document);

// Finite, |value| <= 1,000,000; "Invalid {name}" otherwise.
Result<double> check_project_number(const Json& value, std::string_view name);
Status validate_annotation_point(const Json& value);
Status validate_crop(const Json& value);
Status validate_output_size(const Json& value);

}  // namespace bm
