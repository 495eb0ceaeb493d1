#pragma once
// For test programs whose definitions hold texture assets: the asset classes registered (and
// with them the definitions' view of texture assets) before the first test, as the
// application's start-up does.

#include "lib/assets/assets_manager.h"

#include <gtest/gtest.h>

namespace test_support {

class TAssetClassesEnvironment : public ::testing::Environment {
public:
    void SetUp() override { vantrel::RegisterAssetClasses(); }
};

// One line at namespace scope of a test file:
//   TEST_SUPPORT_REGISTER_ASSET_CLASSES();
#define TEST_SUPPORT_REGISTER_ASSET_CLASSES()                                                    \
    [[maybe_unused]] static ::testing::Environment* const kAssetClassesEnvironment =               \
        ::testing::AddGlobalTestEnvironment(new ::test_support::TAssetClassesEnvironment)

} // namespace test_support
