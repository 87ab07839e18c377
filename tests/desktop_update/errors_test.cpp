// Coded errors, the progress payload and which download pieces send an event.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop_update/errors.hpp"
#include "desktop_update/update.hpp"

namespace bm {
namespace {

// Compares whole dumped texts, so the order of the two keys and the exact wording are fixed along
// with the pairing.
TEST(UpdateErrors, EachCodeTravelsWithItsOwnMessageCodeFirst) {
  const std::pair<DesktopUpdateError, std::string_view> table[] = {
      {kInvalidArgument,
       R"({"code":"INVALID_ARGUMENT","message":"The desktop update request is invalid."})"},
      {kUpdateNotAvailable,
       R"({"code":"UPDATE_NOT_AVAILABLE","message":"The requested Capture update is no longer available."})"},
      {kUpdateNotConfigured,
       R"({"code":"UPDATE_NOT_CONFIGURED","message":"Desktop updates are not configured for this build."})"},
      {kUpdateCheckFailed,
       R"({"code":"UPDATE_CHECK_FAILED","message":"Brindlemoor Capture could not check for updates."})"},
      {kUpdateInstallFailed,
       R"({"code":"UPDATE_INSTALL_FAILED","message":"Brindlemoor Capture could not download or install the update."})"},
  };
  for (const auto& [error, text] : table) {
    EXPECT_EQ(desktop_update_error_value(error).dump(), text);
    // The implicit conversion to Json must agree with the named function, so an error reads the
    // same whichever way it is sent.
    EXPECT_EQ(Json(error).dump(), text);
  }
}

TEST(UpdateProgress, PayloadKeysInOrderAndPercentKeepsAFraction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The values are in the order downloaded, percent, stage, total, version. A whole percentage
  // keeps its fraction (0.0, 100.0). A percentage that is absent and one that is not a number both
  // become null, since JSON has no NaN, while an unknown total is null but a total of 0 stays 0.
  const std::pair<DesktopUpdateProgress, std::string_view> table[] = {
      {{0, 0.0, "downloading", std::nullopt, "0.2.0"},
       R"({"downloadedBytes":0,"percent":0.0,"stage":"downloading","totalBytes":null,"version":"0.2.0"})"},
      {{3, 37.5, "downloading", 8, "0.2.0"},
       R"({"downloadedBytes":3,"percent":37.5,"stage":"downloading","totalBytes":8,"version":"0.2.0"})"},
      {{8, 100.0, "installing", 8, "0.2.0"},
       R"({"downloadedBytes":8,"percent":100.0,"stage":"installing","totalBytes":8,"version":"0.2.0"})"},
      {{5, std::nullopt, "downloading", std::nullopt, "1.0.0-rc.1"},
       R"({"downloadedBytes":5,"percent":null,"stage":"downloading","totalBytes":null,"version":"1.0.0-rc.1"})"},
      {{5, nan, "downloading", 0, "0.2.0"},
       R"({"downloadedBytes":5,"percent":null,"stage":"downloading","totalBytes":0,"version":"0.2.0"})"},
      {{1, 100.0 / 3.0, "downloading", 3, "0.2.0"},
       R"({"downloadedBytes":1,"percent":33.333333333333336,"stage":"downloading","totalBytes":3,"version":"0.2.0"})"},
  };
  for (const auto& [progress, text] : table)
    EXPECT_EQ(desktop_update_progress_value(progress).dump(), text);
}

// One received chunk: its arrival in milliseconds after the start, not after the chunk before it,
// and its length in bytes.
struct Piece {
  int64_t at_ms;
  uint64_t size;
};

struct ProgressCase {
  const char* name;
  std::optional<uint64_t> total;
  std::vector<Piece> pieces;
  // (downloaded, percent) of each event sent, in order.
  std::vector<std::pair<uint64_t, std::optional<double>>> events;
};

// The first piece always sends. With 100 ms pieces the next event comes at 300 ms, the first
// arrival at least 250 ms after the one at 0, and then at 600 ms, since 500 is only 200 ms later.
// Bytes of silent pieces are still counted, hence 10, 40, 70.
TEST(UpdateProgress, PiecesSendAfter250MsOrOnceTheKnownSizeIsReached) {
  // In the 20-byte row the piece at 10 ms is silent, the one at 20 ms completes the size and sends
  // despite the short gap, and the one at 30 ms sends 21 bytes with the percentage held at 100
  // instead of 105. In the last row 249 ms is too early, so the event at 250 ms reports all 3 of
  // 1000 bytes, 0.3 percent.
  const std::vector<ProgressCase> table = {
      {"100 ms pieces, no size: pieces 1, 4, 7",
       std::nullopt,
       {{0, 10}, {100, 10}, {200, 10}, {300, 10}, {400, 10}, {500, 10}, {600, 10}},
       {{10, std::nullopt}, {40, std::nullopt}, {70, std::nullopt}}},
      {"one whole-length piece", 50, {{0, 50}}, {{50, 100.0}}},
      {"size reached, then every piece",
       20,
       {{0, 5}, {10, 5}, {20, 10}, {30, 1}},
       {{5, 25.0}, {20, 100.0}, {21, 100.0}}},
      {"size 0 is known but gives no percent",
       0,
       {{0, 5}, {300, 5}},
       {{5, std::nullopt}, {10, std::nullopt}}},
      {"exactly 250 ms later sends", 1000, {{0, 1}, {249, 1}, {250, 1}}, {{1, 0.1}, {3, 0.3}}},
  };
  for (const auto& c : table) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    const auto start = now;
    // The clock reads now by reference, so assigning to now lets time pass without sleeping.
    DownloadProgress progress("0.2.0", [&] { return now; });
    progress.set_total(c.total);
    std::vector<DesktopUpdateProgress> sent;
    for (const auto& piece : c.pieces) {
      now = start + std::chrono::milliseconds(piece.at_ms);
      progress.piece(piece.size, [&](DesktopUpdateProgress e) { sent.push_back(std::move(e)); });
    }
    // Fatal on purpose: the loop below indexes both lists and needs them equally long.
    ASSERT_EQ(sent.size(), c.events.size()) << c.name;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].downloaded_bytes, c.events[i].first) << c.name << " event " << i;
      EXPECT_EQ(sent[i].percent.has_value(), c.events[i].second.has_value()) << c.name;
      if (sent[i].percent && c.events[i].second) {
        // Percentages such as 0.3 have no exact binary form, so the comparison allows for
        // rounding.
        EXPECT_NEAR(*sent[i].percent, *c.events[i].second, 1e-9) << c.name;
      }
      EXPECT_EQ(sent[i].stage, "downloading");
      EXPECT_EQ(sent[i].total_bytes, c.total);
    }
    // Once installing starts, the bytes received count as the total, whatever size was announced:
    // the 20-byte row ends with 21 of 21, and the row without a size gets one.
    const auto last = progress.installing();
    uint64_t sum = 0;
    for (const auto& piece : c.pieces) sum += piece.size;
    EXPECT_EQ(last.downloaded_bytes, sum) << c.name;
    EXPECT_EQ(last.total_bytes, sum) << c.name;
    EXPECT_EQ(last.percent, 100.0);
    EXPECT_EQ(last.stage, "installing");
  }
}

