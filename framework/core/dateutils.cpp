/*
 * Converts between day-count doubles, calendar fields, Unix seconds and text, and keeps stopwatch
 * time from a separate monotonic clock. Conversions that need exact arithmetic turn the double
 * into whole milliseconds on a continuous scale, split that with floor division, and rebuild the
 * double through Combine, which handles days before the epoch. Parsing and encoding check ranges
 * before computing, while decoding feeds both the ISO and the token-based formatter. The one piece
 * of shared mutable state is the replaceable clock source near the end.
 */
#include "framework/core/dateutils.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

#include "framework/core/numbers.h"
#include "framework/core/sysutils.h"

namespace fmx {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the year before, which puts the leap day last in the
    // shifted year. 2024-02-29 becomes year 2023, day 365 counted from 1 March, and the result is
    // 19782.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil: the year again starts in March, so the month is shifted back and
// January and February move to the next year.
void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    // The bias before dividing makes this a floor for negative z, so doe stays within 0 to 146096
    // and the unsigned arithmetic below holds.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// The sign matters: encoding subtracts this constant from a Unix day number and decoding adds it
// to a stored day.
const int64_t kDelphiEpochFromUnix = -25569; // 1899-12-30 in days from 1970-01-01

// The instant as milliseconds from 1899-12-30 00:00 on a continuous scale, rounded to
// the millisecond.
int64_t ToMilliseconds(TDateTime value)
{
    double whole = std::trunc(value);
    // The fraction counts forward even when the day is negative: -1.25 gives whole -1 and frac
    // 0.25, hence -86400000 + 21600000 = -64800000.
    double frac = std::fabs(value - whole);
    return static_cast<int64_t>(whole) * 86400000 + static_cast<int64_t>(std::llround(frac * MSecsPerDay));
}

// Rounds towards minus infinity for a positive b, where plain division would round towards zero:
// FloorDiv(-1, 1000) is -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Moves the time away from zero on negative days, so day -1 with time 0.25 is -1.25, as
// ToMilliseconds reads it back.
TDateTime Combine(double date, double time) { return date < 0 ? date - time : date + time; }

TDateTime FromMilliseconds(int64_t ms)
{
    // The floor leaves a remainder from 0 to 86399999, a valid time of day: -64800000 splits into
    // day -1 and 21600000.
    int64_t days = FloorDiv(ms, 86400000);
    return Combine(static_cast<double>(days), static_cast<double>(ms - days * 86400000) / MSecsPerDay);
}

TDateTime FromSystemClock(bool local)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    int64_t ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    if (local) {
        std::time_t t = static_cast<std::time_t>(ms / 1000);
        std::tm tm{};
        // The offset is the one in force at this very instant, daylight saving included. If the
        // call fails, ms stays in UTC.
        if (localtime_r(&t, &tm)) ms += static_cast<int64_t>(tm.tm_gmtoff) * 1000;
    }
    return FromMilliseconds(ms + 25569ll * 86400000);
}

// The sign stands outside the width, so Pad(-5, 2) is "-05"; a number longer than the width is
// kept whole.
std::string Pad(int v, int width)
{
    std::string s = IntToStr(v < 0 ? -v : v);
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return v < 0 ? "-" + s : s;
}

} // namespace

TDateTime Now() { return FromSystemClock(true); }
TDateTime NowUTC() { return FromSystemClock(false); }
TDateTime Date() { return std::trunc(Now()); }

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value)
{
    // Month is tested before DaysInAMonth is asked, and value is left untouched on failure. The
    // checks also make the unsigned casts below valid.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month)) return false;
    value = static_cast<double>(
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDelphiEpochFromUnix);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    // The largest input, 23:59:59.999, gives 86399999 / 86400000, so the result stays below one
    // day.
    value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime v = 0;
    if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    TDateTime v = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, v)) throw EConvertError("Invalid argument to time encode");
    return v;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Combine is needed for dates before the epoch: 1899-12-29 06:00 is -1 and 0.25, giving -1.25
    // where a plain sum would give -0.75.
    return Combine(EncodeDate(year, month, day), EncodeTime(hour, minute, second, millisecond));
}

