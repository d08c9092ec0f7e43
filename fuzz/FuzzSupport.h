#pragma once
// Small helpers shared by the fuzz targets: a scratch directory for files the
// code under test must read, silencing the library's console report (it would
// drown libFuzzer's own), and a hard stop when an invariant breaks.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>

namespace fuzzsupport {

// A stream buffer that swallows everything.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends std::cout and std::cerr nowhere for the life of the process; the
// sanitizers and libFuzzer write through stdio and stay visible.
// The buffer is never destroyed: the streams are flushed once more at exit,
// after function-local statics are gone.
inline void silenceConsole() {
    static NullBuffer* const nowhere = new NullBuffer;
    std::cout.rdbuf(nowhere);
    std::cerr.rdbuf(nowhere);
}

// A directory of its own under /tmp, made once per process and removed when
// the process ends normally.
inline const std::string& scratchDirectory() {
    static const std::string path = [] {
        std::string pattern = "/tmp/sc_fuzz_XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    static const bool cleanupRegistered = [] {
        std::atexit([] { std::filesystem::remove_all(scratchDirectory()); });
        return true;
    }();
    (void)cleanupRegistered;
    return path;
}

inline void writeBytes(const std::string& path, const unsigned char* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) std::abort();
}

// Ends the run as a crash so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzzsupport
