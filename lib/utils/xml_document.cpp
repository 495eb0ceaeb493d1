#include "lib/utils/xml_document.h"
#include "framework/core/byte_buffer.h"
#include "framework/core/large_block.h"
#include "framework/core/cpu_features.h"
#include "framework/core/utf8.h"
#include "framework/xml/text_release.h"

#include "lib/utils/xml_parser.h"
#include "lib/utils/xml_writer.h"
#include "framework/core/file_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace vantrel {

namespace {

// Deep enough for any real document, shallow enough for the stack.
constexpr int kMaxDepth = 2048;

std::string WhereText(const TQd_XmlDocument* doc, int64_t position)
{
    std::string where = " [\"";
    if (doc) where += doc->filename();
    where += "\" at ";
    where += std::to_string(position);
    where += "]";
    return where;
}

bool IsWhite(int32_t c) { return c == 8 || c == 9 || c == 10 || c == 13 || c == 32; }

// The ASCII name characters, by table: every byte of every name is tested.
constexpr auto kAsciiNameChars = [] {
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || c == '.';
    return t;
}();

// The first byte in [p, end) that is no ASCII name character (a stop, or a byte beyond ASCII);
// end when none. Sixteen bytes are classed at a time.
inline const uint8_t* AsciiNameEnd(const uint8_t* p, const uint8_t* end)
{
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i zero = _mm_setzero_si128();
        // x - lo, saturated down by hi - lo, is zero exactly for x in [lo, hi].
        const __m128i letter = _mm_subs_epu8(
            _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), _mm_set1_epi8('z' - 'a'));
        const __m128i digit = _mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8('0')), _mm_set1_epi8(9));
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
        const __m128i name =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(letter, zero), _mm_cmpeq_epi8(digit, zero)), marks);
        const unsigned stops = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
        if (stops) return p + __builtin_ctz(stops);
    }
#endif
    while (p < end && *p < 0x80 && kAsciiNameChars[*p]) ++p;
    return p;
}

// The name characters, and everything beyond ASCII so that names in other scripts read.
bool IsNameChar(int32_t c)
{
    if (c >= 0 && c < 0x80) return kAsciiNameChars[size_t(c)];
    return c >= 0x80 && c != 0xFFFF;
}

bool IsEnd(int32_t c) { return c == -1 || c == 0xFFFF; }

// A copy of text; a long one (the number lists of a big scene) in huge pages, which spares a
// fresh process a fault per 4 KiB of it.
std::string LargeText(const char* AText, size_t ALength)
{
    if (ALength < fmx::LargeBlockThreshold) return std::string(AText, ALength);
    std::string s;
    s.reserve(ALength);
    fmx::AdviseHugePages(s.data(), s.capacity());
    s.assign(AText, ALength);
    return s;
}

// The node as an attribute, or null; a plain attribute, the usual one, without a full cast.
TQd_XmlAttribute* AsAttribute(TQd_XmlNode* node)
{
    if (!node || node->isElement()) return nullptr;
    if (typeid(*node) == typeid(TQd_XmlAttribute)) return static_cast<TQd_XmlAttribute*>(node);
    return dynamic_cast<TQd_XmlAttribute*>(node);
}

using fmx::AppendUtf8;

#if defined(__x86_64__) && defined(__GNUC__)
#define XML_FIND_AVX2 1
// 128 bytes a step with AVX2, where the processor has it, over a long run (the number lists
// of a big scene): where [p, end) has one of the bytes, p is left at or before the first of
// them, else within 128 bytes of end.
__attribute__((target("avx2"))) inline __m256i Hits32(const uint8_t* p, __m256i a, __m256i b, __m256i c)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)), _mm256_or_si256(_mm256_cmpeq_epi8(v, c), v));
}
[[gnu::noinline]] __attribute__((target("avx2"))) const uint8_t* SkipPlainAvx2(
    const uint8_t* p, const uint8_t* end, uint8_t c1, uint8_t c2, uint8_t c3)
{
    const __m256i a = _mm256_set1_epi8(static_cast<char>(c1));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(c2));
    const __m256i c = _mm256_set1_epi8(static_cast<char>(c3));
    for (; end - p >= 128; p += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(Hits32(p, a, b, c), Hits32(p + 32, a, b, c)),
            _mm256_or_si256(Hits32(p + 64, a, b, c), Hits32(p + 96, a, b, c)));
        if (_mm256_movemask_epi8(any)) break;
    }
    return p;
}
const bool kHasAvx2 = fmx::CpuHasAvx2();
#endif

// The first byte in [p, end) that is one of the three given or beyond ASCII; end when none.
// Text and values are long runs of plain bytes: sixteen are tested at a time.
[[gnu::always_inline]] inline const uint8_t* FindStop(
    const uint8_t* p, const uint8_t* end, uint8_t c1, uint8_t c2, uint8_t c3)
{
#if defined(XML_FIND_AVX2)
    if (end - p >= 256 && kHasAvx2) p = SkipPlainAvx2(p, end, c1, c2, c3);
#endif
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(static_cast<char>(c1));
    const __m128i b = _mm_set1_epi8(static_cast<char>(c2));
    const __m128i c = _mm_set1_epi8(static_cast<char>(c3));
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
            _mm_or_si128(_mm_cmpeq_epi8(v, c), v)); // v: the high bit
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; p < end; ++p)
        if (*p == c1 || *p == c2 || *p == c3 || *p >= 0x80) return p;
    return end;
}

