#pragma once
// The name of a parameterised case is its `name` member:
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::ValuesIn(kCases), testsupport::caseName);

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return std::string(info.param.name);
    }
};

inline constexpr CaseName caseName{};

}  // namespace testsupport
