/*
 * Checks the UTF-8 encoder and decoder against each other, then the decoder alone on malformed
 * input. DecodeAll advances by the length each call reports, so the number of replacement
 * characters shows how many bytes each error consumed.
 */
#include "framework/core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every code point of the text, decoded one after another.
std::vector<uint32_t> DecodeAll(const std::string& text)
{
    std::vector<uint32_t> out;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        const size_t used = fmx::DecodeUtf8(p + i, text.size() - i, cp);
        EXPECT_GE(used, 1u);
        out.push_back(cp);
        i += used;
    }
    return out;
}

} // namespace

TEST(Utf8, DecodesWhatTheEncoderWritesAndReplacesMalformedBytesOneByOne)
{
    // Both sides of each change in encoded length (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000) and of
    // the surrogate gap (0xD7FF/0xE000).
    for (uint32_t cp :
        {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string s;
        fmx::AppendUtf8(s, cp);
        EXPECT_EQ(DecodeAll(s), std::vector<uint32_t>{cp}) << std::hex << cp;
    }
    constexpr uint32_t R = fmx::ReplacementCharacter;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> expected;
    };
    // Literals are split where a hex digit follows an escape, as "\x80b" would be read as one
    // escape. Valid example: E6 97 A5 gives 0x6000 + 0x5C0 + 0x25 = 0x65E5.
    const Case cases[] = {
        {"stray continuation",
            "a\x80"
            "b",
            {'a', R, 'b'}},
        {"lead without continuation",
            "\xC3"
            "a",
            {R, 'a'}},
        {"truncated at the end", "\xE6\x97", {R, R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"no lead byte", "\xFF\xFE", {R, R}},
        {"valid after invalid", "\xFF\xE6\x97\xA5", {R, 0x65E5}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.bytes), c.expected) << c.what;
}
