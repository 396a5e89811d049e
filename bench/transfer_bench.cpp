// transfer_bench: file transfer throughput and client memory of qv2_client's
// DIME exports against qv2-sim on loopback, next to a plain socket copy of
// the same bytes measured in the same run.
//
// Each size's library part runs in a fresh child process (this program
// again, in a hidden mode), so that its peak resident size is its own.
#include "bench_support.h"
#include "tools/common/io.h"
#include "qv2_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::mibOfBytes;
using bench::mibOfKiB;
using bench::seconds;
using bench::statusKiB;
using qv2tools::WriteAll;

constexpr int kUploadPort = 18083; // where the library always looks for the upload service
// printTable holds the lower of the upload and download ratios against this. A miss only prints
// NOT MET and leaves the exit status alone.
constexpr double kRatioTarget = 0.8;
constexpr double kPeakSpreadTargetMiB = 4.0;
// Parent and child parse the count with this same limit, so a count the command line accepts is
// not refused later by the child.
constexpr int kRepeatLimit = 100;
// main looks for this flag only in argv[1], so runChild's caller has to put it first in the
// argument list.
constexpr const char kChildFlag[] = "--child-transfer";

const char kUsage[] =
    "usage: transfer_bench [--sizes 16M,256M,1G] [--chunk BYTES] [--repeat N] [--sim PATH] [--dir DIR]\n"
    "  --sizes    file sizes to transfer (suffix K, M or G: KiB, MiB, GiB; below 2 GiB)\n"
    "  --chunk    block size of the plain socket copy (default 65536, the runtime's socket buffer)\n"
    "  --repeat   transfers per size, for the library and the socket copy alike; the fastest counts (default 3)\n"
    "  --sim      the qv2-sim binary (default: the one built with this program)\n"
    "  --dir      where the temporary directory goes (default $TMPDIR or /tmp)\n"
    "The simulator listens on an ephemeral port, its upload service on 18083\n"
    "(the library's fixed upload port); the run is skipped when 18083 is taken.\n";

// "16M" -> 16 MiB; false for anything that is not a positive size below 2 GiB.
bool parseSize(const std::string &text, long long *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno || v <= 0 || end == text.c_str())
        return false;
    long long unit = 1;
    // Everything after the digits has to be exactly one unit letter or nothing: "1.5G" parses as 1
    // with the suffix ".5G" and is refused, as is "16MB".
    const std::string suffix = end;
    if (suffix == "K" || suffix == "k")
        unit = 1LL << 10;
    else if (suffix == "M" || suffix == "m")
        unit = 1LL << 20;
    else if (suffix == "G" || suffix == "g")
        unit = 1LL << 30;
    else if (!suffix.empty())
        return false;
    // Dividing the limit keeps v * unit from overflowing. For G the quotient is 2, so 3G stops
    // here while 2G passes and is refused by the strict comparison below.
    if (v > (1LL << 31) / unit)
        return false;
    *out = v * unit;
    // *out is already written when this yields false, as for 2G, so callers use the value only
    // after true.
    return *out < (1LL << 31); // the attachment record counts 32 bits
}

// Picks the largest unit that divides the size exactly, so nothing is rounded: 1.5 GiB prints as
// "1536 MiB" and 1536 bytes as "1536 B".
std::string sizeText(long long bytes)
{
    char buf[32];
    if (bytes % (1LL << 30) == 0)
        std::snprintf(buf, sizeof buf, "%lld GiB", bytes >> 30);
    else if (bytes % (1LL << 20) == 0)
        std::snprintf(buf, sizeof buf, "%lld MiB", bytes >> 20);
    else if (bytes % (1LL << 10) == 0)
        std::snprintf(buf, sizeof buf, "%lld KiB", bytes >> 10);
    else
        std::snprintf(buf, sizeof buf, "%lld B", bytes);
    return buf;
}

