#pragma once
// Splitting captured output and table files in the tests.

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Lines of `text`; a final newline ends the last line, it does not start an empty one.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fields of `text` between separators, empty ones included ("a\t" has two).
inline std::vector<std::string> splitFields(const std::string& text, char separator) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        fields.push_back(text.substr(from, at - from));
    fields.push_back(text.substr(from));
    return fields;
}

}  // namespace testsupport
