// The progress bar of qv2's transfers, driven with a clock of the test's own:
// its texts, that a line never outgrows the terminal, and how often it redraws.
#include "tools/cli/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qv2cli::ByteText;
using qv2cli::DurationText;
using qv2cli::ProgressBar;
using qv2cli::ProgressLine;

// A long long, so that products such as 5 * 1024 * kMiB, which is 5 GiB, are worked out in 64 bits
// and do not overflow an int.
constexpr long long kMiB = 1024 * 1024;

TEST(CliProgress, ByteTexts)
{
    // Nothing and a negative count read the same, so a caller's odd value never shows a minus
    // sign.
    EXPECT_EQ(ByteText(0), "0 B");
    EXPECT_EQ(ByteText(-5), "0 B");
    EXPECT_EQ(ByteText(1023), "1023 B");
    // The unit changes at exactly 1024, and scaled numbers keep three significant digits: 1536 /
    // 1024 gives 1.50, ten units give 10.0, three hundred give 300.
    EXPECT_EQ(ByteText(1024), "1.00 KiB");
    EXPECT_EQ(ByteText(1536), "1.50 KiB");
    EXPECT_EQ(ByteText(10 * kMiB), "10.0 MiB");
    EXPECT_EQ(ByteText(300 * kMiB), "300 MiB");
    EXPECT_EQ(ByteText(5 * 1024 * kMiB), "5.00 GiB");
    // Past the last unit the number grows instead of running off the table.
    EXPECT_EQ(ByteText(2048LL * 1024 * 1024 * kMiB), "2048 TiB");
}

TEST(CliProgress, DurationTexts)
{
    EXPECT_EQ(DurationText(0), "0:00");
    EXPECT_EQ(DurationText(7.2), "0:07");
    // Rounding must come before the split into minutes and seconds: 59.6 becomes 60 and carries to
    // 1:00, where rounding the seconds alone would print 0:60.
    EXPECT_EQ(DurationText(59.6), "1:00");
    EXPECT_EQ(DurationText(750), "12:30");
    // Hours appear only when needed, and the minutes are then padded to two digits: 3725 = 1 *
    // 3600 + 2 * 60 + 5.
    EXPECT_EQ(DurationText(3725), "1:02:05");
    // Negative, NaN and absurdly long times share one placeholder. NaN has to be caught before any
    // conversion to an integer, which C++ leaves undefined.
    EXPECT_EQ(DurationText(-1), "--:--");
    EXPECT_EQ(DurationText(std::nan("")), "--:--");
    EXPECT_EQ(DurationText(1e12), "--:--");
}

