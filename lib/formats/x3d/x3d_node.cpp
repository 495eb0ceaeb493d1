#include "lib/formats/x3d/x3d_node.h"

#include "framework/core/checked_reader.h"
#include "framework/core/cpu_features.h"
#include "framework/core/short_decimal.h"
#include "lib/formats/reader_front_end.h"
#include "lib/formats/x3d/x3d_document.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <unordered_set>

namespace vantrel {

namespace {

// Deep enough for any scene; the walk recurses once per level.
constexpr int kMaxNesting = 256;

// A comma or a blank (as fmx::IsBlank) by table: lists test every byte between their numbers.
constexpr auto kSeparators = [] {
    std::array<bool, 256> t{};
    for (int c = 1; c <= 32; ++c) t[size_t(c)] = true;
    t[size_t(',')] = true;
    return t;
}();

bool IsSeparator(char c) { return kSeparators[static_cast<unsigned char>(c)]; }

template <class F> void ForEachToken(std::string_view AText, F&& AVisit)
{
    size_t i = 0;
    while (i < AText.size()) {
        while (i < AText.size() && IsSeparator(AText[i])) ++i;
        size_t e = i;
        while (e < AText.size() && !IsSeparator(AText[e])) ++e;
        if (e > i) AVisit(AText.substr(i, e - i));
        i = e;
    }
}

// No list holds more values than half its text's length (a value and a separator each). Coordinate
// and index lists run to millions of values: reserving that bound up front spares the copies of
// growing, and the pages of the room that stays unused are never touched.
template <class V> void ReserveForValues(V& AList, std::string_view AText, size_t APerItem)
{
    AList.reserve((AText.size() / 2 + 1) / APerItem);
    AdviseRoom(AList);
}

float FloatOrZero(std::string_view AToken)
{
    float v = 0;
    return fmx::ParseFloatWord(AToken, v) ? v : 0.0f;
}

// The end of the token that starts at p.
const char* TokenEnd(const char* p, const char* e)
{
    while (p < e && !IsSeparator(*p)) ++p;
    return p;
}

// A long list's text given back to its document as the reading passes it (every few MB), so
// that the text and its numbers are not held whole side by side. The readers never look back
// behind their position.
class TTextRelease
{
public:
    TTextRelease(TQd_XmlDocument* ADocument, std::string_view AText)
        : D(ADocument), From(AText.data()),
          Next(ADocument ? reinterpret_cast<uintptr_t>(AText.data()) + kStep : UINTPTR_MAX)
    { }
    // p: where the reading is; everything before it was read.
    void Passed(const char* p)
    {
        if (reinterpret_cast<uintptr_t>(p) >= Next) [[unlikely]]
            Release(p);
    }

private:
    static constexpr size_t kStep = size_t(1) << 20;
    [[gnu::noinline]] void Release(const char* p)
    {
        D->releaseText(std::string_view(From, size_t(p - From)), 0);
        From = p;
        Next = reinterpret_cast<uintptr_t>(p) + kStep;
    }
    TQd_XmlDocument* D;
    const char* From;
    uintptr_t Next;
};

// The numbers of a list one after the other, each as FloatOrZero reads its token, in one pass
// over the text where a token is a short decimal (the usual case).
class TFloatTokens
{
public:
    explicit TFloatTokens(std::string_view AText) : P(AText.data()), E(AText.data() + AText.size()) { }
    TFloatTokens(const char* AStart, const char* AEnd) : P(AStart), E(AEnd) { }
    const char* Position() const { return P; }
    // False when no token is left.
    bool Next(Single& AValue)
    {
        while (P < E && IsSeparator(*P)) ++P;
        if (P == E) return false;
        const char* end = fmx::ParseShortFloat(P, E, AValue);
        if (end && (end == E || IsSeparator(*end))) {
            P = end;
            return true;
        }
        const char* s = P;
        P = TokenEnd(P, E);
        AValue = FloatOrZero(std::string_view(s, size_t(P - s)));
        return true;
    }

private:
    const char* P;
    const char* E;
};

#ifdef FMX_SHORT_DECIMAL_VECTOR
const bool kX3DHasAvx2 = fmx::CpuHasAvx2();

// TFloatTokens::Next from p, which moves past the token read: out of line, so that the usual
// form's loop keeps its position in a register.
[[gnu::noinline]] bool NextToken(const char*& p, const char* e, Single& AValue)
{
    TFloatTokens tokens(p, e);
    const bool found = tokens.Next(AValue);
    p = tokens.Position();
    return found;
}

// Per whole part of n digits and fraction of k (row 8n + k, both below 8), the bytes of the
// window after the sign that the lanes take: lane i of the low half digit i + n - 8 of the whole
// part, lane i of the high half digit i + k - 8 of the fraction; a lane before its part's first
// digit is cleared (its index has the top bit set).
struct TDigitShuffles {
    alignas(16) uint8_t Rows[64][16];
};
constexpr TDigitShuffles kDigitShuffles = [] {
    TDigitShuffles t{};
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k)
            for (int i = 0; i < 8; ++i) {
                const int whole = i + n - 8, fraction = i + k - 8;
                t.Rows[8 * n + k][i] = whole >= 0 ? uint8_t(whole) : uint8_t(0x80);
                t.Rows[8 * n + k][8 + i] = fraction >= 0 ? uint8_t(n + 1 + fraction) : uint8_t(0x80);
            }
    return t;
}();

// TFloatTokens::Next with the usual form read from a window of bytes at once (only where
// CpuHasAvx2): fewer than eight digits before the point and after it, then a separator. The
// digits are summed as fmx::ScanShortDecimalVector sums them, the lanes picked from a table,
// and the value is fmx::ShortDecimalToFloat's without its tests: the range ones always pass
// (at most fourteen digits, seven after the point), and a zero mantissa needs none (0 times the
// power is 0, which the halfway test lets through, signed as -0 is). Any other token goes the
// way of TFloatTokens::Next.
[[gnu::always_inline, gnu::target("avx2")]] inline bool NextVector(const char*& p, const char* e, Single& AValue)
{
    while (p < e && IsSeparator(*p)) ++p;
    if (e - p >= 17) [[likely]] {
        const unsigned negative = *p == '-';
        const char* const q = p + negative; // sixteen bytes readable from here
        const __m128i values = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
        // Bit i for a digit at q[i]; the bits above the window count as stops.
        const uint32_t stops = ~uint32_t(_mm_movemask_epi8(isDigit));
        const unsigned n = unsigned(__builtin_ctz(stops));
        if (n < 8) {
            unsigned k = 0, end = n;
            if (q[n] == '.') {
                k = unsigned(__builtin_ctz(stops >> (n + 1)));
                end = n + 1 + k;
            }
            if (k < 8 && n + k != 0 && IsSeparator(q[end])) {
                const __m128i digits = _mm_shuffle_epi8(
                    values, _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitShuffles.Rows[8 * n + k])));
                const uint64_t mantissa = fmx::ShortDecimalLanesValue(digits, k);
                const uint64_t bits = std::bit_cast<uint64_t>(
                    static_cast<double>(static_cast<int64_t>(mantissa)) * fmx::ShortDecimalNegPow10[k]);
                if (fmx::ShortDecimalRoundsAsText(bits)) [[likely]] {
                    AValue = static_cast<float>(std::bit_cast<double>(bits | uint64_t(negative) << 63));
                    p = q + end + 1; // past the separator that ends it, inside the window
                    return true;
                }
            }
        }
    }
    return NextToken(p, e, AValue);
}

