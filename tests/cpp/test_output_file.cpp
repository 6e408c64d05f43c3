// OutputFile: atomic replacement, zero-filled regions, and that every failure
// leaves the old file as it was and no temporary file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/fnv1a.h"
#include "io/mapped_file.h"
#include "io/output_file.h"
#include "temp_folder.h"

using vornet::OutputFile;

using OutputFileTest = TempFolder;

TEST_F(OutputFileTest, ReplacesLongerFileAndUnwrittenBytesReadZero) {
    const std::string out = path("out.bin");
    write(out, std::string(10000, 'x'));
    {
        OutputFile file(out, 100);
        ASSERT_EQ(file.size(), 100);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(file.data()[i], 0) << "byte " << i;
        std::memcpy(file.data() + 10, "abc", 3);
        // The old content stays in place until close.
        EXPECT_EQ(read(out), std::string(10000, 'x'));
        file.close();
    }
    std::string expected(100, '\0');
    expected.replace(10, 3, "abc");
    EXPECT_EQ(read(out), expected);
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
}

TEST_F(OutputFileTest, MappedReaderKeepsOldContentAcrossReplacement) {
    const std::string out = path("out.bin");
    write(out, "old content");
    vornet::MappedFile reader(out);
    OutputFile file(out, 3);
    std::memcpy(file.data(), "new", 3);
    file.close();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.data()), reader.size()),
              "old content");
    EXPECT_EQ(read(out), "new");
}