// Random bytes (xorshift), written a block at a time.
bool makeRandomFile(const std::string &path, long long size, uint64_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    // A xorshift state of zero stays zero forever. Adding 1 keeps seed 0 from producing a file of
    // zeros.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    bool ok = true;
    for (long long done = 0; ok && done < size;) {
        for (uint64_t &w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The last block may be short: 1.5 MiB goes out as 1 MiB and then 512 KiB. The block is
        // filled whole each time, and only n bytes of it are written.
        const size_t n = static_cast<size_t>(std::min<long long>(size - done, 1 << 20));
        ok = WriteAll(fd, reinterpret_cast<const char *>(block.data()), n);
        done += static_cast<long long>(n);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write. An error reported at close also fails the file.
    return ::close(fd) == 0 && ok;
}

// A 64-bit digest of a file's bytes, read a block at a time; false when it cannot be read.
bool hashFile(const std::string &path, uint64_t *digest, long long *size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<unsigned char> buf(1 << 20);
    uint64_t h = 0xcbf29ce484222325ull;
    long long total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        // Whole 8-byte words are mixed first, then the up to 7 bytes left over from this read.
        // Words are counted from the start of each read, so the digest serves to compare files
        // read in the same way within one run.
        size_t i = 0;
        for (; i + 8 <= static_cast<size_t>(n); i += 8) {
            uint64_t w;
            std::memcpy(&w, buf.data() + i, 8);
            h = (h ^ w) * 0x100000001b3ull;
            // The multiplication carries changes only towards higher bits; this shift folds the
            // high bits back into the low ones.
            h ^= h >> 29;
        }
        for (; i < static_cast<size_t>(n); ++i)
            h = (h ^ buf[i]) * 0x100000001b3ull;
        total += n;
    }
    ::close(fd);
    *digest = h ^ static_cast<uint64_t>(total);
    *size = total;
    // Both outputs are set only on this path; after a failure they keep what the caller put there.
    return true;
}

// ---- the plain socket copy ---------------------------------------------------------

// Sends `from` through a loopback TCP connection to a receiver that writes it
// to `to`, both a chunk at a time; the seconds it took, < 0 on failure.
double socketCopy(const std::string &from, const std::string &to, size_t chunk)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind takes any free one. getsockname then writes the chosen port back
    // into addr, which the sender below connects to.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    // Written by the receiver thread and read only after join, which orders the two accesses
    // without a lock.
    bool received = false;
    std::thread receiver([&] {
        pollfd p{listener, POLLIN, 0};
        // Without this limit of 30 seconds, a sender that never connects would leave the thread
        // waiting in accept and the join below waiting on the thread.
        if (::poll(&p, 1, 30000) != 1)
            return;
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<char> buf(chunk);
        bool ok = conn >= 0 && out >= 0;
        while (ok) {
            const ssize_t n = ::recv(conn, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Zero is the sender's orderly close and ends the copy well; a negative count is
                // an error.
                ok = n == 0;
                break;
            }
            ok = WriteAll(out, buf.data(), static_cast<size_t>(n));
        }
        // A failed close of the output counts as a failed copy, because a delayed write error can
        // surface there.
        if (out >= 0 && ::close(out) != 0)
            ok = false;
        if (conn >= 0)
            ::close(conn);
        received = ok;
    });
    const auto start = Clock::now();
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // The connection can complete before the thread reaches accept, since the socket is already
    // listening and the kernel queues it.
    bool sent = sock >= 0 && in >= 0 && ::connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    std::vector<char> buf(chunk);
    while (sent) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero means the end of the source file, the only way out of this loop that leaves
            // sent true.
            sent = n == 0;
            break;
        }
        for (ssize_t off = 0; sent && off < n;) {
            // send may take only part of the block, so off advances by what was accepted.
            // MSG_NOSIGNAL turns a receiver that has gone away into an error return instead of a
            // SIGPIPE that would end the program.
            const ssize_t w = ::send(sock, buf.data() + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            sent = w > 0;
            off += w > 0 ? w : 0;
        }
    }
    // This has to come before the join: the receiver's recv returns 0 only once the sending side
    // is closed, so joining first would wait forever.
    if (sock >= 0)
        ::close(sock); // the receiver sees the end
    if (in >= 0)
        ::close(in);
    receiver.join();
    // Taken after the join, so the time includes the receiver's last writes and the close of its
    // output file, not just the sending.
    const double took = seconds(Clock::now() - start);
    ::close(listener);
    return sent && received ? took : -1;
}

