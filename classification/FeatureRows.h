#pragma once
// Feature rows: the measures of one region (positions of the whole, gray and
// green parts, distances, areas, fungal and dead ratios, ellipse axes, shape
// factor) as one tab-separated line of features.csv, and computeFeatures, which
// measures a frame's regions and appends their rows to the table. Rows are
// appended whole under one process-wide lock, so rows of concurrent calls never
// mix. A table that cannot be written is an error (FeatureTableError), never a
// silently empty result.

#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "region/Region.h"
#include "region/RegionP.h"

namespace state_classification {

// Raised when the feature table cannot be created, opened or appended to.
class FeatureTableError : public std::runtime_error {
  public:
    explicit FeatureTableError(const std::string& path);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The 20 column names of the feature table, tab-separated, without newline.
const std::string& featureTableHeader();

// One measured region as a line of the feature table, columns in header order.
struct FeatureRow {
    int t = 0;
    int cx = 0, cy = 0;  // row and column of the region's centroid
    int cxGray = 0, cyGray = 0;
    double dGray = 0.0;
    int cxGreen = 0, cyGreen = 0;
    double dGreen = 0.0, dGreen2 = 0.0;
    double area = 0.0, areaGray = 0.0, areaGreen = 0.0;
    double fungalRatio = 0.0, deadRatio = 0.0;
    double height = 0.0, width = 0.0, aspectRatio = 0.0, shapeFactor = 0.0;
    int id = 0;
};

// Tab-separated fields ending in "\n"; floating fields as printf's %g would
// write them (six significant digits).
std::string formatFeatureRow(const FeatureRow& row);

// Measures every region that passes isMeasured and appends its row to the table
// at featuresPath. regionsWithoutGreen gets the regions without any green
// pixel, measuredSpots the measured ones (ID of their row, class C). Both lists
// are filled even when the table cannot be written; FeatureTableError is thrown
// afterwards in that case.
void computeFeatures(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                     std::vector<RegionP>& measuredSpots, cv::Mat& greenImage, cv::Mat& deadImage,
                     std::string& featuresPath, const int& t, int idBase, const double& scale);

double euklideanDistance(cv::Point& a, cv::Point& b, std::optional<double> scale = std::nullopt);

// Mean unscaled distance from the spot's current centroid point to its green
// pixels (x = column, y = row); NaN for a spot without green pixels.
double computeAverageDistanceFromGreenPixelsToCentroid(RegionP& spot);

}  // namespace state_classification