// The classes of the 64 bytes at p, a bit a byte: digits, points, minus signs, separators.
struct TClasses {
    uint64_t Digits, Points, Minus, Separators;
};

[[gnu::always_inline, gnu::target("avx2")]] inline TClasses ClassesAt(const char* p)
{
    TClasses c{};
    for (int half = 0; half < 2; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
        const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
        const __m256i b = _mm256_sub_epi8(v, _mm256_set1_epi8(1));
        // The separators: 1 to 32 (as IsSeparator) and the comma.
        const __m256i sep = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(b, _mm256_set1_epi8(31)), b),
            _mm256_cmpeq_epi8(v, _mm256_set1_epi8(',')));
        const unsigned shift = 32u * unsigned(half);
        c.Digits |=
            uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d))))
            << shift;
        c.Points |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))))) << shift;
        c.Minus |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'))))) << shift;
        c.Separators |= uint64_t(uint32_t(_mm256_movemask_epi8(sep))) << shift;
    }
    return c;
}

// A list written alike number after number (the same sign, as many digits before and after the
// point, one separator byte: what an exporter of fixed format writes) is read 64 bytes at a time:
// the classes of the bytes there are compared with those the run repeats, and then every number
// of the stretch is summed where it lies, none waiting for the search of where the last one
// ended. Each number is the one NextVector gives it.
class TFloatRun
{
public:
    TFloatRun(const char* AStart, const char* AEnd) : P(AStart), E(AEnd) { }
    const char* Position() const { return P; }
    [[gnu::always_inline, gnu::target("avx2")]] inline bool Next(Single& AValue)
    {
        if (FHead == FCount) [[unlikely]]
            if (!Refill()) return NextVector(P, E, AValue);
        AValue = FValues[FHead++];
        return true;
    }