// The entity or character reference that starts behind an "&" of the text, appended to out;
// its length up to and with its ";", or 0 when it is none (the "&" then stands as it is).
// Nothing longer than a dozen characters is one: the ";" is looked for that far only, so that
// a text of many stray "&" is read in one pass.
size_t AppendEntity(std::string& out, std::string_view rest)
{
    const size_t most = std::min<size_t>(rest.size(), 12);
    size_t semi = 0;
    while (semi < most && rest[semi] != ';') ++semi;
    if (semi == most) return 0;
    const std::string_view ent = rest.substr(0, semi);
    char rep = 0;
    switch (semi) {
    case 2:
        if (ent[1] == 't') rep = ent[0] == 'l' ? '<' : ent[0] == 'g' ? '>' : 0;
        break;
    case 3:
        if (ent == "amp") rep = '&';
        break;
    case 4: rep = ent == "quot" ? '"' : ent == "apos" ? '\'' : 0; break;
    default: break;
    }
    if (rep) {
        out += rep;
        return semi + 1;
    }
    if (ent.size() < 2 || ent[0] != '#') return 0;
    const bool hex = ent[1] == 'x';
    size_t k = hex ? 2 : 1;
    if (k >= ent.size()) return 0;
    uint32_t cp = 0;
    for (; k < ent.size(); ++k) {
        const char d = ent[k];
        const int v = d >= '0' && d <= '9' ? d - '0'
            : hex && d >= 'a' && d <= 'f'  ? d - 'a' + 10
            : hex && d >= 'A' && d <= 'F'  ? d - 'A' + 10
                                           : -1;
        if (v < 0) return 0;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (cp > 0x10FFFF) return 0;
    }
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    AppendUtf8(out, cp);
    return semi + 1;
}

// The five predefined entities and character references; an "&" that starts neither is kept
// as it stands, so text written by earlier versions without escaping still reads. One pass:
// the plain runs between the "&" go over whole.
std::string DecodeEntities(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    for (;;) {
        // References often stand close together: the next few bytes are looked at in place.
        size_t amp = i;
        const size_t near = std::min(s.size(), i + 16);
        while (amp < near && s[amp] != '&') ++amp;
        if (amp == near) amp = amp == s.size() ? std::string_view::npos : s.find('&', amp);
        out.append(s.data() + i, (amp == std::string_view::npos ? s.size() : amp) - i);
        if (amp == std::string_view::npos) return out;
        const size_t taken = AppendEntity(out, s.substr(amp + 1));
        if (taken == 0) out += '&';
        i = amp + 1 + taken;
    }
}

} // namespace

// --- errors ---

EQd_XmlParseError::EQd_XmlParseError(
    const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream, const std::string& pMessage)
    : fmx::Exception(pMessage + WhereText(pDocument, pStream ? pStream->position() : 0))
{ }

EQd_XmlParseError EQd_XmlParseError::CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamReader* pStream,
    const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs)
{
    // The arguments go in before the file name, which may itself hold a "%".
    return EQd_XmlParseError(pDocument, pStream, fmx::Format(pMessage, pArgs));
}

EQd_XmlStoringError::EQd_XmlStoringError(
    const TQd_XmlDocument* pDocument, const TQd_StreamWriter*, const std::string& pMessage)
    : fmx::Exception(pMessage + WhereText(pDocument, 0))
{ }

EQd_XmlStoringError EQd_XmlStoringError::CreateFmt(const TQd_XmlDocument* pDocument, const TQd_StreamWriter* pStream,
    const std::string& pMessage, std::initializer_list<fmx::TVarRec> pArgs)
{
    return EQd_XmlStoringError(pDocument, pStream, fmx::Format(pMessage, pArgs));
}

// --- parser ---

// The parser scans the UTF-8 bytes where they lie. Positions in messages and the reader handed
// to callbacks still count UTF-16 code units, as they always have: they are worked out from the
// bytes only when asked for. A character beyond U+FFFF is two units; reading one character
// stops between them (FHalf), as the units did.
class TQd_XmlDocument::TParser
{
public:
    TParser(TQd_XmlDocument& doc, const char* data, size_t size, TQd_StreamReader& handle, int64_t unitBase)
        : D(doc), B(reinterpret_cast<const uint8_t*>(data)), N(size), FHandle(handle), FUnitBase(unitBase),
          FSaved(doc.FActive)
    {
        D.FActive = this;
    }
    ~TParser() { D.FActive = FSaved; }
    TParser(const TParser&) = delete;
    TParser& operator=(const TParser&) = delete;

    bool Reads(const TQd_StreamReader* r) const { return r == &FHandle; }

    // The reading position in UTF-16 units (past the end, each read counts one).
    int64_t Units()
    {
        const size_t to = std::min(P, N);
        CountTo(to);
        return FUnitBase + FCountedUnits + static_cast<int64_t>(P - to) + (FHalf ? 1 : 0);
    }