void DecodeDateTime(
    TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second, int& millisecond)
{
    // Rounding comes before the split, so a time within half a millisecond of midnight carries
    // into the next day and no field can show 24 hours or 1000 milliseconds.
    int64_t instant = ToMilliseconds(value);
    int64_t days = FloorDiv(instant, 86400000);
    int64_t ms = instant - days * 86400000;
    CivilFromDays(days + kDelphiEpochFromUnix, year, month, day);
    millisecond = static_cast<int>(ms % 1000);
    second = static_cast<int>(ms / 1000 % 60);
    minute = static_cast<int>(ms / 60000 % 60);
    hour = static_cast<int>(ms / 3600000);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    // Going through the full decode keeps the date in step with DecodeTime when rounding carries
    // past midnight.
    int h, n, s, z;
    DecodeDateTime(value, year, month, day, h, n, s, z);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond)
{
    int y, m, d;
    DecodeDateTime(value, y, m, d, hour, minute, second, millisecond);
}

// Flooring keeps instants before 1970 in their own second: half a second before it is -500 ms and
// yields -1.
int64_t DateTimeToUnix(TDateTime value) { return FloorDiv(ToMilliseconds(value) - 25569ll * 86400000, 1000); }

TDateTime UnixToDateTime(int64_t seconds) { return FromMilliseconds(seconds * 1000 + 25569ll * 86400000); }

std::string DateToISO8601(TDateTime value)
{
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2) + "T" + Pad(h, 2) + ":" + Pad(n, 2) + ":" + Pad(s, 2) + "." +
        Pad(z, 3) + "Z";
}

TDateTime ISO8601ToDate(std::string_view text)
{
    // Declared to return a TDateTime, though it only throws, so that callers can write return
    // fail().
    auto fail = [&]() -> TDateTime {
        throw EConvertError(Format("'%s' is not a valid date and time", {std::string(text)}));
    };
    size_t i = 0;
    // Reads exactly the given number of digits and moves i only on success; out may be overwritten
    // even on failure.
    auto num = [&](size_t digits, int& out) {
        if (i + digits > text.size()) return false;
        out = 0;
        for (size_t k = 0; k < digits; ++k) {
            char c = text[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += digits;
        return true;
    };
    // Consumes the character only when it matches, so it serves for both required and optional
    // separators.
    auto expect = [&](char c) {
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
    if (!num(4, y) || !expect('-') || !num(2, m) || !expect('-') || !num(2, d)) return fail();
    TDateTime date = 0;
    if (!TryEncodeDate(y, m, d, date)) return fail();
    double offsetMinutes = 0;
    if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) {
        ++i;
        if (!num(2, h) || !expect(':') || !num(2, n)) return fail();
        if (expect(':')) {
            if (!num(2, s)) return fail();
            if (expect('.')) {
                size_t start = i;
                int frac = 0, digits = 0;
                while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                    // Digits past the third are skipped, not rounded: ".2509" gives 250. Shorter
                    // fractions are scaled up below, so ".5" gives 500.
                    if (digits < 3) {
                        frac = frac * 10 + (text[i] - '0');
                        ++digits;
                    }
                    ++i;
                }
                if (i == start) return fail();
                while (digits < 3) {
                    frac *= 10;
                    ++digits;
                }
                z = frac;
            }
        }
        if (expect('Z')) {
        } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            int sign = text[i] == '-' ? -1 : 1;
            ++i;
            int oh = 0, om = 0;
            if (!num(2, oh)) return fail();
            // The result is ignored because the colon is optional: "+05:30" and "+0530" both give
            // 330 minutes.
            expect(':');
            if (!num(2, om)) return fail();
            offsetMinutes = sign * (oh * 60 + om);
        }
    }
    // Leftover text is an error, which also rejects a zone after a bare date, as in "2024-02-29Z".
    if (i != text.size()) return fail();
    TDateTime time = 0;
    // Called for its range check; the result is built from the integer fields instead.
    if (!TryEncodeTime(h, n, s, z, time)) return fail();
    // Shift to UTC on the continuous millisecond scale.
    int64_t ms = static_cast<int64_t>(date) * 86400000 + ((h * 60 + n) * 60 + s) * 1000ll + z -
        static_cast<int64_t>(offsetMinutes) * 60000;
    (void)time;
    // The offset may have carried ms into a neighbouring day: 01:00+02:00 becomes 23:00 of the day
    // before, and the split here takes care of it.
    return FromMilliseconds(ms);
}