// ---- the child: one size through the library ----------------------------------------

// argv: endpoint job source download repeat.  Prints "RESULT up_s down_s vmhwm_kib".
int childMain(int argc, char **argv)
{
    int repeat = 0;
    // Seven arguments are the program name, the mode flag and the five values listed above.
    if (argc != 7 || !bench::parseCount(argv[6], 1, &repeat, kRepeatLimit)) {
        std::fprintf(stderr, "transfer_bench: bad child arguments\n");
        return 2;
    }
    const char *endpoint = argv[2], *job = argv[3], *source = argv[4], *download = argv[5];
    QVSessionHandle session = nullptr;
    QVResult r = QVOpenSession(endpoint, "guest", "", "english", &session, false, false);
    if (r != QV_OK) {
        std::fprintf(stderr, "transfer_bench: QVOpenSession: %s\n", QVResultName(r));
        return 1;
    }
    // Larger than any real time, so the first round replaces both. The repeat count is at least 1,
    // so these values never reach the result line.
    double bestUp = 1e300, bestDown = 1e300;
    int reserved = 0; // the add-file export wants a non-null reserved pointer
    for (int round = 0; round < repeat; ++round) {
        ::sync(); // every timed transfer starts without write-back owed by the previous ones
        // Only the library call stands between the two clock readings; the sync before it and the
        // error check after it are not timed.
        const auto t0 = Clock::now();
        r = QVAddFilesToQuarveJob_DIME(session, job, source, 1, &reserved);
        const auto t1 = Clock::now();
        if (r != QV_OK) {
            std::fprintf(stderr, "transfer_bench: QVAddFilesToQuarveJob_DIME: %s\n", QVResultName(r));
            return 1;
        }
        // The simulator makes the job's output from its first file: the one just sent.
        if ((r = QVProcessJob(session, job)) != QV_OK) {
            std::fprintf(stderr, "transfer_bench: QVProcessJob: %s\n", QVResultName(r));
            return 1;
        }
        ::unlink(download);
        ::sync();
        // Removing the previous round's download and syncing happen before this reading, so
        // neither is charged to the transfer. The last round's file stays in place for the parent
        // to hash.
        const auto t2 = Clock::now();
        r = QVGetJobOutputFile_DIME(session, job, download);
        const auto t3 = Clock::now();
        if (r != QV_OK) {
            std::fprintf(stderr, "transfer_bench: QVGetJobOutputFile_DIME: %s\n", QVResultName(r));
            return 1;
        }
        // The two minima are kept apart, so the fastest upload and the fastest download may come
        // from different rounds.
        bestUp = std::min(bestUp, seconds(t1 - t0));
        bestDown = std::min(bestDown, seconds(t3 - t2));
    }
    QVCloseSession(session);
    // VmHWM is a high-water mark, so one reading after the last round covers the whole life of the
    // process. The parent's sscanf expects this exact layout.
    std::printf("RESULT %.9f %.9f %ld\n", bestUp, bestDown, statusKiB(0, "VmHWM:"));
    return 0;
}

// ---- the parent ----------------------------------------------------------------------

struct Options : bench::CommonOptions {
    std::vector<long long> sizes = {16LL << 20, 256LL << 20, 1LL << 30};
    size_t chunk = 65536;
    int repeat = 3;
};