    // The units up to the byte (or just past it, when a character spans it) counted.
    void CountTo(size_t to)
    {
        if (to < FCountedByte) {
            const bool check = to >= FCheckByte;
            FCountedByte = check ? FCheckByte : 0;
            FCountedUnits = check ? FCheckUnits : 0;
        }
        size_t b = FCountedByte;
        int64_t u = FCountedUnits;
        while (b < to) {
            // Every callback asks for the position: plain ASCII, a unit a byte, is counted a
            // block at a time, else the scan of a big document costs as much as its parse.
            const size_t plain = static_cast<size_t>(FindStop(B + b, B + to, 0x80, 0x80, 0x80) - B) - b;
            b += plain;
            u += static_cast<int64_t>(plain);
            if (b >= to) break;
            if (B[b] < 0x80) {
                ++b;
                ++u;
                continue;
            }
            uint32_t cp;
            b += fmx::DecodeUtf8(B + b, N - b, cp);
            u += cp >= 0x10000 ? 2 : 1;
        }
        FCountedByte = b;
        FCountedUnits = u;
    }

    // The reader for callbacks and messages, set to the reading position.
    TQd_StreamReader* Handle()
    {
        FHandle.setPosition(Units());
        return &FHandle;
    }
    // The reader for a callback: set to the position only when the callback reads it.
    TQd_StreamReader* CallbackHandle()
    {
        if (!D.callbackReadsPosition) return &FHandle;
        return Handle();
    }

    [[noreturn]] void Fail(const std::string& message) { throw EQd_XmlParseError(&D, Handle(), message); }
    [[noreturn]] void Fail(const std::string& message, std::initializer_list<fmx::TVarRec> args)
    {
        throw EQd_XmlParseError::CreateFmt(&D, Handle(), message, args);
    }

    // U+FFFF, which ends the data as the decoder's end marker did.
    bool EndMarkAt(size_t i) const { return B[i] == 0xEF && i + 2 < N && B[i + 1] == 0xBF && B[i + 2] == 0xBF; }