std::string FormatDateTime(std::string_view format, TDateTime value)
{
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    std::string out;
    // Decides whether "m" means month or minute. Separators and quoted text leave it set, so in
    // "yyyy-mm-dd hh:mm" the second "mm" is minutes, while in "hh:ss mm" the "s" clears it and
    // "mm" is the month.
    bool lastWasHour = false;
    size_t i = 0;
    auto count = [&](char c) {
        size_t k = i;
        while (k < format.size() && (format[k] | 0x20) == c) ++k;
        return k - i;
    };
    while (i < format.size()) {
        char c = format[i];
        char lc = static_cast<char>(c | 0x20);
        if (c == '"' || c == '\'') {
            size_t close = format.find(c, i + 1);
            // An unclosed quote copies everything to the end; i then passes the end and the loop
            // stops.
            if (close == std::string_view::npos) close = format.size();
            out.append(format.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        size_t k = (lc >= 'a' && lc <= 'z') ? count(lc) : 0;
        switch (lc) {
        case 'y':
            out += k <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
            lastWasHour = false;
            break;
        case 'm':
            if (lastWasHour)
                out += k >= 2 ? Pad(n, 2) : IntToStr(n);
            else
                out += k >= 2 ? Pad(m, 2) : IntToStr(m);
            lastWasHour = false;
            break;
        case 'd':
            out += k >= 2 ? Pad(d, 2) : IntToStr(d);
            lastWasHour = false;
            break;
        case 'h':
            out += k >= 2 ? Pad(h, 2) : IntToStr(h);
            lastWasHour = true;
            break;
        case 'n':
            out += k >= 2 ? Pad(n, 2) : IntToStr(n);
            lastWasHour = false;
            break;
        case 's':
            out += k >= 2 ? Pad(s, 2) : IntToStr(s);
            lastWasHour = false;
            break;
        case 'z':
            out += k >= 3 ? Pad(z, 3) : IntToStr(z);
            lastWasHour = false;
            break;
        // Characters that are no token are copied in their original case, one at a time.
        default:
            out += c;
            i += 1;
            continue;
        }
        // The whole run is consumed as one token, so "ddd" prints the same as "dd".
        i += k;
    }
    return out;
}

namespace {
// Atomic so that the source can be replaced while other threads read the clock.
std::atomic<TTimeStampSource> GTimeStampSource{nullptr};
} // namespace

void SetTimeStampSource(TTimeStampSource source) { GTimeStampSource.store(source); }

int64_t TStopwatch::GetTimeStamp()
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it between them.
    if (TTimeStampSource source = GTimeStampSource.load()) return source();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TStopwatch TStopwatch::StartNew()
{
    TStopwatch w;
    w.Start();
    return w;
}

void TStopwatch::Start()
{
    // A second Start keeps the first start time, so no running time is lost.
    if (FRunning) return;
    FStart = GetTimeStamp();
    FRunning = true;
}

void TStopwatch::Stop()
{
    if (!FRunning) return;
    // Adds to earlier runs: 100 to 400 and then 1000 to 1200 total 500.
    FElapsed += GetTimeStamp() - FStart;
    FRunning = false;
}

void TStopwatch::Reset()
{
    // Also stops the watch. FStart can stay stale because it is read only while running, and Start
    // sets it anew.
    FElapsed = 0;
    FRunning = false;
}

// Includes the unfinished run without stopping it.
int64_t TStopwatch::ElapsedTicks() const { return FElapsed + (FRunning ? GetTimeStamp() - FStart : 0); }
int64_t TStopwatch::ElapsedMilliseconds() const { return ElapsedTicks() / 1000000; }

} // namespace fmx
