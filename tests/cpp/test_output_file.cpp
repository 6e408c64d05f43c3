// OutputFile: atomic replacement, zero-filled regions, and that every failure
// leaves the old file as it was and no temporary file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <stdexcept>
#include <string>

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
