#pragma once
// The directory a run writes into, made when it is missing; its creation or
// existence is reported on standard output.

#include <optional>
#include <string>

namespace io {

// Makes sure `directory` (joined with `subDirectory` when given) exists and
// returns that path. Filesystem errors propagate as exceptions.
std::string create_directory(const std::string& directory,
                             std::optional<std::string> subDirectory = std::nullopt);

}  // namespace io
