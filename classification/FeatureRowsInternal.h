#pragma once
// The pieces of feature rows that frame segmentation and the frame pipeline
// share with computeFeatures: the size test on pixels read safely, the table
// appender behind the process-wide lock, and the loop that measures a frame's
// regions. Only the classification folder's sources include this header.

#include <fstream>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "classification/FeatureRows.h"
#include "region/Region.h"
#include "region/RegionP.h"

namespace state_classification {
namespace detail {

// Guards every append to a feature table, whichever call or thread makes it.
std::mutex& featureTableMutex();

// Positions outside the mask count as unset, so a mask smaller than the frame
// the regions came from is never read out of bounds.
bool isSet(const cv::Mat& mask, const cv::Vec2i& p);

bool meetsSizeTest(std::size_t greenCount, const Region& region);

struct PixelTally {
    std::vector<cv::Vec2i> green;
    int deadCount = 0;
};

PixelTally tallyPixels(const Region& region, const cv::Mat& greenImage, const cv::Mat& deadImage);

// One open handle on the table for one call; each row goes out in a single
// flushed write under the shared lock, so rows of concurrent calls never mix.
class TableAppender {
  public:
    explicit TableAppender(const std::string& path)
        : path_(path), file_(path, std::ios::out | std::ios::app) {
        failed_ = !file_.is_open();
    }

    void append(const std::string& row) {
        if (failed_) return;
        std::lock_guard<std::mutex> lock(featureTableMutex());
        file_.write(row.data(), static_cast<std::streamsize>(row.size()));
        file_.flush();
        failed_ = file_.fail();
    }

    void finish() {
        if (file_.is_open()) file_.close();
        if (failed_ || file_.fail()) throw FeatureTableError(path_);
    }

  private:
    std::string path_;
    std::ofstream file_;
    bool failed_ = false;
};

FeatureRow measureRegion(Region& region, RegionP& spot, int deadCount, int t, int id, double s);

// The work of computeFeatures, handing each row to `emit` as it is made.
template <typename Emit>
void measureRegions(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                    std::vector<RegionP>& measuredSpots, const cv::Mat& greenImage,
                    const cv::Mat& deadImage, int t, int idBase, double scale, Emit emit) {
    regionsWithoutGreen.clear();
    measuredSpots.clear();
    for (Region& region : regions) {
        PixelTally tally = tallyPixels(region, greenImage, deadImage);
        if (!meetsSizeTest(tally.green.size(), region)) {
            if (tally.green.empty()) regionsWithoutGreen.push_back(region);
            continue;
        }
        RegionP spot(region);
        spot.addGreenPxs(tally.green);
        ++idBase;
        emit(formatFeatureRow(measureRegion(region, spot, tally.deadCount, t, idBase, scale)));
        spot.setClass(cell_class::C);
        measuredSpots.push_back(std::move(spot));
    }
}

}  // namespace detail
}  // namespace state_classification