// The count stands one below the 64-bit maximum when 10 more bytes arrive. Plain addition would
// wrap round to 8; the counter stays at the maximum.
TEST(UpdateProgress, CountSaturatesAndABrokenLockCountsNothing) {
  auto now = std::chrono::steady_clock::now();
  DownloadProgress progress("0.2.0", [&] { return now; });
  progress.piece(std::numeric_limits<uint64_t>::max() - 1, [](DesktopUpdateProgress) {});
  progress.piece(10, [](DesktopUpdateProgress) {});
  EXPECT_EQ(progress.installing().downloaded_bytes, std::numeric_limits<uint64_t>::max());

  DownloadProgress broken("0.2.0", [&] { return now; });
  // With the lock marked as broken a piece is neither counted nor reported, yet installing() still
  // answers, with 0 of 0 bytes and 100 percent, so the install can go on.
  broken.poison_for_test();
  int sent = 0;
  broken.piece(5, [&](DesktopUpdateProgress) { ++sent; });
  EXPECT_EQ(sent, 0);
  const auto last = broken.installing();
  EXPECT_EQ(last.downloaded_bytes, 0u);
  EXPECT_EQ(last.total_bytes, 0u);
  EXPECT_EQ(last.percent, 100.0);
}

TEST(UpdateRequests, CheckAndInstallRequestShapes) {
  // An empty optional means the request must be refused. Objects and arrays are both accepted, and
  // a missing force means false. A value that is present has to be a real boolean: 1 and null are
  // errors, and so are unknown members and surplus array elements.
  const std::pair<const char*, std::optional<bool>> check[] = {
      {"{}", false},          {R"({"force":true})", true},
      {"[]", false},          {"[true]", true},
      {R"({"force":1})", {}}, {R"({"force":false,"extra":1})", {}},
      {"[true,false]", {}},   {"[1]", {}},
      {"true", {}},           {R"({"force":null})", {}},
      {"null", {}},
  };
  for (const auto& [text, want] : check) {
    auto read = read_check_request(Json::parse(text));
    EXPECT_EQ(read.has_value(), want.has_value()) << text;
    if (read && want) {
      EXPECT_EQ(read->force, *want) << text;
    }
  }
  auto named = read_check_request(Json::parse("7"));
  ASSERT_FALSE(named);
  // The error names the expected type, so callers may see this exact text.
  EXPECT_NE(named.error().find("struct CheckDesktopUpdateRequest"), std::string::npos)
      << named.error();

  // Neither field has a default, so leaving one out is an error. In array form the order is
  // confirmed, then version.
  const std::pair<const char*, bool> install[] = {
      {R"({"confirmed":true,"version":"0.2.0"})", true},
      {R"({"version":"0.2.0","confirmed":false})", true},  // decodes; refused later
      {R"([true,"0.2.0"])", true},
      {R"({"confirmed":true})", false},
      {R"({"version":"0.2.0"})", false},
      {R"({"confirmed":true,"version":"0.2.0","x":1})", false},
      {R"([true])", false},
      {R"([true,"0.2.0",1])", false},
      {R"({"confirmed":"yes","version":"0.2.0"})", false},
  };
  for (const auto& [text, ok] : install)
    EXPECT_EQ(read_install_request(Json::parse(text)).has_value(), ok) << text;
  // A bare string is neither of the two accepted shapes.
  auto wrong = read_install_request(Json::parse("\"x\""));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("struct InstallDesktopUpdateRequest"), std::string::npos);
}

}  // namespace
}  // namespace bm
