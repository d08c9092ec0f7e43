#pragma once
// The pixel runs of many regions written aside to a temporary file and read
// back region by region, so that a program following a long experiment does
// not hold every region's pixels until it writes its outputs.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "linking/Detection.h"

namespace linking {

// A file that cannot be made, written or read; the text names the directory.
class SpillError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class SpilledRuns {
  public:
    // Where one region's runs lie in the file.
    struct Ref {
        std::uint64_t offset = 0;
        std::uint32_t count = 0;
    };

    // A new file in `directory` (when empty, TMPDIR, else /tmp), unlinked at
    // once, so nothing of it stays behind however
    // the program ends.
    explicit SpilledRuns(const std::string& directory = "");
    ~SpilledRuns();
    SpilledRuns(const SpilledRuns&) = delete;
    SpilledRuns& operator=(const SpilledRuns&) = delete;

    // Not safe from two threads at a time.
    Ref append(const std::vector<PixelRun>& runs);
    // Writes out what append buffered; reads need it first.
    void flush();
    // Safe from several threads at a time once flushed.
    std::vector<PixelRun> read(const Ref& ref) const;

  private:
    void writeOut(const char* data, std::size_t size);

    int fd_ = -1;
    std::string directory_;
    std::vector<PixelRun> buffer_;
    std::uint64_t written_ = 0;  // runs in the file
};

}  // namespace linking
