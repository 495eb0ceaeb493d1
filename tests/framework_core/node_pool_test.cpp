#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "framework/core/node_pool.h"

namespace {

using fmx::TNodePoolArena;
using fmx::TNodePoolTree;

// A tree's nodes lead back to it while its storage is open; what does not fit its blocks is the
// heap's and goes with the drop (a leak or a mismatched delete shows under the sanitizers).
TEST(NodePoolTree, NodesFindTheirTreeAndBigStorageGoesWithTheDrop)
{
    if (!fmx::NodePoolPooled) GTEST_SKIP() << "every node is the heap's in this build";
    auto tree = std::make_unique<TNodePoolTree>();
    void* node = tree->Allocate(24);
    bool inBlocks = false;
    void* list = tree->AllocateStorage(4096, inBlocks);
    EXPECT_TRUE(inBlocks);
    EXPECT_EQ(TNodePoolTree::Of(node), tree.get());
    EXPECT_EQ(TNodePoolTree::Of(list), tree.get());
    void* shared = fmx::NodePoolAllocate(24);
    EXPECT_EQ(TNodePoolTree::Of(shared), nullptr);
    fmx::NodePoolFree(shared, 24);

    void* big = tree->AllocateStorage(TNodePoolArena::MaxSize + 1, inBlocks);
    EXPECT_FALSE(inBlocks);
    std::memset(big, 0x5A, TNodePoolArena::MaxSize + 1);
    tree->Keep(new char[100], TNodePoolTree::kCharArray);
    tree->DropAll(nullptr);

    // Closed rather than dropped, the nodes stay ordinary pool nodes, freed one by one.
    tree = std::make_unique<TNodePoolTree>();
    node = tree->Allocate(24);
    tree.reset();
    EXPECT_EQ(TNodePoolTree::Of(node), nullptr);
    fmx::NodePoolFreeNode(node);
}

} // namespace