TEST_F(OutputFileTest, NewFileGetsUmaskPermissions) {
    const mode_t old_mask = ::umask(022);
    {
        OutputFile file(path("out.bin"), 1);
        file.close();
    }
    ::umask(old_mask);
    struct stat st {};
    ASSERT_EQ(::stat(path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(OutputFileTest, AbandonedFileIsRemovedAndOldFileKept) {
    const std::string out = path("out.bin");
    write(out, "keep me");
    {
        OutputFile file(out, 4096);
        std::memset(file.data(), 'z', 4096);
        // The file being built has no name until it is complete.
        EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
    }
    EXPECT_EQ(read(out), "keep me");
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
}

// Each failing open: {target, size, message, reason}; the error reads
// "<message>: <path>: <reason>", an existing "keep.bin" must survive untouched
// and nothing else may appear.
struct FailingOpen {
    const char* target;
    int64_t size;
    const char* message;
    const char* reason;
};

TEST_F(OutputFileTest, FailedOpenLeavesNothingBehind) {
    ::mkdir(path("folder").c_str(), 0755);
    write(path("folder/inside"), "x");
    write(path("keep.bin"), "keep me");
    // clang-format off
    const FailingOpen cases[] = {
        // target               size  message                        reason
        {"missing/out.bin",      64,  "Failed to create file",       "No such file or directory"},
        {"folder",               64,  "Failed to create file",       "not a regular file"},
        {"keep.bin/x",           64,  "Failed to create file",       "Not a directory"},
        {"",                     64,  "Failed to create file",       "Is a directory"},
        {"keep.bin",             -1,  "Failed to set file pointer",  "File too large"},
        {"keep.bin",              0,  "Failed to create mapping",    "Invalid argument"},
    };
    // clang-format on
    for (const FailingOpen& c : cases) {
        try {
            OutputFile file(path(c.target), c.size);
            ADD_FAILURE() << c.target << " opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string(c.message) + ": " + path(c.target) + ": " + c.reason)
                << c.target << " size " << c.size;
        }
        EXPECT_EQ(names(), (std::set<std::string>{"folder", "keep.bin"})) << c.target;
        EXPECT_EQ(read(path("keep.bin")), "keep me") << c.target;
        EXPECT_EQ(read(path("folder/inside")), "x") << c.target;
    }
}

// A file size limit makes the reservation fail exactly as a full disk does.
TEST_F(OutputFileTest, SpaceThatCannotBeReservedFailsToResize) {
    write(path("keep.bin"), "keep me");
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string message;
    try {
        OutputFile file(path("keep.bin"), 4 << 20);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(message, "Failed to resize file: " + path("keep.bin") + ": File too large");
    EXPECT_EQ(names(), std::set<std::string>{"keep.bin"});
    EXPECT_EQ(read(path("keep.bin")), "keep me");
}

TEST_F(OutputFileTest, TargetThatBecameAFolderFailsAtClose) {
    const std::string out = path("out");
    OutputFile file(out, 8);
    ::mkdir(out.c_str(), 0755);
    write(out + "/inside", "x");
    try {
        file.close();
        ADD_FAILURE() << "close succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Failed to create file: " + out + ": Is a directory");
    }
    EXPECT_EQ(names(), std::set<std::string>{"out"});
    EXPECT_EQ(read(out + "/inside"), "x");
}

// A graph and its ids file are put in place together: when the graph cannot
// take its name, the old ids come back and nothing else is left.
TEST_F(OutputFileTest, CompanionIsPutBackWhenTheFileCannotBePutInPlace) {
    const std::string out = path("g");
    write(path("g.ids"), "old ids");
    OutputFile file(out, 8);
    OutputFile ids(path("g.ids"), 7);
    std::memcpy(ids.data(), "new ids", 7);
    ::mkdir(out.c_str(), 0755);
    write(out + "/inside", "x");
    EXPECT_THROW(file.closeWith(&ids, "g.ids"), std::runtime_error);
    EXPECT_EQ(names(), (std::set<std::string>{"g", "g.ids"}));
    EXPECT_EQ(read(path("g.ids")), "old ids");
}

TEST_F(OutputFileTest, NewCompanionIsRemovedWhenTheFileCannotBePutInPlace) {
    const std::string out = path("g");
    OutputFile file(out, 8);
    OutputFile ids(path("g.ids"), 7);
    ::mkdir(out.c_str(), 0755);
    write(out + "/inside", "x");
    EXPECT_THROW(file.closeWith(&ids, "g.ids"), std::runtime_error);
    EXPECT_EQ(names(), std::set<std::string>{"g"});
}

TEST_F(OutputFileTest, FileAndCompanionReplaceTheOldPair) {
    write(path("g"), "old graph");
    write(path("g.ids"), "old ids");
    OutputFile file(path("g"), 3);
    std::memcpy(file.data(), "new", 3);
    OutputFile ids(path("g.ids"), 7);
    std::memcpy(ids.data(), "new ids", 7);
    file.closeWith(&ids, "g.ids");
    EXPECT_EQ(names(), (std::set<std::string>{"g", "g.ids"}));
    EXPECT_EQ(read(path("g")), "new");
    EXPECT_EQ(read(path("g.ids")), "new ids");
}

TEST_F(OutputFileTest, WithoutCompanionTheOldOneIsRemovedOnlyOnSuccess) {
    write(path("g.ids"), "old ids");
    {
        OutputFile file(path("g"), 8);
        ::mkdir(path("g").c_str(), 0755);
        write(path("g/inside"), "x");
        EXPECT_THROW(file.closeWith(nullptr, "g.ids"), std::runtime_error);
    }
    EXPECT_EQ(read(path("g.ids")), "old ids");
    std::filesystem::remove_all(path("g"));
    OutputFile file(path("g"), 8);
    file.closeWith(nullptr, "g.ids");
    EXPECT_EQ(names(), std::set<std::string>{"g"});
}

// What a writer killed between naming its file and renaming it leaves: the
// next writer of the same target removes it, and nothing of another target's.
TEST_F(OutputFileTest, NextWriterRemovesStaleTemporaryNames) {
    // clang-format off
    const char* left[] = {
        ".out.bin.123-4-567.tmp",        // the engine's temporary name: removed
        ".out.bin.123-4f2a9c01d3e5.tmp", // the same shape with a random part: removed
        ".out.bin.tmp",                  // no process id: kept
        ".out.bin.x1-2.tmp",             // not digits: kept
        ".other.bin.123-4-567.tmp",      // another target's: kept
        "out.bin.123-4-567.tmp",         // not hidden: kept
    };
    // clang-format on
    for (const char* name : left) write(path(name), "x");
    OutputFile file(path("out.bin"), 1);
    file.close();
    EXPECT_EQ(names(),
              (std::set<std::string>{"out.bin", ".out.bin.tmp", ".out.bin.x1-2.tmp",
                                     ".other.bin.123-4-567.tmp", "out.bin.123-4-567.tmp"}));
}

TEST_F(OutputFileTest, OutputThatIsTheInputIsRefused) {
    write(path("in.txt"), "0 1\n");
    ::symlink("in.txt", path("link.txt").c_str());
    ::link(path("in.txt").c_str(), path("hard.txt").c_str());
    for (const char* out : {"in.txt", "link.txt", "hard.txt"}) {
        try {
            vornet::refuseOutputIsInput(path("in.txt"), path(out));
            ADD_FAILURE() << out << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), path(out) + " is the input file " + path("in.txt") +
                                    "; choose another output");
        }
    }
    vornet::refuseOutputIsInput(path("in.txt"), path("other.txt"));
    vornet::refuseOutputIsInput(path("in.txt"), path("missing/other.txt"));
}

TEST(Fnv1a, ReferenceValues) {
    // Columns: input, hash (the lock names and the stored fingerprints depend on them).
    // clang-format off
    const struct { const char* input; uint64_t hash; } cases[] = {
        {"",       0xcbf29ce484222325ULL},
        {"a",      0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(vornet::fnv1a(c.input, std::strlen(c.input)), c.hash) << c.input;
}
