#include "toolbox/type2str.h"

#include <cstdint>

namespace ImageProcessingToolbox {

std::string type2str(int type) {
    static const char* const depthNames[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "User"};
    const int depth = type & 7;
    // The arithmetic shift of the whole int is intended; the count wraps in 8 bits.
    const auto channels = static_cast<std::uint8_t>((type >> 3) + 1);
    std::string name = depthNames[depth];
    name += 'C';
    name += static_cast<char>(static_cast<std::uint8_t>('0' + channels));
    return name;
}

}  // namespace ImageProcessingToolbox
