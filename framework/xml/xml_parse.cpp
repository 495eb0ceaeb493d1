// The in-place XML parser and the serializer of the DOM in xml_dom.h.
//
// What it keeps as the document's content: CDATA sections, character references and the
// predefined entities merge with the text around them; a text of blanks only is no node; a
// reference to an entity the document type declares is a node of its own and is never expanded
// (an entity whose expansion would be huge, or loops, is refused as a parse error); nothing
// outside the input is ever read. The parse is iterative: hostile nesting costs no stack.

#include "framework/core/classes.h"
#include "framework/core/cpu_features.h"
#include "framework/core/utf8.h"
#include "framework/xml/xml_dom.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#include <unordered_map>
#include <unordered_set>

namespace fmx {

// ---------------------------------------------------------------------------------------------
// Arena and node links

void* TXMLArena::Grow(std::size_t size, std::size_t align)
{
    const std::size_t want = std::max(FNextSize, size + align);
    FBlocks.emplace_back(new char[want]);
    FCur = FBlocks.back().get();
    FEnd = FCur + want;
    if (FNextSize < (std::size_t(1) << 20)) FNextSize *= 2;
    const auto cur = reinterpret_cast<std::uintptr_t>(FCur);
    const std::uintptr_t at = (cur + (align - 1)) & ~std::uintptr_t(align - 1);
    FCur = reinterpret_cast<char*>(at + size);
    return reinterpret_cast<void*>(at);
}

void TXMLArena::Expect(std::size_t bytes)
{
    if (FBlocks.empty()) FNextSize = std::clamp<std::size_t>(bytes, 4096, std::size_t(1) << 20);
}

std::string_view TXMLArena::Copy(std::string_view s)
{
    if (s.empty()) return {};
    char* d = static_cast<char*>(Alloc(s.size(), 1));
    std::memcpy(d, s.data(), s.size());
    return {d, s.size()};
}

void TXMLDomNode::Append(TXMLDomNode* child)
{
    child->Parent = this;
    child->Next = nullptr;
    child->Prev = Last;
    if (Last)
        Last->Next = child;
    else
        First = child;
    Last = child;
}

void TXMLDomNode::InsertBefore(TXMLDomNode* child, TXMLDomNode* before)
{
    if (!before) return Append(child);
    child->Parent = this;
    child->Next = before;
    child->Prev = before->Prev;
    if (before->Prev)
        before->Prev->Next = child;
    else
        First = child;
    before->Prev = child;
}

TXMLDomNode* TXMLDomDocument::RootElement() const
{
    for (TXMLDomNode* n = Root.First; n; n = n->Next)
        if (n->Type == TNodeType::ntElement) return n;
    return nullptr;
}

namespace {
constexpr std::string_view kXmlNamespaceURI = "http://www.w3.org/XML/1998/namespace";
constinit TXMLNamespace XmlPrefixNamespace{"xml", kXmlNamespaceURI, nullptr};
} // namespace

const TXMLNamespace* FindNamespaceInScope(const TXMLDomNode* n, std::string_view prefix)
{
    if (prefix == "xml") return &XmlPrefixNamespace;
    for (; n && n->Type == TNodeType::ntElement; n = n->Parent)
        for (const TXMLNamespace* d = n->NsDefs; d; d = d->Next)
            if (d->Prefix == prefix) return d->URI.empty() ? nullptr : d;
    return nullptr;
}

namespace {

// A node of all zeros, which is the value-initialised node: sixteen bytes a store, where the
// compiler's own clearing of it is a rep stos, slow to start. (The node is an aggregate with a
// trivial destructor, so the arena's bytes hold one once written.)
static_assert(std::is_aggregate_v<TXMLDomNode> && std::is_trivially_destructible_v<TXMLDomNode> &&
    sizeof(TXMLDomNode) % 16 == 0 && sizeof(TXMLDomNode) <= 128);
template <std::size_t... I> [[gnu::always_inline]] inline void Clear16s(char* p, std::index_sequence<I...>)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * I), zero), ...);
#else
    std::memset(p, 0, 16 * sizeof...(I));
#endif
}
[[gnu::always_inline]] inline TXMLDomNode* NewDomNode(TXMLArena& arena)
{
    char* p = static_cast<char*>(arena.Alloc(sizeof(TXMLDomNode), alignof(TXMLDomNode)));
    Clear16s(p, std::make_index_sequence<sizeof(TXMLDomNode) / 16>());
    return std::launder(reinterpret_cast<TXMLDomNode*>(p));
}

// ---------------------------------------------------------------------------------------------
// Characters

bool XmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool AllBlank(std::string_view s)
{
    for (char c : s)
        if (!XmlBlank(c)) return false;
    return true;
}

// Classes of the ASCII characters; every byte from 0x80 is in none (it starts a UTF-8 sequence).
enum : uint8_t { kNameStart = 1, kNameChar = 2, kBlank = 4 };
constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart | kNameChar;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart | kNameChar;
    for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
    t['_'] = kNameStart | kNameChar;
    t[':'] = kNameStart; // a name character too, but one the name scan stops at to note it
    t['-'] = kNameChar;
    t['.'] = kNameChar;
    // No "\r": the parse reads text whose line ends are normalised, or fails on its first "\r"
    // and is run again on the normalised text (see ParseXMLDom()).
    t[' '] = t['\t'] = t['\n'] = kBlank;
    return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool AsciiNameStart(unsigned char c) { return kClasses[c] & kNameStart; }