// --sizes, --chunk and --repeat; --help, --sim and --dir as every benchmark.
bool parseArgs(int argc, char **argv, Options *o)
{
    // Handles one option and tells the shared parser whether it was taken, was bad or belongs to
    // someone else. value() runs only after the name has matched; if it returns null, control
    // falls through to NotMine.
    const auto own = [o](const std::string &arg, const std::function<const char *()> &value) {
        const char *v = nullptr;
        if (arg == "--sizes" && (v = value())) {
            // A given list replaces the default sizes instead of adding to them.
            o->sizes.clear();
            std::string list = v;
            // The bound includes list.size(), so an empty list or a trailing comma gives one empty
            // piece, which parseSize refuses. "16M,1G" is cut at 3, continues from 4, and ends
            // when from becomes 7.
            for (size_t from = 0; from <= list.size();) {
                // With no further comma, find returns npos, and the minimum turns that into the
                // end of the list.
                const size_t comma = std::min(list.find(',', from), list.size());
                long long size = 0;
                if (!parseSize(list.substr(from, comma - from), &size)) {
                    std::fprintf(stderr, "transfer_bench: not a size below 2 GiB: %s\n",
                                 list.substr(from, comma - from).c_str());
                    return bench::OptionUse::Bad;
                }
                o->sizes.push_back(size);
                from = comma + 1;
            }
        } else if (arg == "--chunk" && (v = value())) {
            long long c = 0;
            // Sender and receiver each allocate a buffer of this size, so it is capped at 64 MiB.
            if (!parseSize(v, &c) || c > (64LL << 20))
                return bench::OptionUse::Bad;
            o->chunk = static_cast<size_t>(c);
        } else if (arg == "--repeat" && (v = value())) {
            if (!bench::parseCount(v, 1, &o->repeat, kRepeatLimit))
                return bench::OptionUse::Bad;
        } else {
            return bench::OptionUse::NotMine;
        }
        return bench::OptionUse::Taken;
    };
    return bench::parseCommandLine(argc, argv, "transfer_bench", kUsage, o, own) && !o->sizes.empty();
}

// up and down are the best times in seconds, not rates; printTable does the conversion. They mean
// something only when ok is true.
struct ChildResult {
    bool ok = false;
    double up = 0, down = 0;
    long peakKiB = 0;
};

// Runs this program in its child mode and reads its one result line.
ChildResult runChild(const std::vector<std::string> &args)
{
    ChildResult res;
    std::string text;
    rusage usage{};
    if (!bench::runCapture(bench::kSelfExe, args, nullptr, &text, &usage))
        return res;
    long hwm = 0;
    // The output has to begin with RESULT and give all three numbers; otherwise ok stays false and
    // the size counts as failed.
    if (std::sscanf(text.c_str(), "RESULT %lf %lf %ld", &res.up, &res.down, &hwm) != 3)
        return res;
    res.peakKiB = std::max(hwm, usage.ru_maxrss); // both are the peak resident size, in KiB
    res.ok = true;
    return res;
}

// socket is the fastest copy in seconds, or -1 once a copy has failed. Only rows whose library
// part and socket copy both succeeded are kept, so printTable never divides by a failed time.
struct Row {
    long long size = 0;
    ChildResult lib;
    double socket = 0;
    bool sameBytes = false;
    long simPeakKiB = 0;
};

