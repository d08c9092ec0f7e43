/*
 * Maps the optional frame order key of the document to a FrameOrder and reports an unusable value
 * as a ConfigurationError.
 */
#include "io/setup/FrameOrderSetting.h"

#include <string>

#include "io/setup/Configuration.h"

namespace io {

FrameOrder readFrameOrder(const nlohmann::json& document) {
    const char* key = "frame_order";
    if (!document.is_object() || !document.contains(key)) return FrameOrder::Name;
    const nlohmann::json& value = document.at(key);
    try {
        const std::string order = value.get<std::string>();
        if (order == "name") return FrameOrder::Name;
        if (order == "natural") return FrameOrder::Natural;
        // The handler below catches this too, so a wrong string and a wrong type reach the caller
        // as the same exception type.
        throw nlohmann::json::other_error::create(
            501, std::string(key) + " " + value.dump() + " is neither \"name\" nor \"natural\"",
            &value);
    } catch (const nlohmann::json::exception& e) {
        throw ConfigurationError(key, "\"name\" or \"natural\"", e.what());
    }
}

}  // namespace io