bool LegalChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
        (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the UTF-8 sequence of one legal character at p (p[0] >= 0x80), or 0.
int Utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    const std::ptrdiff_t room = end - p;
    auto cont = [&](int i) { return i < room && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;                  // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0;                 // surrogates
        if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0; // U+FFFE, U+FFFF
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;
        if (c == 0xF4 && p[1] >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Sixteen bytes at a time: a bit for every byte that a scan must stop at.
#if defined(__SSE2__)
inline __m128i Load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// Below 0x20 or from 0x80: one signed comparison.
inline __m128i NotPlainAscii(__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)); }
// '\t' and '\n' (9 and 10) as one range: a signed comparison with the range moved to -128.
inline __m128i TabOrLineFeed(__m128i v)
{
    return _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(char(0x80 - '\t'))), _mm_set1_epi8(char(-128 + 2)));
}
// Character data: a control other than tab and line feed, a byte from 0x80, '<', '&', ']'.
inline __m128i TextStopBytes(const char* p)
{
    const __m128i v = Load16(p);
    const __m128i odd = _mm_andnot_si128(TabOrLineFeed(v), NotPlainAscii(v));
    return _mm_or_si128(_mm_or_si128(odd, Eq(v, '<')), _mm_or_si128(Eq(v, '&'), Eq(v, ']')));
}
inline unsigned TextStops(const char* p) { return unsigned(_mm_movemask_epi8(TextStopBytes(p))); }
// The bulk of a long text, 64 bytes a step: the first stop from p, or a point less than 64
// bytes before end.
const char* SkipTextBulk(const char* p, const char* end)
{
    while (end - p >= 64) {
        const __m128i a = TextStopBytes(p), b = TextStopBytes(p + 16);
        const __m128i c = TextStopBytes(p + 32), d = TextStopBytes(p + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) {
            const uint64_t m = uint64_t(unsigned(_mm_movemask_epi8(a))) |
                uint64_t(unsigned(_mm_movemask_epi8(b))) << 16 | uint64_t(unsigned(_mm_movemask_epi8(c))) << 32 |
                uint64_t(unsigned(_mm_movemask_epi8(d))) << 48;
            return p + __builtin_ctzll(m);
        }
        p += 64;
    }
    return p;
}
#if defined(__x86_64__) && defined(__GNUC__)
#define XML_SCAN_AVX2 1
// The same with AVX2, where the processor has it (half the instructions of a mesh's texts).
// A nonzero byte for every byte a text stops at, by its two nibbles: the low nibble's bits
// and the high nibble's must meet. Classes: 1 a control other than tab and line feed (high
// nibble 0), 2 any (high nibble 1, or from 0x80), 4 '&', 8 '<', 16 ']'.
__attribute__((target("avx2"))) inline __m256i TextStopBytes32(const char* p)
{
    const __m256i lowBits = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3 | 4, 3, 3, 2, 2, 3, 3 | 8, 3 | 16, 3, 3, 3, 3, 3, 3, 3,
        3, 3 | 4, 3, 3, 2, 2, 3, 3 | 8, 3 | 16, 3, 3);
    const __m256i highBits = _mm256_setr_epi8(
        1, 2, 4, 8, 0, 16, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 4, 8, 0, 16, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_shuffle_epi8(lowBits, _mm256_and_si256(v, nibble));
    const __m256i high = _mm256_shuffle_epi8(highBits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_and_si256(low, high);
}
__attribute__((target("avx2"))) inline unsigned NonZeroBytes32(__m256i v)
{
    return ~unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}
__attribute__((target("avx2"))) const char* SkipTextBulkAvx2(const char* p, const char* end)
{
    if (end - p >= 32) {
        if (const unsigned m = NonZeroBytes32(TextStopBytes32(p))) return p + __builtin_ctz(m);
        p += 32;
    }
    // 128 bytes a step while they last (a mesh's long arrays), then 64.
    if (end - p >= 128) {
        for (const char* const last = end - 128; p <= last; p += 128) {
            const __m256i a = TextStopBytes32(p), b = TextStopBytes32(p + 32);
            const __m256i c = TextStopBytes32(p + 64), d = TextStopBytes32(p + 96);
            const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
            if (!_mm256_testz_si256(any, any)) {
                if (const uint64_t m = uint64_t(NonZeroBytes32(a)) | uint64_t(NonZeroBytes32(b)) << 32)
                    return p + __builtin_ctzll(m);
                const uint64_t m = uint64_t(NonZeroBytes32(c)) | uint64_t(NonZeroBytes32(d)) << 32;
                return p + 64 + __builtin_ctzll(m);
            }
        }
    }
    while (end - p >= 64) {
        const __m256i a = TextStopBytes32(p), b = TextStopBytes32(p + 32);
        const __m256i any = _mm256_or_si256(a, b);
        if (!_mm256_testz_si256(any, any)) {
            const uint64_t m = uint64_t(NonZeroBytes32(a)) | uint64_t(NonZeroBytes32(b)) << 32;
            return p + __builtin_ctzll(m);
        }
        p += 64;
    }
    return p;
}
const bool kHasAvx2 = fmx::CpuHasAvx2();
#endif
// An attribute value: its quote, any control (blanks are normalised), a byte from 0x80, '<', '&'.
inline unsigned ValueStops(const char* p, char quote)
{
    const __m128i v = Load16(p);
    return unsigned(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(NotPlainAscii(v), Eq(v, quote)), _mm_or_si128(Eq(v, '<'), Eq(v, '&')))));
}
// A bit for every byte that is no ASCII name character (a-z, A-Z, 0-9, '_', '-', '.').
inline unsigned NotNameChars(const char* p)
{
    const __m128i v = Load16(p);
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    // Range checks as signed comparisons: the range's first byte moved to -128. '-', '.' and the
    // digits are one range but for '/'.
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(char(0x80 - 'a'))), _mm_set1_epi8(char(-128 + 26)));
    const __m128i digitOrPunct = _mm_andnot_si128(
        Eq(v, '/'), _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(char(0x80 - '-'))), _mm_set1_epi8(char(-128 + 13))));
    return ~unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digitOrPunct), Eq(v, '_')))) & 0xFFFFu;
}
inline unsigned NonBlanks(const char* p)
{
    const __m128i v = Load16(p);
    const __m128i blank = _mm_or_si128(Eq(v, ' '), TabOrLineFeed(v));
    return ~unsigned(_mm_movemask_epi8(blank)) & 0xFFFFu;
}
#else
template <class Stop> unsigned Stops16(const char* p, Stop stop)
{
    unsigned m = 0;
    for (int i = 0; i < 16; ++i)
        if (stop(static_cast<unsigned char>(p[i]))) m |= 1u << i;
    return m;
}
inline unsigned TextStops(const char* p)
{
    return Stops16(p, [](unsigned char c) {
        return (c < 0x20 && c != '\t' && c != '\n') || c >= 0x80 || c == '<' || c == '&' || c == ']';
    });
}
inline unsigned ValueStops(const char* p, char quote)
{
    return Stops16(p, [quote](unsigned char c) {
        return c < 0x20 || c >= 0x80 || c == static_cast<unsigned char>(quote) || c == '<' || c == '&';
    });
}
inline unsigned NotNameChars(const char* p)
{
    return Stops16(p, [](unsigned char c) { return !(kClasses[c] & kNameChar); });
}
inline unsigned NonBlanks(const char* p)
{
    return Stops16(p, [](unsigned char c) { return !(kClasses[c] & kBlank); });
}
const char* SkipTextBulk(const char* p, const char*) { return p; }
#endif

// ---------------------------------------------------------------------------------------------
// Encodings

[[noreturn]] void EncodingFail(const std::string& message) { throw EDOMParseError("XML parse error: " + message); }

