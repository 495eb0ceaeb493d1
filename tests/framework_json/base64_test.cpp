/*
 * Checks the two Base64 codecs against fixed vectors and round trips. Encoding is pinned as exact
 * text, with Base64 wrapping long output and Base64String keeping it on one line. Decoding is
 * expected to ignore characters outside the alphabet and to end at the first padding sign.
 */
#include "framework/json/base64.h"

#include <gtest/gtest.h>

using namespace fmx;

TEST(Base64, EncodesWithPaddingAndRoundTrips)
{
    struct Case {
        std::string plain, encoded;
    };
    // The lengths 0 to 6 cover every remainder modulo 3, hence both padding forms. The last row
    // has the 6-bit values 62, 63, 62, 63, the two symbols outside letters and digits.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TNetEncoding::Base64String().Encode(c.plain), c.encoded);
        EXPECT_EQ(TNetEncoding::Base64().Decode(c.encoded), c.plain);
    }
    // Every byte value occurs once, and 256 = 85 * 3 + 1 also leaves a padded tail.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    const std::string text = TNetEncoding::Base64String().EncodeBytesToString(all);
    EXPECT_EQ(TNetEncoding::Base64String().DecodeStringToBytes(text), all);
}

TEST(Base64, BreaksLinesLikeThePlatform)
{
    const std::string text = TNetEncoding::Base64().Encode(std::string(100, 'a'));
    const size_t br = text.find("\r\n");
    // 100 bytes make 34 groups, or 136 characters: 76, one break, then 60.
    ASSERT_EQ(br, 76u);
    EXPECT_EQ(text.find("\r\n", br + 2), std::string::npos);
    EXPECT_EQ(TNetEncoding::Base64().Decode(text), std::string(100, 'a'));
    // 57 bytes are 19 groups, exactly 76 characters.
    EXPECT_EQ(TNetEncoding::Base64().Encode(std::string(57, 'a')).find('\r'), std::string::npos)
        << "exactly one full line gets no trailing break";
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding)
{
    // "\/" as a JSON writer escapes the slash of "+/+/".
    EXPECT_EQ(TNetEncoding::Base64().Decode("+\\/+\\/"), "\xFB\xFF\xBF");
    EXPECT_EQ(TNetEncoding::Base64().Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(TNetEncoding::Base64().Decode(" Zm 9v!"), "foo");
    EXPECT_EQ(TNetEncoding::Base64().Decode("Zg==Zm9v"), "f");
    EXPECT_EQ(TNetEncoding::Base64().Decode("Zm9vY"), "foo") << "a lone last character holds no byte";
    EXPECT_EQ(TNetEncoding::Base64().Decode("%%%"), "");
}

TEST(Base64, ForeignCharactersAnywhereInALongTextLeaveTheBytes)
{
    std::vector<uint8_t> bytes(200);
    // 37 is odd, so the 200 values modulo 256 are all distinct and a shifted or lost byte shows
    // up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string clean = TNetEncoding::Base64String().EncodeBytesToString(bytes);
    // Runs of whole groups decode several characters at a time; a stray one in any place, on a
    // group's boundary or inside it, must leave the bytes as they are.
    for (size_t at = 0; at <= clean.size(); ++at)
        for (const char* junk : {"\\", "\r\n", " \t"}) {
            std::string text = clean;
            text.insert(at, junk);
            EXPECT_EQ(TNetEncoding::Base64String().DecodeStringToBytes(text), bytes) << "at " << at << " " << junk;
        }
    // 100 characters are 25 whole groups, so 75 bytes come out before the inserted padding ends
    // decoding.
    EXPECT_EQ(TNetEncoding::Base64String().DecodeStringToBytes(clean.substr(0, 100) + "=" + clean.substr(100)),
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 75));
}