    // The next character (as a UTF-16 unit); -1 past the end, where the position still moves.
    [[gnu::always_inline]] int32_t Read()
    {
        FPrevP = P;
        FPrevHalf = FHalf;
        if (!FHalf && P < N && B[P] < 0x80) return B[P++]; // the usual character, in line
        return ReadOther();
    }
    // Read beyond plain ASCII: the second half of a character, the end, a character of more
    // bytes (the previous position is set already).
    [[gnu::noinline]] int32_t ReadOther()
    {
        if (FHalf) {
            uint32_t cp;
            fmx::DecodeUtf8(B + P, N - P, cp);
            FHalf = false;
            P += 4;
            return static_cast<int32_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        if (P >= N) {
            ++P;
            return -1;
        }
        const uint8_t b = B[P];
        if (b < 0x80) {
            ++P;
            return b;
        }
        uint32_t cp;
        const size_t len = fmx::DecodeUtf8(B + P, N - P, cp);
        if (cp >= 0x10000) {
            FHalf = true;
            return static_cast<int32_t>(0xD800 + ((cp - 0x10000) >> 10));
        }
        P += len;
        return static_cast<int32_t>(cp);
    }
    // Steps back over the character just read.
    void Unread()
    {
        P = FPrevP;
        FHalf = FPrevHalf;
    }
    // The character at the position, compared with ASCII only.
    int32_t Current() const
    {
        if (FHalf) return 0xDC00;
        return P < N ? B[P] : -1;
    }

    // A character beyond U+FFFF whose first unit was read: its second, alone, is U+FFFD.
    void TakeHalf(std::string& out)
    {
        if (!FHalf) return;
        FHalf = false;
        P += 4;
        out += "\xEF\xBF\xBD";
    }

    void SkipWhite()
    {
        if (FHalf) return;
        size_t p = P;
        while (p < N && IsWhite(B[p])) ++p;
        P = p;
    }

    // The bytes as text: a byte that starts no well-formed character becomes U+FFFD.
    static void AppendText(std::string& out, const uint8_t* p, size_t n)
    {
        size_t i = 0;
        while (i < n) {
            size_t run = static_cast<size_t>(FindStop(p + i, p + n, 0x80, 0x80, 0x80) - p);
            while (run < n) {
                if (p[run] < 0x80) {
                    ++run;
                    continue;
                }
                uint32_t cp;
                const size_t len = fmx::DecodeUtf8(p + run, n - run, cp);
                if (cp == fmx::ReplacementCharacter && len == 1) break;
                run += len;
            }
            out.append(reinterpret_cast<const char*>(p + i), run - i);
            if (run == n) return;
            out += "\xEF\xBF\xBD";
            i = run + 1;
        }
    }
    std::string Slice(size_t from, size_t to) const
    {
        std::string out;
        if (to > from) AppendText(out, B + from, to - from);
        return out;
    }

    bool NameAt(size_t i) const
    {
        const uint8_t c = B[i];
        if (c < 0x80) return IsNameChar(c);
        return !EndMarkAt(i);
    }

    // A name token; empty when the next character is no name character (or the data ended).
    std::string ReadToken()
    {
        SkipWhite();
        std::string out;
        TakeHalf(out);
        const size_t p = P;
        bool ascii = true;
        size_t e = p;
        for (;;) {
            e = static_cast<size_t>(AsciiNameEnd(B + e, B + N) - B);
            // Beyond ASCII everything but the end mark is a name character.
            if (e >= N || B[e] < 0x80 || EndMarkAt(e)) break;
            ascii = false;
            ++e;
        }
        P = e;
        if (P > p) {
            if (ascii)
                out.append(reinterpret_cast<const char*>(B + p), P - p);
            else
                AppendText(out, B + p, P - p);
        }
        return out;
    }

    // A name token of ASCII characters as it stands in the text, the position moved past it as
    // ReadToken would move it; false, with nothing read, where ReadToken has more to do (a
    // character beyond ASCII, the second half of one).
    bool ReadAsciiToken(std::string_view& token)
    {
        if (FHalf) return false;
        size_t p = P;
        while (p < N && IsWhite(B[p])) ++p;
        const size_t e = static_cast<size_t>(AsciiNameEnd(B + p, B + N) - B);
        if (e < N && B[e] >= 0x80) return false;
        token = std::string_view(reinterpret_cast<const char*>(B + p), e - p);
        P = e;
        return true;
    }

    // A closing tag's name as ReadName reads it, compared where it lies; false when it needs
    // ReadName (the position then as it was).
    bool ReadAsciiName(std::string_view& prefix, std::string_view& name)
    {
        const size_t start = P;
        prefix = {};
        if (!ReadAsciiToken(name)) return false;
        if (Current() == ':') {
            prefix = name;
            ++P;
            if (!ReadAsciiToken(name)) {
                P = start;
                return false;
            }
        }
        return true;
    }

    void ReadName(std::string& prefix, std::string& name)
    {
        prefix.clear();
        name = ReadToken();
        if (Current() == ':') {
            prefix = std::move(name);
            ++P;
            name = ReadToken();
        }
    }

    // Text up to the terminator, the position left on it; empty and at the end when absent.
    std::string ReadUntilText(std::string_view terminator)
    {
        const size_t p = std::min(P, N);
        const std::string_view all(reinterpret_cast<const char*>(B), N);
        const size_t at = all.find(terminator, p);
        if (at == std::string_view::npos) {
            P = N;
            return std::string();
        }
        P = at;
        return Slice(p, at);
    }

    // Element text up to the next "<", trimmed of blanks and control characters. A ">" is
    // plain text in XML.
    std::string ReadText()
    {
        if (!FHalf && P < N) {
            // Plain ASCII up to the next tag, the usual case, is taken as it stands.
            const size_t e = static_cast<size_t>(FindStop(B + P, B + N, '<', '&', 0) - B);
            if (e == N || B[e] == '<') {
                size_t a = P, b = e;
                while (a < b && B[a] <= 32) ++a;
                while (b > a && B[b - 1] <= 32) --b;
                P = e;
                return std::string(reinterpret_cast<const char*>(B + a), b - a);
            }
        }
        std::string out;
        TakeHalf(out);
        const size_t p = P;
        size_t e = p;
        while (e < N) {
            const uint8_t c = B[e];
            if (c == '<' || c == 0 || (c == 0xEF && EndMarkAt(e))) break;
            ++e;
        }
        P = e;
        size_t a = p, b = e;
        if (out.empty())
            while (a < b && B[a] <= 32) ++a;
        while (b > a && B[b - 1] <= 32) --b;
        const uint8_t* amp = b > a ? static_cast<const uint8_t*>(std::memchr(B + a, '&', b - a)) : nullptr;
        if (!amp) {
            if (b > a) AppendText(out, B + a, b - a);
            return out;
        }
        std::string raw;
        AppendText(raw, B + a, b - a);
        return out + DecodeEntities(raw);
    }

    // The quoted value ahead into AOut, which it replaces once the value is read whole (a
    // failure leaves it as it was).
    void ReadQuotedValue(std::string& AOut)
    {
        SkipWhite();
        const int32_t q = Read();
        if (q == 0) {
            AOut.clear();
            return;
        }
        if (q != '"' && q != '\'') Fail("invalid character");
        const size_t p = P;
        if (p < N) {
            // A plain ASCII value, the usual case, is taken as it stands, straight into its node.
            const uint8_t* stop = FindStop(B + p, B + N, static_cast<uint8_t>(q), '&', static_cast<uint8_t>(q));
            if (stop < B + N && *stop == q) {
                P = static_cast<size_t>(stop - B) + 1;
                const size_t length = static_cast<size_t>(stop - B) - p;
                if (length < fmx::LargeBlockThreshold)
                    AOut.assign(reinterpret_cast<const char*>(B + p), length);
                else
                    AOut = LargeText(reinterpret_cast<const char*>(B + p), length);
                return;
            }
        }
        const void* at = p < N ? std::memchr(B + p, q, N - p) : nullptr;
        if (!at) {
            P = N;
            Fail("unexpected end of data (#$FFFF)");
        }
        const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(at) - B);
        P = end + 1;
        std::string value = Slice(p, end);
        AOut = value.find('&') == std::string::npos ? std::move(value) : DecodeEntities(value);
    }

    void Expect(int32_t want, const char* message)
    {
        if (Read() != want) Fail(message);
    }

    // The node for a construct: the callback's, else one of the document's element class.
    TQd_XmlNode* MakeNode(TQd_XmlNode* current, const std::string& ns, const std::string& name, TQd_XmlNodeKind kind,
        bool documentElement = false)
    {
        TQd_XmlNode* node = nullptr;
        if (D.onCreateNode) D.onCreateNode(&D, CallbackHandle(), current, ns, name, kind, node);
        if (!node) {
            TQd_XmlElement* e = ElementClass()(&D, current, ns, name);
            e->setKind(kind);
            node = e;
        }
        // Outside any element (no XML declaration first) the document element becomes the
        // root; anything else there (comments, a document type) is read and dropped.
        if (!node->parent() && node != D.FRoot.get()) {
            auto* e = documentElement ? QdAsElement(node) : nullptr;
            if (e)
                D.FRoot.reset(e);
            else
                FOrphans.emplace_back(node);
        }
        return node;
    }

