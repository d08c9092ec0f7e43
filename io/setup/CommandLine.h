#pragma once
// The command line of the state classifier: --config/-c names the JSON
// configuration file, --help prints the options. Reading the keys of the
// document is Configuration.h's job.

#include <nlohmann/json.hpp>

namespace io {

// Parses --config/-c and --help and returns the parsed configuration file.
// Never throws: null when no usable command line, the number 1 when the file
// cannot be opened or parsed.
nlohmann::json get_JSON(int argc, char** argv);

}  // namespace io
