// OutputFile on a file system without O_TMPFILE: the new file lives under a
// hidden unique name in the target's folder until close, and that name is
// removed on every way out but success. The test executable stands in for
// such a file system by answering every O_TMPFILE open with EOPNOTSUPP; all
// other opens pass through untouched.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io/output_file.h"
#include "temp_folder.h"

namespace {

bool refuse_tmpfile = false;

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    if (refuse_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

using vornet::OutputFile;

class OutputFileFallbackTest : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        refuse_tmpfile = true;
    }
    void TearDown() override {
        refuse_tmpfile = false;
        TempFolder::TearDown();
    }

    // The one name in the folder besides `except`, or "" if there is none.
    std::string other(const std::string& except) const {
        std::set<std::string> all = names();
        all.erase(except);
        return all.size() == 1 ? *all.begin() : "";
    }
};

TEST_F(OutputFileFallbackTest, HiddenFileReplacesTheTargetAtClose) {
    const std::string out = path("out.bin");
    write(out, "old content");
    ::chmod(out.c_str(), 0600);
    OutputFile file(out, 3);
    const std::string temp = other("out.bin");
    EXPECT_TRUE(temp.starts_with(".out.bin.") && temp.ends_with(".tmp")) << temp;
    std::memcpy(file.data(), "new", 3);
    file.close();
    EXPECT_EQ(read(out), "new");
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OutputFileFallbackTest, AbandonedOrFailedFileIsRemoved) {
    const std::string out = path("out.bin");
    write(out, "keep me");
    {
        OutputFile file(out, 4096);
        EXPECT_NE(other("out.bin"), "");
    }
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});

    // A reservation that fails (a file size limit standing in for a full disk).
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(OutputFile(out, 4 << 20), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});

    // A rename that fails at close: the target became a folder.
    ::unlink(out.c_str());
    OutputFile file(out, 8);
    ::mkdir(out.c_str(), 0755);
    EXPECT_THROW(file.close(), std::runtime_error);
    EXPECT_EQ(names(), std::set<std::string>{"out.bin"});
}
