// Interrupts: an operation whose caller's check says stop throws Interrupted at
// its next check, and leaves its outputs as they were. The check here is a
// countdown that says stop at its n-th question.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "convert/csv_to_vne_converter.h"
#include "convert/feature_table_converter.h"
#include "graph/graph_format.h"
#include "graph/vornet.h"
#include "io/output_file.h"
#include "sampling/batch_driver.h"
#include "sampling/minibatch.h"
#include "temp_folder.h"

namespace {

struct Countdown {
    int left;
    int asked = 0;

    static bool poll(void* self) {
        auto* c = static_cast<Countdown*>(self);
        ++c->asked;
        return --c->left <= 0;
    }
    vornet::InterruptCheck check() { return {&Countdown::poll, this}; }
};

void quiet(std::string_view) {}

// An input of several read blocks, so that it is asked more than once.
std::string manyLines(const char* line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

}  // namespace

using InterruptTest = TempFolder;

// Both converters, stopped at each question an uninterrupted run asks: before
// a block of either pass, and at close before the new file is put in place.
TEST_F(InterruptTest, InterruptedConversionLeavesTheOldOutput) {
    const std::string csv = path("in.csv");
    const std::string out = path("out");
    for (const bool edges : {true, false}) {
        write(csv, manyLines(edges ? "0,1\n1,2\n" : "0,1.5,2\n1,3,4\n", 200'000));
        // Count the questions of an uninterrupted run, then stop at each one.
        Countdown never{1 << 30};
        {
            vornet::InterruptScope scope(never.check());
            if (edges)
                vornet::convertCsvToVne(csv, out, true, quiet);
            else
                vornet::convertCsvToVnd(csv, out, vornet::DataType::FLOAT32, quiet);
        }
        ASSERT_GT(never.asked, 4) << edges;
        for (int n = 1; n <= never.asked; ++n) {
            write(out, "previous");
            Countdown stop{n};
            vornet::InterruptScope scope(stop.check());
            EXPECT_THROW(edges
                             ? vornet::convertCsvToVne(csv, out, true, quiet)
                             : vornet::convertCsvToVnd(csv, out, vornet::DataType::FLOAT32, quiet),
                         vornet::Interrupted)
                << edges << " stop at " << n;
            EXPECT_EQ(read(out), "previous") << edges << " stop at " << n;
            EXPECT_EQ(names(), (std::set<std::string>{"in.csv", "out"}))
                << edges << " stop at " << n;
        }
    }
}

TEST_F(InterruptTest, ScopesNestAndEnd) {
    Countdown outer{1 << 30}, inner{1};
    {
        vornet::InterruptScope a(outer.check());
        {
            vornet::InterruptScope b(inner.check());
            EXPECT_TRUE(vornet::interruptRequested());
        }
        EXPECT_FALSE(vornet::interruptRequested());
    }
    EXPECT_FALSE(vornet::currentInterruptCheck());
    EXPECT_NO_THROW(vornet::throwIfInterrupted());
}

// A batch told to stop throws Interrupted after the join instead of returning
// rows, also when a row failed before; rows are not all filled.
TEST(InterruptBatchTest, StoppedBatchThrowsInterrupted) {
    const int64_t rows = 1'000'000;
    const int64_t width = 4;
    for (const bool failing : {false, true}) {
        std::atomic<int64_t> filled{0};
        Countdown stop{1};
        vornet::InterruptScope scope(stop.check());
        EXPECT_THROW(vornet::fillRowBlocks(
                         rows, width,
                         [&](int64_t first, int64_t last, int64_t*, vornet::FirstFailure& failure) {
                             filled += last - first;
                             if (failing && first == 0)
                                 failure.keep(0,
                                              std::make_exception_ptr(std::runtime_error("row 0")));
                         }),
                     vornet::Interrupted)
            << failing;
        EXPECT_LT(filled.load(), rows) << failing;
    }
}

// The control: without a check, every row is filled and nothing is thrown.
TEST(InterruptBatchTest, UncheckedBatchFillsEveryRow) {
    std::atomic<int64_t> filled{0};
    vornet::fillRowBlocks(1'000'000, 4,
                          [&](int64_t first, int64_t last, int64_t*, vornet::FirstFailure&) {
                              filled += last - first;
                          });
    EXPECT_EQ(filled.load(), 1'000'000);
}

// The seeds of a mini-batch are checked between questions whether to stop: a
// stop comes before the bad seed at the end of a long batch is reached.
TEST_F(InterruptTest, MiniBatchSeedsAreCheckedBetweenQuestions) {
    // One node with a self-loop.
    vornet::GraphHeader h{};
    uint64_t file_size = 0;
    ASSERT_TRUE(vornet::planGraphFile(1, 1, false, h, file_size));
    const vornet::GraphLayout at = vornet::graphLayout(h);
    std::string bytes(file_size, '\0');
    const int64_t offsets[] = {0, 1};
    const vornet::NodeId neighbours[] = {0};
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + at.offsets.start, offsets, sizeof offsets);
    std::memcpy(bytes.data() + at.neighbours.start, neighbours, sizeof neighbours);
    write(path("g.vne"), bytes);
    const vornet::Vornet graph(path("g.vne"));

    std::vector<vornet::NodeId> seeds(1'000'000, 0);
    seeds.back() = 1;  // beyond the graph
    const int64_t fanouts[] = {1};
    // The control: unasked, the batch fails on the bad seed.
    EXPECT_THROW(vornet::sampleMiniBatch(graph, seeds, fanouts), std::runtime_error);
    Countdown stop{1};
    vornet::InterruptScope scope(stop.check());
    EXPECT_THROW(vornet::sampleMiniBatch(graph, seeds, fanouts), vornet::Interrupted);
    EXPECT_EQ(stop.asked, 1);
}
