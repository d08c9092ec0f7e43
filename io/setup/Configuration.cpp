#include "io/setup/Configuration.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "io/setup/FrameOrderSetting.h"

namespace io {

namespace {

bool holdsInt(const nlohmann::json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return number > static_cast<double>(INT_MIN) - 1.0 &&
               number < static_cast<double>(INT_MAX) + 1.0;
    }
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= INT_MAX;
    if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        return number >= INT_MIN && number <= INT_MAX;
    }
    return true;  // not a number: get<int>() names the type
}

// The library converts a number with a plain cast, undefined outside int's
// range (4294967297 would become 1): such a count is refused first.
int threadCount(const nlohmann::json& value) {
    if (!holdsInt(value)) {
        throw nlohmann::json::type_error::create(
            302, "n_threads " + value.dump() + " is outside the range of int", &value);
    }
    return value.get<int>();
}

// A pixel count: a JSON number that is whole, not negative and fits an int.
// Unlike get<int>(), which truncates 2.5 and takes true for 1, a count that
// would be read as another one is refused.
int pixelCount(const nlohmann::json& value) {
    const auto refuse = [&](const std::string& why) {
        throw nlohmann::json::type_error::create(302, "min_fungal_area " + value.dump() + " " + why,
                                                 &value);
    };
    if (!value.is_number()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + value.type_name(), &value);
    }
    if (value.is_number_float() && value.get<double>() != std::floor(value.get<double>())) {
        refuse("is not a whole number");
    }
    if (value.get<double>() < 0) refuse("is negative");
    if (!holdsInt(value)) refuse("is outside the range of int");
    return value.get<int>();
}

bool booleanValue(const nlohmann::json& value) { return value.get<bool>(); }

template <typename Read>
auto readKey(const nlohmann::json& document, const char* key, const char* expected, Read read) {
    try {
        return read(document.at(key));
    } catch (const nlohmann::json::exception& e) {
        throw ConfigurationError(key, expected, e.what());
    }
}

std::string stringKey(const nlohmann::json& document, const char* key) {
    return readKey(document, key, "a string",
                   [](const nlohmann::json& value) { return value.get<std::string>(); });
}

// An optional key read only when the document holds it.
template <typename Value, typename Read>
Value optionalKey(const nlohmann::json& document, const char* key, const char* expected,
                  Value absent, Read read) {
    if (!document.contains(key)) return absent;
    return readKey(document, key, expected, read);
}

}  // namespace

nlohmann::json parseConfigurationFile(const std::string& path) {
    // Copying the buffer first turns read errors (a directory, say) into an
    // empty text.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json document;
    text >> document;
    return document;
}

Configuration readConfiguration(const nlohmann::json& document) {
    Configuration config;
    config.inputGray = stringKey(document, "input_gray");
    config.inputBinary = stringKey(document, "input_binary");
    config.inputFungal = stringKey(document, "input_fungal");
    config.inputDead = stringKey(document, "input_dead");
    config.output = stringKey(document, "output");
    config.debug = readKey(document, "debug", "a boolean", booleanValue);
    config.nThreads = readKey(document, "n_threads", "a number an int can hold", threadCount);
    config.minFungalArea = optionalKey(document, "min_fungal_area",
                                       "a whole number of pixels, 0 or more", 0, pixelCount);
    config.classifierModel =
        optionalKey(document, "classifier_model", "a string", std::string(),
                    [](const nlohmann::json& value) { return value.get<std::string>(); });
    config.frameOrder = readFrameOrder(document);
    config.cellLabels = optionalKey(document, "cell_labels", "a boolean", false, booleanValue);
    return config;
}

}  // namespace io