    // The next N numbers when the stretch read holds them all; false (nothing taken) otherwise.
    template <size_t N> [[gnu::always_inline]] inline bool NextGroup(std::array<Single, N>& AGroup)
    {
        if (FCount - FHead < N) return false;
        std::copy_n(FValues.data() + FHead, N, AGroup.data());
        FHead += unsigned(N);
        return true;
    }

private:
    // 64 bytes of the stretch and what the windows of the numbers behind it read: the last group
    // of four may take three numbers past the stretch (of at most 17 bytes each), whose values
    // go unused.
    static constexpr size_t kStretch = 64, kReadable = kStretch + 3 * 17 + 16;

    struct TShape {
        unsigned Stride = 0; // bytes a number with its separator
        unsigned Count = 0;  // numbers a stretch
        unsigned Negative = 0, Fraction = 0;
        uint64_t Digits = 0, Points = 0, Minus = 0, Separators = 0, Used = 0;
        const uint8_t* Shuffle = nullptr;
    };

    // The shape of the number at p (the first byte of a number, kReadable bytes readable) as
    // NextVector takes it in its window; false for any other form.
    static bool ShapeAt(const char* p, TShape& AShape)
    {
        const unsigned negative = *p == '-';
        const char* const q = p + negative;
        unsigned n = 0;
        while (n < 8 && unsigned(q[n] - '0') <= 9) ++n;
        unsigned k = 0, end = n;
        const bool point = n < 8 && q[n] == '.';
        if (point) {
            while (k < 8 && unsigned(q[n + 1 + k] - '0') <= 9) ++k;
            end = n + 1 + k;
        }
        if (n >= 8 || k >= 8 || n + k == 0 || !IsSeparator(q[end])) return false;
        TShape s;
        s.Stride = negative + end + 1;
        s.Count = unsigned(kStretch) / s.Stride;
        s.Negative = negative;
        s.Fraction = k;
        s.Shuffle = kDigitShuffles.Rows[8 * n + k];
        for (unsigned i = 0; i < s.Count; ++i) {
            const unsigned at = i * s.Stride;
            if (negative) s.Minus |= uint64_t(1) << at;
            const unsigned digits = at + negative;
            s.Digits |= ((uint64_t(1) << n) - 1) << digits;
            if (point) {
                s.Points |= uint64_t(1) << (digits + n);
                s.Digits |= ((uint64_t(1) << k) - 1) << (digits + n + 1);
            }
            s.Separators |= uint64_t(1) << (at + s.Stride - 1);
        }
        const unsigned used = s.Count * s.Stride;
        s.Used = used == 64 ? ~uint64_t(0) : (uint64_t(1) << used) - 1;
        AShape = s;
        return true;
    }

    static bool Matches(const TClasses& c, const TShape& s)
    {
        return s.Count != 0 && (c.Digits & s.Used) == s.Digits && (c.Points & s.Used) == s.Points &&
            (c.Minus & s.Used) == s.Minus && (c.Separators & s.Separators) == s.Separators;
    }

    // The mantissas of the numbers whose windows (past their sign) are at ALow and AHigh, as
    // 64-bit words 0 and 2: the whole part's octet times its scale plus the fraction's.
    [[gnu::always_inline, gnu::target("avx2")]] static inline __m256i Mantissas(
        const char* ALow, const char* AHigh, __m256i AShuffle, __m256i AScale)
    {
        const __m256i values = _mm256_sub_epi8(
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(AHigh), reinterpret_cast<const __m128i*>(ALow)),
            _mm256_set1_epi8('0'));
        const __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(values, AShuffle), _mm256_set1_epi16(0x010A));
        const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
        const __m256i octets = _mm256_madd_epi16(_mm256_packus_epi32(quads, quads), _mm256_set1_epi32(0x00012710));
        return _mm256_add_epi64(_mm256_mul_epu32(octets, AScale), _mm256_srli_epi64(octets, 32));
    }

    // The numbers of the stretch at P, when it repeats a shape; false (nothing read) otherwise,
    // and then for a while the numbers go one by one before a stretch is tried again.
    [[gnu::noinline, gnu::target("avx2")]] bool Refill()
    {
        FHead = FCount = 0;
        if (FWait > 0) {
            --FWait;
            return false;
        }
        while (P < E && IsSeparator(*P)) ++P;
        if (E - P < ptrdiff_t(kReadable)) return false;
        const TClasses c = ClassesAt(P);
        if (!Matches(c, FShape) && !(ShapeAt(P, FShape) && Matches(c, FShape))) {
            FBackOff = std::min(FBackOff * 2 + 1, 64u);
            FWait = FBackOff;
            return false;
        }
        FBackOff = 0;
        // The shape in locals: the stores of the values would otherwise reload it every time.
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(FShape.Shuffle));
        const uint64_t sign = uint64_t(FShape.Negative) << 63;
        const unsigned count = FShape.Count, stride = FShape.Stride, fraction = FShape.Fraction;
        const uint64_t scale = fmx::ShortDecimalScale[fraction];
        const double power = fmx::ShortDecimalNegPow10[fraction];
        const char* const start = P;
        Single* const out = FValues.data();
        unsigned i = 0;
        // Four numbers at a time, each summed, scaled and rounded as NextVector does it (a
        // mantissa below 2^52 becomes its double exactly by the exponent trick).
        const __m256i shuffle2 = _mm256_broadcastsi128_si256(shuffle);
        const __m256i scale4 = _mm256_set1_epi64x(int64_t(scale));
        const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
        const __m256d power4 = _mm256_set1_pd(power);
        const __m256i dropped = _mm256_set1_epi64x((int64_t(1) << 29) - 1);
        const __m256i nearLow = _mm256_set1_epi64x((int64_t(1) << 28) - 8 - 1);
        const __m256i nearHigh = _mm256_set1_epi64x((int64_t(1) << 28) + 8 + 1);
        const __m256d sign4 = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(sign)));
        for (; i < count; i += 4) {
            const char* const s = start + i * stride + FShape.Negative;
            // Numbers i and i + 2 in one, i + 1 and i + 3 in the other: the blend puts them in order.
            const __m256i mantissas = _mm256_blend_epi32(Mantissas(s, s + 2 * stride, shuffle2, scale4),
                Mantissas(s + stride, s + 3 * stride, shuffle2, scale4), 0b11001100);
            const __m256d whole =
                _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(mantissas, magic)), _mm256_castsi256_pd(magic));
            const __m256d products = _mm256_mul_pd(whole, power4);
            const __m256i low = _mm256_and_si256(_mm256_castpd_si256(products), dropped);
            const __m256i near = _mm256_and_si256(_mm256_cmpgt_epi64(low, nearLow), _mm256_cmpgt_epi64(nearHigh, low));
            _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_or_pd(products, sign4)));
            if (!_mm256_testz_si256(near, near)) [[unlikely]]
                for (unsigned j = 0; j < 4 && i + j < count; ++j) {
                    const char* t = start + (i + j) * stride;
                    NextToken(t, E, out[i + j]);
                }
        }
        FCount = count;
        P = start + count * stride;
        return true;
    }

    const char* P;
    const char* E;
    TShape FShape;
    unsigned FHead = 0, FCount = 0;
    unsigned FWait = 0, FBackOff = 0;
    std::array<Single, kStretch / 2 + 4> FValues{}; // a stretch of "0 " holds 32, and a group may run over
};

template <size_t N, class R, class F>
[[gnu::target("avx2"), gnu::noinline]] R FloatGroupsVector(std::string_view AText, F&& AMake, TTextRelease& ARelease)
{
    R r;
    ReserveForValues(r, AText, N);
    std::array<Single, N> group{};
    TFloatRun run(AText.data(), AText.data() + AText.size());
    for (;;) {
        if (!run.NextGroup(group)) {
            size_t n = 0;
            while (n < N && run.Next(group[n])) ++n;
            if (n < N) break;
        }
        r.push_back(AMake(group));
        ARelease.Passed(run.Position());
    }
    return r;
}
#endif

// Consecutive groups of N numbers (a short rest is dropped), each handed to AMake.
template <size_t N, class R, class F> R FloatGroups(std::string_view AText, F&& AMake, TQd_XmlDocument* ARelease)
{
    TTextRelease release(ARelease, AText);
#ifdef FMX_SHORT_DECIMAL_VECTOR
    if (kX3DHasAvx2 && AText.size() >= 256) return FloatGroupsVector<N, R>(AText, AMake, release);
#endif
    R r;
    ReserveForValues(r, AText, N);
    std::array<Single, N> group{};
    TFloatTokens tokens(AText);
    for (;;) {
        size_t n = 0;
        while (n < N && tokens.Next(group[n])) ++n;
        if (n < N) break;
        r.push_back(AMake(group));
        release.Passed(tokens.Position());
    }
    return r;
}

} // namespace

// ---- cache

TX3DCache::TX3DCache(Cardinal ADefaultCapacity)
    : TVertexCache(ADefaultCapacity), FNesting(nullptr, 0, &ThrowReaderError, "X3D scene")
{
    UseBuffersAsArray = true;
    FNesting.SetDepthLimit(kMaxNesting);
}

void TX3DCache::Clear()
{
    ClearAll();
    FVertIdxOfs = 0;
}

// ---- node

TVantrelX3DNode::TVantrelX3DNode(
    TQd_XmlDocument* ADocument, TQd_XmlNode* AParent, const std::string& ANamespace, const std::string& AName)
    : TQd_XmlElement(ADocument, AParent, ANamespace, AName)
{
    setClassMark(ClassMark);
}

bool TVantrelX3DNode::TakesNumberList(const TX3DName&) const { return false; }

TVantrelX3DDocument* TVantrelX3DNode::X3DDocument() const
{
    // Asked at every USE and shape: the reader's own document, the usual one, without a full cast.
    TQd_XmlDocument* doc = document();
    if (doc && typeid(*doc) == typeid(TVantrelX3DDocument)) return static_cast<TVantrelX3DDocument*>(doc);
    return dynamic_cast<TVantrelX3DDocument*>(doc);
}

TVantrelX3DNode* TVantrelX3DNode::UseNode() const
{
    if (FUseNode) return FUseNode;
    const std::string use = Use();
    TVantrelX3DDocument* doc = X3DDocument();
    if (use.empty() || !doc) return nullptr;
    return X3DNodeOf(doc->FindDef(name(), use));
}

bool TVantrelX3DNode::HasUse() const
{
    static const std::string kUse = "USE";
    const TQd_XmlAttribute* use = findAttribute(kUse);
    return use && !use->getRawValue().empty();
}

TVantrelX3DNode* TVantrelX3DNode::Target() const
{
    // The usual cases first, asked at every child of the instancing walk and at every shared
    // geometry: no USE, or one step to a node without USE (which cannot be this one again).
    if (!HasUse()) return const_cast<TVantrelX3DNode*>(this);
    TVantrelX3DNode* first = UseNode();
    if (!first) return const_cast<TVantrelX3DNode*>(this);
    if (!first->HasUse()) return first;
    // A longer chain: the nodes on it are kept in a few places at hand, in a set only when it
    // runs long.
    const TVantrelX3DNode* node = this;
    std::array<const TVantrelX3DNode*, 8> near{node};
    size_t count = 1;
    std::unordered_set<const TVantrelX3DNode*> far;
    while (node->HasUse()) {
        TVantrelX3DNode* next = node->UseNode();
        if (!next) break;
        bool again;
        if (count < near.size()) {
            again = std::find(near.begin(), near.begin() + count, next) != near.begin() + count;
            if (!again) near[count++] = next;
        } else {
            if (far.empty()) far.insert(near.begin(), near.end());
            again = !far.insert(next).second;
        }
        if (again) ThrowReaderError("USE \"" + node->Use() + "\" of element \"" + name() + "\" refers back to itself");
        node = next;
    }
    return const_cast<TVantrelX3DNode*>(node);
}

std::string TVantrelX3DNode::QualifiedComponentName() const
{
    const std::string def = DEF();
    if (!def.empty()) return SanitizeIdentifier(def);
    const std::string use = Use();
    if (!use.empty()) return SanitizeIdentifier(use);
    return {};
}

void TVantrelX3DNode::LoadFromAttribute(TQd_XmlAttribute* AAttr)
{
    // Every attribute of every node comes here.
    if (TX3DName(AAttr) != "use" || AAttr->getRawValue().empty()) return;
    // Only what was read so far is searched: a DEF later in the file is found on demand.
    if (TVantrelX3DDocument* doc = X3DDocument()) FUseNode = X3DNodeOf(doc->FindDef(name(), AAttr->getRawValue()));
}

TCustomDef* TVantrelX3DNode::ToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    ChildrenToDefinition(ACache, ADef);
    return nullptr;
}

void TVantrelX3DNode::ChildrenToDefinition(TX3DCache& ACache, TCustomDef* ADef)
{
    if (!nodes()) return;
    fmx::TDepthGuard<fmx::TCheckedReader> guard(ACache.Nesting());
    for (TQd_XmlElement* child : *nodes())
        if (auto* node = X3DNodeOf(child)) node->ToDefinition(ACache, ADef);
}

// ---- field values

