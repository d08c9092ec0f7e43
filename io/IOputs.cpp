#include "io/IOputs.h"

#include <algorithm>
#include <boost/program_options.hpp>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <iostream>
#include <new>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "io/LargePageAllocator.h"
#include "toolbox/structuring_elements.h"

namespace fs = boost::filesystem;
namespace po = boost::program_options;

namespace io {

bool isOutOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    const auto* opencv = dynamic_cast<const cv::Exception*>(&error);
    return opencv && opencv->code == cv::Error::StsNoMem;
}

namespace {

po::options_description makeOptions(std::string& configPath) {
    po::options_description options("Options");
    options.add_options()("help", "")("config,c", po::value<std::string>(&configPath),
                                      "Directory where the config.json is located");
    return options;
}

// Parses one JSON value from the start of the file; text after it is ignored.
nlohmann::json readConfigFile(const std::string& path) {
    std::cout << "Path to config.json: " << path << std::endl;
    try {
        // Copying the buffer first turns read errors (a directory, say) into an
        // empty text, so that every failure is reported by the parser.
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        nlohmann::json document;
        text >> document;
        return document;
    } catch (const std::exception& e) {
        std::cout << " ERROR:\t JSON not found" << std::endl;
        std::cerr << e.what() << "\n";
        return nlohmann::json(1);
    }
}

}  // namespace

nlohmann::json get_JSON(int argc, char** argv) {
    nlohmann::json document;
    std::string configPath;
    try {
        const po::options_description options = makeOptions(configPath);
        po::variables_map arguments;
        try {
            po::store(po::parse_command_line(argc, argv, options), arguments);
            if (arguments.count("help")) {
                std::cout << "Basic Command Line Parameter App: -c <path to config.json>"
                          << std::endl
                          << options << std::endl;
            }
            po::notify(arguments);
        } catch (const po::error& e) {
            std::cerr << "ERROR: " << e.what() << std::endl << std::endl;
            std::cerr << options << std::endl;
            return nlohmann::json();
        }
        if (arguments.count("config")) {
            return readConfigFile(configPath);
        }
        std::cout << "Please choose path to config.json" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Unhandled Exception reached the top of main: " << e.what()
                  << ", application will now exit" << std::endl;
    }
    return document;
}

std::string create_directory(const std::string& directory,
                             std::optional<std::string> subDirectory) {
    std::string path = directory;
    if (subDirectory) {
        if (!path.empty() && path.back() != '/') {
            path += "/";
        }
        path += *subDirectory;
    }
    if (fs::exists(path)) {
        std::cout << " [INFO] IOputs::createDirectory: " << path << " already exist" << std::endl;
    } else {
        const bool worked = fs::create_directories(path);
        std::cout << " [INFO] Create directory: " << path << "\tworked: " << worked << std::endl;
    }
    return path;
}

void read_filenames(const std::string& directory, std::vector<std::string>& filenames) {
    if (fs::is_directory(directory)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            filenames.push_back(entry.path().string());
        }
    }
    std::sort(filenames.begin(), filenames.end());
}

int get_image_bit_depth(const int& depth) {
    switch (depth) {
        case CV_16U:
        case CV_16S:
            return 16;
        case CV_32S:
        case CV_32F:
            return 32;
        case CV_64F:
            return 64;
        default:
            return 8;
    }
}