void printTable(const std::vector<Row> &rows, const Options &o)
{
    std::printf("\n%-8s | %9s | %9s | %10s | %9s | %11s | %14s | %5s | %12s\n", "size", "up MiB/s", "down MiB/s",
                "socket MiB/s", "up/socket", "down/socket", "client peak MiB", "bytes", "sim peak MiB");
    std::printf("---------+-----------+------------+--------------+-----------+-------------+-----------------+"
                "-------+-------------\n");
    double minRatio = 1e300;
    long minPeak = 0, maxPeak = 0;
    bool allSame = true;
    for (const Row &r : rows) {
        // Seconds become rates here. For 256 MiB, 0.5 s up is 512 MiB/s and a 0.32 s socket copy
        // is 800 MiB/s, a ratio of 0.64 and below the target.
        const double up = mibOfBytes(r.size) / r.lib.up, down = mibOfBytes(r.size) / r.lib.down,
                     sock = mibOfBytes(r.size) / r.socket;
        minRatio = std::min({minRatio, up / sock, down / sock});
        // Zero stands for "no row yet"; starting a plain minimum from it would keep the result at
        // zero.
        minPeak = minPeak ? std::min(minPeak, r.lib.peakKiB) : r.lib.peakKiB;
        maxPeak = std::max(maxPeak, r.lib.peakKiB);
        allSame = allSame && r.sameBytes;
        // DIFF also covers a source or download that could not be read back for hashing.
        std::printf("%-8s | %9.1f | %10.1f | %12.1f | %9.2f | %11.2f | %15.1f | %5s | %12.1f\n",
                    sizeText(r.size).c_str(), up, down, sock, up / sock, down / sock, mibOfKiB(r.lib.peakKiB),
                    r.sameBytes ? "same" : "DIFF", mibOfKiB(r.simPeakKiB));
    }
    // Peaks of 20480 and 23552 KiB give a spread of 3 MiB, which meets the target. With a single
    // size the spread is zero.
    const double spread = mibOfKiB(maxPeak - minPeak);
    std::printf("\ntargets:\n");
    std::printf("  throughput ratio to the socket copy >= %.2f : lowest %.2f  %s\n", kRatioTarget, minRatio,
                minRatio >= kRatioTarget ? "met" : "NOT MET");
    std::printf("  client peak memory equal across sizes (within %.0f MiB) : spread %.1f MiB  %s\n",
                kPeakSpreadTargetMiB, spread, spread <= kPeakSpreadTargetMiB ? "met" : "NOT MET");
    std::printf("  downloaded bytes equal to the uploaded ones : %s\n", allSame ? "met" : "NOT MET");
    std::printf("(socket copy: %zu-byte chunks, file to 127.0.0.1 TCP to file on the same disk; best of %d;\n"
                " every timed transfer starts after sync(), the source file in the page cache)\n",
                o.chunk, o.repeat);
}

