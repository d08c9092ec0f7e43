/*
 * Measures segmented regions and turns each into one tab-separated line of a table.
 * computeFeatures opens the table and hands the loop to measureRegions, which filters with
 * tallyPixels and meetsSizeTest, fills a FeatureRow through measureRegion and passes the formatted
 * text back to be appended. The spot carries state between these steps: its green pixels must be
 * in place before measureRegion runs, and its single centroid is recomputed several times there.
 */
#include "classification/FeatureRows.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>

#include "classification/FeatureRowsInternal.h"

namespace state_classification {

FeatureTableError::FeatureTableError(const std::string& path)
    : std::runtime_error("Cannot write the feature table " + path), path_(path) {}

// The names must stay in the order in which formatFeatureRow streams its fields, since nothing
// else ties a value to its column.
const std::string& featureTableHeader() {
    static const std::string header =
        "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
        "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID";
    return header;
}

namespace detail {

// The local static is built on first use, which C++ makes thread-safe, and every caller gets the
// same mutex.
std::mutex& featureTableMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

constexpr int kMinContourPixels = 6;
constexpr int kMinPixels = 11;

}  // namespace

// p is (row, column), and the mask is read as one byte per pixel. An empty mask has no rows, so
// every position counts as unset.
bool isSet(const cv::Mat& mask, const cv::Vec2i& p) {
    if (p[0] < 0 || p[1] < 0 || p[0] >= mask.rows || p[1] >= mask.cols) return false;
    return mask.ptr<uchar>(p[0])[p[1]] != 0;
}

// Also guards later divisions: at least one green pixel keeps the mean green distance from being
// 0/0, and the two minimums keep the area and contour length used as divisors above zero. Exactly
// 11 pixels with 6 contour points and 1 green pixel passes.
bool meetsSizeTest(std::size_t greenCount, const Region& region) {
    return greenCount >= 1 &&
           region.contour.size() >= static_cast<std::size_t>(kMinContourPixels) &&
           region.getArea() >= kMinPixels;
}

// The two masks are tested independently, so a pixel set in both counts as green and as dead.
PixelTally tallyPixels(const Region& region, const cv::Mat& greenImage, const cv::Mat& deadImage) {
    PixelTally tally;
    for (const cv::Vec2i& p : region.pixels) {
        if (isSet(greenImage, p)) tally.green.push_back(p);
        if (isSet(deadImage, p)) ++tally.deadCount;
    }
    return tally;
}

namespace {

// Centroid columns. The spot's single centroid is moved through the gray and
// green parts and left on the whole region again.
void measurePositions(Region& region, RegionP& spot, double s, FeatureRow& row) {
    region.computeCentroid();
    cv::Point m = region.getCentroidPoint();
    spot.computeCentroidFromGrayPixels();
    cv::Point g = spot.getCentroidPoint();
    spot.computeCentroidFromGreenPixels();
    cv::Point e = spot.getCentroidPoint();
    // Must come before dGreen2 below, which measures from whatever centroid the spot holds at that
    // moment.
    spot.computeCentroid();
    // cv::Point keeps the column in x and the row in y, while cx is the row: a centroid at column
    // 40, row 12 gives cx 12 and cy 40.
    row.cx = m.y;
    row.cy = m.x;
    row.cxGray = g.y;
    row.cyGray = g.x;
    row.dGray = euklideanDistance(m, g, s);
    row.cxGreen = e.y;
    row.cyGreen = e.x;
    row.dGreen = euklideanDistance(m, e, s);
    row.dGreen2 = s * computeAverageDistanceFromGreenPixelsToCentroid(spot);
}

void measureSizes(const Region& region, const RegionP& spot, int deadCount, double s,
                  FeatureRow& row) {
    const double n = region.getArea();
    const double nGreen = static_cast<double>(spot.greenPixels.size());
    // s is a length factor, so areas take it twice: 50 pixels, 20 of them green, with s = 2 give
    // 200 in all, 120 gray and 80 green.
    row.area = s * (n * s);
    row.areaGray = s * ((n - nGreen) * s);
    row.areaGreen = s * (nGreen * s);
    row.fungalRatio = spot.getFungalRatioGreen();
    row.deadRatio = deadCount / n;
    cv::Size2f axes;
    region.getPrincipalAxesMinEnclosingEllipse(axes);
    const double w = axes.width;
    const double h = axes.height;
    row.height = h * s;
    row.width = w * s;
    row.aspectRatio = w / h;
    const double k = static_cast<double>(region.contour.size());
    // Stays in pixel units, without s: 100 pixels with 40 contour points give 100 / 1600 = 0.0625.
    row.shapeFactor = n / (k * k);
}

}  // namespace

FeatureRow measureRegion(Region& region, RegionP& spot, int deadCount, int t, int id, double s) {
    FeatureRow row;
    row.t = t;
    row.id = id;
    spot.setId(id);
    measurePositions(region, spot, s, row);
    measureSizes(region, spot, deadCount, s, row);
    return row;
}

}  // namespace detail

