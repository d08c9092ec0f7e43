#pragma once
// For tests that cap the address space of a process: whether this test program
// runs under AddressSanitizer or ThreadSanitizer, whose runtimes own the
// address space (such a test must skip there), and how much is in use.

#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// Address space of the process in bytes, from /proc/self/statm.
inline std::size_t addressSpaceBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testsupport
