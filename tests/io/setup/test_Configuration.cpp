// The one configuration reader: the record it fills, and the key, the wanted
// type and the library's own text it gives for the first key it cannot use.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "CaseName.h"
#include "TempDir.h"
#include "io/setup/Configuration.h"

namespace {

// Holds the seven required keys and none of the optional ones. Each call builds a new document, so
// a test can change its own without affecting the others.
nlohmann::json fullDocument() {
    return {{"input_gray", "g"}, {"input_binary", "b"}, {"input_fungal", "f"}, {"input_dead", "d"},
            {"output", "out/"},  {"debug", true},       {"n_threads", 3}};
}

TEST(Configuration, FillsEveryFieldFromItsKey) {
    const io::Configuration config = io::readConfiguration(fullDocument());
    EXPECT_EQ(config.inputGray, "g");
    EXPECT_EQ(config.inputBinary, "b");
    EXPECT_EQ(config.inputFungal, "f");
    EXPECT_EQ(config.inputDead, "d");
    EXPECT_EQ(config.output, "out/");
    EXPECT_TRUE(config.debug);
    EXPECT_EQ(config.nThreads, 3);
}

// Without the three optional keys reading succeeds, and the fields hold 0, an empty string and
// false.
TEST(Configuration, OptionalKeysAbsentKeepTodaysBehaviour) {
    const io::Configuration config = io::readConfiguration(fullDocument());
    EXPECT_EQ(config.minFungalArea, 0);
    EXPECT_EQ(config.classifierModel, "");
    EXPECT_FALSE(config.cellLabels);
}

TEST(Configuration, ReadsTheOptionalKeys) {
    nlohmann::json document = fullDocument();
    // A floating-point number is accepted here as long as it is whole, so 12.0 is read as 12.
    document["min_fungal_area"] = 12.0;
    document["classifier_model"] = "models/my model.rds";
    document["cell_labels"] = true;
    const io::Configuration config = io::readConfiguration(document);
    EXPECT_EQ(config.minFungalArea, 12);
    EXPECT_EQ(config.classifierModel, "models/my model.rds");
    EXPECT_TRUE(config.cellLabels);
}

TEST(Configuration, TruncatesAFractionalThreadCount) {
    nlohmann::json document = fullDocument();
    // The fraction is cut towards zero, so -2.9 becomes -2 and not -3. The reader lets a negative
    // count through.
    document["n_threads"] = -2.9;
    EXPECT_EQ(io::readConfiguration(document).nThreads, -2);
}

// One document that must be refused, with the three things the error reports: the key, the wanted
// type in words and the full text of the library's error.
struct Refusal {
    const char* name;
    nlohmann::json document;
    std::string key;
    std::string expected;
    std::string what;
};

// Lets a failed case be reported by its name instead of by the bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Gives the full document with one key changed, or without that key when the value is the kAbsent
// marker. All other keys stay valid, so the error can only come from this one.
nlohmann::json with(const char* key, const nlohmann::json& value) {
    nlohmann::json document = fullDocument();
    if (value.is_discarded()) {
        document.erase(key);
    } else {
        document[key] = value;
    }
    return document;
}

// A discarded value is a marker of the library and not a JSON value. Using it for "no such key"
// leaves null free as a real value, which the CellLabelsAsNull case needs.
const nlohmann::json kAbsent = nlohmann::json(nlohmann::json::value_t::discarded);

class ConfigurationRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ConfigurationRefuses, TheFirstUnusableKeyWithTheLibrarysText) {
    const Refusal& r = GetParam();
    try {
        (void)io::readConfiguration(r.document);
        // Leaves the test at once, as there is no error whose parts could be compared.
        FAIL() << "accepted";
    } catch (const io::ConfigurationError& e) {
        EXPECT_EQ(e.key(), r.key);
        EXPECT_EQ(e.expected(), r.expected);
        // Compares the whole text, including the library's error number, so a change of wording in
        // the library shows up here.
        EXPECT_EQ(std::string(e.what()), r.what);
    }
}