    TQd_XmlElement* MakeElement(TQd_XmlNode* current, const std::string& ns, const std::string& name,
        TQd_XmlNodeKind kind, bool documentElement = false)
    {
        auto* e = QdAsElement(MakeNode(current, ns, name, kind, documentElement));
        if (!e) Fail("node created for \"%s\" is not an element", {name});
        return e;
    }

    void ParseContent(TQd_XmlNode* node, int depth)
    {
        if (depth > kMaxDepth) Fail("elements nested too deeply");
        for (;;) {
            SkipWhite(); // the indentation between tags, at once
            int32_t c = Read();
            if (c == 0 || IsEnd(c)) return;
            if (IsWhite(c)) continue;
            if (c == '<') {
                if (ParseTag(node, depth)) return;
                continue;
            }
            if (c == '>' && !node) Fail("invalid character \">\" found");
            if (node && node->closed()) Fail("invalid character found");
            auto* e = QdAsElement(node);
            if (!e) Fail("node values only allowed for element nodes");
            Unread();
            std::string text = ReadText();
            std::string& value = e->rawValueRef();
            if (value.empty())
                value = std::move(text);
            else
                value += text;
        }
    }

    // The whole document. Markup without a document element (a declaration, a comment) is a
    // document cut short; no markup at all loads as nothing.
    void ParseDocument()
    {
        ParseContent(nullptr, 0);
        if (FMarkup && !FDocumentElement) Fail("document element expected");
    }

    bool ParseTag(TQd_XmlNode* node, int depth)
    {
        ++D.FNodeCount;
        FMarkup = true;
        int32_t c = Read();
        switch (c) {
        case '/': {
            auto* e = QdAsElement(node);
            if (!e) Fail("parent node is not a xml element");
            // The name compared where it lies; copied only for a message.
            std::string prefix, name;
            std::string_view asciiPrefix, asciiName;
            bool same;
            if (ReadAsciiName(asciiPrefix, asciiName)) {
                same = asciiPrefix == e->namespace_() && asciiName == e->name();
                if (!same) prefix = asciiPrefix, name = asciiName;
            } else {
                ReadName(prefix, name);
                same = prefix == e->namespace_() && name == e->name();
            }
            if (!same) {
                std::string found = prefix.empty() ? name : prefix + ":" + name;
                Fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", {e->getQualifiedName(), found});
            }
            SkipWhite();
            if (Read() != '>') Fail("invalid character in closing tag %s", {e->getQualifiedName()});
            e->setClosed(true);
            return true;
        }
        case 0: return false;
        case '!': return ParseBang(node);
        case '?': {
            std::string token = ReadToken();
            if (Current() == ':') Fail("namespace declaration not allowed for xml core node");
            if (token != "xml" && token != "xml-stylesheet") Fail("xml header expected");
            if (D.FRoot) Fail("xml header already exist");
            TQd_XmlNodeKind kind = token == "xml-stylesheet" ? qdStylesheet : qdDocument;
            TQd_XmlNode* made = nullptr;
            if (D.onCreateNode) D.onCreateNode(&D, CallbackHandle(), node, "", token, kind, made);
            auto* rootElement = dynamic_cast<TQd_XmlElement*>(made);
            if (made && !rootElement) {
                if (!made->parent()) delete made;
                Fail("node created for \"%s\" is not an element", {token});
            }
            if (!rootElement) {
                rootElement = ElementClass()(&D, nullptr, "", token);
                rootElement->setKind(kind);
            }
            D.FRoot.reset(rootElement);
            FDeclaration = rootElement;
            if (ParseAttributes(rootElement)) ParseContent(rootElement, depth + 1);
            return true;
        }
        default: {
            if (IsEnd(c)) Fail("unexpected end of data (#$FFFF)");
            Unread();
            std::string prefix, name;
            ReadName(prefix, name);
            if (name.empty()) {
                if (prefix.empty()) Fail("invalid char in tag name");
                Fail("incomplete namespace declaration \"%s\" for tag name", {prefix});
            }
            if (!node && D.FRoot) Fail("only one document element allowed");
            if (!node || node == FDeclaration) FDocumentElement = true;
            TQd_XmlElement* e = MakeElement(node, prefix, name, qdDefault, !node);
            if (ParseAttributes(e)) ParseContent(e, depth + 1);
            if (!prefix.empty() && !e->defined(prefix))
                Fail("namespace \"%s\" not defined for tag \"%s\"", {prefix, name});
            if (!e->closed()) Fail("tag \"%s\" not closed", {e->getQualifiedName()});
            return false;
        }
        }
    }

