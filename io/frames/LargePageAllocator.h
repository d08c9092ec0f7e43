#pragma once
// Matrix memory for decoding whole image sequences. Every decoded frame is a
// fresh multi-megabyte buffer that is written once from start to end; on
// virtual machines each first touch of a 4 KiB page is expensive, so buffers
// of at least 2 MiB are mapped on their own, aligned to 2 MiB and marked for
// transparent huge pages, which cuts the page faults of a frame from about a
// thousand to a handful. Only the placement of the pixels changes: sizes,
// steps, contents and the resident memory (no buffer is rounded up to a huge
// page) stay those of the standard allocator, which still serves everything
// smaller. Where the kernel offers no huge pages the mapping simply stays in
// ordinary pages.

#include <opencv2/core.hpp>

namespace io {

// Buffers of at least this many bytes get their own huge-page mapping.
constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// The allocator itself; it lives as long as the process, as matrices it
// allocated may outlive any scope that installed it.
cv::MatAllocator* largePageAllocator();

// Working memory that grows to the largest size asked of it and is never
// cleared or given back before it is destroyed: a thread that reads frame
// after frame of one size touches its pages once. From kLargePageBytes up it
// is mapped like the allocator's matrices.
class LargePageBuffer {
  public:
    LargePageBuffer() = default;
    ~LargePageBuffer();
    LargePageBuffer(const LargePageBuffer&) = delete;
    LargePageBuffer& operator=(const LargePageBuffer&) = delete;
    // Room for `size` bytes; the contents are kept only while the size fits.
    // Throws std::bad_alloc when the memory cannot be had.
    unsigned char* room(std::size_t size);

  private:
    void release();
    unsigned char* bytes_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// Makes the large-page allocator OpenCV's default while at least one scope is
// alive, so that matrices created inside cv::imread use it; the previous
// default returns when the last scope ends. Matrices keep the allocator that
// created them. The switch is process-wide: matrices that other threads create
// meanwhile get the same placement, which is harmless.
class LargePageScope {
  public:
    LargePageScope();
    ~LargePageScope();
    LargePageScope(const LargePageScope&) = delete;
    LargePageScope& operator=(const LargePageScope&) = delete;
};

}  // namespace io