std::string_view X3DText(const TQd_XmlAttribute* AAttr)
{
    if (AAttr->getRawValue().empty())
        if (const auto* doc = dynamic_cast<const TVantrelX3DDocument*>(AAttr->document()))
            if (doc->FListAttr == AAttr) return doc->FListText;
    return AAttr->getRawValue();
}

TQd_XmlDocument* X3DTextRelease(const TQd_XmlAttribute* AAttr)
{
    if (AAttr->getRawValue().empty())
        if (auto* doc = dynamic_cast<TVantrelX3DDocument*>(AAttr->document()))
            if (doc->FListAttr == AAttr) return doc;
    return nullptr;
}

std::string X3DLowerName(const TQd_XmlNode* AAttr) { return fmx::LowerCase(AAttr->name()); }
std::string X3DLower(std::string_view AText) { return fmx::LowerCase(AText); }

#ifdef FMX_SHORT_DECIMAL_VECTOR
namespace {
[[gnu::target("avx2"), gnu::noinline]] TSingleArray X3DFloatsVector(std::string_view AText)
{
    TSingleArray r;
    ReserveForValues(r, AText, 1);
    TFloatRun run(AText.data(), AText.data() + AText.size());
    for (Single v; run.Next(v);) r.push_back(v);
    return r;
}
} // namespace
#endif

TSingleArray X3DFloats(std::string_view AText)
{
#ifdef FMX_SHORT_DECIMAL_VECTOR
    if (kX3DHasAvx2 && AText.size() >= 256) return X3DFloatsVector(AText);
#endif
    TSingleArray r;
    ReserveForValues(r, AText, 1);
    TFloatTokens tokens(AText);
    for (Single v; tokens.Next(v);) r.push_back(v);
    return r;
}

#ifdef FMX_SHORT_DECIMAL_VECTOR
namespace {
// The integers of the 64 bytes at p (p on the first byte of one, 72 bytes readable) whose ends
// lie there, when the stretch holds only digits, signs and separators: their ends found from the
// classes of the bytes at once, and each of at most eight digits and a "-" before them or not
// summed from one word. p moves to the separator behind the last one taken. False, with nothing
// read, where the first is none of these (X3DInts reads it then).
[[gnu::target("avx2")]] bool IntStretch(const char*& p, TIntegerArray& AOut)
{
    const TClasses classes = ClassesAt(p);
    const uint64_t digits = classes.Digits, minus = classes.Minus, separators = classes.Separators;
    if ((digits | minus | separators) != ~uint64_t(0)) return false;
    uint64_t starts = ~separators & ((separators << 1) | 1);
    unsigned end = 0;
    bool any = false;
    while (starts) {
        const unsigned s = unsigned(__builtin_ctzll(starts));
        const uint64_t after = separators >> s;
        if (!after) break; // it runs past the stretch
        const unsigned length = unsigned(__builtin_ctzll(after));
        const unsigned negative = unsigned(minus >> s) & 1;
        const unsigned count = length - negative;
        // A "-" only in front, one to eight digits: anything else is the word reader's.
        if (count == 0 || count > 8 || ((minus >> s) & ((uint64_t(1) << length) - 1)) != negative) break;
        uint64_t w;
        std::memcpy(&w, p + s + negative, 8);
        // The digits' values moved to the top of the word, zeros (leading zeros) below them; the
        // bytes behind the number are shifted out, and no borrow from them reaches a digit.
        w = (w - 0x3030303030303030u) << (8 * (8 - count));
        w = w * 10 + (w >> 8);
        w = (((w & 0x000000FF000000FFu) * (100 + (uint64_t(1000000) << 32))) +
                (((w >> 16) & 0x000000FF000000FFu) * (1 + (uint64_t(10000) << 32)))) >>
            32;
        const Integer value = Integer(uint32_t(w));
        AOut.push_back(negative ? -value : value);
        end = s + length;
        any = true;
        starts &= starts - 1;
    }
    if (any) p += end;
    return any;
}
} // namespace
#endif

