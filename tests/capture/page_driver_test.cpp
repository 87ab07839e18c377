// The capture rows end to end through the page driver: each line of
// page_driver_cases.jsonl is one case, {"name", "input": [driver lines],
// "expect": [objects]}. Every expected object must match an output line, in
// order (other lines may come between); an expected object matches when each
// of its keys has an equal value in the line, nested objects alike.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "main/temp_home.hpp"

namespace bm {
namespace {

namespace fs = std::filesystem;

bool matches(const Json& expected, const Json& actual) {
  if (!expected.is_object()) return expected == actual;
  if (!actual.is_object()) return false;
  for (const auto& [key, value] : expected.items())
    if (!actual.contains(key) || !matches(value, actual[key])) return false;
  return true;
}

// Runs the driver on the lines with a library folder of its own.
std::vector<Json> run_driver(const fs::path& driver, const Json& input, const fs::path& home) {
  const fs::path script = home / "input.jsonl";
  {
    std::ofstream out(script);
    for (const auto& line : input) out << line.dump() << "\n";
  }
  const std::string command = "XDG_DATA_HOME='" + (home / "data").string() + "' XDG_CONFIG_HOME='" +
                              (home / "config").string() + "' '" + driver.string() + "' < '" +
                              script.string() + "'";
  std::vector<Json> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  std::string text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (auto line = parse_json(std::string_view(text).substr(start, end - start)))
      lines.push_back(std::move(*line));
  return lines;
}

TEST(PageDriverCases, EachCaseSeesItsAnswersAndEventsInOrder) {
  const fs::path driver = BM_PAGE_DRIVER;
  ASSERT_TRUE(fs::exists(driver)) << driver;
  std::ifstream cases(BM_PAGE_DRIVER_CASES);
  ASSERT_TRUE(cases);
  std::string text;
  while (std::getline(cases, text)) {
    auto c = parse_json(text);
    ASSERT_TRUE(c) << c.error();
    const std::string name = (*c)["name"].get<std::string>();
    const auto output = run_driver(driver, (*c)["input"], testing::TempDir("driver"));

    size_t at = 0;
    for (const auto& expected : (*c)["expect"]) {
      while (at < output.size() && !matches(expected, output[at])) ++at;
      if (at == output.size()) {
        std::string seen;
        for (const auto& line : output) seen += line.dump() + "\n";
        ADD_FAILURE() << name << ": no line matching " << expected.dump() << " in order; saw:\n"
                      << seen;
        break;
      }
      ++at;
    }
  }
}

}  // namespace
}  // namespace bm
