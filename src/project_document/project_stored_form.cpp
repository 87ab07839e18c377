// The stored form written straight from the index over a project's text: a
// string or integer is its own bytes, only floats and escaped texts are read
// and written again.
#include <algorithm>
#include <array>
#include <forward_list>
#include <future>
#include <thread>
#include <vector>

#include "project_document/project_document.hpp"

namespace bm {

namespace {

using Kind = JsonToken::Kind;

// The document's own arrays from this length on (its annotations) are written
// in a few slices at once, each into a text of its own, joined in order.
constexpr size_t kSlicedItems = 64;

class StoredForm {
 public:
  explicit StoredForm(const JsonIndex& index) : ix_(index) {}

  void value(uint32_t at, std::string& out, int level) const {
    const JsonToken& t = ix_[at];
    if (t.kind == Kind::Object) return object(at, out, level);
    if (t.kind != Kind::Array) return ix_.append_scalar(out, at);
    if (level == 1 && t.count >= kSlicedItems) return slices(at, out, level);
    out += '[';
    uint32_t k = at + 1;
    for (uint32_t i = 0; i < t.count; ++i, k = ix_[k].next) {
      if (i) out += ',';
      value(k, out, level + 1);
    }
    out += ']';
  }

 private:
  // Left unset until filled in: an object's sixteen places would otherwise
  // be cleared for each of a hundred thousand points.
  struct Member {
    const char* key;  // decoded
    size_t size;
    uint32_t key_at;
    std::string_view view() const { return {key, size}; }
  };

  // Members are sorted by their decoded keys, which only escaped keys need
  // made; items have about ten members, which need no allocation.
  void object(uint32_t at, std::string& out, int level) const {
    const uint32_t count = ix_[at].count;
    std::array<Member, 16> few;
    std::vector<Member> many;
    Member* members = few.data();
    if (count > few.size()) {
      many.resize(count);
      members = many.data();
    }
    std::forward_list<std::string> decoded;  // stays where it is as it grows
    std::string plain;                       // left empty: plain keys are views
    bool ascending = true;
    uint32_t k = at + 1;
    for (uint32_t i = 0; i < count; ++i, k = ix_[k + 1].next) {
      const std::string_view key = ix_.string(k, ix_[k].slow ? decoded.emplace_front() : plain);
      ascending = ascending && (i == 0 || members[i - 1].view() < key);
      members[i] = {key.data(), key.size(), k};
    }
    // Points, most of the objects, come with their keys in order already.
    if (!ascending)
      std::sort(members, members + count,
                [](const Member& a, const Member& b) { return a.view() < b.view(); });
    out += '{';
    for (uint32_t i = 0; i < count; ++i) {
      if (i) out += ',';
      ix_.append_scalar(out, members[i].key_at);
      out += ':';
      value(members[i].key_at + 1, out, level + 1);
    }
    out += '}';
  }

  void slices(uint32_t at, std::string& out, int level) const {
    std::vector<uint32_t> items;
    items.reserve(ix_[at].count);
    for (uint32_t i = 0, k = at + 1; i < ix_[at].count; ++i, k = ix_[k].next) items.push_back(k);
    // An item's tokens measure its work, to cut slices of even work.
    const auto weight = [&](size_t i) { return size_t(ix_[items[i]].next - items[i]); };
    const size_t parts = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<size_t> cuts{0};
    size_t total = 0;
    for (size_t i = 0; i < items.size(); ++i) total += weight(i);
    size_t seen = 0;
    for (size_t i = 0; i < items.size() && cuts.size() < parts; ++i) {
      seen += weight(i);
      if (seen * parts >= total * cuts.size()) cuts.push_back(i + 1);
    }
    cuts.push_back(items.size());
    auto write_range = [&](size_t from, size_t to, std::string& text) {
      for (size_t i = from; i < to; ++i) {
        if (i != from) text += ',';
        value(items[i], text, level + 1);
      }
    };
    // Declared first: a dropped job waits for its thread, so none outlives the
    // text it writes, even when one of them fails.
    std::vector<std::string> texts(cuts.size() - 2);
    std::vector<std::future<void>> jobs;
    for (size_t k = 1; k + 1 < cuts.size(); ++k)
      jobs.push_back(std::async(std::launch::async, write_range, cuts[k], cuts[k + 1],
                                std::ref(texts[k - 1])));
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

  const JsonIndex& ix_;
};

}  // namespace

std::string stored_project_text(const JsonIndex& document) {
  std::string out;
  // The stored form is seldom longer than the text it comes from.
  out.reserve(document.text.size());
  StoredForm(document).value(0, out, 0);
  return out;
}

}  // namespace bm