TIntegerArray X3DInts(std::string_view AText, std::string_view AField, TQd_XmlDocument* ARelease)
{
    TIntegerArray r;
    ReserveForValues(r, AText, 1);
    TTextRelease release(ARelease, AText);
    const char* p = AText.data();
    const char* const e = p + AText.size();
#ifdef FMX_SHORT_DECIMAL_VECTOR
    unsigned wait = 0, backOff = 0; // stretches that failed hold off the next try for a while
#endif
    for (;;) {
        release.Passed(p);
        while (p < e && IsSeparator(*p)) ++p;
        if (p == e) break;
#ifdef FMX_SHORT_DECIMAL_VECTOR
        if (kX3DHasAvx2 && e - p >= 72) {
            if (wait > 0)
                --wait;
            else if (IntStretch(p, r)) {
                backOff = 0;
                continue;
            } else
                wait = backOff = std::min(backOff * 2 + 1, 64u);
        }
#endif
        // Up to eight digits, a "-" before them or not (nearly every index), in one word's scan.
        const char* const s = p;
        const char* q = s + (*s == '-');
        uint64_t value = 0;
        const unsigned n = fmx::ScanDigits(q, e, value);
        p = q + n;
        if (n > 0 && (p == e || IsSeparator(*p))) {
            r.push_back(*s == '-' ? -Integer(value) : Integer(value));
            continue;
        }
        p = TokenEnd(p, e);
        const std::string_view t(s, size_t(p - s));
        // Up to nine digits, a "-" before them or not: read here, as the general reader reads
        // them.
        const bool negative = t[0] == '-';
        const size_t digits = t.size() - (negative ? 1 : 0);
        if (digits >= 1 && digits <= 9) {
            Integer value = 0;
            size_t k = negative ? 1 : 0;
            for (; k < t.size() && unsigned(t[k] - '0') <= 9; ++k) value = value * 10 + (t[k] - '0');
            if (k == t.size()) {
                r.push_back(negative ? -value : value);
                continue;
            }
        }
        int64_t v = 0;
        if (!fmx::ParseIntWord(t, v) || v < INT32_MIN || v > INT32_MAX)
            ThrowReaderError(
                "invalid integer \"" + std::string(t.substr(0, 32)) + "\" in field \"" + std::string(AField) + "\"");
        r.push_back(static_cast<Integer>(v));
    }
    return r;
}

namespace {
template <size_t N> std::array<Single, N> FixedFloats(std::string_view AText, const std::array<Single, N>& ADefault)
{
    // The first N tokens, each as FloatOrZero reads it; the rest are not read.
    std::array<Single, N> v = ADefault;
    TFloatTokens tokens(AText);
    for (size_t n = 0; n < N && tokens.Next(v[n]); ++n) { }
    return v;
}
} // namespace

TPoint3D X3DPoint3D(std::string_view AText, const TPoint3D& ADefault)
{
    const auto v = FixedFloats<3>(AText, {ADefault.X, ADefault.Y, ADefault.Z});
    return {v[0], v[1], v[2]};
}

TPointF X3DPointF(std::string_view AText, const TPointF& ADefault)
{
    const auto v = FixedFloats<2>(AText, {ADefault.X, ADefault.Y});
    return {v[0], v[1]};
}

TPoint X3DPoint(std::string_view AText, const TPoint& ADefault)
{
    const auto v = FixedFloats<2>(AText, {Single(ADefault.X), Single(ADefault.Y)});
    const auto clampInt = [](Single f) {
        if (!(f > -2147483648.f)) return INT32_MIN;
        if (!(f < 2147483520.f)) return INT32_MAX;
        return static_cast<int32_t>(f);
    };
    return {clampInt(v[0]), clampInt(v[1])};
}

TAlphaColorF X3DColor(std::string_view AText, const TAlphaColorF& ADefault)
{
    const auto v = FixedFloats<4>(AText, {ADefault.R, ADefault.G, ADefault.B, 1.0f});
    return TAlphaColorF(v[0], v[1], v[2], v[3]);
}

TPoint3DArray X3DPoint3DArray(std::string_view AText, TQd_XmlDocument* ARelease)
{
    return FloatGroups<3, TPoint3DArray>(
        AText, [](const auto& g) { return TPoint3D(g[0], g[1], g[2]); }, ARelease);
}

TPointFArray X3DPointFArray(std::string_view AText, TQd_XmlDocument* ARelease)
{
    return FloatGroups<2, TPointFArray>(
        AText, [](const auto& g) { return TPointF(g[0], g[1]); }, ARelease);
}

TAlphaColorFArray X3DColorArray(std::string_view AText, TQd_XmlDocument* ARelease)
{
    return FloatGroups<3, TAlphaColorFArray>(
        AText, [](const auto& g) { return TAlphaColorF(g[0], g[1], g[2], 1.0f); }, ARelease);
}

double X3DDouble(std::string_view AText, std::string_view AField)
{
    const std::string_view t = fmx::TrimBlanks(AText);
    double v = 0;
    if (!fmx::ParseDoubleWord(t, v))
        ThrowReaderError(
            "invalid number \"" + std::string(t.substr(0, 32)) + "\" in field \"" + std::string(AField) + "\"");
    return v;
}