// The whole input converted to UTF-8 by iconv.
std::string ConvertToUtf8(const char* data, std::size_t size, const std::string& from)
{
    iconv_t cd = iconv_open("UTF-8", from.c_str());
    if (cd == iconv_t(-1)) EncodingFail("Unsupported encoding " + from);
    std::string out;
    out.resize(size + size / 2 + 16);
    char* in = const_cast<char*>(data);
    std::size_t inLeft = size;
    std::size_t used = 0;
    for (;;) {
        char* o = out.data() + used;
        std::size_t oLeft = out.size() - used;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        used = out.size() - oLeft;
        if (r != std::size_t(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        iconv_close(cd);
        EncodingFail(std::string(errno == EINVAL ? "Truncated" : "Invalid") + " input for the encoding " + from +
            " at byte " + std::to_string(size - inLeft));
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

// The encoding named by an XML declaration at the start of 8-bit text, or "".
std::string DeclaredEncoding(const char* p, std::size_t size)
{
    std::string_view head(p, std::min<std::size_t>(size, 512));
    if (!head.starts_with("<?xml") || head.size() < 6 || !XmlBlank(head[5])) return {};
    const std::size_t close = head.find("?>");
    if (close == std::string_view::npos) return {};
    head = head.substr(0, close);
    const std::size_t at = head.find("encoding");
    if (at == std::string_view::npos) return {};
    std::size_t i = at + 8;
    while (i < head.size() && XmlBlank(head[i])) ++i;
    if (i >= head.size() || head[i] != '=') return {};
    ++i;
    while (i < head.size() && XmlBlank(head[i])) ++i;
    if (i >= head.size() || (head[i] != '"' && head[i] != '\'')) return {};
    const char q = head[i++];
    const std::size_t e = head.find(q, i);
    if (e == std::string_view::npos) return {};
    return std::string(head.substr(i, e - i));
}

// ---------------------------------------------------------------------------------------------
// The parser

struct TEntity {
    std::string_view Value; // internal entities: the literal replacement text
    bool External = false;
    bool Checked = false;
    bool InProgress = false;
    uint64_t Size = 0; // the expansion's size, once checked
};

struct TOpenElement {
    TXMLDomNode* Node;
    std::string_view QName;
    std::size_t NsMark;
};

// A stack with room for N items in place and on the heap beyond: most documents allocate
// nothing for it, and its growth stays out of the tag paths.
template <class T, std::size_t N> class TSmallStack
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    TSmallStack() { } // the room in place is left as it is: nothing to clear per document
    TSmallStack(const TSmallStack&) = delete;
    TSmallStack& operator=(const TSmallStack&) = delete;
    std::size_t size() const { return std::size_t(FTop - FBase); }
    bool empty() const { return FTop == FBase; }
    const T& back() const { return FTop[-1]; }
    const T& operator[](std::size_t i) const { return FBase[i]; }
    [[gnu::always_inline]] void push_back(const T& v)
    {
        if (FTop == FEnd) Grow();
        *FTop++ = v;
    }
    void pop_back() { --FTop; }

private:
    [[gnu::noinline]] void Grow()
    {
        const std::size_t count = size();
        std::unique_ptr<T[]> heap(new T[count * 2]);
        std::copy(FBase, FTop, heap.get());
        FHeap = std::move(heap);
        FBase = FHeap.get();
        FTop = FBase + count;
        FEnd = FBase + count * 2;
    }
    union
    {
        T FLocal[N];
    };
    std::unique_ptr<T[]> FHeap;
    T* FBase = FLocal;
    T* FTop = FLocal;
    T* FEnd = FLocal + N;
};

class TXMLParser
{
public:
    TXMLParser(TXMLDomDocument& doc, const TXMLParseLimits& limits)
        : FDoc(doc), FBegin(doc.Data), FEnd(doc.Data + doc.Size), P(FBegin), FLimits(limits)
    { }
    void Run();

private:
    [[noreturn]] void Fail(const char* at, const std::string& message) const;
    // Fail() with the message's pieces joined out of line, away from the hot paths.
    [[noreturn, gnu::cold, gnu::noinline]] void FailCat(
        const char* at, std::initializer_list<std::string_view> parts) const
    {
        std::string message;
        for (std::string_view part : parts) message.append(part);
        Fail(at, message);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void FailDepth(const char* at) const
    {
        Fail(at, "nesting deeper than " + std::to_string(FLimits.MaxDepth) + " elements");
    }
    bool Starts(std::string_view lit) const
    {
        return std::size_t(FEnd - P) >= lit.size() && std::memcmp(P, lit.data(), lit.size()) == 0;
    }
    // The scans of blanks and names need no bound: the input ends in a NUL, in no class.
    bool SkipBlanks()
    {
        const char* s = P;
        while (kClasses[static_cast<unsigned char>(*P)] & kBlank) ++P;
        return P != s;
    }
    // The same for runs that may be long (indentation between tags).
    const char* SkipBlankRun(const char* p) const
    {
        while (FEnd - p >= 16) {
            if (const unsigned m = NonBlanks(p)) return p + __builtin_ctz(m);
            p += 16;
        }
        while (kClasses[static_cast<unsigned char>(*p)] & kBlank) ++p;
        return p;
    }
    void Expect(char c, const char* what)
    {
        if (P >= FEnd || *P != c) Fail(P, std::string(what));
        ++P;
    }
    std::string_view Name(const char* what);
    // Name() for the common case of an ASCII name without a colon, else Name() itself.
    std::string_view TagName(const char* what)
    {
        if (const char* e = PlainNameEnd(P)) {
            const std::string_view name(P, std::size_t(e - P));
            P = e;
            FNameColon = std::string_view::npos;
            FNameColons = 0;
            return name;
        }
        return Name(what);
    }
    // The end of the name at p when it is an ASCII name without a colon, else null.
    [[gnu::always_inline]] const char* PlainNameEnd(const char* p) const
    {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if ((kClasses[*u] & (kNameStart | kNameChar)) != (kNameStart | kNameChar)) return nullptr;
        // Sixteen bytes at once (the first is a name character): most names end there.
        if (FEnd - p >= 16) {
            if (const unsigned m = NotNameChars(p))
                u += __builtin_ctz(m);
            else
                for (u += 16; kClasses[*u] & kNameChar;) ++u;
        } else {
            for (++u; kClasses[*u] & kNameChar;) ++u;
        }
        if (*u == ':' || *u >= 0x80) return nullptr;
        return reinterpret_cast<const char*>(u);
    }
    bool AtBlank() const { return kClasses[static_cast<unsigned char>(*P)] & kBlank; }
    std::string_view Quoted(const char* what);
    void CheckChars(const char* b, const char* e) const;
    const char* ScanText(const char* p) const;
    void XmlDeclaration();
    void Doctype();
    void EntityDeclaration();
    void SkipDeclaration();
    void Comment(TXMLDomNode* parent);
    void Instruction(TXMLDomNode* parent);
    void CData();
    void Reference(TXMLDomNode* parent);
    void AttributeReference(std::string& out);
    uint32_t CharReference();
    uint64_t EntitySize(TEntity& e, int depth);
    void CheckEntity(TEntity& e, std::string_view name, const char* at);
    std::string_view AttributeValue();
    void Element();
    const char* StartTag(TXMLDomNode* parent, const char* at, const char* nameEnd);
    const char* PlainStartTag(TXMLDomNode* parent, const char* at, const char* nameEnd);
    [[gnu::noinline]] void Declaration(
        std::string_view aname, std::string_view value, const char* attrAt, const char* at);
    [[gnu::noinline]] void CheckAttributes(
        TXMLDomNode* firstAttr, std::size_t count, bool anyColon, std::string_view local);
    const char* EndTag(const char* at);
    [[noreturn, gnu::cold, gnu::noinline]] void EndTagMismatch(const char* at, std::string_view qname) const;
    bool SameBytes(const char* a, const char* b, std::size_t len) const;
    TXMLDomNode* NewNode(TXMLDomNode* parent, TNodeType type, const char* at);
    const TXMLNamespace* Resolve(std::string_view prefix) const;
    // A name Name() read, with the colons it noted there.
    void SplitQName(std::string_view qname, std::size_t colon, int colons, std::string_view& prefix,
        std::string_view& local, const char* at) const;

    // Text of the current element; nonBlank tells whether [b, e) holds more than blanks.
    void AddText(const char* b, const char* e, bool nonBlank)
    {
        if (!FPending) {
            FPendingView = std::string_view(b, std::size_t(e - b));
            FPending = true;
            FPendingNonBlank = nonBlank;
            return;
        }
        if (!FPendingDecoded) {
            FPendingText.assign(FPendingView);
            FPendingDecoded = true;
        }
        FPendingText.append(b, e);
    }
    std::string& DecodedText()
    {
        if (!FPendingDecoded) {
            if (FPending)
                FPendingText.assign(FPendingView);
            else
                FPendingText.clear();
            FPendingDecoded = true;
        }
        FPending = true;
        return FPendingText;
    }
    // The pending text as a node, unless it is blanks only; mostly a view into the input.
    void FlushText(TXMLDomNode* parent, const char* at)
    {
        if (!FPending) return;
        if (FPendingDecoded) return FlushDecodedText(parent, at);
        FPending = false;
        if (FPendingNonBlank) NewNode(parent, TNodeType::ntText, at)->Value = FPendingView;
    }
    void FlushDecodedText(TXMLDomNode* parent, const char* at);

    TXMLDomDocument& FDoc;
    const char* FBegin;
    const char* FEnd;
    const char* P;
    const TXMLParseLimits& FLimits;
    const std::size_t FMaxDepth = std::size_t(std::max(FLimits.MaxDepth, 0));
    TSmallStack<TOpenElement, 64> FOpen;
    // The declarations in scope, innermost last; past a few a look-up goes by prefix.
    TSmallStack<const TXMLNamespace*, 16> FScope;
    // The default namespace's declarations in scope apart: most names have no prefix.
    TSmallStack<const TXMLNamespace*, 16> FDefaults;
    const TXMLNamespace* FDefault = nullptr; // the default namespace in scope, null for none
    void Declare(const TXMLNamespace* ns)
    {
        FScope.push_back(ns);
        if (ns->Prefix.empty()) {
            FDefaults.push_back(ns);
            FDefault = ns->URI.empty() ? nullptr : ns;
        } else {
            Rare().Bindings[ns->Prefix].push_back(ns);
        }
    }
    void Undeclare(std::size_t mark)
    {
        while (FScope.size() > mark) {
            if (FScope.back()->Prefix.empty()) {
                FDefaults.pop_back();
                FDefault = FDefaults.empty() || FDefaults.back()->URI.empty() ? nullptr : FDefaults.back();
            } else {
                Rare().Bindings[FScope.back()->Prefix].pop_back();
            }
            FScope.pop_back();
        }
    }
    // The namespace declarations of the start tag at FDeclTag, as Declaration() read them.
    const char* FDeclTag = nullptr;
    TXMLNamespace* FDeclFirst = nullptr;
    TXMLNamespace* FDeclLast = nullptr;
    std::size_t FDeclCount = 0;
    bool FDeclMany = false;      // FRare->Declared holds the tag's prefixes
    bool FLooseEntities = false; // an external subset or parameter entities: undeclared entities may exist
    bool FPending = false;
    bool FPendingNonBlank = false; // of an undecoded pending text
    bool FPendingDecoded = false;
    std::string_view FPendingView;
    std::string FPendingText;
    std::string FScratch;
    // What the last Name() met: its first colon (npos for none) and how many.
    std::size_t FNameColon = std::string_view::npos;
    int FNameColons = 0;
    // What few documents need, made when first asked for: no cost to the others.
    struct TRare {
        std::unordered_map<std::string_view, std::vector<const TXMLNamespace*>> Bindings; // by prefix
        std::unordered_map<std::string_view, TEntity> Entities;
        // Duplicate checks of tags with many attributes or declarations, kept to reuse their memory.
        std::unordered_set<std::string_view> Declared;
        std::unordered_set<std::string_view> Seen;
        std::unordered_set<std::string> SeenExpanded;
    };
    std::unique_ptr<TRare> FRare;
    [[gnu::noinline]] TRare& MakeRare()
    {
        FRare = std::make_unique<TRare>();
        return *FRare;
    }
    TRare& Rare() { return FRare ? *FRare : MakeRare(); }
    // The entity the document type declares by name, or null.
    TEntity* FindEntity(std::string_view name)
    {
        if (!FRare) return nullptr;
        auto it = FRare->Entities.find(name);
        return it == FRare->Entities.end() ? nullptr : &it->second;
    }
};

void TXMLParser::Fail(const char* at, const std::string& message) const
{
    if (at > FEnd) at = FEnd;
    std::size_t line = 1;
    const char* lineStart = FBegin;
    for (const char* c = FBegin; c < at; ++c)
        if (*c == '\n') {
            ++line;
            lineStart = c + 1;
        }
    throw EDOMParseError("XML parse error: " + message + " (line " + std::to_string(line) + ", column " +
        std::to_string(at - lineStart + 1) + ")");
}

// Characters outside markup's fast paths (comments, CDATA, instructions, declarations).
void TXMLParser::CheckChars(const char* b, const char* e) const
{
    const auto* u = reinterpret_cast<const unsigned char*>(b);
    const auto* ue = reinterpret_cast<const unsigned char*>(e);
    while (u < ue) {
        const unsigned char c = *u;
        if (c >= 0x20 && c < 0x80) {
            ++u;
        } else if (c == '\t' || c == '\n') {
            ++u;
        } else if (c >= 0x80) {
            const int n = Utf8Length(u, ue);
            if (!n) Fail(reinterpret_cast<const char*>(u), "Input is not proper UTF-8");
            u += n;
        } else {
            Fail(reinterpret_cast<const char*>(u), "Char 0x" + std::to_string(unsigned(c)) + " out of allowed range");
        }
    }
}

// Character data from p up to the next '<' or '&' or the end, every character checked.
[[gnu::always_inline]] inline const char* TXMLParser::ScanText(const char* p) const
{
    for (;;) {
        // Most texts of a small file end within 16 bytes; a long one goes on in bulk.
        if (FEnd - p >= 16) {
            if (const unsigned m = TextStops(p)) {
                p += __builtin_ctz(m);
                goto stop;
            }
            p += 16;
            // Then a mesh's short index lists ("<p>0 1 2 ...</p>") end within 16 more.
            if (FEnd - p >= 16) {
                if (const unsigned m = TextStops(p)) {
                    p += __builtin_ctz(m);
                    goto stop;
                }
                p += 16;
            }
#if defined(XML_SCAN_AVX2)
            p = kHasAvx2 ? SkipTextBulkAvx2(p, FEnd) : SkipTextBulk(p, FEnd);
#else
            p = SkipTextBulk(p, FEnd);
#endif
        }
        while (FEnd - p >= 16) {
            if (const unsigned m = TextStops(p)) {
                p += __builtin_ctz(m);
                break;
            }
            p += 16;
        }
    stop:
        if (p >= FEnd) return p;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '<' || c == '&') return p;
        if (c >= 0x20 && c < 0x80) {
            if (c == ']' && FEnd - p >= 3 && p[1] == ']' && p[2] == '>')
                Fail(p, "Sequence ']]>' not allowed in content");
            ++p;
        } else if (c == '\t' || c == '\n') {
            ++p;
        } else if (c >= 0x80) {
            const int n =
                Utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(FEnd));
            if (!n) Fail(p, "Input is not proper UTF-8");
            p += n;
        } else {
            Fail(p, "Char 0x" + std::to_string(unsigned(c)) + " out of allowed range");
        }
    }
}

std::string_view TXMLParser::Name(const char* what)
{
    const auto* s = reinterpret_cast<const unsigned char*>(P);
    const auto* u = s;
    const auto* ue = reinterpret_cast<const unsigned char*>(FEnd);
    FNameColon = std::string_view::npos;
    FNameColons = 0;
    if (u >= ue || (*u < 0x80 && !(kClasses[*u] & kNameStart))) Fail(P, what);
    for (;;) {
        // ASCII name characters in a tight loop; a colon or a UTF-8 sequence stops it.
        while (kClasses[*u] & kNameChar) ++u;
        if (u >= ue) break;
        if (*u == ':') {
            if (!FNameColons++) FNameColon = std::size_t(u - s);
            ++u;
        } else if (*u >= 0x80) {
            const int n = Utf8Length(u, ue);
            if (!n) Fail(reinterpret_cast<const char*>(u), "Input is not proper UTF-8");
            u += n;
        } else {
            break;
        }
    }
    P = reinterpret_cast<const char*>(u);
    return {reinterpret_cast<const char*>(s), std::size_t(u - s)};
}

// A quoted literal without references (versions, encodings, system and public ids).
std::string_view TXMLParser::Quoted(const char* what)
{
    if (P >= FEnd || (*P != '"' && *P != '\'')) Fail(P, what);
    const char q = *P++;
    const char* s = P;
    const void* e = std::memchr(P, q, std::size_t(FEnd - P));
    if (!e) Fail(s, std::string(what) + ": unterminated literal");
    P = static_cast<const char*>(e);
    CheckChars(s, P);
    ++P;
    return {s, std::size_t(P - 1 - s)};
}

[[gnu::always_inline]] inline void TXMLParser::SplitQName(std::string_view qname, std::size_t colon, int colons,
    std::string_view& prefix, std::string_view& local, const char* at) const
{
    if (!colons) {
        prefix = {};
        local = qname;
        return;
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    const auto first = local.empty() ? 0 : static_cast<unsigned char>(local[0]);
    if (prefix.empty() || local.empty() || colons > 1 || (first < 0x80 && !AsciiNameStart(first)))
        FailCat(at, {"Failed to parse QName '", qname, "'"});
}

[[gnu::always_inline]] inline const TXMLNamespace* TXMLParser::Resolve(std::string_view prefix) const
{
    if (prefix.empty()) return FDefault;
    if (prefix == "xml") return &XmlPrefixNamespace;
    if (FScope.size() <= 8) {
        for (std::size_t i = FScope.size(); i-- > 0;)
            if (FScope[i]->Prefix == prefix) return FScope[i]->URI.empty() ? nullptr : FScope[i];
        return nullptr;
    }
    if (!FRare) return nullptr;
    auto it = FRare->Bindings.find(prefix);
    if (it == FRare->Bindings.end() || it->second.empty()) return nullptr;
    return it->second.back()->URI.empty() ? nullptr : it->second.back();
}

[[gnu::always_inline]] inline TXMLDomNode* TXMLParser::NewNode(TXMLDomNode* parent, TNodeType type, const char* at)
{
    // Depth as the document counts it: the root's children are at depth 1.
    if (parent->Type == TNodeType::ntElement && FOpen.size() > FMaxDepth) FailDepth(at);
    TXMLDomNode* n = NewDomNode(FDoc.Arena);
    n->Type = type;
    parent->Append(n);
    return n;
}

void TXMLParser::FlushDecodedText(TXMLDomNode* parent, const char* at)
{
    FPending = false;
    FPendingDecoded = false;
    if (AllBlank(FPendingText)) return;
    const std::string_view text = FDoc.Arena.Copy(FPendingText);
    NewNode(parent, TNodeType::ntText, at)->Value = text;
}

void TXMLParser::XmlDeclaration()
{
    P += 5;
    auto pseudo = [&](std::string_view name) -> std::string_view {
        const char* save = P;
        if (!SkipBlanks() || !Starts(name)) {
            P = save;
            return {};
        }
        P += name.size();
        SkipBlanks();
        Expect('=', "'=' expected in the XML declaration");
        SkipBlanks();
        return Quoted("Blank needed here");
    };
    const std::string_view version = pseudo("version");
    if (version.empty()) Fail(P, "Malformed declaration expecting version");
    if (!version.starts_with("1.")) Fail(P, "Unsupported version '" + std::string(version) + "'");
    FDoc.Version = version;
    pseudo("encoding"); // applied before the parse, if at all
    const std::string_view standalone = pseudo("standalone");
    if (!standalone.empty()) {
        if (standalone != "yes" && standalone != "no") Fail(P, "standalone accepts only 'yes' or 'no'");
        FDoc.Standalone = standalone == "yes" ? 1 : 0;
    }
    SkipBlanks();
    if (!Starts("?>")) Fail(P, "parsing XML declaration: '?>' expected");
    P += 2;
}

void TXMLParser::Comment(TXMLDomNode* parent)
{
    const char* at = P;
    P += 4;
    const char* s = P;
    const std::string_view rest(P, std::size_t(FEnd - P));
    const std::size_t e = rest.find("--");
    if (e == std::string_view::npos) Fail(at, "Comment not terminated");
    if (e + 2 >= rest.size() || rest[e + 2] != '>') Fail(s + e, "Double hyphen within comment");
    CheckChars(s, s + e);
    P = s + e + 3;
    if (parent) NewNode(parent, TNodeType::ntComment, at)->Value = std::string_view(s, e);
}

void TXMLParser::Instruction(TXMLDomNode* parent)
{
    const char* at = P;
    P += 2;
    const std::string_view target = Name("xmlParsePI : no target name");
    if (SameText(target, "xml")) Fail(at, "XML declaration allowed only at the start of the document");
    if (target.find(':') != std::string_view::npos)
        Fail(at, "colons are forbidden from PI names '" + std::string(target) + "'");
    std::string_view data;
    if (!Starts("?>")) {
        if (!SkipBlanks()) Fail(P, "ParsePI: PI " + std::string(target) + " space expected");
        const std::string_view rest(P, std::size_t(FEnd - P));
        const std::size_t e = rest.find("?>");
        if (e == std::string_view::npos) Fail(at, "PI " + std::string(target) + " never end ...");
        CheckChars(P, P + e);
        data = rest.substr(0, e);
        P += e;
    }
    P += 2;
    if (parent) {
        TXMLDomNode* n = NewNode(parent, TNodeType::ntProcessingInstr, at);
        n->Name = target;
        n->Value = data;
    }
}

void TXMLParser::CData()
{
    const char* at = P;
    P += 9;
    const std::string_view rest(P, std::size_t(FEnd - P));
    const std::size_t e = rest.find("]]>");
    if (e == std::string_view::npos) Fail(at, "CData section not finished");
    CheckChars(P, P + e);
    AddText(P, P + e, !AllBlank(std::string_view(P, e)));
    P += e + 3;
}

uint32_t TXMLParser::CharReference()
{
    const char* at = P;
    P += 2;
    uint32_t v = 0;
    int digits = 0;
    if (P < FEnd && *P == 'x') {
        ++P;
        for (; P < FEnd; ++P, ++digits) {
            const char c = *P;
            int d = c >= '0' && c <= '9' ? c - '0'
                : c >= 'a' && c <= 'f'   ? c - 'a' + 10
                : c >= 'A' && c <= 'F'   ? c - 'A' + 10
                                         : -1;
            if (d < 0) break;
            if (v > 0x10FFFF) continue; // far out of range: keep reading the digits
            v = v * 16 + uint32_t(d);
        }
    } else {
        for (; P < FEnd && *P >= '0' && *P <= '9'; ++P, ++digits)
            if (v <= 0x10FFFF) v = v * 10 + uint32_t(*P - '0');
    }
    if (!digits || P >= FEnd || *P != ';') Fail(at, "invalid character reference");
    ++P;
    if (!LegalChar(v)) Fail(at, "xmlParseCharRef: invalid xmlChar value " + std::to_string(v));
    return v;
}

// The size of an entity's full expansion, without expanding it.
uint64_t TXMLParser::EntitySize(TEntity& e, int depth)
{
    if (e.Checked) return e.Size;
    if (e.External) return 0;
    if (e.InProgress || depth > 40) throw std::string("Detected an entity reference loop");
    e.InProgress = true;
    uint64_t size = 0;
    const std::string_view v = e.Value;
    const uint64_t limit = uint64_t(FDoc.Size) * 10 + (uint64_t(1) << 20);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '&' && i + 1 < v.size() && v[i + 1] != '#') {
            const std::size_t semi = v.find(';', i);
            if (semi != std::string_view::npos) {
                if (TEntity* inner = FindEntity(v.substr(i + 1, semi - i - 1))) {
                    size += EntitySize(*inner, depth + 1);
                    i = semi;
                    if (size > limit) throw std::string("Maximum entity amplification factor exceeded");
                    continue;
                }
            }
        }
        ++size;
    }
    e.InProgress = false;
    e.Checked = true;
    e.Size = size;
    return size;
}

void TXMLParser::CheckEntity(TEntity& e, std::string_view name, const char* at)
{
    try {
        EntitySize(e, 0);
    } catch (const std::string& message) {
        Fail(at, message + " (entity '" + std::string(name) + "')");
    }
}

char PredefinedEntity(std::string_view name)
{
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "apos") return '\'';
    if (name == "quot") return '"';
    return 0;
}

