/*
 * Turns the description text of an image stack into channel, slice and frame counts and a frame
 * interval in minutes. The entry point at the end picks the format from marks in the text: ImageJ
 * lines are gathered into a map, while OME XML is searched as plain text for the attributes of one
 * element. Both hand their raw strings to the same converters, so a missing or malformed value
 * becomes a default or an empty optional instead of an error.
 */
#include "io/frames/StackDescription.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace io {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text must leave here: substr with npos as its start would throw.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<double> number(const std::string& text) {
    const std::string value = trimmed(text);
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    const double parsed = std::strtod(value.c_str(), &end);
    // The number must fill the whole text, so "12 px" gives none; strtod also accepts "inf" and
    // "nan", which the second test drops.
    if (*end != '\0' || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// A count of at least 1, or `otherwise`.
int count(const std::optional<std::string>& text, int otherwise) {
    if (!text) return otherwise;
    const std::optional<double> value = number(*text);
    // The upper bound keeps the cast within int. "3.0" gives 3, while "0" and "2.5" give
    // `otherwise`.
    if (!value || *value < 1 || *value > 1e9 || std::floor(*value) != *value) return otherwise;
    return static_cast<int>(*value);
}

std::optional<double> intervalMinutes(const std::optional<std::string>& interval,
                                      const std::string& unit) {
    if (!interval) return std::nullopt;
    const std::optional<double> value = number(*interval);
    const std::optional<double> perUnit = minutesPerUnit(unit);
    if (!value || *value <= 0 || !perUnit) return std::nullopt;
    return *value * *perUnit;
}

std::optional<std::string> lookup(const std::map<std::string, std::string>& values,
                                  const std::string& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

StackDescription imageJ(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        // Splits at the first '=', so a value may hold others; emplace keeps the first of repeated
        // keys.
        if (equals != std::string::npos)
            values.emplace(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)));
    }
    StackDescription description;
    description.writer = "ImageJ";
    description.channels = count(lookup(values, "channels"), 1);
    description.slices = count(lookup(values, "slices"), 1);
    // A usable count is at least 1, so 0 marks a frame count that the text does not give.
    description.frames = count(lookup(values, "frames"), 0);
    description.frameIntervalMinutes =
        intervalMinutes(lookup(values, "finterval"), lookup(values, "tunit").value_or("sec"));
    return description;
}

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
}

// The attribute text of the first element named Pixels (with or without a
// namespace prefix), from after its name to its '>'.
std::optional<std::string> pixelsElement(const std::string& xml) {
    for (std::size_t at = xml.find("Pixels"); at != std::string::npos;
         at = xml.find("Pixels", at + 1)) {
        // Steps back over a prefix: in "<ome:Pixels " it stops at 'o', just after '<'. "</Pixels>"
        // fails because '/' precedes the name, "<BinPixels " because no ':' does.
        std::size_t start = at;
        while (start > 0 && isNameCharacter(xml[start - 1])) --start;
        const std::size_t after = at + 6;
        const bool named = start > 0 && xml[start - 1] == '<' &&
                           (start == at || xml[at - 1] == ':') && after < xml.size() &&
                           std::isspace(static_cast<unsigned char>(xml[after]));
        if (!named) continue;
        const std::size_t close = xml.find('>', after);
        if (close == std::string::npos) return std::nullopt;
        return xml.substr(after, close - after);
    }
    return std::nullopt;
}

std::optional<std::string> attribute(const std::string& element, const std::string& name) {
    for (std::size_t at = element.find(name); at != std::string::npos;
         at = element.find(name, at + 1)) {
        // The space before and the '=' after make the match a whole name: a search for
        // TimeIncrement passes over TimeIncrementUnit, where 'U' follows.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
        std::size_t next = element.find_first_not_of(" \t\r\n", at + name.size());
        if (next == std::string::npos || element[next] != '=') continue;
        next = element.find_first_not_of(" \t\r\n", next + 1);
        if (next == std::string::npos || (element[next] != '"' && element[next] != '\'')) continue;
        // Only the kind of quote that opened the value closes it, so the other kind may stand
        // inside.
        const std::size_t end = element.find(element[next], next + 1);
        if (end == std::string::npos) return std::nullopt;
        return element.substr(next + 1, end - next - 1);
    }
    return std::nullopt;
}

StackDescription ome(const std::string& text) {
    StackDescription description;
    description.writer = "OME";
    const std::optional<std::string> pixels = pixelsElement(text);
    // Without the element only the writer is set; the other fields keep their initial values.
    if (!pixels) return description;
    description.channels = count(attribute(*pixels, "SizeC"), 1);
    description.slices = count(attribute(*pixels, "SizeZ"), 1);
    description.frames = count(attribute(*pixels, "SizeT"), 0);
    description.frameIntervalMinutes = intervalMinutes(
        attribute(*pixels, "TimeIncrement"), attribute(*pixels, "TimeIncrementUnit").value_or("s"));
    return description;
}

}  // namespace

// Matches the trimmed unit exactly, case included: " min " is found, "Min" is not.
std::optional<double> minutesPerUnit(const std::string& unit) {
    static const std::map<std::string, double> minutes = {
        {"ns", 1e-9 / 60},     {"\xC2\xB5s", 1e-6 / 60},
        {"us", 1e-6 / 60},     {"ms", 1e-3 / 60},
        {"msec", 1e-3 / 60},   {"s", 1.0 / 60},
        {"sec", 1.0 / 60},     {"second", 1.0 / 60},
        {"seconds", 1.0 / 60}, {"min", 1.0},
        {"minute", 1.0},       {"minutes", 1.0},
        {"h", 60.0},           {"hr", 60.0},
        {"hour", 60.0},        {"hours", 60.0}};
    const auto found = minutes.find(trimmed(unit));
    if (found == minutes.end()) return std::nullopt;
    return found->second;
}

StackDescription readStackDescription(const std::string& text) {
    // ImageJ text must begin with its mark, whereas the OME marks may stand anywhere, as an XML
    // declaration can precede the root element.
    if (text.rfind("ImageJ=", 0) == 0) return imageJ(text);
    if (text.find("<OME") != std::string::npos || text.find(":OME") != std::string::npos)
        return ome(text);
    return StackDescription{};
}

}  // namespace io