    bool ParseBang(TQd_XmlNode* node)
    {
        int32_t c = Read();
        if (c == '-') {
            if (Read() != '-') Fail("\"<!--\" expected for valid comment, but \"<!-\" found");
            TQd_XmlNode* n = MakeNode(node, "", "COMMENT", qdComment);
            n->setRawValue(ReadUntilText("-->"));
            Expect('-', "invalid character found - \"-\" expected");
            Expect('-', "invalid character found - \"-\" expected");
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        if (c == '[') {
            std::string token = ReadToken();
            if (token != "CDATA") Fail("invalid character - \"CDATA[\" expected behind \"<![\"");
            if (Read() != '[') Fail("invalid character - \"[\" expected behind \"<![CDATA\"");
            TQd_XmlNode* n = MakeNode(node, "", token, qdData);
            n->setRawValue(ReadUntilText("]]>"));
            Expect(']', "invalid character found - \"]\" expected");
            Expect(']', "invalid character found - \"]\" expected");
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        if (c == 'D' || c == 'd') {
            std::string token = "D";
            token += ReadToken();
            for (char& ch : token) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            if (token != "DOCTYPE") Fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
            TQd_XmlNode* n = MakeNode(node, "", "DOCTYPE", qdDocType);
            n->setRawValue(ReadDocType());
            Expect('>', "invalid character found - \">\" expected");
            n->setClosed(true);
            return false;
        }
        return false;
    }

    // The declaration's text up to its closing ">", stepping over an internal subset, its
    // comments and quoted literals. Kept as text only: nothing it declares or names is loaded
    // or expanded.
    std::string ReadDocType()
    {
        const size_t p = P;
        size_t e = p;
        const std::string_view t(reinterpret_cast<const char*>(B), N);
        int brackets = 0;
        char quote = 0;
        for (; e < N; ++e) {
            const char c = t[e];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (brackets > 0 && c == '<' && t.compare(e, 4, "<!--") == 0) {
                // A quote inside a comment ("can't") starts no literal.
                const size_t end = t.find("-->", e + 4);
                e = end == std::string_view::npos ? N - 1 : end + 2;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                if (brackets > 0) --brackets;
            } else if (c == '>' && brackets == 0) {
                break;
            }
        }
        P = e;
        return Slice(p, e);
    }

    bool ParseAttributes(TQd_XmlNode* node)
    {
        auto* const e = QdAsElement(node);
        for (;;) {
            SkipWhite();
            int32_t c = Read();
            if (c == 0) Fail("unexpected end of data (#0)");
            if (IsEnd(c)) Fail("unexpected end of data (#$FFFF)");
            if (IsWhite(c)) continue;
            if (c == '/') {
                node->setClosed(true);
                if (Read() != '>') Fail("\">\" expected behind \"/\"");
                return false;
            }
            if (c == '>') return true;
            if (c == '?') {
                if (node->kind() == qdDocument || node->kind() == qdStylesheet) {
                    if (Read() != '>') Fail("invalid charater - \">\" expected behind \"?\"");
                    return true;
                }
                Fail("invalid charater \"?\" - only allowed for xml header tag");
            }
            Unread();
            std::string prefix, name;
            ReadName(prefix, name);
            if (name.empty()) {
                if (prefix.empty()) Fail("missing attribute name - invalid character found");
                Fail("incomplete namespace declaration \"%s\" for attribute name", {prefix});
            }
            if (prefix == "xmlns") {
                if (!e) Fail("namespace declaration on \"%s\", which is not an element", {node->getQualifiedName()});
                auto* ns = new TQd_XmlNamespace(&D, e, "", name); // held by the element from here
                Guarded(e, ns, [&] { ParseNamespaceValue(ns); });
                continue;
            }
            TQd_XmlNode* made = nullptr;
            if (D.onCreateNode) D.onCreateNode(&D, CallbackHandle(), node, prefix, name, qdAttribute, made);
            auto* attr = AsAttribute(made);
            if (made && !attr) Fail("node created for attribute \"%s\" is not an attribute", {name});
            bool byCallback = attr != nullptr;
            if (!attr) attr = new TQd_XmlAttribute(&D, node, prefix, name); // held by the element
            if (e && attr->parent() != e) Fail("attribute \"%s\" was not made under its element", {name});
            Guarded(e, attr, [&] {
                if (!byCallback) ParseAttributeValue(attr);
                if (!prefix.empty() && !attr->defined(prefix))
                    Fail("namespace \"%s\" not defined for attribute \"%s\"", {prefix, name});
            });
        }
    }

    // A failure while an attribute is read takes that attribute out again.
    template <class F> void Guarded(TQd_XmlElement* e, TQd_XmlAttribute* attr, F&& body)
    {
        try {
            body();
        } catch (...) {
            if (e && e->findAttribute(attr->attributeKey()) == attr) e->removeAttribute(attr->attributeKey()).reset();
            throw;
        }
    }

    void ParseValue(TQd_XmlNode* target, const char* assignMessage, const char* parseMessage, bool needAttribute)
    {
        SkipWhite();
        int32_t c = Read();
        if (c == 0) Fail("unexpected end of data (#0)");
        if (IsEnd(c)) Fail("unexpected end of data (#$FFFF)");
        if (c == '/' || c == '>') {
            Unread();
            return;
        }
        if (c == '=') {
            if (needAttribute && !AsAttribute(target)) Fail(assignMessage, {target->getQualifiedName()});
            // Nodes of our own classes take the text without a copy; others through their setter.
            if (typeid(*target) == typeid(TQd_XmlAttribute) || typeid(*target) == typeid(TQd_XmlNamespace)) {
                ReadQuotedValue(target->rawValueRef());
                return;
            }
            std::string value;
            ReadQuotedValue(value);
            target->setRawValue(value);
            return;
        }
        Fail(parseMessage, {target->getQualifiedName()});
    }

    // The value ahead when it is "=" and a quoted run of plain ASCII without "&", the case in
    // which ParseValue takes it as it stands: the position moves behind it as ParseValue would
    // move it. False, with nothing read, for anything else (ParseValue then reads it).
    bool TakePlainValue(size_t minLength, std::string_view& text)
    {
        if (FHalf) return false;
        size_t p = P;
        while (p < N && IsWhite(B[p])) ++p;
        if (p >= N || B[p] != '=') return false;
        ++p;
        while (p < N && IsWhite(B[p])) ++p;
        if (p >= N || (B[p] != '"' && B[p] != '\'')) return false;
        const size_t quote = p++;
        const uint8_t* stop = FindStop(B + p, B + N, B[quote], '&', B[quote]);
        if (stop == B + N || *stop != B[quote] || static_cast<size_t>(stop - B) - p < minLength) return false;
        text = std::string_view(reinterpret_cast<const char*>(B + p), static_cast<size_t>(stop - B) - p);
        // The value and its closing quote are plain ASCII, a unit a byte: counted here, where
        // they are known so, not scanned again.
        CountTo(p);
        if (FCountedByte == p) {
            FCountedByte = static_cast<size_t>(stop - B) + 1;
            FCountedUnits += static_cast<int64_t>(FCountedByte - p);
        }
        FPrevP = quote;
        FPrevHalf = false;
        P = static_cast<size_t>(stop - B) + 1;
        return true;
    }

    void ParseAttributeValue(TQd_XmlNode* attr)
    {
        ParseValue(attr, "invalid character for assigning value to attribute \"%s\"",
            "invalid character while parsing attribute \"%s\"", true);
    }

    void ParseNamespaceValue(TQd_XmlNamespace* ns)
    {
        ParseValue(ns, "invalid character for assigning value to namespace \"%s\"",
            "invalid character while parsing namespace \"%s\"", true);
    }

    // Gives back the pages of text inside the parser's own buffer that it has passed, where they
    // are in a mapping of their own; the unit count is kept from there on, so that no later
    // count reads them.
    void Release(std::string_view text, size_t minBytes) noexcept
    {
        if (!FBlock || FHalf || text.empty()) return;
        const auto* from = reinterpret_cast<const uint8_t*>(text.data());
        const uint8_t* const passed = B + std::min(P, N);
        if (from < B || from >= passed) return;
        const size_t size = std::min(text.size(), static_cast<size_t>(passed - from));
        CountTo(std::min(P, N));
        FCheckByte = FCountedByte;
        FCheckUnits = FCountedUnits;
        fmx::ReleaseTextPages(FBlock, std::string_view(reinterpret_cast<const char*>(B), N),
            std::string_view(text.data(), size), minBytes);
    }

    TQd_XmlDocument& D;
    const uint8_t* B;
    size_t N;
    const void* FBlock = nullptr; // the allocation B lies in, when the document made it
    size_t P = 0;
    bool FHalf = false;
    size_t FPrevP = 0;
    bool FPrevHalf = false;
    TQd_StreamReader& FHandle;
    int64_t FUnitBase;
    size_t FCountedByte = 0;
    int64_t FCountedUnits = 0;
    // A count kept where text was given back: a count back behind the last one starts here.
    size_t FCheckByte = 0;
    int64_t FCheckUnits = 0;
    TParser* FSaved;
    const TQd_XmlNode* FDeclaration = nullptr; // the XML declaration or stylesheet node, once read
    bool FMarkup = false;
    bool FDocumentElement = false;
    std::vector<std::unique_ptr<TQd_XmlNode>> FOrphans;
};

namespace {

// The text's encoding from its mark (or the first "<" of UTF-16 without one) and where the
// characters start; UTF-8 when nothing says otherwise.
TQd_Encoding DetectEncoding(const uint8_t* p, size_t n, size_t& start)
{
    start = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        start = 3;
        return TQd_Encoding::UTF8;
    }
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        start = 2;
        return TQd_Encoding::UTF16LE;
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        start = 2;
        return TQd_Encoding::UTF16BE;
    }
    if (n >= 2 && p[0] == '<' && p[1] == 0) return TQd_Encoding::UTF16LE;
    if (n >= 2 && p[0] == 0 && p[1] == '<') return TQd_Encoding::UTF16BE;
    return TQd_Encoding::UTF8;
}

// UTF-16 text as UTF-8 (a dangling odd byte and unpaired surrogates as U+FFFD), so that one
// scanner reads every document.
std::string Utf16BytesToUtf8(const uint8_t* p, size_t n, bool littleEndian)
{
    std::u16string units(n / 2 + (n & 1), u'\0');
    for (size_t k = 0; k < n / 2; ++k)
        units[k] =
            static_cast<char16_t>(littleEndian ? (p[2 * k] | (p[2 * k + 1] << 8)) : ((p[2 * k] << 8) | p[2 * k + 1]));
    if (n & 1) units.back() = u'\xFFFD';
    return Utf16ToUtf8(units);
}

} // namespace

