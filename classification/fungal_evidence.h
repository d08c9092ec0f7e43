#pragma once
// Evidence on the fungi of one measured region that the feature table cannot
// carry: where a fungus lies against the phagocyte and where against the
// outside. One engulfed fungus in the middle of a cell and two attached on
// opposite sides give the same centroids, but only the attached ones border
// the outside. state_classifier writes one row per fungus beside the feature
// table (<output>fungi.csv); the classifier joins it to the feature rows by
// t and ID.

#include <atomic>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "io/output/PartialTable.h"

namespace state_classification {

// One fungus: a 4-connected part of the region's green pixels, with the
// fragments of its outline: parts of at most 3 pixels that meet it at a
// corner (a ragged mask breaks such pixels off a fungus; drawn fungi are
// larger). A fragment that meets no larger fungus is a fungus of its own. The
// edges are the sides shared with 4-neighbours that are not its own pixels:
// pixels of the cell mask (edgeCell), other pixels of the region or of a hole
// the region encloses (edgeOther; closed gaps, holes), and pixels outside the
// region that reach the far outside through 8-connected background
// (edgeOutside); a fragment's sides count with its fungus.
struct FungusEvidence {
    int area = 0;
    int edgeCell = 0;
    int edgeOther = 0;
    int edgeOutside = 0;
};

struct RegionEvidence {
    int cellArea = 0;                   // pixels of the region set in the cell mask
    std::vector<FungusEvidence> fungi;  // in row-major order of their first pixel
};

// Masks are read wherever they are non-zero; positions outside a mask count
// as unset. Work and memory grow with the region's bounding box.
//
// A region cut out of a larger one (one of several touching cells cut apart
// by label) comes with the `foreground` it was cut from. The pixels joined to
// the region through it (4-connected) are its neighbours: not its outside,
// which is only the background around all of them together, as with 0/255
// masks. A fungus that one cell engulfs at the contact line with another so
// borders no outside; its sides on a neighbour count as edgeCell where the
// cell mask is set, edgeOther elsewhere. A fungus that goes on into a
// neighbour's green pixels is one fungus, measured whole (area and edges),
// so that one seated between two cells borders the outside from either.
// Work and memory then grow with the joined pixels' bounding box. An empty
// foreground reads the region alone.
RegionEvidence fungalEvidence(const std::vector<cv::Vec2i>& pixels, const cv::Mat& greenImage,
                              const cv::Mat& cellImage, const cv::Mat& foreground = cv::Mat());

// "t ID fungus area edge_cell edge_other edge_outside cell_area", tab-separated.
const std::string& fungalEvidenceHeader();

// The rows of one region, fungi numbered from 1, each line ended by "\n".
std::string formatFungalEvidence(int t, int id, const RegionEvidence& evidence);

// The evidence table of a run, written beside the feature table through a
// temporary file (io/output/PartialTable.h). Frames append their rows whole from any
// thread. Before the feature table goes into place, removeEarlier() drops the
// evidence of an earlier run; commit() then puts the new table in place. A
// table that could not be written is dropped with a warning instead, so that
// the classifier works from the feature table alone rather than from partial
// or stale evidence.
class FungalEvidenceTable {
  public:
    explicit FungalEvidenceTable(const std::string& finalPath);  // writes the header
    void append(const std::string& rows);
    void removeEarlier() const;
    void commit();

  private:
    std::string final_;
    std::optional<io::PartialTable> table_;
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
};

}  // namespace state_classification
