/*
 * Writes the JSON directly into one string: pen items first, then the others cycling through seven
 * tools, wrapped in an object that holds an id and the project. Coordinates come from a generator
 * with a fixed seed. An item takes four draws whatever its tool, so the first 203 strokes are the
 * same at either size.
 */
#pragma once
// The save_project arguments of the editor benchmark's large project, as a
// page sends them: 203 pen strokes of 200 points make about 2.0 MB, 330 about
// 3.2 MB, with 170 other items; coordinates at full double precision.
#include <cmath>
#include <random>
#include <string>

#include <fmt/format.h>

namespace bm::bench {

inline std::string large_project_arguments(const std::string& source, int strokes) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* colours[] = {"#9ee9c4", "#ff6969", "#ffd36c", "#7ab7ff", "#c59bff", "#ffffff"};
  const char* tools[] = {"arrow", "rectangle", "ellipse", "step", "highlight", "text", "redact"};
  std::string items;
  auto point = [](double x, double y) { return fmt::format(R"({{"x":{},"y":{}}})", x, y); };
  for (int n = 0; n < strokes + 170; ++n) {
    const bool pen = n < strokes;
    const std::string tool = pen ? "pen" : tools[(n - strokes) % 7];
    const double x = unit(random) * 3540, y = unit(random) * 1960;
    std::string points = point(x, y);
    double ex = x + 40 + unit(random) * 250, ey = y + 30 + unit(random) * 160;
    if (pen) {
      // Starts at 1 because points already holds the start; 199 more make 200.
      for (int i = 1; i < 200; ++i) points += "," + point(x + i * 0.9, y + 40 * std::sin(i / 9.0));
      ex = x + 199 * 0.9;
      ey = y + 40 * std::sin(199 / 9.0);
    }
    if (n) items += ',';
    items += fmt::format(
        R"({{"id":"00000000-0000-4000-8000-{:012x}","tool":"{}","start":{},"end":{},"color":"{}","width":4,"text":"{}","fontSize":28,"opacity":0.3,"points":[{}]}})",
        n + 1, tool, point(x, y), point(ex, ey), tool == "redact" ? "#000000" : colours[n % 6],
        tool == "text" ? fmt::format("Note {}", n) : "", points);
  }
  // The project must stay the last member: project_of in bench_projects.cpp takes everything after
  // its key except the final brace. source is inserted unescaped.
  return fmt::format(
      R"({{"id":"{}","project":{{"version":1,"sourceId":"{}","annotations":[{}],"crop":null,"outputSize":null}}}})",
      source, source, items);
}

}  // namespace bm::bench
