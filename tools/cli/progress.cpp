/*
 * Turns byte counts and times given by the caller into one-line texts and redraws them in place.
 * ProgressLine and JobProgressLine only build strings; ProgressBar keeps the latest report and
 * either draws it or holds it back as pending. FilesProgress feeds one bar at a time and replaces
 * it once a file is complete. Start times and reports must come from the same clock, because the
 * rate and the redraw interval are differences between them.
 */
#include "tools/cli/progress.h"

#include <cstdio>
#include <string>

namespace qv2cli {

std::string ByteText(long long n)
{
    if (n < 0)
        n = 0;
    if (n < 1024)
        return std::to_string(n) + " B";
    const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
    // The first division is done here, so units[0] is already KiB; 1536 gives 1.5 and prints as
    // "1.50 KiB".
    double v = static_cast<double>(n) / 1024;
    int u = 0;
    // The bound on u stops at TiB, so larger values just grow in digits.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, v < 10 ? "%.2f %s" : v < 100 ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

std::string DurationText(double seconds)
{
    // Written as a negated comparison so that NaN is caught as well as negative values.
    if (!(seconds >= 0) || seconds > 99 * 3600.0)
        return "--:--";
    // Rounding comes before the split into fields, so 59.6 seconds shows as "1:00" and not "0:60".
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

std::string ProgressLine(const std::string &label, long long done, long long total, double seconds, int width)
{
    if (done < 0)
        done = 0;
    const bool known = total >= 0;
    // In the first moments the quotient would be wild or a division by zero, so the rate stays -1
    // and shows as "-- B/s".
    const bool timed = seconds > 0.05;
    const double rate = timed ? static_cast<double>(done) / seconds : -1;
    // Fixed-width fields, so that the bar does not jitter as the numbers change.
    auto padded = [](const std::string &text, size_t width) {
        return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
    };
    std::string tail = padded(ByteText(done), 8);
    if (known)
        tail += " / " + ByteText(total);
    tail += "  " + padded(rate >= 0 ? ByteText(static_cast<long long>(rate)) + "/s" : std::string("-- B/s"), 10);
    int percent = 0;
    if (known) {
        const long long left = total > done ? total - done : 0;
        // Nothing left means 0 even without a rate; a rate of zero or an unknown one gives -1,
        // which DurationText shows as "--:--".
        const double eta = left == 0 ? 0 : rate > 0 ? static_cast<double>(left) / rate : -1;
        tail += "  " + padded(DurationText(eta), 5) + " left";
        // The cast rounds down, so 999 of 1000 shows 99% and 100% is kept for a complete transfer.
        // An empty file counts as complete.
        percent = total == 0 || done >= total ? 100 : static_cast<int>(done * 100.0 / static_cast<double>(total));
    }
    if (width < 1)
        width = 1;
    std::string pct;
    if (known) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%3d%%", percent);
        pct = "  " + std::string(buf);
    }
    tail = "  " + tail;
    // The bar takes the room left, and goes when fewer than 10 cells remain.
    std::string bar;
    // The 3 stands for the blank and the two brackets. With width 80, a label of 10, a percentage
    // of 6 and a tail of 45, 16 cells remain; at 42% 6 of them are filled.
    const long cells = static_cast<long>(width) - static_cast<long>(label.size() + pct.size() + tail.size()) - 3;
    if (known && cells >= 10) {
        const long full = cells * percent / 100;
        bar = " [" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(cells - full), '.') +
              "]";
    }
    const std::string rest = pct + bar + tail;
    const size_t room = static_cast<size_t>(width);
    // When the line is too long, a shortened label ends in "~", and it is dropped entirely if not
    // even one of its characters would fit.
    if (label.size() + rest.size() <= room)
        return label + rest;
    // Too narrow: the label gives way first, then the end of the line.
    std::string line = room > rest.size() + 1 ? label.substr(0, room - rest.size() - 1) + "~" + rest : rest;
    if (line.size() > room)
        line.resize(room);
    return line;
}

std::string JobProgressLine(const std::string &label, int percent, const std::string &state, int width)
{
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d%%", percent);
    const std::string pct = "  " + std::string(buf);
    const std::string tail = state.empty() ? std::string() : "  " + state;
    if (width < 1)
        width = 1;
    const size_t room = static_cast<size_t>(width);
    // The bar takes what is left after the label, the percentage and the state, 10 cells at least.
    const long cells = static_cast<long>(width) - static_cast<long>(label.size() + pct.size() + tail.size()) - 3;
    std::string bar;
    if (cells >= 10) {
        const long full = cells * percent / 100;
        bar = " [" + std::string(static_cast<size_t>(full), '#') + std::string(static_cast<size_t>(cells - full), '.') +
              "]";
    } else {
        // Here the line is sure to exceed the width, so the cut below takes its end, the state,
        // first. At 42% this bar has 4 filled cells and 6 dots.
        bar = " [" + std::string(static_cast<size_t>(percent / 10), '#') +
              std::string(static_cast<size_t>(10 - percent / 10), '.') + "]";
    }
    std::string line = label + pct + bar + tail;
    if (line.size() > room)
        line.resize(room);
    return line;
}
void ProgressBar::Update(long long done, long long total, double now)
{
    done_ = done;
    total_ = total;
    now_ = now;
    const bool final = total >= 0 && done >= total;
    // The first report and a completed one are drawn at once. Others inside the interval are only
    // stored, and Finish draws the last of them if nothing did so before.
    if (drawn_ && !final && now - lastDraw_ < interval_) {
        pending_ = true;
        return;
    }
    Draw();
}

void ProgressBar::Finish()
{
    if (pending_)
        Draw();
    // Clearing drawn_ below makes a second Finish add no newline. FilesProgress needs that: it
    // finishes the bar when a file completes, and its own Finish may follow.
    if (drawn_)
        std::fputc('\n', to_);
    std::fflush(to_);
    drawn_ = false;
}

void ProgressBar::Draw()
{
    const std::string line = ProgressLine(label_, done_, total_, now_ - start_, width_);
    // Blanks over what a longer previous line left behind.
    const size_t clear = line.size() < shown_ ? shown_ - line.size() : 0;
    std::fprintf(to_, "\r%s%s", line.c_str(), std::string(clear, ' ').c_str());
    std::fflush(to_);
    shown_ = line.size();
    lastDraw_ = now_;
    drawn_ = true;
    pending_ = false;
    ++draws_;
}

void FilesProgress::Update(long long done, long long total, double now)
{
    // The new bar waits for the next report, so none appears after the last file. It starts at
    // `now`, which keeps earlier files out of its rate. A repeated completion report would count
    // as another file.
    if (ended_) {
        ++index_;
        bar_ = ProgressBar(to_, Label(index_), width_, now, interval_);
        ended_ = false;
    }
    bar_.Update(done, total, now);
    if (total >= 0 && done >= total) {
        bar_.Finish();
        ended_ = true;
    }
}

std::string FilesProgress::Label(size_t i) const
{
    return labels_.empty() ? std::string() : labels_[i < labels_.size() ? i : labels_.size() - 1];
}

} // namespace qv2cli