void TXMLParser::Reference(TXMLDomNode* parent)
{
    const char* at = P;
    if (P + 1 < FEnd && P[1] == '#') {
        AppendUtf8(DecodedText(), CharReference());
        return;
    }
    ++P;
    const std::string_view name = Name("xmlParseEntityRef: no name");
    Expect(';', "EntityRef: expecting ';'");
    if (char c = PredefinedEntity(name)) {
        DecodedText() += c;
        return;
    }
    TEntity* e = FindEntity(name);
    if (!e && !FLooseEntities) Fail(at, "Entity '" + std::string(name) + "' not defined");
    if (e) CheckEntity(*e, name, at);
    FlushText(parent, at);
    TXMLDomNode* n = NewNode(parent, TNodeType::ntEntityRef, at);
    n->Name = name;
    if (e) n->Value = e->Value;
}

// A reference inside an attribute value, decoded into out; a declared entity stays a reference.
void TXMLParser::AttributeReference(std::string& out)
{
    const char* at = P;
    if (P + 1 < FEnd && P[1] == '#') {
        AppendUtf8(out, CharReference());
        return;
    }
    ++P;
    const std::string_view name = Name("xmlParseEntityRef: no name");
    Expect(';', "EntityRef: expecting ';'");
    if (char c = PredefinedEntity(name)) {
        out += c;
        return;
    }
    TEntity* e = FindEntity(name);
    if (!e && !FLooseEntities) Fail(at, "Entity '" + std::string(name) + "' not defined");
    if (e) {
        if (e->External) Fail(at, "Attribute references external entity '" + std::string(name) + "'");
        CheckEntity(*e, name, at);
    }
    out.append(at, P);
}

