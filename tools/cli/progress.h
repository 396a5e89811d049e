// The progress bar qv2 draws on a terminal during uploads and downloads
// (qv2_cli_core).  Time comes from the caller, so the tests drive it with a
// clock of their own.
#ifndef QV2_CLI_PROGRESS_H
#define QV2_CLI_PROGRESS_H

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qv2cli {

// "512 B", "1.5 KiB", "12.0 MiB", "3.20 GiB".
std::string ByteText(long long n);

// "0:07", "12:30", "2:03:04"; "--:--" when unknown (negative) or absurd.
std::string DurationText(double seconds);

// One line of the bar, at most `width` characters, no line break:
//   LABEL  42% [#####.......]  1.2 MiB / 3.0 MiB  850 KiB/s  0:02 left
// With total < 0 (unknown) only the bytes and the rate.  `seconds` is the
// time since the transfer began.  The label is printable already.
std::string ProgressLine(const std::string &label, long long done, long long total, double seconds, int width);

// One line of a job's progress, at most `width` characters, no line break:
//   LABEL  42% [#####.......]  processing: Impose
// `percent` is clamped to 0..100; `state` says where the job stands.  The
// texts are printable already.
std::string JobProgressLine(const std::string &label, int percent, const std::string &state, int width);

// Redraws the line in place with "\r", at most once per `interval` seconds
// except for the final state of a file (done == total), and ends it with a
// newline in Finish.  Prints nothing when never updated.
class ProgressBar {
public:
    ProgressBar(std::FILE *to, std::string label, int width, double start, double interval = 0.1)
        : to_(to), label_(std::move(label)), width_(width), start_(start), interval_(interval)
    {
    }

    void Update(long long done, long long total, double now);
    // The last state, if it was not shown yet, and the newline.
    void Finish();
    int Draws() const { return draws_; }

private:
    void Draw();

    std::FILE *to_;
    std::string label_;
    int width_;
    double start_, interval_;
    long long done_ = 0, total_ = -1;
    double now_ = 0, lastDraw_ = 0;
    size_t shown_ = 0;
    bool drawn_ = false, pending_ = false;
    int draws_ = 0;
};

// The bars of one call that sends or fetches files one after another, each
// labelled with the name of the file it moves ("upload poster.pdf").  The
// library reports each file from 0 and once at its end (done == total); the
// next report begins the next file's bar.  Past the last label the last one
// stays.
class FilesProgress {
public:
    FilesProgress(std::FILE *to, std::vector<std::string> labels, int width, double start, double interval = 0.1)
        : to_(to), labels_(std::move(labels)), width_(width), interval_(interval),
          bar_(to, Label(0), width, start, interval)
    {
    }

    void Update(long long done, long long total, double now);
    void Finish() { bar_.Finish(); }

private:
    std::string Label(size_t i) const;

    std::FILE *to_;
    std::vector<std::string> labels_;
    int width_;
    double interval_;
    ProgressBar bar_;
    size_t index_ = 0;
    bool ended_ = false;
};

} // namespace qv2cli

#endif
