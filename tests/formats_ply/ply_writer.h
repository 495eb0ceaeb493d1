/*
 * Records the values of a PLY body once and renders them as text or as packed binary. Value and
 * Line append to one ordered list and return the writer, so calls can be chained, and Encode walks
 * that list without changing it, so one writer can produce several encodings. TypeLetter turns a
 * header's type name into the letter that Value takes.
 */
#pragma once
// PLY files for the reader tests, written in any of the three encodings from the same values.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ply_test {

class PLYWriter
{
public:
    // The header is pasted between the format line and end_header as it stands, so it needs its
    // own final newline.
    explicit PLYWriter(std::string header) : FHeader(std::move(header)) { }

    // 'f' float, 'd' double, 'c' char, 'B' uchar, 'h' short, 'H' ushort, 'i' int, 'I' uint
    PLYWriter& Value(char type, double v)
    {
        // A double holds each of the listed integer types exactly; narrowing waits until Encode.
        FValues.push_back({type, v});
        return *this;
    }
    PLYWriter& Line()
    {
        // The newline letter matches no case of the binary switch, so n stays 0 and binary output
        // gains no bytes from it.
        FValues.push_back({'\n', 0});
        return *this;
    }

    std::string Encode(const std::string& format) const
    {
        std::string s = "ply\nformat " + format + " 1.0\n" + FHeader + "end_header\n";
        // Binary bytes are copied in host order and reversed only for this format, so the result
        // fits the format name on a little-endian host.
        const bool big = format == "binary_big_endian";
        for (const auto& [type, v] : FValues) {
            if (format == "ascii") {
                if (type == '\n') {
                    s += "\n";
                } else {
                    std::ostringstream o;
                    // Default stream precision gives six significant digits: 0.1234567 is written
                    // as 0.123457. A 'B' value of 65 prints as 65, not as a letter, because v is
                    // still a double.
                    o << v << ' ';
                    s += o.str();
                }
                continue;
            }
            char b[8];
            size_t n = 0;
            switch (type) {
            case 'f': {
                float f = float(v);
                // The assignment in the last argument sets both the copy size and the n used by
                // the append below.
                std::memcpy(b, &f, n = 4);
                break;
            }
            case 'd': {
                std::memcpy(b, &v, n = 8);
                break;
            }
            case 'c': {
                b[0] = char(int8_t(v));
                n = 1;
                break;
            }
            case 'B': {
                b[0] = char(uint8_t(v));
                n = 1;
                break;
            }
            case 'h': {
                // The value must fit the target type once its fraction is dropped, since an
                // out-of-range conversion from double is undefined. The other integer cases share
                // this rule.
                int16_t i = int16_t(v);
                std::memcpy(b, &i, n = 2);
                break;
            }
            case 'H': {
                uint16_t i = uint16_t(v);
                std::memcpy(b, &i, n = 2);
                break;
            }
            case 'i': {
                int32_t i = int32_t(v);
                std::memcpy(b, &i, n = 4);
                break;
            }
            case 'I': {
                uint32_t i = uint32_t(v);
                std::memcpy(b, &i, n = 4);
                break;
            }
            default: break;
            }
            // Only the n bytes in use are turned round: ushort 258 is 02 01 on a little-endian
            // host and becomes 01 02.
            if (big) std::reverse(b, b + n);
            s.append(b, n);
        }
        return s;
    }

private:
    std::string FHeader;
    std::vector<std::pair<char, double>> FValues;
};

// The writer's letter for a PLY type name.
inline char TypeLetter(const std::string& type)
{
    if (type == "char" || type == "int8") return 'c';
    if (type == "uchar" || type == "uint8") return 'B';
    if (type == "short" || type == "int16") return 'h';
    if (type == "ushort" || type == "uint16") return 'H';
    if (type == "int" || type == "int32") return 'i';
    if (type == "uint" || type == "uint32") return 'I';
    if (type == "double" || type == "float64") return 'd';
    // Covers float and float32, and also any name not matched above.
    return 'f';
}

} // namespace ply_test
