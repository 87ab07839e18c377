#include "projects/project_store.hpp"
#include "core/file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "projects/project_assets.hpp"
#include "projects/project_document.hpp"
#include "projects/project_references.hpp"
#include "storage/fs_util.hpp"
#include "storage/records.hpp"

namespace bm {

namespace {

void write_sorted(const Json& value, std::string& out, int level = 0);

// The document's own arrays from this length on (its annotations) are written
// in a few slices at once, each into a text of its own, joined in order: the
// stored form is most of the work of saving a large project.
constexpr size_t kSlicedItems = 64;

// About how many values an item holds, to cut slices of even work.
size_t item_weight(const Json& item) {
  size_t weight = 1;
  if (item.is_object())
    for (const Json& member : item)
      if (member.is_array()) weight += member.size();
  return weight;
}

void write_slices(const Json::array_t& items, int level, std::string& out) {
  const size_t parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<size_t> cuts{0};
  size_t total = 0;
  for (const Json& item : items) total += item_weight(item);
  size_t seen = 0;
  for (size_t i = 0; i < items.size() && cuts.size() < parts; ++i) {
    seen += item_weight(items[i]);
    if (seen * parts >= total * cuts.size()) cuts.push_back(i + 1);
  }
  cuts.push_back(items.size());
  auto write_range = [&](size_t from, size_t to, std::string& text) {
    for (size_t i = from; i < to; ++i) {
      if (i != from) text += ',';
      write_sorted(items[i], text, level + 1);
    }
  };
  // Declared first: a dropped job waits for its thread, so none outlives the
  // text it writes, even when one of them fails.
  std::vector<std::string> texts(cuts.size() - 2);
  std::vector<std::future<void>> jobs;
  for (size_t k = 1; k + 1 < cuts.size(); ++k)
    jobs.push_back(
        std::async(std::launch::async, write_range, cuts[k], cuts[k + 1], std::ref(texts[k - 1])));
  out += '[';
  write_range(cuts[0], cuts[1], out);
  bool any = cuts[1] > 0;
  for (size_t k = 0; k < jobs.size(); ++k) {
    jobs[k].get();
    if (texts[k].empty()) continue;
    if (any) out += ',';
    any = true;
    out += texts[k];
  }
  out += ']';
}

// Compact JSON with every object's members in ascending byte order of their
// keys. Members are sorted by pointer, not re-inserted, because the ordered
// object type searches linearly on insertion; written straight into `out`, as
// a project holds a hundred thousand small objects.
void write_sorted(const Json& value, std::string& out, int level) {
  using Member = std::pair<std::string_view, const Json*>;
  if (value.is_object()) {
    const auto& object = value.get_ref<const Json::object_t&>();
    // Items have about ten members: those need no allocation.
    std::array<Member, 16> few;
    std::vector<Member> many;
    Member* members = few.data();
    if (object.size() > few.size()) {
      many.resize(object.size());
      members = many.data();
    }
    size_t count = 0;
    bool ascending = true;
    for (const auto& [key, item] : object) {
      ascending = ascending && (count == 0 || members[count - 1].first < key);
      members[count++] = {key, &item};
    }
    // Points, most of the objects, come with their keys in order already.
    if (!ascending)
      std::sort(members, members + count,
                [](const Member& a, const Member& b) { return a.first < b.first; });
    out += '{';
    for (size_t i = 0; i < count; ++i) {
      if (i) out += ',';
      append_json_string(out, members[i].first);
      out += ':';
      write_sorted(*members[i].second, out, level + 1);
    }
    out += '}';
  } else if (value.is_array()) {
    const auto& items = value.get_ref<const Json::array_t&>();
    if (level == 1 && items.size() >= kSlicedItems) return write_slices(items, level, out);
    out += '[';
    bool first = true;
    for (const Json& item : items) {
      if (!first) out += ',';
      first = false;
      write_sorted(item, out, level + 1);
    }
    out += ']';
  } else {
    append_json(out, value);
  }
}

// A capture counts when its record reads; anything else must be an asset file.
Result<bool> referenced_image_present(const App& app, const std::string& id) {
  if (read_capture_record(app, id)) return true;
  auto asset = asset_path(app, id);
  if (!asset) return fail(asset.error());
  const auto st = storage_fs::stat_path(*asset);
  return st && S_ISREG(st->st_mode);
}

}  // namespace

Result<std::optional<Json>> read_project_file(const App& app, std::string_view id) {
  if (auto record = read_capture_record(app, id); !record) return fail(record.error());
  auto path = project_path(app, id);
  if (!path) return fail(path.error());
  const auto st = storage_fs::lstat_path(*path);
  if (!st) return std::optional<Json>{};
  if (static_cast<uint64_t>(st->st_size) > kMaxProjectBytes)
    return fail("Project exceeds the 16 MB limit");
  auto bytes = read_regular_file(*path, {kMaxProjectBytes, "Project exceeds the 16 MB limit"});
  if (!bytes) return fail(bytes.error());
  if (bytes->size() > kMaxProjectBytes) return fail("Project exceeds the 16 MB limit");
  auto document = parse_json({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  if (!document) return fail(document.error());
  if (auto valid = validate_project(*document); !valid) return fail(valid.error());
  return std::optional<Json>(std::move(*document));
}

Result<std::string> encode_project(const App& app, const Json& document) {
  std::string bytes;
  write_sorted(document, bytes);
  if (bytes.size() > kMaxProjectBytes) return fail("Project exceeds the 16 MB limit");
  auto references = validate_project(document);
  if (!references) return fail(references.error());
  for (const std::string& id : *references) {
    auto present = referenced_image_present(app, id);
    if (!present) return fail(present.error());
    if (!*present) return fail(fmt::format("Project image {} is missing", id));
  }
  return bytes;
}

Status save_project_file(const App& app, std::string_view id, const Json& document) {
  if (auto record = read_capture_record(app, id); !record) return fail(record.error());
  auto bytes = encode_project(app, document);
  if (!bytes) return fail(bytes.error());
  auto path = project_path(app, id);
  if (!path) return fail(path.error());
  return write_file_replacing(*path, std::string_view(*bytes));
}

Status save_project_locked(const App& app, std::string_view id, const Json& document) {
  return with_lock(app.state.library_lock,
                   [&]() -> Status { return save_project_file(app, id, document); });
}

shell::Task<Result<Json>> load_project(App app, std::string id) {
  auto job = [app, id = std::move(id)] { return read_project_file(app, id); };
  auto project = co_await app.runtime.run_blocking(std::move(job));
  if (!project) co_return fail(project.error());
  co_return *project ? std::move(**project) : Json();
}

shell::Task<Result<std::vector<std::string>>> list_project_images(App app, std::string id) {
  auto job = [app, id = std::move(id)]() -> Result<std::vector<std::string>> {
    auto project = read_project_file(app, id);
    if (!project) return fail(project.error());
    std::vector<std::string> images;
    // Read back valid: every "image" annotation has its imageId.
    if (*project)
      for (const Json& a : (**project)["annotations"])
        if (a["tool"] == "image") images.push_back(a["imageId"].get<std::string>());
    std::sort(images.begin(), images.end());
    images.erase(std::unique(images.begin(), images.end()), images.end());
    return images;
  };
  co_return co_await app.runtime.run_blocking(std::move(job));
}

shell::Task<Status> save_project(App app, std::string id, Json project, uint64_t sequence) {
  // A project is a tree of a hundred thousand values: a task of its own frees
  // it, so the answer does not wait for that.
  auto document = std::make_shared<const Json>(std::move(project));
  // Saves run on several threads and may reach the lock in any order.
  auto job = [app, id = std::move(id), document, sequence] {
    return with_lock(app.state.library_lock, [&]() -> Status {
      auto newer = app.state.project_saves.with([&](auto& newest) {
        auto it = newest.find(id);
        return sequence && it != newest.end() && sequence < it->second;
      });
      if (!newer) return fail(newer.error());
      if (*newer) return {};
      if (auto saved = save_project_file(app, id, *document); !saved) return saved;
      if (!sequence) return {};
      return app.state.project_saves.with([&](auto& newest) { newest[id] = sequence; });
    });
  };
  auto saved = co_await app.runtime.run_blocking(std::move(job));
  app.runtime.spawn([document = std::move(document)]() -> shell::Task<void> { co_return; });
  co_return saved;
}

}  // namespace bm
