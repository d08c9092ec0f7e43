#pragma once
// The optional configuration key "frame_order": "name" (the default,
// byte-wise name order) or "natural" (numbers in names by value; see
// io/frames/DirectoryListing.h). readConfiguration (Configuration.h) reads it after the
// other optional keys.

#include <nlohmann/json.hpp>

#include "io/frames/DirectoryListing.h"

namespace io {

// FrameOrder::Name when the key is absent. Throws ConfigurationError
// (Configuration.h) with key "frame_order" and expected "\"name\" or
// \"natural\"" for any other value: the JSON library's type error for a value
// that is no string, and for another string "[json.exception.other_error.501]
// frame_order \"<value>\" is neither \"name\" nor \"natural\"".
FrameOrder readFrameOrder(const nlohmann::json& document);

}  // namespace io
