/*
 * Keeps a set of enumeration members in one 64-bit word, where the member with ordinal n owns bit
 * n. Bit maps a member to its mask for the calls that take an element, while the operators combine
 * whole words, so their cost does not depend on how many members are set. A default-constructed
 * set is empty.
 */
#pragma once
// The platform's small sets: a set of an enumeration with at most 64 members (ordinals 0..63).

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace fmx {

template <class E> class TSet
{
    static_assert(std::is_enum_v<E>, "TSet holds members of an enumeration");

public:
    using Element = E;

    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> members)
    {
        for (E m : members) FBits |= Bit(m);
    }
    // Bits are taken as given, including ones no enumerator owns, and Mask returns them unchanged.
    static constexpr TSet FromMask(uint64_t mask)
    {
        TSet s;
        s.FBits = mask;
        return s;
    }
    constexpr uint64_t Mask() const { return FBits; }

    constexpr bool Contains(E m) const { return (FBits & Bit(m)) != 0; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr TSet& Include(E m)
    {
        FBits |= Bit(m);
        return *this;
    }
    constexpr TSet& Exclude(E m)
    {
        FBits &= ~Bit(m);
        return *this;
    }

    friend constexpr TSet operator+(TSet a, TSet b) { return FromMask(a.FBits | b.FBits); }
    // Members of b that a lacks change nothing: 0b0111 minus 0b0110 gives 0b0001.
    friend constexpr TSet operator-(TSet a, TSet b) { return FromMask(a.FBits & ~b.FBits); }
    friend constexpr TSet operator*(TSet a, TSet b) { return FromMask(a.FBits & b.FBits); }
    friend constexpr bool operator==(TSet a, TSet b) { return a.FBits == b.FBits; }
    // a <= b: every member of a is in b.
    friend constexpr bool operator<=(TSet a, TSet b) { return (a.FBits & ~b.FBits) == 0; }
    TSet& operator+=(TSet b)
    {
        FBits |= b.FBits;
        return *this;
    }
    TSet& operator-=(TSet b)
    {
        FBits &= ~b.FBits;
        return *this;
    }

private:
    // The ordinal must be below 64, as a wider shift is undefined. Ordinal 3 gives 0b1000.
    static constexpr uint64_t Bit(E m) { return uint64_t{1} << static_cast<unsigned>(m); }
    uint64_t FBits = 0;
};

template <class T> struct IsTSet : std::false_type { };
template <class E> struct IsTSet<TSet<E>> : std::true_type { };

} // namespace fmx
