/*
 * Turns the program's arguments into a parsed JSON document. The option table binds a string to
 * --config, parsing and notifying fill that string, and the path then goes to the configuration
 * parser. Failures are printed and turned into return values at three levels: the inner catch
 * takes bad arguments, the file reader its own errors, and the outer catch other standard
 * exceptions.
 */
#include "io/setup/CommandLine.h"

#include <boost/program_options.hpp>
#include <exception>
#include <iostream>
#include <string>

#include "io/setup/Configuration.h"

namespace po = boost::program_options;

namespace io {

namespace {

po::options_description makeOptions(std::string& configPath) {
    po::options_description options("Options");
    // The option keeps the address of configPath, so the string must outlive every use of the
    // options up to po::notify.
    options.add_options()("help", "")("config,c", po::value<std::string>(&configPath),
                                      "Directory where the config.json is located");
    return options;
}

nlohmann::json readConfigFile(const std::string& path) {
    std::cout << "Path to config.json: " << path << std::endl;
    try {
        return parseConfigurationFile(path);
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
            // Only this call writes configPath; after store alone the value sits in the map and
            // the string is still empty.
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

}  // namespace io
