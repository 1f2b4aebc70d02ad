#pragma once

// Reading of DAG graph files shared by the file-driven DAG planners: one task
// per line, its id, then its dependency ids, separated by single spaces. The
// whole file is read and split before any timing starts.

#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace dag_bench {

struct GraphFile {
  std::string text;                      // the file's bytes; tokens point into it
  std::vector<std::string_view> words;   // every line's id followed by its dependencies
  std::vector<std::size_t> line_starts;  // index into `words` of each line's id, plus the end

  [[nodiscard]] std::size_t task_count() const { return line_starts.size() - 1; }
  [[nodiscard]] std::string_view id(std::size_t line) const { return words[line_starts[line]]; }
  [[nodiscard]] std::span<const std::string_view> dependencies(std::size_t line) const {
    return std::span<const std::string_view>(words).subspan(
        line_starts[line] + 1, line_starts[line + 1] - line_starts[line] - 1);
  }
};

// Reads and splits `path`; empty lines are skipped. Nothing on failure.
inline std::optional<GraphFile> read_graph_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  GraphFile graph;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  graph.text = std::move(buffer).str();
  const std::string_view text = graph.text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      graph.line_starts.push_back(graph.words.size());
      std::size_t word = 0;
      while (true) {
        const std::size_t space = line.find(' ', word);
        graph.words.push_back(line.substr(word, space - word));
        if (space == std::string_view::npos) break;
        word = space + 1;
      }
    }
    pos = end + 1;
  }
  graph.line_starts.push_back(graph.words.size());
  return graph;
}

}  // namespace dag_bench
