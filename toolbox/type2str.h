#pragma once
// Readable names of OpenCV type codes, apart from the rest of the toolbox so
// that the image loader can name its read mode without pulling in anything
// else.

#include <string>

namespace ImageProcessingToolbox {

// Readable name of an OpenCV type code, e.g. "8UC1" or "32FC3". Any int is
// accepted: depth 7 is "User" and the channel digit wraps modulo 256.
std::string type2str(int type);

}  // namespace ImageProcessingToolbox