// The types are strict: 1 is no boolean, true is no number and "4" is no number either. 4294967297
// is 2^32 + 1, which would turn into 1 if it were cut to 32 bits, so the range has to be checked
// before the conversion. A fraction is refused for min_fungal_area, although n_threads accepts
// one.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigurationRefuses,
    testing::Values(
        Refusal{"NullDocument", nlohmann::json(), "input_gray", "a string",
                "[json.exception.type_error.304] cannot use at() with null"},
        Refusal{"MissingGrayBeforeMissingOutput",
                [] {
                    // Two keys are missing, and the error must name input_gray, because it is read
                    // before output.
                    nlohmann::json d = with("input_gray", kAbsent);
                    d.erase("output");
                    return d;
                }(),
                "input_gray", "a string",
                "[json.exception.out_of_range.403] key 'input_gray' not found"},
        Refusal{"DeadAsNumber", with("input_dead", 4), "input_dead", "a string",
                "[json.exception.type_error.302] type must be string, but is number"},
        Refusal{"DebugAsOne", with("debug", 1), "debug", "a boolean",
                "[json.exception.type_error.302] type must be boolean, but is number"},
        Refusal{"ThreadsBeyondInt", with("n_threads", 4294967297ULL), "n_threads",
                "a number an int can hold",
                "[json.exception.type_error.302] n_threads 4294967297 is outside the range of int"},
        Refusal{"ThreadsFarBelowInt", with("n_threads", -1e300), "n_threads",
                "a number an int can hold",
                "[json.exception.type_error.302] n_threads -1e+300 is outside the range of int"},
        Refusal{"ThreadsAsText", with("n_threads", "4"), "n_threads", "a number an int can hold",
                "[json.exception.type_error.302] type must be number, but is string"},
        Refusal{"MinFungalAreaNegative", with("min_fungal_area", -3), "min_fungal_area",
                "a whole number of pixels, 0 or more",
                "[json.exception.type_error.302] min_fungal_area -3 is negative"},
        Refusal{"MinFungalAreaFractional", with("min_fungal_area", 2.5), "min_fungal_area",
                "a whole number of pixels, 0 or more",
                "[json.exception.type_error.302] min_fungal_area 2.5 is not a whole number"},
        Refusal{"MinFungalAreaBeyondInt", with("min_fungal_area", 4294967297ULL), "min_fungal_area",
                "a whole number of pixels, 0 or more",
                "[json.exception.type_error.302] min_fungal_area 4294967297 is outside the "
                "range of int"},
        Refusal{"MinFungalAreaAsText", with("min_fungal_area", "10"), "min_fungal_area",
                "a whole number of pixels, 0 or more",
                "[json.exception.type_error.302] type must be number, but is string"},
        Refusal{"MinFungalAreaAsBoolean", with("min_fungal_area", true), "min_fungal_area",
                "a whole number of pixels, 0 or more",
                "[json.exception.type_error.302] type must be number, but is boolean"},
        Refusal{"ModelAsNumber", with("classifier_model", 1), "classifier_model", "a string",
                "[json.exception.type_error.302] type must be string, but is number"},
        Refusal{"CellLabelsAsOne", with("cell_labels", 1), "cell_labels", "a boolean",
                "[json.exception.type_error.302] type must be boolean, but is number"},
        Refusal{"CellLabelsAsText", with("cell_labels", "true"), "cell_labels", "a boolean",
                "[json.exception.type_error.302] type must be boolean, but is string"},
        Refusal{"CellLabelsAsNull", with("cell_labels", nullptr), "cell_labels", "a boolean",
                "[json.exception.type_error.302] type must be boolean, but is null"}),
    testsupport::caseName);

TEST(Configuration, ParsesTheFirstValueOfAFileAndIgnoresTheRest) {
    testsupport::TempDir dir;
    // The raw string holds a complete object followed by words that are not JSON; reading stops
    // after the closing brace, so they cause no error.
    std::ofstream(dir / "config.json") << R"({"a": 1} trailing words)";
    // A braced list of pairs that start with a string becomes an object, so this is {"a": 1} and
    // not an array.
    EXPECT_EQ(io::parseConfigurationFile(dir / "config.json"), nlohmann::json({{"a", 1}}));
}

TEST(Configuration, AnUnreadableFileParsesAsEmptyText) {
    testsupport::TempDir dir;
    // Here the path is a directory, which exists but has no text to read. It ends in the same
    // parse_error as the absent file below, so a caller cannot tell the two apart by the type of
    // the error.
    EXPECT_THROW(io::parseConfigurationFile(dir.str()), nlohmann::json::parse_error);
    EXPECT_THROW(io::parseConfigurationFile(dir / "absent.json"), nlohmann::json::parse_error);
}

}  // namespace