std::string_view TXMLParser::AttributeValue()
{
    if (P >= FEnd || (*P != '"' && *P != '\'')) Fail(P, "AttValue: \" or ' expected");
    const char q = *P++;
    const char* s = P;
    // Fast path: a value that needs no decoding is a view into the input.
    for (;;) {
        while (FEnd - P >= 16) {
            if (const unsigned m = ValueStops(P, q)) {
                P += __builtin_ctz(m);
                break;
            }
            P += 16;
        }
        if (P >= FEnd) Fail(s, "AttValue: ' expected");
        const auto c = static_cast<unsigned char>(*P);
        if (c == static_cast<unsigned char>(q)) {
            ++P;
            return {s, std::size_t(P - 1 - s)};
        }
        if (c >= 0x20 && c < 0x80 && c != '<' && c != '&') {
            ++P;
        } else if (c >= 0x80) {
            const int n =
                Utf8Length(reinterpret_cast<const unsigned char*>(P), reinterpret_cast<const unsigned char*>(FEnd));
            if (!n) Fail(P, "Input is not proper UTF-8");
            P += n;
        } else {
            break;
        }
    }
    std::string& out = FScratch;
    out.assign(s, P);
    for (;;) {
        if (P >= FEnd) Fail(s, "AttValue: ' expected");
        const auto c = static_cast<unsigned char>(*P);
        if (c == static_cast<unsigned char>(q)) {
            ++P;
            return FDoc.Arena.Copy(out);
        }
        if (c == '<') Fail(P, "Unescaped '<' not allowed in attributes values");
        if (c == '&') {
            AttributeReference(out);
        } else if (c == '\t' || c == '\n') {
            out += ' '; // attribute-value normalisation
            ++P;
        } else if (c >= 0x20 && c < 0x80) {
            out += char(c);
            ++P;
        } else if (c >= 0x80) {
            const int n =
                Utf8Length(reinterpret_cast<const unsigned char*>(P), reinterpret_cast<const unsigned char*>(FEnd));
            if (!n) Fail(P, "Input is not proper UTF-8");
            out.append(P, std::size_t(n));
            P += n;
        } else {
            Fail(P, "Char 0x" + std::to_string(unsigned(c)) + " out of allowed range");
        }
    }
}

void TXMLParser::SkipDeclaration()
{
    // <!ELEMENT, <!ATTLIST, <!NOTATION: up to the '>' that no literal holds.
    const char* at = P;
    P += 2;
    while (P < FEnd && *P != '>') {
        if (*P == '"' || *P == '\'') {
            Quoted("literal");
            continue;
        }
        ++P;
    }
    if (P >= FEnd) Fail(at, "markup declaration not terminated");
    CheckChars(at, P);
    ++P;
}

void TXMLParser::EntityDeclaration()
{
    const char* at = P;
    P += 8;
    if (!SkipBlanks()) Fail(P, "Space required after '<!ENTITY'");
    bool parameter = false;
    if (P < FEnd && *P == '%') {
        parameter = true;
        ++P;
        if (!SkipBlanks()) Fail(P, "Space required after '%'");
    }
    const std::string_view name = Name("xmlParseEntityDecl: no name");
    if (!SkipBlanks()) Fail(P, "Space required after the entity name");
    TEntity e;
    if (P < FEnd && (*P == '"' || *P == '\'')) {
        e.Value = Quoted("EntityValue: \" or ' expected");
    } else if (Starts("SYSTEM") || Starts("PUBLIC")) {
        const bool pub = *P == 'P';
        P += 6;
        if (!SkipBlanks()) Fail(P, "Space required after 'SYSTEM' or 'PUBLIC'");
        Quoted("Literal expected");
        if (pub) {
            if (!SkipBlanks()) Fail(P, "Space required after the public identifier");
            Quoted("SystemLiteral \" or ' expected");
        }
        e.External = true;
        const char* save = P;
        if (SkipBlanks() && Starts("NDATA")) {
            P += 5;
            if (!SkipBlanks()) Fail(P, "Space required after 'NDATA'");
            Name("NDATA: notation name expected");
        } else {
            P = save;
        }
    } else {
        Fail(P, "Entity value required");
    }
    SkipBlanks();
    if (P >= FEnd || *P != '>') Fail(at, "xmlParseEntityDecl: entity " + std::string(name) + " not terminated");
    ++P;
    if (!parameter) Rare().Entities.emplace(name, e); // the first declaration binds
}

