#pragma once
// Dates as the platform keeps them: TDateTime is days since 1899-12-30 00:00, the
// fraction the time of day. Before that day the whole part is negative and the fraction
// still counts forward from midnight (-1.25 is 1899-12-29 06:00).

#include <cstdint>
#include <string>
#include <string_view>

namespace fmx {

using TDateTime = double;

constexpr double UnixDateDelta = 25569.0; // 1970-01-01
constexpr double MSecsPerDay = 86400000.0;

// Local time (UTC when the zone is unknown).
TDateTime Now();
TDateTime Date();
TDateTime NowUTC();

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);

void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
void DecodeDateTime(
    TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& millisecond);

// Seconds since 1970-01-01 (the value is taken as UTC).
int64_t DateTimeToUnix(TDateTime value);
TDateTime UnixToDateTime(int64_t seconds);

// "2024-02-29T13:45:30.250Z"; the value is taken as UTC.
std::string DateToISO8601(TDateTime value);
// "YYYY-MM-DD", optionally "THH:MM[:SS[.fff]]" and "Z" or "+HH:MM"/"-HH:MM" (converted
// to UTC). Raises EConvertError "'%s' is not a valid date and time".
TDateTime ISO8601ToDate(std::string_view text);

// Tokens yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz; quoted text and other
// characters are copied. ("mm" right after an hour token means minutes, as the platform has it.)
std::string FormatDateTime(std::string_view format, TDateTime value);

// The monotonic clock in nanoseconds behind stopwatches and timers. Tests install their own
// source to drive time by hand; null puts the steady clock back.
using TTimeStampSource = int64_t (*)();
void SetTimeStampSource(TTimeStampSource source);

// A monotonic stopwatch.
class TStopwatch
{
public:
    static TStopwatch StartNew();
    static TStopwatch Create() { return TStopwatch(); }
    void Start();
    void Stop();
    void Reset();
    bool IsRunning() const { return FRunning; }
    int64_t ElapsedMilliseconds() const;
    int64_t ElapsedTicks() const;  // nanoseconds
    static int64_t GetTimeStamp(); // nanoseconds, monotonic
    static constexpr int64_t Frequency = 1000000000;

private:
    int64_t FElapsed = 0;
    int64_t FStart = 0;
    bool FRunning = false;
};

} // namespace fmx
