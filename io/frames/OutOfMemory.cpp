/*
 * Recognises a failed allocation by the error's dynamic type or, for an OpenCV exception, by its
 * code.
 */
#include "io/frames/OutOfMemory.h"

#include <new>
#include <opencv2/core.hpp>

namespace io {

bool isOutOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    const auto* opencv = dynamic_cast<const cv::Exception*>(&error);
    return opencv && opencv->code == cv::Error::StsNoMem;
}

}  // namespace io
