#pragma once
// A stand-in for the R interpreter: while the object lives, PATH starts with a
// directory whose `Rscript` is a shell script that records every argument it
// gets, one "<arg>" per line, and exits with a chosen status. Without a status
// the directory holds no Rscript and PATH holds nothing else, so the shell
// cannot find the interpreter. Child processes inherit the PATH. A StubScript
// gives the stand-in a script of the test's own instead.

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "RunBinary.h"
#include "TempDir.h"

namespace testsupport {

// The body of a stand-in Rscript, after its "#!/bin/sh" line.
struct StubScript {
    std::string body;
};

class StubRscript {
  public:
    explicit StubRscript(const StubScript& script) {
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        const std::string path = dir_ / "Rscript";
        std::ofstream(path) << "#!/bin/sh\n" << script.body;
        chmod(path.c_str(), 0755);
        setenv("PATH", (dir_.str() + ":" + oldPath_).c_str(), 1);
    }

    explicit StubRscript(std::optional<int> exitStatus = 0) {
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        if (!exitStatus) {
            setenv("PATH", dir_.str().c_str(), 1);
            return;
        }
        const std::string script = dir_ / "Rscript";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done >> '"
                              << argumentsPath() << "'\nexit " << *exitStatus << "\n";
        chmod(script.c_str(), 0755);
        setenv("PATH", (dir_.str() + ":" + oldPath_).c_str(), 1);
    }
    ~StubRscript() { setenv("PATH", oldPath_.c_str(), 1); }
    StubRscript(const StubRscript&) = delete;
    StubRscript& operator=(const StubRscript&) = delete;

    // Arguments of every call so far; empty when the stub never ran.
    std::string arguments() const { return readFile(argumentsPath()); }

  private:
    std::string argumentsPath() const { return dir_ / "arguments"; }

    TempDir dir_;
    std::string oldPath_;
};

}  // namespace testsupport
