// Writes a synthetic time-lapse experiment for the state classifier with its
// ground truth; the generator lives in samplegen/ (see SampleGenerator.h).

#include <exception>
#include <iostream>

#include "samplegen/Failure.h"
#include "samplegen/SampleGenerator.h"

int main(int argc, char** argv) {
    try {
        samplegen::generateExperiment(samplegen::parseOptions(argc, argv));
    } catch (const samplegen::Usage&) {
        std::cout << samplegen::kUsage << "\n";
    } catch (const samplegen::Failure& failure) {
        std::cerr << "make_sample_experiment: " << failure.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "make_sample_experiment: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
