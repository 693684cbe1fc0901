// The batch size of the runs: it grows while batches are quick, shrinks when they are slow,
// and stays between one block and 1 MiB.
#include <gtest/gtest.h>

#include "engine/BlockBatches.h"

namespace {

using std::chrono::milliseconds;

TEST(BatchSize, FollowsTheTimeOfItsReadsAndWrites) {
    run::BatchSize batch;
    EXPECT_EQ(batch.Bytes(), 32768u);
    batch.Adapt(milliseconds(60));  // slow from the start: never below one block
    EXPECT_EQ(batch.Bytes(), 32768u);
    for (int i = 0; i < 10; ++i) batch.Adapt(milliseconds(1));
    EXPECT_EQ(batch.Bytes(), run::MaxBatch);
    batch.Adapt(milliseconds(10));  // neither quick nor slow: it stays
    EXPECT_EQ(batch.Bytes(), run::MaxBatch);
    batch.Adapt(milliseconds(30));
    batch.Adapt(milliseconds(30));
    EXPECT_EQ(batch.Bytes(), run::MaxBatch / 4);
}

TEST(BatchSize, BufferHoldsWholeBlocksUpToOneMiB) {
    const std::pair<int64_t, size_t> cases[] = {
        {0, 32768}, {1, 32768}, {32768, 32768}, {32769, 65536}, {1048575, 1048576}, {int64_t(1) << 40, 1048576}};
    for (auto [count, bytes] : cases) EXPECT_EQ(run::BatchBufferBytes(count), bytes) << count;
}

}  // namespace