// --- document ---

TQd_XmlNodeClass& TQd_XmlDocument::ElementClass()
{
    static TQd_XmlNodeClass cls = [](TQd_XmlDocument* d, TQd_XmlNode* p, const std::string& ns, const std::string& n) {
        return new TQd_XmlElement(d, p, ns, n); // held by its parent element, when it has one
    };
    return cls;
}

TQd_XmlDocument::TQd_XmlDocument() = default;
TQd_XmlDocument::~TQd_XmlDocument() = default;

void TQd_XmlDocument::parseAttributeValue(TQd_StreamReader* pStream, TQd_XmlNode* pAttribute)
{
    if (FActive && FActive->Reads(pStream)) {
        FActive->ParseAttributeValue(pAttribute);
        FActive->CallbackHandle(); // the caller's reader moves on with it
        return;
    }
    // A reader of the caller's own: its text from the position on, read by a parser of its
    // own, and the reader moved on by the units that parser took.
    if (!pStream) throw fmx::EArgumentException("Argument \"Stream\" must not be nil");
    pStream->BufferAll();
    const std::u16string& units = pStream->text();
    const int64_t from = std::clamp<int64_t>(pStream->position(), 0, static_cast<int64_t>(units.size()));
    const std::string text = Utf16ToUtf8(units.data() + from, units.size() - static_cast<size_t>(from));
    TParser p(*this, text.data(), text.size(), *pStream, from);
    p.ParseAttributeValue(pAttribute);
    pStream->setPosition(p.Units());
}