void TXMLParser::Doctype()
{
    const char* at = P;
    P += 9;
    if (!SkipBlanks()) Fail(P, "Space required after 'DOCTYPE'");
    const std::string_view name = Name("xmlParseDocTypeDecl : no DOCTYPE name");
    SkipBlanks();
    if (Starts("SYSTEM") || Starts("PUBLIC")) {
        const bool pub = *P == 'P';
        P += 6;
        if (!SkipBlanks()) Fail(P, "Space required after 'SYSTEM' or 'PUBLIC'");
        Quoted("Literal expected");
        if (pub) {
            if (!SkipBlanks()) Fail(P, "Space required after the public identifier");
            Quoted("SystemLiteral \" or ' expected");
        }
        FLooseEntities = true;
        SkipBlanks();
    }
    if (P < FEnd && *P == '[') {
        ++P;
        for (;;) {
            SkipBlanks();
            if (P >= FEnd) Fail(at, "DOCTYPE improperly terminated");
            if (*P == ']') {
                ++P;
                break;
            }
            if (*P == '%') {
                ++P;
                Name("PEReference: no name");
                Expect(';', "PEReference: expecting ';'");
                FLooseEntities = true;
            } else if (Starts("<!--")) {
                Comment(nullptr);
            } else if (Starts("<?")) {
                Instruction(nullptr);
            } else if (Starts("<!ENTITY")) {
                EntityDeclaration();
            } else if (Starts("<!ELEMENT") || Starts("<!ATTLIST") || Starts("<!NOTATION")) {
                SkipDeclaration();
            } else {
                Fail(P, "xmlParseInternalSubset: error detected in Markup declaration");
            }
        }
        SkipBlanks();
    }
    Expect('>', "DOCTYPE improperly terminated");
    TXMLDomNode* n = NewNode(&FDoc.Root, TNodeType::ntDocType, at);
    n->Name = name;
    n->Value = std::string_view(at, std::size_t(P - at)); // written back as it stood
}

// The name of a parsed attribute as the tag has it: a prefixed one's local name follows its
// prefix (as long as the declaration's) and a colon in the input.
std::string_view WrittenName(const TXMLDomNode* a)
{
    if (!a->Ns) return a->Name;
    const std::size_t p = a->Ns->Prefix.size() + 1;
    return {a->Name.data() - p, a->Name.size() + p};
}

// A namespace declaration (an xmlns or xmlns:prefix attribute) of the start tag at "at", out of the
// tag's hot loop.
void TXMLParser::Declaration(std::string_view aname, std::string_view value, const char* attrAt, const char* at)
{
    if (FDeclTag != at) {
        FDeclTag = at;
        FDeclFirst = FDeclLast = nullptr;
        FDeclCount = 0;
        FDeclMany = false;
    }
    const std::string_view prefix = aname.size() > 5 ? aname.substr(6) : std::string_view();
    if (aname.size() > 5 && (prefix.empty() || prefix.find(':') != std::string_view::npos))
        FailCat(attrAt, {"Failed to parse QName '", aname, "'"});
    if (prefix == "xmlns") Fail(attrAt, "redefinition of the xmlns prefix is forbidden");
    if (!prefix.empty() && value.empty()) FailCat(attrAt, {"xmlns:", prefix, ": Empty XML namespace is not allowed"});
    bool twice = false;
    if (FDeclCount <= 16) {
        for (const TXMLNamespace* d = FDeclFirst; d; d = d->Next) twice = twice || d->Prefix == prefix;
    } else {
        if (!FDeclMany) {
            Rare().Declared.clear();
            for (const TXMLNamespace* d = FDeclFirst; d; d = d->Next) FRare->Declared.insert(d->Prefix);
            FDeclMany = true;
        }
        twice = !FRare->Declared.insert(prefix).second;
    }
    if (twice) FailCat(attrAt, {"Attribute ", aname, " redefined"});
    if (prefix == "xml") {
        if (value != kXmlNamespaceURI) Fail(attrAt, "xml namespace prefix mapped to wrong URI");
        return;
    }
    auto* ns = FDoc.Arena.New<TXMLNamespace>();
    ns->Prefix = prefix;
    ns->URI = value;
    if (FDeclLast)
        FDeclLast->Next = ns;
    else
        FDeclFirst = ns;
    FDeclLast = ns;
    ++FDeclCount;
    Declare(ns);
}

// The attributes of a tag with prefixed names or many attributes: names split, prefixes
// resolved, duplicates by written name and by namespace and local name.
void TXMLParser::CheckAttributes(TXMLDomNode* firstAttr, std::size_t count, bool anyColon, std::string_view local)
{
    if (count > 16) {
        Rare().Seen.clear();
        FRare->SeenExpanded.clear();
    }
    for (TXMLDomNode* attr = firstAttr; attr; attr = attr->Next) {
        const std::string_view written = attr->Name;
        const char* attrAt = written.data();
        std::string_view ap, al;
        if (anyColon) {
            const std::size_t colon = written.find(':');
            int colons = 0;
            if (colon != std::string_view::npos)
                colons = written.find(':', colon + 1) == std::string_view::npos ? 1 : 2;
            SplitQName(written, colon, colons, ap, al, attrAt);
        } else {
            al = written;
        }
        attr->Name = al;
        if (!ap.empty()) {
            attr->Ns = Resolve(ap);
            if (!attr->Ns)
                Fail(attrAt,
                    "Namespace prefix " + std::string(ap) + " for " + std::string(al) + " on " + std::string(local) +
                        " is not defined");
        }
        if (count <= 16) {
            for (const TXMLDomNode* o = firstAttr; o != attr; o = o->Next)
                if (WrittenName(o) == written) FailCat(attrAt, {"Attribute ", written, " redefined"});
            if (attr->Ns)
                for (const TXMLDomNode* o = firstAttr; o != attr; o = o->Next)
                    if (o->Ns && o->Name == al && o->Ns->URI == attr->Ns->URI)
                        Fail(attrAt,
                            "Namespaced Attribute " + std::string(al) + " in '" + std::string(attr->Ns->URI) +
                                "' redefined");
        } else {
            if (!FRare->Seen.insert(written).second) FailCat(attrAt, {"Attribute ", written, " redefined"});
            if (attr->Ns && !FRare->SeenExpanded.insert(std::string(attr->Ns->URI) + '\n' + std::string(al)).second)
                Fail(attrAt,
                    "Namespaced Attribute " + std::string(al) + " in '" + std::string(attr->Ns->URI) + "' redefined");
        }
    }
}