namespace {

cv::Mat convertByMode(const cv::Mat& read, cv::ImreadModes mode, double scale) {
    cv::Mat result;
    if (mode == cv::IMREAD_GRAYSCALE) {
        // An unscaled 8-bit image would only be copied: share it instead.
        if (read.depth() == CV_8U && std::fabs(scale - 1.0) < DBL_EPSILON) return read;
        read.convertTo(result, CV_8U, scale, 0);
    } else if (mode == cv::IMREAD_COLOR) {
        read.convertTo(result, CV_8UC3, scale, 0);
    } else {
        result = read.clone();
    }
    return result;
}

int replacementType(cv::ImreadModes mode) {
    if (mode == cv::IMREAD_GRAYSCALE) return CV_8UC1;
    if (mode == cv::IMREAD_COLOR) return CV_8UC3;
    return CV_32SC1;
}

// Scale that brings the full range of the first file's bit depth to 0..255.
double scaleOfFirstFile(const cv::Mat& read) {
    const double fullScale = std::pow(2.0, get_image_bit_depth(read.empty() ? 0 : read.depth()));
    return (1.0 / (fullScale - 1)) * 255;
}

// One file decoded and converted, before anything about it is reported.
struct DecodedFile {
    cv::Mat image;                         // empty when the file is not a readable image
    std::optional<std::string> readError;  // why the decoder refused the file
    std::optional<std::string> error;      // text of an exception raised after reading
    bool outOfMemory = false;              // an allocation failed on the way
};

// Without IMREAD_ANYCOLOR the decoders give one channel, except the float-map
// and Radiance decoders, which keep colour. Reduce such an image the way
// imread does.
cv::Mat oneChannel(const cv::Mat& read) {
    cv::Mat gray;
    switch (read.channels()) {
        case 1:
            return read;
        case 3:
            cv::cvtColor(read, gray, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(read, gray, cv::COLOR_BGRA2GRAY);
            break;
        default:
            cv::extractChannel(read, gray, 0);
    }
    return gray;
}

// Most unreadable files give an empty matrix, but some malformed headers make
// the decoder throw instead. Both are the same unreadable frame: skipping the
// file would shift every later frame of this sequence against the others.
cv::Mat readFile(const std::string& path, std::optional<std::string>& readError) {
    try {
        return oneChannel(cv::imread(path, cv::IMREAD_ANYDEPTH));
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw;
        readError = e.what();
        return cv::Mat();
    }
}

// Decodes every file of the list; only the first is read before the scale is
// known, the others are decoded in parallel. Reports nothing.
std::vector<DecodedFile> decodeFiles(const std::vector<std::string>& files, std::size_t count,
                                     cv::ImreadModes mode, int threads) {
    const LargePageScope largePages;
    std::vector<DecodedFile> decoded(count);
    double scale = 1.0;
    auto decodeOne = [&](std::size_t i) {
        try {
            const cv::Mat read = readFile(files[i], decoded[i].readError);
            if (i == 0) scale = scaleOfFirstFile(read);
            decoded[i].image = convertByMode(read, mode, scale);
        } catch (const std::exception& e) {
            decoded[i].error = e.what();
            decoded[i].outOfMemory = isOutOfMemory(e);
        }
    };
    if (count > 0) decodeOne(0);
    const long last = static_cast<long>(count);
#pragma omp parallel for schedule(dynamic) num_threads(std::max(threads, 1))
    for (long i = 1; i < last; ++i) {
        decodeOne(static_cast<std::size_t>(i));
    }
    return decoded;
}

// Size of the black frame for unreadable files: that of the first readable
// image, so that an unreadable first file keeps its place too.
std::optional<cv::Size> replacementSize(const std::vector<DecodedFile>& decoded,
                                        std::optional<cv::Size> sizeWithoutImages) {
    for (const DecodedFile& file : decoded) {
        if (!file.image.empty()) return file.image.size();
    }
    return sizeWithoutImages;
}

// Stores one decoded file in frame order, standing in a black frame for an
// unreadable one. Throws when no replacement is possible.
void storeFrame(DecodedFile& file, std::size_t index, cv::ImreadModes mode,
                std::optional<cv::Size> blackSize, cv::Size& recordedSize,
                std::vector<cv::Mat>& images) {
    if (file.readError) std::cerr << *file.readError << std::endl;
    if (file.error) throw std::runtime_error(*file.error);
    cv::Mat result = std::move(file.image);
    if (result.empty()) {
        std::cerr << " [WARNING] io::read_images - empty image with size: " << result.size()
                  << "\tindex: " << index << std::endl;
        // Without any size, zeros() refuses the negative one: the file is then
        // reported and skipped like any other failure.
        const cv::Size size =
            recordedSize != cv::Size(-1, -1) ? recordedSize : blackSize.value_or(recordedSize);
        result = cv::Mat::zeros(size, replacementType(mode));
    }
    if (recordedSize == cv::Size(-1, -1)) {
        recordedSize = result.size();
        std::cerr << " [INFO] io::read_images - image size: " << recordedSize << std::endl;
    }
    images.push_back(result);
}

}  // namespace

namespace {

void readImagesOf(const std::string& directory, std::vector<cv::Mat>& images, cv::ImreadModes mode,
                  std::optional<int> maxImages, int threads,
                  std::optional<cv::Size> sizeWithoutImages) {
    std::vector<std::string> files;
    read_filenames(directory, files);
    std::size_t limit = files.size();
    if (maxImages && *maxImages >= 0) {
        limit = std::min(limit, static_cast<std::size_t>(*maxImages));
    }
    std::vector<DecodedFile> decoded = decodeFiles(files, limit, mode, threads);
    for (const DecodedFile& file : decoded) {
        if (file.outOfMemory) throw std::bad_alloc();
    }
    const std::optional<cv::Size> blackSize = replacementSize(decoded, sizeWithoutImages);
    cv::Size recordedSize(-1, -1);
    for (std::size_t i = 0; i < limit; ++i) {
        try {
            storeFrame(decoded[i], i, mode, blackSize, recordedSize, images);
        } catch (const std::exception& e) {
            if (isOutOfMemory(e)) throw;
            std::cerr << e.what() << std::endl;
            std::cerr << "io::read_images: " << files[i] << std::endl;
        }
    }
}

}  // namespace

void read_images(const std::string& directory, std::vector<cv::Mat>& images, cv::ImreadModes mode,
                 std::optional<int> maxImages, std::optional<int> threads,
                 std::optional<cv::Size> sizeWithoutImages) {
    std::cerr << " [INFO] OpenCV IMREAD-mode: " << ImageProcessingToolbox::type2str(mode)
              << "\tint: " << static_cast<int>(mode) << std::endl;
    try {
        readImagesOf(directory, images, mode, maxImages, threads.value_or(1), sizeWithoutImages);
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        throw OutOfMemory("Not enough memory to hold the images of " + directory);
    }
}

boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName) {
    if (!fs::is_directory(directory)) {
        return boost::none;
    }
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (it->path().filename() == fileName) {
            return it->path();
        }
    }
    return boost::none;
}

}  // namespace io
