#include "lib/formats/stream_lines.h"

#include "framework/core/streams.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Lines as a plain walk over the whole text splits them: LF, CR LF or a lone CR end a line.
std::vector<std::string> ReferenceLines(std::string_view AText)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

fmx::TBytesStream StreamOf(const std::string& AText)
{
    return fmx::TBytesStream(fmx::TBytes(AText.begin(), AText.end()));
}

// Texts whose line ends fall where the 1 MiB read blocks meet, and lines longer than a block.
std::vector<std::string> Texts()
{
    constexpr size_t block = size_t(1) << 20;
    std::vector<std::string> texts;
    texts.push_back("");
    texts.push_back("one\ntwo\r\nthree\rfour");
    texts.push_back("a\n\n\r\n\r\rb\n");
    // CR LF split by the block boundary, then a lone CR ending a block.
    texts.push_back(std::string(block - 1, 'x') + "\r\nnext\n");
    texts.push_back(std::string(block - 1, 'y') + "\rnext");
    texts.push_back(std::string(block, 'z') + "\r");
    // One line of two and a half blocks between short ones.
    texts.push_back("head\n" + std::string(block * 5 / 2, 'w') + "\r\ntail\n");
    std::string mixed;
    for (size_t i = 0; mixed.size() < 3 * block; ++i)
        mixed += std::string(i % 997, char('a' + i % 26)) + (i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r");
    texts.push_back(mixed);
    return texts;
}

TEST(StreamLines, LinesMatchAWholeTextSplitAcrossBlocks)
{
    for (const std::string& text : Texts()) {
        auto stream = StreamOf(text);
        vantrel::TStreamLines lines(stream, "t.obj");
        std::vector<std::string> got;
        std::string_view line;
        while (lines.NextLine(line)) {
            got.emplace_back(line);
            EXPECT_EQ(lines.Line(), got.size());
        }
        EXPECT_EQ(got, ReferenceLines(text)) << "text of " << text.size() << " bytes";
    }
}

TEST(StreamLines, SpansHoldWholeLinesAndTogetherTheWholeText)
{
    for (const std::string& text : Texts()) {
        auto stream = StreamOf(text);
        vantrel::TStreamLines lines(stream, "t.obj");
        std::string joined;
        std::string_view span;
        while (lines.NextSpan(span)) {
            ASSERT_FALSE(span.empty());
            joined += span;
            // Only the stream's end may cut a line; a CR is only kept last where an LF cannot follow.
            if (joined.size() < text.size()) {
                EXPECT_TRUE(span.back() == '\n' || span.back() == '\r');
                if (span.back() == '\r') {
                    EXPECT_NE(text[joined.size()], '\n');
                }
            }
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(StreamLines, PeekedBytesCanBeSkippedBeforeTheFirstLine)
{
    const std::string text = "\xEF\xBB\xBFv 1 2 3\nf 1 2 3";
    auto stream = StreamOf(text);
    vantrel::TStreamLines lines(stream, "t.obj");
    EXPECT_EQ(lines.Peek(3), "\xEF\xBB\xBF");
    EXPECT_EQ(lines.Peek(100), text);
    lines.Skip(3);
    std::string_view line;
    ASSERT_TRUE(lines.NextLine(line));
    EXPECT_EQ(line, "v 1 2 3");
    ASSERT_TRUE(lines.NextLine(line));
    EXPECT_EQ(line, "f 1 2 3");
    EXPECT_FALSE(lines.NextLine(line));
}

} // namespace