// The start tag at "at"; nameEnd is where PlainNameEnd() found its name to end, if it did. The
// cursor after it.
const char* TXMLParser::StartTag(TXMLDomNode* parent, const char* const at, const char* nameEnd)
{
    // The cursor is a local (P is set around the calls that read it): the stores of the
    // nodes' views could alias a member, which the compiler would then reload each time.
    const char* p = at + 1;
    std::string_view qname;
    const bool plain = nameEnd; // an ASCII name without a colon
    if (plain) {
        qname = std::string_view(p, std::size_t(nameEnd - p));
        p = nameEnd;
    } else {
        P = p;
        qname = Name("StartTag: invalid element name");
        p = P;
    }
    // The element's node, put in the tree once the tag is read. Its attributes as written,
    // linked in order; their names are split once the tag is read.
    // In locals: the stores of the nodes could alias the members, which would then be reloaded.
    const char* const end = FEnd;
    TXMLArena& arena = FDoc.Arena;
    TXMLDomNode* n = NewDomNode(arena);
    TXMLDomNode* lastAttr = nullptr;
    unsigned count = 0;
    bool anyColon = false;
    bool empty = false;
    const auto atBlank = [&] { return (kClasses[static_cast<unsigned char>(*p)] & kBlank) != 0; };
    const auto skipBlanks = [&] {
        while (kClasses[static_cast<unsigned char>(*p)] & kBlank) ++p;
    };
    // The input ends in a NUL, which no test of a character here takes: p needs no bound
    // before one.
    for (;;) {
        // Mostly one space before an attribute.
        bool blank = *p == ' ';
        p += blank;
        if (atBlank()) {
            blank = true;
            skipBlanks();
        }
        if (*p == '>') {
            ++p;
            break;
        }
        if (*p == '/') {
            if (p[1] != '>') FailCat(p, {"Couldn't find end of Start Tag ", qname});
            p += 2;
            empty = true;
            break;
        }
        if (p >= end) FailCat(at, {"Couldn't find end of Start Tag ", qname});
        if (!blank) Fail(p, "attributes construct error");
        const char* attrAt = p;
        std::string_view aname;
        // Attribute names are short mostly: a byte a step costs less than a sixteen-byte scan.
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        if ((kClasses[*u] & (kNameStart | kNameChar)) == (kNameStart | kNameChar)) do
                ++u;
            while (kClasses[*u] & kNameChar);
        if (u != reinterpret_cast<const unsigned char*>(p) && *u != ':' && *u < 0x80) {
            aname = std::string_view(p, std::size_t(reinterpret_cast<const char*>(u) - p));
            p = reinterpret_cast<const char*>(u);
        } else {
            P = p;
            aname = Name("attributes construct error");
            p = P;
            anyColon = anyColon || FNameColons != 0;
        }
        if (atBlank()) skipBlanks();
        if (*p != '=') FailCat(p, {"Specification mandates value for attribute ", aname});
        ++p;
        if (atBlank()) skipBlanks();
        // A value that needs no decoding, in place; any other through AttributeValue().
        std::string_view value;
        const char q = *p;
        if (q == '"' || q == '\'') {
            const char* v = p + 1;
            for (;;) {
                if (end - v < 16) {
                    v = nullptr;
                    break;
                }
                const unsigned m = q == '"' ? ValueStops(v, '"') : ValueStops(v, '\'');
                if (!m) {
                    v += 16;
                    continue;
                }
                v += __builtin_ctz(m);
                if (*v != q) v = nullptr;
                break;
            }
            if (v) {
                value = std::string_view(p + 1, std::size_t(v - p - 1));
                p = v + 1;
            } else {
                P = p;
                value = AttributeValue();
                p = P;
            }
        } else {
            P = p;
            value = AttributeValue();
            p = P;
        }
        if (aname[0] == 'x' && (aname == "xmlns" || aname.starts_with("xmlns:"))) {
            Declaration(aname, value, attrAt, at);
            continue;
        }
        auto* attr = NewDomNode(arena);
        attr->Type = TNodeType::ntAttribute;
        attr->Parent = n;
        attr->Name = aname;
        attr->Value = value;
        attr->Prev = lastAttr;
        if (lastAttr)
            lastAttr->Next = attr;
        else
            n->Attrs = attr;
        lastAttr = attr;
        ++count;
    }

    // Depth as the document counts it (as in NewNode()): the open elements are the new one's
    // ancestors, and none is open at the root.
    if (FOpen.size() > FMaxDepth) FailDepth(at);
    n->Type = TNodeType::ntElement;
    parent->Append(n);
    // The scope before the tag's own declarations, which it ends.
    std::size_t mark = FScope.size();
    if (FDeclTag == at) {
        n->NsDefs = FDeclFirst;
        mark -= FDeclCount;
    }
    std::string_view local = qname;
    n->Ns = FDefault;
    if (!plain) {
        std::string_view prefix;
        const std::size_t colon = qname.find(':');
        int colons = 0;
        if (colon != std::string_view::npos) colons = qname.find(':', colon + 1) == std::string_view::npos ? 1 : 2;
        SplitQName(qname, colon, colons, prefix, local, at);
        n->Ns = Resolve(prefix);
        if (!prefix.empty() && !n->Ns) FailCat(at, {"Namespace prefix ", prefix, " on ", local, " is not defined"});
    }
    n->Name = local;

    // Attributes: duplicates by their written name and by namespace and local name.
    if (count > 1 || anyColon) {
        TXMLDomNode* const firstAttr = n->Attrs;
        if (!anyColon && count <= 16) {
            // No prefixes: every name is as written and in no namespace.
            for (const TXMLDomNode* attr = firstAttr->Next; attr; attr = attr->Next)
                for (const TXMLDomNode* o = firstAttr; o != attr; o = o->Next)
                    if (o->Name.size() == attr->Name.size() && o->Name[0] == attr->Name[0] && o->Name == attr->Name)
                        FailCat(attr->Name.data(), {"Attribute ", attr->Name, " redefined"});
        } else {
            CheckAttributes(firstAttr, count, anyColon, local);
        }
    }
    if (empty) {
        if (FScope.size() > mark) Undeclare(mark);
    } else {
        FOpen.push_back({n, qname, mark});
    }
    return p;
}

// A start tag without attributes, "<name>" or "<name/>" at "at", whose name ends at nameEnd (no
// colon in it): the cursor after it.
[[gnu::always_inline]] inline const char* TXMLParser::PlainStartTag(
    TXMLDomNode* parent, const char* at, const char* nameEnd)
{
    if (FOpen.size() > FMaxDepth) FailDepth(at);
    TXMLDomNode* n = NewDomNode(FDoc.Arena);
    n->Type = TNodeType::ntElement;
    parent->Append(n);
    n->Ns = FDefault;
    const std::string_view name(at + 1, std::size_t(nameEnd - at - 1));
    n->Name = name;
    if (*nameEnd == '/') return nameEnd + 2;
    FOpen.push_back({n, name, FScope.size()});
    return nameEnd + 1;
}

// Whether len bytes at a and b are equal; the open name an end tag repeats is short mostly,
// and both lie in the input, b before a: what can be read from a can be read from b.
inline bool TXMLParser::SameBytes(const char* a, const char* b, std::size_t len) const
{
#if defined(__SSE2__)
    if (len <= 16 && FEnd - a >= 16) {
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(a), Load16(b))));
        const unsigned want = (1u << len) - 1;
        return (same & want) == want;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (len <= 8 && FEnd - a >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        uint64_t d = x ^ y;
        if (len < 8) d &= (uint64_t(1) << (len * 8)) - 1; // the first len bytes
        return d == 0;
    }
#endif
    return std::memcmp(a, b, len) == 0;
}

// The end tag ("</") at "at"; the cursor after it.
[[gnu::always_inline]] inline const char* TXMLParser::EndTag(const char* const at)
{
    const char* p = at + 2;
    const TOpenElement& open = FOpen.back();
    // Mostly the end tag repeats the open name: compared in place, with no name scan.
    const std::size_t len = open.QName.size();
#if defined(__SSE2__)
    // Mostly "</name>" itself: the name and the '>' after it in one step.
    if (len < 16 && FEnd - p >= 16) {
        const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p), Load16(open.QName.data()))));
        const unsigned want = (1u << len) - 1;
        if ((same & want) == want && p[len] == '>') {
            if (FScope.size() > open.NsMark) Undeclare(open.NsMark);
            FOpen.pop_back();
            return p + len + 1;
        }
    }
#endif
    if (std::size_t(FEnd - p) > len && SameBytes(p, open.QName.data(), len) &&
        static_cast<unsigned char>(p[len]) < 0x80 && !(kClasses[static_cast<unsigned char>(p[len])] & kNameChar) &&
        p[len] != ':') {
        p += len;
    } else {
        P = p;
        const std::string_view qname = Name("xmlParseEndTag: '</' not found");
        p = P;
        if (qname != open.QName) EndTagMismatch(at, qname);
    }
    while (kClasses[static_cast<unsigned char>(*p)] & kBlank) ++p;
    if (p >= FEnd || *p != '>') Fail(p, "expected '>'");
    if (FScope.size() > open.NsMark) Undeclare(open.NsMark);
    FOpen.pop_back();
    return p + 1;
}

void TXMLParser::EndTagMismatch(const char* at, std::string_view qname) const
{
    const TOpenElement& open = FOpen.back();
    std::size_t line = 1;
    for (const char* c = FBegin; c < open.QName.data(); ++c) line += *c == '\n';
    Fail(at,
        "Opening and ending tag mismatch: " + std::string(open.QName) + " line " + std::to_string(line) + " and " +
            std::string(qname));
}

void TXMLParser::Element()
{
    const char* p = StartTag(&FDoc.Root, P, PlainNameEnd(P + 1));
    while (!FOpen.empty()) {
        TXMLDomNode* cur = FOpen.back().Node;
        const char* const s = p;
        if (kClasses[static_cast<unsigned char>(*p)] & kBlank) p = SkipBlankRun(p);
        const char* const text = p;
        if (*p != '<' && p < FEnd) p = ScanText(p); // its first character, if any, is no blank
        if (*p == '<' && p[1] != '!' && !FPending) {
            // Mostly: a tag or an instruction, no text pending (blanks alone are no node). The
            // input ends in a NUL: p[1] can be read.
            if (p > text) NewNode(cur, TNodeType::ntText, p)->Value = std::string_view(s, std::size_t(p - s));
        } else {
            if (p > text) {
                AddText(s, p, true);
            } else if (p > s && (FPending || (p < FEnd && (*p == '&' || (p + 1 < FEnd && p[1] == '!'))))) {
                AddText(s, p, false); // blanks that may join a text (a reference, CDATA) are no node alone
            }
            P = p;
            if (p >= FEnd) FailCat(p, {"Premature end of data in tag ", FOpen.back().QName});
            if (*p == '&') {
                Reference(cur);
                p = P;
                continue;
            }
            // *p == '<'
            if (p[1] == '!') {
                if (Starts("<![CDATA[")) {
                    CData();
                } else {
                    if (FPending) FlushText(cur, p);
                    if (!Starts("<!--")) Fail(p, "StartTag: invalid element name");
                    Comment(cur);
                }
                p = P;
                continue;
            }
            if (FPending) FlushText(cur, p);
        }
        if (p[1] == '/') {
            p = EndTag(p);
            continue;
        }
        if (p[1] == '?') {
            P = p;
            Instruction(cur);
            p = P;
            continue;
        }
        const char* const nameEnd = PlainNameEnd(p + 1);
        if (nameEnd && (*nameEnd == '>' || (*nameEnd == '/' && nameEnd[1] == '>'))) {
            p = PlainStartTag(cur, p, nameEnd);
            continue;
        }
        p = StartTag(cur, p, nameEnd);
    }
    P = p;
}

