#pragma once
// For test programs whose definitions hold texture assets: the asset classes registered (and
// with them the definitions' view of texture assets) before the first test, as the
// application's start-up does.

#include "lib/assets/assets_manager.h"

#include <gtest/gtest.h>

namespace test_support {

class TAssetClassesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { vantrel::RegisterAssetClasses(); }
};

// Once per test program: an inline variable, so including this header anywhere in a program
// registers the environment once.
inline ::testing::Environment* const AssetClassesEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAssetClassesEnvironment);

} // namespace test_support