bool X3DBool(std::string_view AText, std::string_view AField)
{
    const std::string t = fmx::LowerCase(fmx::TrimBlanks(AText));
    if (t == "true") return true;
    if (t == "false") return false;
    ThrowReaderError("invalid Boolean \"" + t.substr(0, 32) + "\" in field \"" + std::string(AField) + "\"");
}

TFaceIndexArray X3DFaces(const TIntegerArray& AIndices, bool ATriangles)
{
    return X3DFaceList(AIndices, ATriangles).Faces();
}

TFaceIndexArray TX3DFaceList::Faces() const
{
    TFaceIndexArray r;
    r.reserve(Counts.size());
    size_t at = 0;
    for (const uint8_t n : Counts) {
        TFaceIndex f;
        f.Count = n;
        f.Kind = n == 3 ? TFaceIndexKind::Triangle : n == 4 ? TFaceIndexKind::Quad : TFaceIndexKind::Polygon;
        std::copy_n(Corners.begin() + static_cast<std::ptrdiff_t>(at), n, f.Indices.begin());
        at += n;
        r.push_back(f);
    }
    return r;
}

TX3DFaceList X3DFaceList(TIntegerArray AIndices, bool ATriangles)
{
    TX3DFaceList r;
    if (ATriangles) {
        // Consecutive triples; a short rest is dropped.
        AIndices.resize(AIndices.size() / 3 * 3);
        r.Counts.assign(AIndices.size() / 3, 3);
        r.Corners = std::move(AIndices);
        return r;
    }
    // One face per -1 and one for an open last run; only faces longer than kMax need more.
    constexpr size_t kMax = TFaceIndex::MaxIndices;
    size_t faces = 0, longest = 0, run = 0;
    for (const Integer v : AIndices) {
        if (v != -1) {
            ++run;
            continue;
        }
        ++faces;
        longest = std::max(longest, run);
        run = 0;
    }
    if (run > 0) ++faces, longest = std::max(longest, run);
    r.Counts.reserve(faces);
    if (longest <= kMax) {
        // The corners are the list less its -1s: moved down where they lie.
        size_t w = 0;
        uint8_t n = 0;
        for (const Integer v : AIndices) {
            if (v == -1) {
                r.Counts.push_back(n);
                n = 0;
                continue;
            }
            AIndices[w++] = v;
            ++n;
        }
        if (n > 0) r.Counts.push_back(n);
        AIndices.resize(w);
        r.Corners = std::move(AIndices);
        return r;
    }
    r.Corners.reserve(AIndices.size());
    AdviseRoom(r.Corners);
    size_t start = 0;
    const auto close = [&](size_t AEnd) {
        const size_t n = AEnd - start;
        const auto first = AIndices.begin() + static_cast<std::ptrdiff_t>(start);
        if (n <= kMax) {
            r.Corners.insert(r.Corners.end(), first, first + static_cast<std::ptrdiff_t>(n));
            r.Counts.push_back(static_cast<uint8_t>(n));
            return;
        }
        // Pieces (c0, ck .. ck+10) sharing their first corner and one edge with the last.
        for (size_t k = 1; k + 1 < n; k += kMax - 2) {
            const size_t take = std::min(kMax - 1, n - k);
            r.Corners.push_back(*first);
            r.Corners.insert(
                r.Corners.end(), first + static_cast<std::ptrdiff_t>(k), first + static_cast<std::ptrdiff_t>(k + take));
            r.Counts.push_back(static_cast<uint8_t>(take + 1));
        }
    };
    for (size_t i = 0; i < AIndices.size(); ++i) {
        if (AIndices[i] != -1) continue;
        close(i);
        start = i + 1;
    }
    if (start < AIndices.size()) close(AIndices.size());
    return r;
}

std::vector<std::string> X3DStrings(std::string_view AText)
{
    std::vector<std::string> r;
    if (AText.find('"') == std::string_view::npos) {
        ForEachToken(AText, [&](std::string_view t) { r.emplace_back(t); });
        return r;
    }
    size_t i = 0;
    while (i < AText.size()) {
        if (AText[i] != '"') {
            ++i;
            continue;
        }
        std::string s;
        ++i;
        while (i < AText.size() && AText[i] != '"') {
            if (AText[i] == '\\' && i + 1 < AText.size()) ++i;
            s += AText[i++];
        }
        ++i;
        r.push_back(std::move(s));
    }
    return r;
}

} // namespace vantrel
