// LineBlocks hands a file out as blocks of whole lines cut into one piece per
// thread. Whatever the block size and the number of threads, the pieces read in
// order must give back every line of the file once, whole, and nothing else:
// the converters count and place edges from them.
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/line_blocks.h"
#include "convert/line_reader.h"
#include "temp_folder.h"

namespace {

// The lines of `text` as a line-by-line reader gives them.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t nl = text.find('\n', begin);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

}  // namespace

using LineBlocksTest = TempFolder;

TEST_F(LineBlocksTest, PiecesGiveBackEveryLineOnceInOrder) {
    const std::string long_line(100, 'x');
    const std::string inputs[] = {
        "",
        "\n",
        "0,1",
        "0,1\n",
        "0,1\n1,2\n2,3\n",
        "0,1\n1,2\n2,3",                          // no final line feed
        "\n\n0,1\n\n",                            // empty lines
        "a\n" + long_line + "\nb\n" + long_line,  // lines longer than a block
        long_line + "\n" + long_line + "\n",
        "0,1\r\n1,2\r\n",
    };
    for (const std::string& text : inputs) {
        const std::string csv = path("lines.txt");
        write(csv, text);
        for (const size_t block_size : {1, 3, 8, 64, 1 << 20})
            for (const int threads : {1, 2, 3, 8}) {
                vornet::LineReader in(csv, "cannot open");
                vornet::LineBlocks blocks(in, threads, block_size);
                for (int round = 0; round < 2; ++round) {  // and again after a rewind
                    blocks.rewind();
                    std::vector<std::string> lines;
                    std::vector<std::string_view> pieces;
                    while (blocks.next(pieces)) {
                        ASSERT_EQ(pieces.size(), static_cast<size_t>(threads));
                        for (const std::string_view piece : pieces)
                            vornet::forEachLine(piece, [&](std::string_view line, bool ended) {
                                lines.push_back(std::string(line) + (ended ? "" : "|unended"));
                                return true;
                            });
                    }
                    // Only a last line without its line feed is told so.
                    std::vector<std::string> expected = linesOf(text);
                    if (!text.empty() && text.back() != '\n') expected.back() += "|unended";
                    EXPECT_EQ(lines, expected)
                        << "block " << block_size << ", threads " << threads << ": " << text;
                }
            }
    }
}

// Like a LineReader, the blocks go to the end of the file as it is when they
// get there: the converters compare the passes and the sizes afterwards.
TEST_F(LineBlocksTest, AFileCutOrGrownIsReadToItsEnd) {
    const std::string csv = path("lines.txt");
    write(csv, "0,1\n1,2\n2,3\n3,4\n");
    vornet::LineReader in(csv, "cannot open");
    vornet::LineBlocks blocks(in, 2, 4);
    for (const std::string text : {"0,1\n", "0,1\n1,2\n2,3\n3,4\n4,5\n5,6"}) {
        write(csv, text);
        blocks.rewind();
        std::vector<std::string> lines;
        std::vector<std::string_view> pieces;
        while (blocks.next(pieces))
            for (const std::string_view piece : pieces)
                vornet::forEachLine(piece, [&](std::string_view line, bool) {
                    lines.emplace_back(line);
                    return true;
                });
        EXPECT_EQ(lines, linesOf(text)) << text;
        EXPECT_EQ(blocks.bytesRead(), text.size()) << text;
    }
}
