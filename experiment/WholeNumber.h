#pragma once
// Reading a whole number from a command-line option or a table field.

#include <optional>
#include <stdexcept>
#include <string>

namespace experiment {

// The whole of `text` read as an integer from `minimum` to `maximum`; none
// when the text is empty, holds anything more, or the number lies outside.
inline std::optional<long> wholeNumber(const std::string& text, long minimum, long maximum) {
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != text.size() || value < minimum || value > maximum) return std::nullopt;
    return value;
}

}  // namespace experiment