TEST(CliProgress, LineShowsPercentBytesRateAndTimeLeft)
{
    // 2 MiB of 10 MiB in 2 s: 1 MiB/s, 8 s to go.
    const std::string line = ProgressLine("upload a.pdf", 2 * kMiB, 10 * kMiB, 2.0, 120);
    EXPECT_EQ(line.compare(0, 12, "upload a.pdf"), 0) << line;
    EXPECT_NE(line.find(" 20%"), std::string::npos) << line;
    EXPECT_NE(line.find("2.00 MiB / 10.0 MiB"), std::string::npos) << line;
    EXPECT_NE(line.find("1.00 MiB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("0:08 left"), std::string::npos) << line;
    // The bar's width is up to ProgressLine, so the test cuts out what stands between the brackets
    // and checks proportions, not a fixed number of cells.
    const size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(open, std::string::npos) << line;
    ASSERT_NE(close, std::string::npos) << line;
    const std::string bar = line.substr(open + 1, close - open - 1);
    const size_t full = bar.find_first_not_of('#');
    ASSERT_NE(full, std::string::npos);
    // From the first unfilled cell on there may be only dots, so a '#' after a gap fails here.
    EXPECT_EQ(bar.find_first_not_of('.', full), std::string::npos) << "filled cells first: " << bar;
    // 20% is a fifth of the cells, rounded down: a bar of 24 cells would have 4 filled.
    EXPECT_EQ(full, bar.size() / 5) << bar;
}

TEST(CliProgress, LineAtTheEndsOfATransfer)
{
    // With no time elapsed and no bytes moved there is no rate to divide by, so the time left must
    // fall back to the placeholder. The percentage is padded to three columns, hence the two
    // spaces before 0%.
    const std::string start = ProgressLine("x", 0, 100, 0.0, 100);
    EXPECT_NE(start.find("  0%"), std::string::npos) << start;
    EXPECT_NE(start.find("--:-- left"), std::string::npos) << "no rate known yet: " << start;
    EXPECT_EQ(start.find('#'), std::string::npos) << start;

    const std::string end = ProgressLine("x", 100, 100, 1.0, 100);
    EXPECT_NE(end.find("100%"), std::string::npos) << end;
    EXPECT_NE(end.find("0:00 left"), std::string::npos) << end;
    ASSERT_NE(end.find('['), std::string::npos) << end;
    const std::string bar = end.substr(end.find('[') + 1, end.find(']') - end.find('[') - 1);
    EXPECT_EQ(bar.find('.'), std::string::npos) << "a finished bar is full: " << bar;

    // More than announced, and an empty file, are finished, not past 100 %.
    EXPECT_NE(ProgressLine("x", 150, 100, 1.0, 100).find("100%"), std::string::npos);
    // A total of zero must not be used as a divisor. Zero of zero counts as complete, unlike the
    // total of -1, which means unknown.
    EXPECT_NE(ProgressLine("x", 0, 0, 0.0, 100).find("100%"), std::string::npos);
}

TEST(CliProgress, UnknownTotalShowsOnlyBytesAndRate)
{
    // Without a total there is nothing to take a percentage, a bar or a time left from, but 3 MiB
    // in 3 s still gives a rate.
    const std::string line = ProgressLine("download o", 3 * kMiB, -1, 3.0, 100);
    EXPECT_EQ(line.find('%'), std::string::npos) << line;
    EXPECT_EQ(line.find(" / "), std::string::npos) << line;
    EXPECT_EQ(line.find('['), std::string::npos) << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
    EXPECT_NE(line.find("3.00 MiB"), std::string::npos) << line;
    EXPECT_NE(line.find("1.00 MiB/s"), std::string::npos) << line;
}

TEST(CliProgress, LineNeverOutgrowsTheTerminal)
{
    const std::string labels[] = {"", "u", "upload a-rather-long-file-name-that-goes-on-and-on.pdf"};
    // Pairs of done and total: an empty file, the start, middle and end, an unknown total, numbers
    // with fractions, a very large file and more bytes than announced.
    const long long states[][2] = {
        {0, 0}, {0, 100}, {50, 100}, {100, 100}, {7, -1}, {kMiB, 3 * kMiB}, {1LL << 40, 1LL << 41}, {200, 100}};
    for (const std::string &label : labels)
        for (const auto &s : states)
            for (int width = 1; width <= 160; ++width) {
                const std::string line = ProgressLine(label, s[0], s[1], 1.5, width);
                // ASSERT stops at the first line that is too long, instead of repeating the
                // failure over thousands of combinations. A line wider than the terminal would
                // wrap, and a carriage return could no longer get back to its start.
                ASSERT_LE(line.size(), static_cast<size_t>(width))
                    << "width " << width << ", " << s[0] << "/" << s[1] << ": " << line;
                EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            }
}

TEST(CliProgress, NarrowTerminalShortensTheLabelFirst)
{
    const std::string label = "upload a-rather-long-file-name-that-goes-on-and-on.pdf";
    // Without room for the bar and the whole label, the numbers stay whole.
    const std::string narrow = ProgressLine(label, 50, 100, 1.0, 60);
    // The label alone takes 54 of the 60 columns, so it is cut, with '~' as the mark, and the
    // result fills the width exactly. Its beginning is what stays.
    EXPECT_EQ(narrow.size(), 60u) << narrow;
    EXPECT_EQ(narrow.find('['), std::string::npos) << "no room for a bar: " << narrow;
    EXPECT_NE(narrow.find('~'), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("50 B / 100 B"), std::string::npos) << narrow;
    EXPECT_NE(narrow.find("left"), std::string::npos) << narrow;
    EXPECT_EQ(narrow.compare(0, 6, "upload"), 0) << narrow;
}

// What a bar wrote, through a memory stream.
class Capture {
public:
    // open_memstream keeps the addresses of buf_ and len_ and updates both on a flush or close. It
    // returns null on failure, so each test asserts File() before using the stream.
    Capture() : file_(open_memstream(&buf_, &len_)) {}
    ~Capture()
    {
        // Closing comes first because it still writes to the buffer and may move it; the buffer
        // itself belongs to the caller and is freed afterwards.
        if (file_)
            std::fclose(file_);
        std::free(buf_);
    }
    std::FILE *File() { return file_; }
    std::string Text()
    {
        // Until the flush, buf_ and len_ may lag behind what was printed. The stream stays open,
        // so Text() can be called again after more output.
        std::fflush(file_);
        return std::string(buf_ ? buf_ : "", len_);
    }

private:
    // Members are initialized in the order declared, so these two must stand before file_:
    // otherwise their initializers would run after open_memstream and overwrite what it stored.
    char *buf_ = nullptr;
    size_t len_ = 0;
    std::FILE *file_;
};

// The texts between the carriage returns.
std::vector<std::string> Frames(const std::string &text)
{
    std::vector<std::string> frames;
    // Anything before the first carriage return is dropped, and the last frame runs to the end of
    // the text, line feed included: "\rab\rcd\n" gives "ab" and "cd\n".
    size_t at = text.find('\r');
    while (at != std::string::npos) {
        const size_t next = text.find('\r', at + 1);
        frames.push_back(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return frames;
}

TEST(CliProgress, BarRedrawsAtMostTenTimesASecond)
{
    Capture out;
    ASSERT_TRUE(out.File());
    ProgressBar bar(out.File(), "upload f", 100, 10.0);
    bar.Update(10, 1000, 10.00); // the first report is shown at once
    bar.Update(20, 1000, 10.03);
    // Still 0.09 s after the drawing at 10.00. Reports that were held back do not restart the
    // interval.
    bar.Update(30, 1000, 10.09);
    EXPECT_EQ(bar.Draws(), 1);
    bar.Update(40, 1000, 10.11); // a tenth of a second after the first drawing
    EXPECT_EQ(bar.Draws(), 2);
    // The interval now counts from the drawing at 10.11, so this one is only 0.01 s later.
    bar.Update(50, 1000, 10.12);
    EXPECT_EQ(bar.Draws(), 2);
    bar.Update(1000, 1000, 10.13); // the end of the file is always shown
    EXPECT_EQ(bar.Draws(), 3);
    const std::string before = out.Text();
    EXPECT_EQ(before.find('\n'), std::string::npos) << "redrawn in place until the end";
    bar.Finish();
    const std::string text = out.Text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    const std::vector<std::string> frames = Frames(text);
    // Finish added the line feed but no fourth frame, since the last report was already on the
    // screen.
    ASSERT_EQ(frames.size(), 3u) << text;
    EXPECT_NE(frames[1].find("40 B"), std::string::npos) << frames[1];
    EXPECT_NE(frames[2].find("100%"), std::string::npos) << frames[2];
}

TEST(CliProgress, FinishShowsTheLastStateThatWasHeldBack)
{
    Capture out;
    ASSERT_TRUE(out.File());
    ProgressBar bar(out.File(), "download f", 100, 0.0);
    bar.Update(1, -1, 0.00);
    bar.Update(777, -1, 0.01); // held back: too soon, and the total is unknown
    EXPECT_EQ(bar.Draws(), 1);
    // No report can be recognized as the last when the total is unknown, so Finish has to draw the
    // 777 bytes itself before it ends the line.
    bar.Finish();
    EXPECT_EQ(bar.Draws(), 2);
    const std::vector<std::string> frames = Frames(out.Text());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[1].find("777 B"), std::string::npos) << frames[1];
}

TEST(CliProgress, ShorterLineBlanksWhatTheLongerOneLeft)
{
    Capture out;
    ASSERT_TRUE(out.File());
    // Narrow enough for no bar, so the lines' lengths follow their numbers.
    const int width = 56;
    // Guards the test itself: if the second line were not shorter, there would be nothing left
    // over to blank and the check below would prove nothing.
    ASSERT_LT(ProgressLine("u", 2, 4, 2.0, width).size(),
              ProgressLine("u", 1000 * kMiB, 1023 * kMiB, 1.0, width).size());
    ProgressBar bar(out.File(), "u", width, 0.0);
    bar.Update(1000 * kMiB, 1023 * kMiB, 1.0);
    // A full second later, so the redraw limit does not hold it back.
    bar.Update(2, 4, 2.0); // a new, small file
    bar.Finish();
    const std::vector<std::string> frames = Frames(out.Text());
    ASSERT_EQ(frames.size(), 2u);
    std::string first = frames[0], second = frames[1];
    // The line feed from Finish covers no column, so it must not count towards the length.
    if (!second.empty() && second.back() == '\n')
        second.pop_back();
    EXPECT_GE(second.size(), first.size()) << "the second drawing must cover the first:\n" << first << "\n" << second;
}

TEST(CliProgress, NothingWithoutAReport)
{
    Capture out;
    ASSERT_TRUE(out.File());
    ProgressBar bar(out.File(), "upload f", 100, 0.0);
    // With nothing drawn there is no line to end, so not even a line feed may appear.
    bar.Finish();
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(bar.Draws(), 0);
}

TEST(CliProgress, EachFileOfACallHasABarLabelledWithItsName)
{
    // (labels, reports (done, total) at the times given, the label of each line)
    const struct {
        // A report with done equal to total ends a file, and the next report opens a new line with
        // the next label. In the first case {100, 100} closes a.pdf and {0, 7} starts b.txt.
        std::vector<std::string> labels;
        std::vector<std::pair<long long, long long>> reports;
        std::vector<std::string> lines;
    } kCases[] = {
        {{"upload a.pdf", "upload b.txt"}, {{0, 100}, {100, 100}, {0, 7}, {7, 7}}, {"upload a.pdf", "upload b.txt"}},
        {{"upload one"}, {{5, 10}, {10, 10}}, {"upload one"}},
        // more files than labels: the last label stays
        {{"upload x"}, {{1, 1}, {2, 2}}, {"upload x", "upload x"}},
        // an unknown total never ends a file
        {{"download o", "unused"}, {{1, -1}, {9, -1}}, {"download o"}},
    };
    for (const auto &c : kCases) {
        Capture out;
        ASSERT_TRUE(out.File());
        qv2cli::FilesProgress bars(out.File(), c.labels, 100, 0.0, 0.0);
        double now = 0;
        for (const auto &r : c.reports)
            bars.Update(r.first, r.second, now += 1);
        bars.Finish();
        const std::string text = out.Text();
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            const size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            // Only the text after the last carriage return is what a terminal would still show of
            // this line.
            const size_t cr = line.rfind('\r');
            line = cr == std::string::npos ? line : line.substr(cr + 1);
            // Labels here hold single spaces only, so the first double space marks where the label
            // ends.
            lines.push_back(line.substr(0, line.find("  ")));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        EXPECT_EQ(lines, c.lines) << text;
    }
}

} // namespace
