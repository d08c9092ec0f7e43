#include "io/frames/LargePageAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace io {

namespace {

std::size_t pageRounded(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A mapping of `length` bytes starting on a huge-page boundary: a larger
// anonymous mapping is made and the unaligned ends are given back. Null when
// the system refuses the mapping.
uchar* mapAligned(std::size_t length) {
    void* raw = mmap(nullptr, length + kLargePageBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    uchar* const begin = static_cast<uchar*>(raw);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(begin);
    const std::size_t lead = (kLargePageBytes - address % kLargePageBytes) % kLargePageBytes;
    if (lead > 0) munmap(begin, lead);
    const std::size_t trail = kLargePageBytes - lead;
    if (trail > 0) munmap(begin + lead + length, trail);
    // A kernel without transparent huge pages refuses the advice; the mapping
    // then works in ordinary pages.
    madvise(begin + lead, length, MADV_HUGEPAGE);
    return begin + lead;
}

// Byte count of a dense matrix; fills in its steps, when given, the way
// OpenCV's own allocator does.
std::size_t denseLayout(int dims, const int* sizes, int type, std::size_t* step) {
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
        if (step != nullptr) step[i] = total;
        total *= static_cast<std::size_t>(sizes[i]);
    }
    return total;
}

class LargePageAllocator : public cv::MatAllocator {
  public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // Caller-owned memory and small buffers are the standard allocator's,
        // and so is any buffer the system will not map on its own: running out
        // of memory then fails exactly as it would without this allocator.
        const std::size_t bytes = denseLayout(dims, sizes, type, nullptr);
        uchar* const mapped =
            data == nullptr && bytes >= kLargePageBytes ? mapAligned(pageRounded(bytes)) : nullptr;
        if (mapped == nullptr)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                        usage);
        denseLayout(dims, sizes, type, step);
        cv::UMatData* u = nullptr;
        try {
            u = new cv::UMatData(this);
        } catch (...) {
            munmap(mapped, pageRounded(bytes));
            throw;
        }
        u->data = u->origdata = mapped;
        u->size = bytes;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (u == nullptr) return;
        munmap(u->origdata, pageRounded(u->size));
        delete u;
    }
};

struct ScopeState {
    std::mutex mutex;
    int users = 0;
    cv::MatAllocator* previous = nullptr;
};

ScopeState& scopeState() {
    static ScopeState state;
    return state;
}

}  // namespace

LargePageBuffer::~LargePageBuffer() { release(); }

void LargePageBuffer::release() {
    if (mapped_)
        munmap(bytes_, pageRounded(capacity_));
    else
        delete[] bytes_;
    bytes_ = nullptr;
    capacity_ = 0;
    mapped_ = false;
}

unsigned char* LargePageBuffer::room(std::size_t size) {
    if (size <= capacity_ && bytes_ != nullptr) return bytes_;
    release();
    // Files of a sequence differ a little in size: a margin spares most
    // regrowths.
    const std::size_t capacity = std::max<std::size_t>(size + size / 4, 1);
    unsigned char* mapped =
        capacity >= kLargePageBytes ? mapAligned(pageRounded(capacity)) : nullptr;
    mapped_ = mapped != nullptr;
    bytes_ = mapped_ ? mapped : new unsigned char[capacity];
    capacity_ = capacity;
    return bytes_;
}

cv::MatAllocator* largePageAllocator() {
    static LargePageAllocator* const allocator = new LargePageAllocator();
    return allocator;
}

LargePageScope::LargePageScope() {
    ScopeState& state = scopeState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.users++ > 0) return;
    state.previous = cv::Mat::getDefaultAllocator();
    cv::Mat::setDefaultAllocator(largePageAllocator());
}

LargePageScope::~LargePageScope() {
    ScopeState& state = scopeState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.users > 0) return;
    cv::Mat::setDefaultAllocator(state.previous);
}

}  // namespace io
