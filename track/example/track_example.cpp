// Example tracking program: one disk moves across six small frames; the
// frames are segmented, the cell is followed as two tracks (as when a tracker
// loses it for a moment), frame 5 goes unmeasured, and the two tracks are
// joined, annotated with a fungal contact and a phagocytosis, queried and
// written as a track file.
//
// Usage: track_example <output-prefix>   (writes <output-prefix>1.txt)

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "segmentation/Segmentation.h"
#include "track/CellTrackP.h"

namespace {

const int kFrames = 6;
const int kUnmeasuredFrame = 5;
const int kFirstTrackEnd = 3;

cv::Mat frameWithDisk(int frame) {
    cv::Mat image = cv::Mat::zeros(40, 60, CV_8UC1);
    cv::circle(image, cv::Point(10 + 6 * frame, 20), 5, cv::Scalar(255), cv::FILLED);
    return image;
}

// The region of the moving disk in the given frame (frames count from 1).
RegionP segmentedCell(int frame) {
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(frameWithDisk(frame), regions);
    return RegionP(regions.at(0));
}

void fillTracks(CellTrackP& first, CellTrackP& second) {
    for (int frame = 1; frame <= kFrames; ++frame) {
        if (frame == kUnmeasuredFrame) continue;
        RegionP cell = segmentedCell(frame);
        if (frame <= kFirstTrackEnd)
            first.add(cell);
        else
            second.add(cell, frame);
    }
}

std::string listed(const std::vector<int>& values) {
    std::string text;
    for (int value : values) text += " " + std::to_string(value);
    return text;
}

void report(CellTrackP& cellTrack) {
    std::vector<int> states, phagocytosisTimes;
    cellTrack.getIStates(states);
    cellTrack.getTimepointsOfPhagocytoses(phagocytosisTimes);
    std::cout << "track " << cellTrack.getID() << ": frames " << cellTrack.getStartTime() << " to "
              << cellTrack.getEndTime() << ", " << cellTrack.getNumberOfMissingMeasurements()
              << " missing\n"
              << "average area: " << cellTrack.getAverageArea() << "\n"
              << "max speed: " << cellTrack.getMaxSpeed() << "\n"
              << "touches fungus 11: " << (cellTrack.hasFungiId(11) ? "yes" : "no") << "\n"
              << "states:" << listed(states) << "\n"
              << "phagocytoses at:" << listed(phagocytosisTimes) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: track_example <output-prefix>" << std::endl;
        return 2;
    }
    CellTrackP first(1, 1);
    CellTrackP second(2, 4);
    fillTracks(first, second);
    first.add(second);

    first.addFungiId(3, 11);
    first.setIState(3, 1);
    first.addPhagocytosis(4, 11);
    first.setIState(4, 2);
    report(first);

    first.printToFile(argv[1]);
    std::cout << "written: " << argv[1] << first.getID() << ".txt" << std::endl;
    return 0;
}
