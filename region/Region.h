#pragma once
// Region model: one segmented region of one frame as a copyable value record.
// A Region holds its pixels in the order they were added, the contour pixels
// among them, a centroid, a mask over the contour's bounding box, an id, a cell
// class and the ids of the regions it interacts with. RegionP (RegionP.h) adds
// the fungal-interaction bookkeeping of a phagocyte; Calcs (Calcs.h) holds small
// statistics helpers. Nothing here reports errors or keeps shared state: copies
// share only the mask's pixel buffer, and every derived field (contour,
// centroid, mask) changes only when its compute operation is called.
//
// The names Region, RegionP, Calcs and cell_class are fixed by the installed
// interface (track/README.md); keep them. Being installed, this header
// includes nothing else of its folder: region/RegionModel.h gathers the folder.

#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace cell_class {

enum immune : int { N = 0, S = 1, C = 2 };

enum interaction : int {
    FUNGAL_CELLS = 1,
    IMMUNE_TOUCHING_PATHOGEN = 2,
    PHAGOCYTOSED = 3,
    PHAGOCYTOSED_INTERACTION_IMMUNE = 4,
    PHAGOCYTOSED_INTERACTION_PATHOGEN = 5,
    DEAD_CELLS = 6
};

// "N", "S", "C"; "ERROR" for any other value.
std::string getCellClass(immune c);
// 0, 1, 2 give N, S, C; every other number gives S.
immune setCellType(int value);
// The enumerator's name; "FUNGAL_CELLS" for any value outside 1 to 6.
std::string getCellClassP(interaction c);
// 1 to 6 give that enumerator; every other number gives FUNGAL_CELLS.
interaction setCellTypeP(int value);

}  // namespace cell_class

class Region {
  public:
    // Kept inline: the RegionP object module is compiled without Region.cpp
    // and still needs to construct, copy and destroy its base. Moves are
    // noexcept (cv::Mat's move does not throw but is not marked so), so that
    // growing vectors of regions move them instead of copying every pixel list.
    Region() = default;
    Region(const Region&) = default;
    Region& operator=(const Region&) = default;
    Region(Region&&) noexcept = default;
    Region& operator=(Region&&) noexcept = default;
    ~Region() = default;

    int getId() const;
    void setId(const int& id);
    cell_class::immune getClass() const;
    void setClass(cell_class::immune c);
    bool getFlat() const;
    void setFlat(bool f);
    float getMin() const;
    float getMaj() const;
    void setMinMajAxe(float minAxis, float majAxis);

    void addRegionPixel(const cv::Vec2i& p);
    void addRegionPixels(const std::vector<cv::Vec2i>& ps);
    void addContourPixels(const std::vector<cv::Vec2i>& ps);
    int getArea() const;
    // Region pixels with at least one 8-neighbour outside the region, in pixel
    // order; a pixel listed twice counts once.
    void computeContour();
    // True when at least one 8-neighbour of p is not in list (linear search).
    bool hasNeighbor(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list) const;
    // Bounding box of the contour; an empty contour gives (INT_MAX, INT_MAX, 0, 0).
    void getMinMax(int& minRow, int& minCol, int& maxRow, int& maxCol) const;
    // New CV_8UC1 mask over the contour's bounding box, 255 at region pixels.
    // Pixels outside that box are skipped. Throws cv::Exception on an empty contour.
    void createImage();
    cv::Mat getImage();
    // Axis lengths of cv::fitEllipse on the contour, (0, 0) for 4 contour pixels or fewer.
    void getPrincipalAxesMinEnclosingEllipse(cv::Size2f& axes) const;

    // Mean pixel position (row, column); NaN for a region without pixels.
    void computeCentroid();
    void setCentroid(const double& row, const double& col);
    cv::Scalar getCentroidScalar() const;
    // x = column, y = row, truncated toward zero; NaN or out of int range gives INT_MIN.
    cv::Point getCentroidPoint() const;

    void addInteractionId(const int& id);
    void changeInteractionID(int oldId, int newId);
    void getInteractionIds(std::vector<int>& out) const;
    bool isInteracting() const;

    int id = 0;
    cell_class::immune klass = cell_class::S;
    cv::Vec2f centroid{0.0f, 0.0f};
    std::vector<int> interactionIds;
    cv::Mat image;
    bool flat = false;
    float minAxis = std::numeric_limits<float>::quiet_NaN();
    float majAxis = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::Vec2i> pixels;
    std::vector<cv::Vec2i> contour;
};

// True when some entry of list equals p in both components (linear search).
bool exists(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list);

// Number of pixel positions shared by both regions; 0 when their truncated
// centroids lie more than 500 pixels apart.
int overlapN(const Region& a, const Region& b);
// 255 times the number of shared positions, with the same centroid gate.
int overlap(const Region* a, const Region* b);
int overlap(const Region& a, const Region& b);
// Euclidean distance of the stored centroids.
double computeDistance(const Region& a, const Region& b);
double computeDistance(const Region* a, const Region* b);