void TQd_XmlDocument::releaseText(std::string_view pText, size_t pMinBytes) noexcept
{
    if (FActive) FActive->Release(pText, pMinBytes);
}

bool TQd_XmlDocument::takeAttributeText(TQd_StreamReader* pStream, size_t pMinLength, std::string_view& pText)
{
    if (!FActive || !FActive->Reads(pStream) || !FActive->TakePlainValue(pMinLength, pText)) return false;
    FActive->CallbackHandle(); // the caller's reader moves on with it
    return true;
}

void TQd_XmlDocument::load(const uint8_t* data, size_t size, const void* pBlock)
{
    size_t start = 0;
    const TQd_Encoding encoding = DetectEncoding(data, size, start);
    std::string converted;
    const char* text = reinterpret_cast<const char*>(data) + start;
    size_t length = size - start;
    if (encoding != TQd_Encoding::UTF8) {
        converted = Utf16BytesToUtf8(data + start, size - start, encoding == TQd_Encoding::UTF16LE);
        text = converted.data();
        length = converted.size();
        pBlock = converted.data();
    }
    fmx::TPointerStream none(nullptr, 0);
    TQd_StreamReader handle(&none);
    TParser parser(*this, text, length, handle, 0);
    parser.FBlock = pBlock;
    parser.ParseDocument();
}

void TQd_XmlDocument::loadFromStream(fmx::TStream* pStream)
{
    if (!pStream) throw fmx::EArgumentException("Argument \"Stream\" must not be nil");
    // The whole stream from its start. Memory is read where it lies.
    pStream->SetPosition(0);
    if (auto* memory = dynamic_cast<fmx::TCustomMemoryStream*>(pStream)) {
        const int64_t size = memory->Size();
        memory->SetPosition(size);
        load(memory->Memory(), static_cast<size_t>(size));
        return;
    }
    // Read straight into one buffer of the size the stream gives (a big one on huge pages: a fresh
    // process would fault once per 4 KiB reading it); a stream that holds more is read on to its
    // end all the same.
    const int64_t size = pStream->Size();
    size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
    fmx::TByteBuffer data = fmx::AllocateByteBuffer(capacity);
    size_t length = 0;
    for (;;) {
        if (length < capacity) {
            const int64_t got = pStream->Read(data.get() + length, static_cast<int64_t>(capacity - length));
            if (got <= 0) break;
            length += static_cast<size_t>(got);
            continue;
        }
        char more[65536];
        const int64_t got = pStream->Read(more, sizeof more);
        if (got <= 0) break;
        capacity = std::max(capacity * 2, capacity + sizeof more);
        fmx::TByteBuffer grown = fmx::AllocateByteBuffer(capacity);
        std::memcpy(grown.get(), data.get(), length);
        std::memcpy(grown.get() + length, more, static_cast<size_t>(got));
        length += static_cast<size_t>(got);
        data = std::move(grown);
    }
    load(reinterpret_cast<const uint8_t*>(data.get()), length, data.get());
}

void TQd_XmlDocument::loadFromString(const std::string& pData)
{
    load(reinterpret_cast<const uint8_t*>(pData.data()), pData.size());
}

void TQd_XmlDocument::loadFromBytes(const fmx::TBytes& pData) { load(pData.data(), pData.size()); }

void TQd_XmlDocument::loadFromFile(const std::string& pFilename)
{
    FFilename = pFilename;
    fmx::TFileStream f(pFilename, fmx::fmOpenRead | fmx::fmShareDenyWrite);
    loadFromStream(&f);
}

void TQd_XmlDocument::saveToStream(fmx::TStream* pStream, bool pBeautify)
{
    if (!pStream || !FRoot) return;
    TQd_StreamWriter w(pStream, pBeautify);
    FRoot->toStream(w);
    w.flush();
}

std::string TQd_XmlDocument::saveToString(bool pBeautify)
{
    fmx::TBytesStream s;
    saveToStream(&s, pBeautify);
    fmx::TBytes b = s.GetBytes();
    return std::string(b.begin(), b.end());
}

fmx::TBytes TQd_XmlDocument::saveToBytes(bool pBeautify)
{
    fmx::TBytesStream s;
    saveToStream(&s, pBeautify);
    return s.GetBytes();
}

void TQd_XmlDocument::saveToFile(const std::string& pFilename, bool pBeautify)
{
    FFilename = pFilename;
    try {
        fmx::WriteFileAtomically(pFilename, [&](fmx::TStream& f) { saveToStream(&f, pBeautify); });
    } catch (const fmx::EStreamError& e) {
        throw EQd_XmlStoringError(this, nullptr, e.Message());
    }
}

} // namespace vantrel
