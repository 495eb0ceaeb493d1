/*
 * Gathers text in one std::string, FData, which the Append family extends at its end, returning
 * the builder so calls chain. Overloads funnel inward: narrow integers and float widen to the
 * 64-bit and double forms, and bool goes through const char*. Whole-text ToString and Data hand
 * out FData itself, so later appends show through those references.
 */
#pragma once
// The platform's string builder: text appended in place; numbers in the invariant form.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/classes.h"

namespace fmx {

class TStringBuilder : public TObject
{
public:
    TStringBuilder() = default;
    explicit TStringBuilder(std::string_view text) : FData(text) { }

    TStringBuilder& Append(std::string_view text)
    {
        FData.append(text);
        return *this;
    }
    // A null pointer appends nothing. Without this overload a literal would pick the bool one, as
    // pointer to bool outranks a conversion to std::string_view.
    TStringBuilder& Append(const char* text) { return Append(std::string_view(text ? text : "")); }
    TStringBuilder& Append(const std::string& text) { return Append(std::string_view(text)); }
    TStringBuilder& Append(char c)
    {
        FData += c;
        return *this;
    }
    TStringBuilder& Append(bool value) { return Append(value ? "True" : "False"); }
    TStringBuilder& Append(int32_t value) { return Append(static_cast<int64_t>(value)); }
    TStringBuilder& Append(uint32_t value) { return Append(static_cast<uint64_t>(value)); }
    TStringBuilder& Append(int64_t value);
    TStringBuilder& Append(uint64_t value);
    // FloatToStr's form ("0.5", "1E-7").
    TStringBuilder& Append(double value);
    TStringBuilder& Append(float value) { return Append(static_cast<double>(value)); }
    // The platform's line break is CR LF on the system's home; we write LF.
    TStringBuilder& AppendLine(std::string_view text = {})
    {
        FData.append(text);
        FData += '\n';
        return *this;
    }
    TStringBuilder& Clear()
    {
        FData.clear();
        return *this;
    }

    // Counts bytes, so a two-byte UTF-8 character adds 2.
    int Length() const { return static_cast<int>(FData.size()); }
    // Growing pads with NUL characters; a negative length empties the text.
    void SetLength(int length) { FData.resize(length < 0 ? 0 : static_cast<size_t>(length)); }
    int Capacity() const { return static_cast<int>(FData.capacity()); }
    void SetCapacity(int capacity)
    {
        if (capacity > 0) FData.reserve(static_cast<size_t>(capacity));
    }
    char Chars(int index) const;
    const std::string& ToString() const { return FData; }
    std::string ToString(int startIndex, int length) const;
    std::string& Data() { return FData; }

private:
    std::string FData;
};

} // namespace fmx