int parentMain(int argc, char **argv)
{
    Options o;
    if (!parseArgs(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!bench::simBinaryUsable("transfer_bench", o.sim))
        return 2;
    // Declared before the simulator object, so on every return the simulator object is destroyed
    // first and the directory object after it.
    bench::TempDir tempDir;
    if (!tempDir.Make("transfer_bench", o.dir, "qv2-bench"))
        return 1;
    const std::string &root = tempDir.path();

    // Its own configuration: the guest account (empty password) and one empty job per size.
    std::string conf = "[account guest]\n"
                       "password-sha256 = e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
    // Jobs are named by position, not by size, so a list such as 16M,16M still gets two separate
    // jobs. The transfer loop below builds the same names from the same index.
    for (size_t i = 0; i < o.sizes.size(); ++i)
        conf += "\n[job BENCH-" + std::to_string(i) + "]\nname = transfer bench " + sizeText(o.sizes[i]) +
                "\nowner = guest\nstatus = 1\n";
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the simulator is started on it.
        std::ofstream(root + "/bench.conf") << conf;
    }
    bench::SimProcess sim;
    sim.errPath = root + "/sim.err";
    const std::string uploadPort = std::to_string(kUploadPort);
    if (!sim.Start(o.sim,
                   {"--config", root + "/bench.conf", "--port", "0", "--upload-port", uploadPort, "--staging",
                    root + "/staging", "--output", root + "/output"},
                   "qv2-sim upload listening on 127.0.0.1:" + uploadPort)) {
        const std::string err = sim.StderrText();
        // A taken upload port is told apart from other start failures by the simulator's own error
        // text. It returns 0, so a skipped run does not look like a failed one.
        if (err.find("upload: cannot listen") != std::string::npos) {
            std::printf("transfer_bench: SKIPPED: port %d (the library's upload service port) is taken on "
                        "127.0.0.1\n",
                        kUploadPort);
            return 0;
        }
        std::fprintf(stderr, "transfer_bench: qv2-sim did not start:\n%s", err.c_str());
        return 1;
    }
    const std::string endpoint = "127.0.0.1:" + std::to_string(sim.port);
    std::printf("transfer_bench: qv2-sim on %s, upload service on 127.0.0.1:%d, files in %s\n", endpoint.c_str(),
                kUploadPort, root.c_str());
    std::printf("  up:   QVAddFilesToQuarveJob_DIME (upload service login, DimeFileUpload-WithPort, add to job)\n");
    std::printf("  down: QVGetJobOutputFile_DIME (after QVProcessJob made the output from the uploaded file)\n");
    std::fflush(stdout);

    std::vector<Row> rows;
    int failures = 0;
    for (size_t i = 0; i < o.sizes.size(); ++i) {
        Row row;
        row.size = o.sizes[i];
        const std::string source = root + "/source.bin", copy = root + "/socket-copy.bin",
                          download = root + "/download.bin", job = "BENCH-" + std::to_string(i);
        std::printf("%s: making the file...", sizeText(row.size).c_str());
        std::fflush(stdout);
        // The seed differs for each position, so no two sizes share the same content. A failure
        // here ends the whole loop, while a failed transfer below only counts and lets the next
        // size run.
        if (!makeRandomFile(source, row.size, static_cast<uint64_t>(i) + 1)) {
            std::printf(" cannot write %s\n", source.c_str());
            ++failures;
            break;
        }
        std::printf(" socket copy...");
        std::fflush(stdout);
        // The starting value is positive so that the loop runs; a failed copy sets -1, which ends
        // the loop and marks the row as failed.
        row.socket = 1e300;
        for (int k = 0; k < o.repeat && row.socket > 0; ++k) {
            ::sync(); // as before each library transfer
            const double t = socketCopy(source, copy, o.chunk);
            row.socket = t < 0 ? -1 : std::min(row.socket, t);
            ::unlink(copy.c_str());
        }
        std::printf(" library...");
        std::fflush(stdout);
        // The order matches what childMain reads from argv[1] to argv[6].
        row.lib = runChild({kChildFlag, endpoint, job, source, download, std::to_string(o.repeat)});
        uint64_t a = 0, b = 0;
        // The two lengths start out different, so they can only match once both files have been
        // hashed.
        long long na = -1, nb = -2;
        // The chain stops at the first failure, so nothing is hashed when the library part failed.
        // Otherwise the download compared is the one from the child's last round.
        row.sameBytes = row.lib.ok && hashFile(source, &a, &na) && hashFile(download, &b, &nb) && a == b && na == nb;
        // One simulator serves all sizes and its high-water mark never falls, so each row also
        // includes the peaks of the sizes before it. It has to be read while the simulator still
        // runs.
        row.simPeakKiB = statusKiB(sim.pid, "VmHWM:");
        std::printf(" done\n");
        if (!row.lib.ok || row.socket <= 0) {
            std::printf("%s: %s failed\n", sizeText(row.size).c_str(),
                        row.lib.ok ? "the socket copy" : "the library part");
            ++failures;
        } else {
            rows.push_back(row);
        }
        // Keep the disk use to one size's files.
        std::error_code ignored;
        ::unlink(source.c_str());
        ::unlink(download.c_str());
        // The error_code overloads report failure without throwing, so a directory or file that is
        // not there does not end the run.
        std::filesystem::remove_all(root + "/staging/" + job, ignored);
        std::filesystem::remove(root + "/output/" + job + "-output.bin", ignored);
    }
    sim.Stop();
    // Sizes that succeeded are still reported when others failed.
    if (!rows.empty())
        printTable(rows, o);
    // Only failed steps change the exit status; a missed target or differing bytes show up in the
    // table alone.
    return failures ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The child branch comes before any option parsing, so the hidden flag never reaches
    // parseArgs.
    if (argc > 1 && !std::strcmp(argv[1], kChildFlag))
        return childMain(argc, argv);
    return parentMain(argc, argv);
}
