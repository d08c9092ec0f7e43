#pragma once
// Running out of memory, told apart from every other failure: a frame or a
// table that cannot be held is reported as such, naming what, instead of as
// an unreadable file.

#include <exception>
#include <stdexcept>

namespace io {

// Not enough memory to hold or work on something; the text names what.
class OutOfMemory : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether `error` reports a failed allocation: std::bad_alloc, or OpenCV's
// error for insufficient memory.
bool isOutOfMemory(const std::exception& error);

}  // namespace io
