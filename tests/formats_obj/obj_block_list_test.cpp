#include "lib/formats/obj/obj_model.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// Faces of one to seven corners until the list holds AItems, then one face larger than any
// chunk; item k is k.
template <class TList> Integer FillFaces(TList& AList, size_t AItems, size_t AHugeFace)
{
    Integer next = 0;
    while (AList.Size() < AItems) {
        const size_t count = 1 + AList.Size() % 7;
        Integer* at = AList.Extend(count);
        for (size_t i = 0; i < count; ++i) at[i] = next++;
    }
    Integer* at = AList.Extend(AHugeFace);
    for (size_t i = 0; i < AHugeFace; ++i) at[i] = next++;
    AList.Add(next++);
    return next;
}

} // namespace

// Corner columns past the size at which their chunks are blocks of their own: every corner
// comes back in order through chunks that a face did not fit in, and a cursor that frees the
// blocks it passed leaves the list nothing to free twice. The huge face is larger than the
// arena's chunks but fits a block of its own, or is larger than that too.
class OBJBlockListFaces : public testing::TestWithParam<size_t>
{ };

TEST_P(OBJBlockListFaces, CornersComeBackInOrderThroughArenaChunksAndBlocksOfTheirOwn)
{
    const size_t blockItems = fmx::LargeBlockThreshold / sizeof(Integer);
    const size_t hugeFace = GetParam();
    TOBJArena arena;
    {
        TOBJBlockList<Integer> list(arena);
        const Integer count = FillFaces(list, 3 * blockItems, hugeFace);
        ASSERT_EQ(list.Size(), size_t(count));
        TOBJBlockList<Integer>::TCursor<> cursor(list);
        for (Integer k = 0; k < count; ++k) ASSERT_EQ(cursor.Next(), k);
        // Cleared, the list starts again from nothing.
        list.Clear();
        EXPECT_EQ(list.Size(), 0u);
        list.Add(42);
        EXPECT_EQ(TOBJBlockList<Integer>::TCursor<>(list).Next(), 42);
    }
    {
        TOBJBlockList<Integer> list(arena);
        const Integer count = FillFaces(list, 3 * blockItems, hugeFace);
        TOBJBlockList<Integer>::TCursor<true> cursor(list);
        for (Integer k = 0; k < count; ++k) ASSERT_EQ(cursor.Next(), k);
        // The destructor frees what the cursor did not.
    }
}

INSTANTIATE_TEST_SUITE_P(
    HugeFaces, OBJBlockListFaces, testing::Values(size_t(100'000), fmx::LargeBlockThreshold / sizeof(Integer) + 5));
