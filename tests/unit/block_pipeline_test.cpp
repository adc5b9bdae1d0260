// The multi-block worker pool: a free worker starts the costliest job waiting, finished jobs
// come back oldest first whatever order they ran in, the oldest job's output comes out while it
// runs, a cancelled run stops its work, and the cost estimate ranks blocks the way the model's
// time does.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "blocks/block_pipeline.h"
#include "test_data.h"

namespace vask {
namespace {

using namespace testdata;

// A job of a block large enough that two per worker fill the pipeline, unless `bytes` is given.
std::unique_ptr<BlockJob> jobWith(std::uint64_t number, std::uint64_t cost,
                                  std::uint32_t bytes = BlockPipeline::smallJobBytes) {
    auto job = std::make_unique<BlockJob>();
    job->number = number;
    job->cost = cost;
    job->outputLength = bytes;
    return job;
}

TEST(BlockPipeline, StartsTheCostliestWaitingJobAndHandsJobsBackInOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstRunning = false;
    bool released = false;
    std::vector<std::uint64_t> started;
    {
        // One worker, held inside job 0 until all the others are queued behind it.
        BlockPipeline pipeline(1, [&](BlockJob& job) {
            std::unique_lock<std::mutex> lock(mutex);
            started.push_back(job.number);
            if (job.number == 0) {
                firstRunning = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            }
            job.output.assign(1, static_cast<std::uint8_t>(job.number));
        });
        ASSERT_TRUE(pipeline.started());
        pipeline.submit(jobWith(0, 1));
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return firstRunning; });
        }
        const std::uint64_t costs[] = {5, 9, 2, 9, 0};  // jobs 1 to 5; the two 9s run oldest first
        for (std::uint64_t i = 0; i < std::size(costs); ++i) pipeline.submit(jobWith(i + 1, costs[i]));
        EXPECT_TRUE(pipeline.full());  // two jobs per worker in flight
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        for (std::uint64_t expected = 0; expected <= std::size(costs); ++expected) {
            std::unique_ptr<BlockJob> job;
            while (!(job = pipeline.takeOldest(std::chrono::milliseconds(100)))) {
            }
            EXPECT_EQ(job->number, expected);
            EXPECT_EQ(job->output, Bytes(1, static_cast<std::uint8_t>(expected)));
        }
        EXPECT_TRUE(pipeline.empty());
    }
    EXPECT_EQ(started, (std::vector<std::uint64_t>{0, 2, 4, 1, 3, 5}));
}

// Tiny blocks queue up to maxSmallJobs deep, woken a batch at a time, and still come back in
// order: handed over two per worker, each would cost the calling thread a wait.
TEST(BlockPipeline, QueuesManySmallJobsAndRunsThemAllInOrder) {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    BlockPipeline pipeline(2, [&](BlockJob& job) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return released; });
        job.output.assign(1, static_cast<std::uint8_t>(job.number));
    });
    ASSERT_TRUE(pipeline.started());
    std::uint64_t submitted = 0;
    while (!pipeline.full()) {
        ASSERT_LT(submitted, BlockPipeline::maxSmallJobs);
        pipeline.submit(jobWith(submitted++, 1, 10));
    }
    EXPECT_EQ(submitted, BlockPipeline::maxSmallJobs);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    for (std::uint64_t expected = 0; expected < submitted; ++expected) {
        std::unique_ptr<BlockJob> job;
        while (!(job = pipeline.takeOldest(std::chrono::milliseconds(100)))) {
        }
        ASSERT_EQ(job->number, expected);
        EXPECT_EQ(job->output, Bytes(1, static_cast<std::uint8_t>(expected)));
    }
    EXPECT_TRUE(pipeline.empty());
}

TEST(BlockPipeline, StreamsTheOldestJobAndStopsItsWorkWhenCancelled) {
    std::vector<std::uint64_t> started;
    bool stoppedByCancel = false;
    std::mutex mutex;
    const Bytes piece(1000, 7);
    {
        // The oldest job would emit without end; emit holds it back until its output is taken.
        BlockPipeline pipeline(1, [&](BlockJob& job) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                started.push_back(job.number);
            }
            while (pipeline.emit(job, piece.data(), piece.size())) {
            }
            std::lock_guard<std::mutex> lock(mutex);
            stoppedByCancel = pipeline.cancelled();
        });
        ASSERT_TRUE(pipeline.started());
        pipeline.submit(jobWith(0, 1));
        pipeline.submit(jobWith(1, 1));
        Bytes streamed;
        std::size_t taken = 0;
        while (taken < 3 * BlockPipeline::streamLimit) {
            EXPECT_EQ(pipeline.takeOldest(std::chrono::milliseconds(100), &streamed), nullptr);
            EXPECT_LE(streamed.size(), BlockPipeline::streamLimit + piece.size());
            taken += streamed.size();
        }
        pipeline.cancel();
    }
    EXPECT_TRUE(stoppedByCancel);
    EXPECT_EQ(started, std::vector<std::uint64_t>{0});
}

TEST(BlockCost, RanksBlocksByWhatTheModelWillCode) {
    const std::size_t size = 1 << 20;
    const Bytes repeated = longRuns(size, 1);
    const Bytes text = textLike(size, 2);
    const Bytes noise = randomBytes(size, 3);
    EXPECT_LT(estimateCodingCost(repeated), estimateCodingCost(text));
    EXPECT_LT(estimateCodingCost(text), estimateCodingCost(noise));
    // The samples are scaled to the block: half the noise, about half the cost.
    const Bytes half(noise.begin(), noise.begin() + size / 2);
    const double ratio = static_cast<double>(estimateCodingCost(half)) / static_cast<double>(estimateCodingCost(noise));
    EXPECT_NEAR(ratio, 0.5, 0.05);
    for (std::size_t tiny : {0, 1, 7, 8, 9}) {
        EXPECT_LE(estimateCodingCost(Bytes(noise.begin(), noise.begin() + static_cast<long>(tiny))), tiny);
    }
}

}  // namespace
}  // namespace vask
