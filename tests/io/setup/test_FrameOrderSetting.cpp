// The optional frame_order key: its default, its two values and the refusal
// of anything else, with the key, the wanted value and the text whole.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "io/setup/Configuration.h"
#include "io/setup/FrameOrderSetting.h"

namespace {

TEST(FrameOrderSetting, NameUnlessNaturalIsAsked) {
    EXPECT_EQ(io::readFrameOrder({{"n_threads", 2}}), io::FrameOrder::Name);
    EXPECT_EQ(io::readFrameOrder({{"frame_order", "name"}}), io::FrameOrder::Name);
    EXPECT_EQ(io::readFrameOrder({{"frame_order", "natural"}}), io::FrameOrder::Natural);
}

TEST(FrameOrderSetting, RefusesOtherValuesWhole) {
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {"Natural",
         "[json.exception.other_error.501] frame_order \"Natural\" is neither \"name\" nor "
         "\"natural\""},
        {1, "[json.exception.type_error.302] type must be string, but is number"},
        {nullptr, "[json.exception.type_error.302] type must be string, but is null"}};
    for (const auto& [value, text] : cases) {
        try {
            io::readFrameOrder({{"frame_order", value}});
            ADD_FAILURE() << value.dump() << " accepted";
        } catch (const io::ConfigurationError& e) {
            EXPECT_EQ(e.key(), "frame_order");
            EXPECT_EQ(e.expected(), "\"name\" or \"natural\"");
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

}  // namespace
