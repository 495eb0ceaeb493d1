/*
 * Number overloads turn the value into text with the number routines and pass it to a text
 * overload of Append. Indexed reads check their arguments first and throw ERangeError, leaving
 * FData untouched.
 */
#include "framework/core/stringbuilder.h"

#include "framework/core/numbers.h"

namespace fmx {

TStringBuilder& TStringBuilder::Append(int64_t value) { return Append(IntToStr(value)); }
TStringBuilder& TStringBuilder::Append(uint64_t value) { return Append(UIntToStr(value)); }
TStringBuilder& TStringBuilder::Append(double value) { return Append(FloatToStr(value)); }

char TStringBuilder::Chars(int index) const
{
    if (index < 0 || index >= Length())
        throw ERangeError(Format("Index out of range (%d).  Must be >= 0 and < %d", {index, Length()}));
    return FData[static_cast<size_t>(index)];
}

std::string TStringBuilder::ToString(int startIndex, int length) const
{
    // Subtracting avoids the int overflow that startIndex + length could hit. A startIndex equal
    // to Length() is accepted with length 0 and gives empty text.
    if (startIndex < 0 || length < 0 || startIndex > Length() || length > Length() - startIndex)
        throw ERangeError(Format("Index out of range (%d).  Must be >= 0 and < %d", {startIndex, Length()}));
    return FData.substr(static_cast<size_t>(startIndex), static_cast<size_t>(length));
}

} // namespace fmx
