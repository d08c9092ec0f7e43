#pragma once
// Where the frames of an experiment go, by the output options:
//
// - by default the four directories of Output.h, one PNG file per frame;
// - with --stacks four multi-page TIFF files gray.tif, binary.tif, fungal.tif
//   and dead.tif (frame t = page t, deflate-compressed, an ImageJ description
//   that tells the pages are frames), written page by page;
// - with --cell-labels the cell masks (binary) as instance label images, 16
//   bits (CellLabels.h), in either form.
//
// config.json names the four inputs as written and, with --cell-labels, sets
// "cell_labels": true. Every failure throws Failure naming the path.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "samplegen/Options.h"
#include "samplegen/Rendering.h"

namespace samplegen {

class FrameOutput {
  public:
    // Prepares the directories, or creates the four stacks.
    FrameOutput(const std::filesystem::path& root, const Options& options);
    ~FrameOutput();
    FrameOutput(const FrameOutput&) = delete;
    FrameOutput& operator=(const FrameOutput&) = delete;

    // Frame t (from 1) of `scenes`; the cell mask becomes a label image here
    // with --cell-labels.
    void write(const Frame& frame, const std::vector<Scene>& scenes, int t);
    // Completes the stacks; a stack left open is not a whole file.
    void close();
    std::string configText() const;

  private:
    class Stack;
    std::filesystem::path root_;
    Options options_;
    std::array<std::unique_ptr<Stack>, 4> stacks_;
};

}  // namespace samplegen
