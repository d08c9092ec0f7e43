#pragma once
// The one error type of the sample generator.

#include <stdexcept>

namespace samplegen {

// A failure that ends the program with its message and a non-zero status.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace samplegen
