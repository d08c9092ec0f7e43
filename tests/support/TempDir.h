#pragma once
// A fresh directory under /tmp for one test, removed with everything in it.

#include <boost/filesystem.hpp>
#include <string>

namespace testsupport {

class TempDir {
  public:
    TempDir() {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("sc_test_%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~TempDir() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    boost::filesystem::path path_;
};

}  // namespace testsupport
