#pragma once
// One page call as the dispatcher receives it, and its one answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace bm::shell {

using Bytes = std::vector<uint8_t>;

// The body of a call: a JSON value (normally an object) or raw bytes.
using CommandBody = std::variant<Json, Bytes>;

// Success as JSON or raw bytes, failure as a JSON value (a message string, or
// {code, message} for the update commands).
struct CommandAnswer {
  enum class Kind { Json, Bytes, Failure } kind = Kind::Json;
  Json value;   // Json and Failure
  Bytes bytes;  // Bytes

  static CommandAnswer json(Json v) { return {Kind::Json, std::move(v), {}}; }
  static CommandAnswer raw(Bytes b) { return {Kind::Bytes, nullptr, std::move(b)}; }
  static CommandAnswer failure(Json v) { return {Kind::Failure, std::move(v), {}}; }
};

// Answers exactly once; later answers are dropped. Copies share the one slot,
// so a request can move between threads freely.
class Reply {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  Reply() = default;
  explicit Reply(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

  void answer(CommandAnswer answer) const {
    if (slot_ && !slot_->answered.exchange(true)) slot_->sink(std::move(answer));
  }
  bool answered() const { return slot_ && slot_->answered.load(); }

 private:
  struct Slot {
    explicit Slot(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<Slot> slot_;
};

struct CommandRequest {
  std::string command;
  CommandBody body = Json(nullptr);
  std::string window_label;  // taken from the web view the call came from
  Reply reply;
  // Rises with every page message the shell hands on, in the order the pages
  // sent them; 0 when unknown.
  uint64_t sequence = 0;
  // Raw bytes the page sent beside the arguments (an edited image's pixels);
  // null when none came. Shared so that the command may take them over.
  std::shared_ptr<Bytes> data{};
};

}  // namespace bm::shell
