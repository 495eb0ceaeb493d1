/*
 * Checks Format against fixed results for its argument kinds, widths, precisions and explicit
 * indexes, then checks that unsuitable arguments raise EConvertError.
 */
#include "framework/core/sysutils.h"

#include <gtest/gtest.h>

using fmx::Format;

TEST(Format, FormatsEachArgumentKind)
{
    struct Case {
        std::string got, want;
    };
    // For integers the precision is a minimum number of digits, with the sign not counted, while
    // for strings it cuts. %u shows -1 as its 32-bit pattern, 4294967295.
    const Case cases[] = {
        {Format("%s=%d", {"a", 42}), "a=42"},
        {Format("%.3d", {7}), "007"},
        {Format("%.3d", {-7}), "-007"},
        {Format("%5d|%-5d|", {12, 12}), "   12|12   |"},
        {Format("%n", {1234567.891}), "1,234,567.89"},
        {Format("%.0n", {1234.0}), "1,234"},
        {Format("%.3f", {0.5}), "0.500"},
        {Format("%x", {255}), "FF"},
        {Format("%u", {-1}), "4294967295"},
        {Format("%p", {static_cast<const void*>(nullptr)}), "0000000000000000"},
        {Format("100%%", {}), "100%"},
        {Format("%1:s %0:s", {"b", "a"}), "a b"},
        {Format("%e", {1234.5}), "1.23450000000000E+003"},
        {Format("%g", {0.5}), "0.5"},
        {Format("%.2s", {"abcdef"}), "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, RejectsMismatchedArguments)
{
    EXPECT_THROW(Format("%d", {"text"}), fmx::EConvertError);
    // An integer is not converted for a floating-point specifier.
    EXPECT_THROW(Format("%f", {3}), fmx::EConvertError);
    EXPECT_THROW(Format("%s %s", {"one"}), fmx::EConvertError);
    EXPECT_THROW(Format("%", {}), fmx::EConvertError);
}