using detail::measureRegions;
using detail::TableAppender;

namespace {

// std::to_chars writes numbers as printf does in the "C" locale, whatever the
// program's locale, without the stream machinery a row of 20 fields would pay
// for every row.
class RowText {
  public:
    RowText& operator<<(int value) { return put(std::to_chars(buffer_, end(), value).ptr); }
    // printf's %g: six significant digits.
    RowText& operator<<(double value) {
        return put(std::to_chars(buffer_, end(), value, std::chars_format::general, 6).ptr);
    }
    const std::string& text() const { return line_; }

  private:
    char* end() { return buffer_ + sizeof buffer_; }
    RowText& put(char* last) {
        line_.append(buffer_, last);
        line_ += '\t';
        return *this;
    }

    // Large enough for any field, so the error code of to_chars is not checked: an int needs at
    // most 11 characters, a double with six digits at most 13.
    char buffer_[64];
    std::string line_;
};

}  // namespace

std::string formatFeatureRow(const FeatureRow& r) {
    RowText line;
    line << r.t << r.cx << r.cy << r.cxGray << r.cyGray << r.dGray << r.cxGreen << r.cyGreen
         << r.dGreen << r.dGreen2 << r.area << r.areaGray << r.areaGreen << r.fungalRatio
         << r.deadRatio << r.height << r.width << r.aspectRatio << r.shapeFactor << r.id;
    std::string text = line.text();
    // Each field was followed by a tab; turning the last one into the newline leaves 20 fields
    // with 19 tabs.
    text.back() = '\n';
    return text;
}

void computeFeatures(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                     std::vector<RegionP>& measuredSpots, cv::Mat& greenImage, cv::Mat& deadImage,
                     std::string& featuresPath, const int& t, int idBase, const double& scale) {
    TableAppender table(featuresPath);
    measureRegions(regions, regionsWithoutGreen, measuredSpots, greenImage, deadImage, t, idBase,
                   scale, [&](const std::string& row) { table.append(row); });
    // A failed open or write is only remembered by the appender, which then ignores further rows,
    // so the loop still fills both lists before this call throws.
    table.finish();
}

double euklideanDistance(cv::Point& a, cv::Point& b, std::optional<double> scale) {
    // Converted before subtracting, so distant coordinates cannot overflow int. Points (0,0) and
    // (3,4) are 5 apart, or 10 with a scale of 2.
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    return scale ? distance * *scale : distance;
}

double computeAverageDistanceFromGreenPixelsToCentroid(RegionP& spot) {
    cv::Point centroid = spot.getCentroidPoint();
    double sum = 0.0;
    for (const cv::Vec2i& p : spot.greenPixels) {
        cv::Point q(p[1], p[0]);
        sum += euklideanDistance(centroid, q);
    }
    return sum / static_cast<double>(spot.greenPixels.size());
}

}  // namespace state_classification
