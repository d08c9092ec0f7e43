#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace ImageProcessingToolbox {

// Readable name of an OpenCV type code, e.g. "8UC1" or "32FC3". Any int is
// accepted: depth 7 is "User" and the channel digit wraps modulo 256.
std::string type2str(int type);

}  // namespace ImageProcessingToolbox