void TXMLParser::Run()
{
    if (Starts("<?xml") && P + 5 < FEnd && XmlBlank(P[5])) XmlDeclaration();
    bool root = false, doctype = false;
    for (;;) {
        SkipBlanks();
        if (P >= FEnd) break;
        if (*P != '<') Fail(P, root ? "Extra content at the end of the document" : "Start tag expected, '<' not found");
        if (Starts("<?")) {
            Instruction(&FDoc.Root);
        } else if (Starts("<!--")) {
            Comment(&FDoc.Root);
        } else if (Starts("<!DOCTYPE")) {
            if (doctype || root) Fail(P, "Extra content at the end of the document");
            Doctype();
            doctype = true;
        } else if (root) {
            Fail(P, "Extra content at the end of the document");
        } else {
            Element();
            root = true;
        }
    }
    if (!root) Fail(P, FEnd == FBegin ? "Document is empty" : "Start tag expected, '<' not found");
}

// ---------------------------------------------------------------------------------------------
// Writing

void EscapeText(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

void EscapeAttribute(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
        }
    }
}

void WriteQName(std::string& out, const TXMLDomNode* n)
{
    if (n->Ns && !n->Ns->Prefix.empty()) out.append(n->Ns->Prefix).append(1, ':');
    out.append(n->Name);
}

void WriteStartTag(std::string& out, const TXMLDomNode* n)
{
    out += '<';
    WriteQName(out, n);
    for (const TXMLNamespace* d = n->NsDefs; d; d = d->Next) {
        out += " xmlns";
        if (!d->Prefix.empty()) out.append(1, ':').append(d->Prefix);
        out += "=\"";
        EscapeAttribute(out, d->URI);
        out += '"';
    }
    for (const TXMLDomNode* a = n->Attrs; a; a = a->Next) {
        out += ' ';
        WriteQName(out, a);
        out += "=\"";
        EscapeAttribute(out, a->Value);
        out += '"';
    }
}

// One node and everything under it, iteratively.
void WriteTree(std::string& out, const TXMLDomNode* top)
{
    const TXMLDomNode* n = top;
    for (;;) {
        bool descended = false;
        switch (n->Type) {
        case TNodeType::ntElement:
            WriteStartTag(out, n);
            if (n->First) {
                out += '>';
                n = n->First;
                descended = true;
            } else {
                out += "/>";
            }
            break;
        case TNodeType::ntText: EscapeText(out, n->Value); break;
        case TNodeType::ntCData: out.append("<![CDATA[").append(n->Value).append("]]>"); break;
        case TNodeType::ntComment: out.append("<!--").append(n->Value).append("-->"); break;
        case TNodeType::ntProcessingInstr:
            out.append("<?").append(n->Name);
            if (!n->Value.empty()) out.append(1, ' ').append(n->Value);
            out += "?>";
            break;
        case TNodeType::ntEntityRef: out.append(1, '&').append(n->Name).append(1, ';'); break;
        case TNodeType::ntDocType: out.append(n->Value); break;
        default: break;
        }
        if (descended) continue;
        // Up past finished elements to the next sibling.
        while (n != top && !n->Next) {
            n = n->Parent;
            out += "</";
            WriteQName(out, n);
            out += '>';
        }
        if (n == top) return;
        n = n->Next;
    }
}

} // namespace

std::unique_ptr<TXMLDomDocument> ParseXMLDom(const char* data, std::size_t size, bool decodedText,
    const TXMLParseLimits& limits, std::string* adopt, fmx::TByteBuffer* adoptBuffer)
{
    std::string converted;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
    } else if (!decodedText) {
        const auto* u = reinterpret_cast<const unsigned char*>(data);
        std::string from;
        std::size_t skip = 0;
        if (size >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
            from = "UTF-16LE";
            skip = 2;
        } else if (size >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
            from = "UTF-16BE";
            skip = 2;
        } else if (size >= 4 && u[0] == '<' && u[1] == 0 && u[2] != 0 && u[3] == 0) {
            from = "UTF-16LE";
        } else if (size >= 4 && u[0] == 0 && u[1] == '<' && u[2] == 0 && u[3] != 0) {
            from = "UTF-16BE";
        } else {
            from = DeclaredEncoding(data, size);
            // UTF-8 under its names; a UTF-16 label on 8-bit text is taken as a mislabel.
            if (SameText(from, "UTF-8") || SameText(from, "UTF8") || SameText(from, "US-ASCII") ||
                SameText(from, "ASCII") || SameText(from, "UTF-16"))
                from.clear();
        }
        if (!from.empty()) {
            converted = ConvertToUtf8(data + skip, size - skip, from);
            if (converted.size() >= 3 && std::memcmp(converted.data(), "\xEF\xBB\xBF", 3) == 0) converted.erase(0, 3);
            data = converted.data();
            size = converted.size();
            adopt = &converted;
        }
    }

    // The document keeps the buffer it is given, else a copy of its own; the text starts
    // offset bytes into it (after a byte-order mark).
    auto doc = std::make_unique<TXMLDomDocument>();
    char* out = nullptr;
    std::size_t offset = 0;
    if (adopt) {
        offset = std::size_t(data - adopt->data());
        doc->Text = std::move(*adopt);
        out = doc->Text.data() + offset;
    } else if (adoptBuffer) {
        offset = std::size_t(data - adoptBuffer->get());
        doc->Copy = std::move(*adoptBuffer);
        out = doc->Copy.get() + offset;
    } else {
        doc->Copy.reset(new char[size + 1]);
        out = doc->Copy.get();
        if (size) std::memcpy(out, data, size); // an empty input may come with no buffer at all
    }
    out[size] = '\0'; // a stop for the scans of names and blanks
    doc->Data = out;
    doc->Size = size;
    // A node (112 bytes) for every 20 bytes or so of a small COLLADA file, and the binding's
    // objects beside them: most small documents fit in the first block.
    doc->Arena.Expect(size * 8);
    // Line ends are normalised to "\n" where the input has a "\r". A file with "\r\n" line ends
    // shows one in its first lines (kFirstLines bytes): the rest is not searched before the parse.
    // A later "\r" fails the parse (none is a blank to it, and every other scan stops at a
    // control), which is then run again on the normalised text, giving its own tree or error.
    constexpr std::size_t kFirstLines = 1024;
    if (!size || !std::memchr(out, '\r', std::min<std::size_t>(size, kFirstLines))) {
        try {
            TXMLParser(*doc, limits).Run();
            return doc;
        } catch (const EDOMParseError&) {
            if (size <= kFirstLines || !std::memchr(out + kFirstLines, '\r', size - kFirstLines)) throw;
        }
    }
    auto normalised = std::make_unique<TXMLDomDocument>();
    normalised->Text = std::move(doc->Text);
    normalised->Copy = std::move(doc->Copy);
    doc.reset();
    out = (normalised->Copy ? normalised->Copy.get() : normalised->Text.data()) +
        offset; // a short string moves its bytes
    // In place, run by run between the "\r"s (memmove: the runs move down, never up).
    const char* cr = static_cast<const char*>(std::memchr(out, '\r', size));
    std::size_t o = std::size_t(cr - out);
    std::size_t i = o;
    while (i < size) {
        // out[i] is a "\r"
        out[o++] = '\n';
        ++i;
        if (i < size && out[i] == '\n') ++i;
        const void* next = i < size ? std::memchr(out + i, '\r', size - i) : nullptr;
        const std::size_t end = next ? std::size_t(static_cast<const char*>(next) - out) : size;
        if (end > i) std::memmove(out + o, out + i, end - i);
        o += end - i;
        i = end;
    }
    out[o] = '\0';
    normalised->Data = out;
    normalised->Size = o;
    normalised->Arena.Expect(o * 8);
    TXMLParser(*normalised, limits).Run();
    return normalised;
}

std::string SerializeXMLDom(const TXMLDomDocument& doc)
{
    std::string out;
    out.reserve(doc.Size + 64);
    out.append("<?xml version=\"").append(doc.Version).append("\" encoding=\"UTF-8\"");
    if (doc.Standalone >= 0) out.append(doc.Standalone ? " standalone=\"yes\"" : " standalone=\"no\"");
    out += "?>\n";
    for (const TXMLDomNode* n = doc.Root.First; n; n = n->Next) {
        WriteTree(out, n);
        out += '\n';
    }
    return out;
}

} // namespace fmx
