// session_memory_bench: the resident size of a long-lived session against
// qv2-sim on loopback, before and after thousands of calls on one session.
//
// A session that a connector keeps open for days must hold only what it
// handed back by pointer: the list and record calls below hand back nothing
// that outlives the call, so after a warm-up the process should stay flat.
// The job notes calls hand back a text that stays valid until the session is
// closed; they are measured apart and left out of the verdict.
//
// Not a test: it prints figures and a verdict and exits 0 whatever they are
// (1 when it cannot set up or a call fails, 2 for a bad command line).
#include "bench_support.h"
#include "qv2_client.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::mibOfBytes;
using bench::mibOfKiB;
using bench::parseCount;
using bench::seconds;
using bench::statusKiB;

// The verdict compares this with the sum of the list and info growth of one session, and exactly
// 4.0 still counts as flat. The usage text spells the figure out on its own, so the two have to
// change together.
constexpr double kFlatLimitMiB = 4.0;
// Both the parent, which writes the account into the simulator's configuration, and the child,
// which logs in, use these constants. They are compiled into the one program, so the child needs
// no argument for them.
constexpr const char kUser[] = "bench";
constexpr const char kPassword[] = "session memory bench";

const char kUsage[] =
    "usage: session_memory_bench [--lists N] [--records N] [--infos N] [--notes N] [--quick]\n"
    "                            [--max-growth MIB] [--sim PATH] [--dir DIR]\n"
    "  --lists       QVListAllJobs calls per session (default 1000)\n"
    "  --records     records per list call; the simulator holds that many jobs (default 1000)\n"
    "  --infos       QVGetJobInformation calls per session (default 10000)\n"
    "  --notes       QVGetNotes calls per session, whose texts are kept by design (default 100)\n"
    "  --quick       a smoke run: 20 lists of 100 records, 200 infos, 10 notes\n"
    "  --max-growth  a phase stops early once the process grew by this many MiB in it (default 1024)\n"
    "  --sim         the qv2-sim binary (default: the one built with this program)\n"
    "  --dir         where the temporary directory goes (default $TMPDIR or /tmp)\n"
    "Later options win over earlier ones (--quick --lists 50 makes 50 lists).\n"
    "Each session (plain, then copyPerCall) runs in a process of its own and warms\n"
    "up first; the verdict is \"flat\" when its lists and infos after the warm-up\n"
    "grew the process (the larger of RSS and heap) by at most 4 MiB.\n";

// The parent fills this from the command line and the child from its positional arguments. The
// defaults are repeated in the usage text.
struct Options : bench::CommonOptions {
    int lists = 1000;
    int records = 1000;
    int infos = 10000;
    int notes = 100;
    // Holds whole numbers only, since both ways of setting it go through an integer count; that is
    // why runMode can pass it on as an int without losing anything.
    double maxGrowthMiB = 1024;
};

// What the process holds: resident pages, and the bytes malloc has handed out
// and not had back (the library allocates through the same malloc).
struct Memory {
    long rssKiB = 0;
    long long heapBytes = 0;
};

Memory measure()
{
    Memory m;
    m.rssKiB = statusKiB(0, "VmRSS:");
    const struct mallinfo2 info = ::mallinfo2();
    // uordblks counts the bytes in use inside malloc's arenas and leaves out blocks that were
    // mapped on their own; hblkhd adds those, so a large buffer is not missed.
    m.heapBytes = static_cast<long long>(info.uordblks + info.hblkhd);
    return m;
}

// The counts and --quick; --help, --sim and --dir as every benchmark.
bool parseArgs(int argc, char **argv, Options *o)
{
    // The options that set a count, and its least value.
    const struct {
        const char *name;
        // Records needs at least 1 because Bench::one takes the call number modulo it, and zero
        // would divide by zero. The other counts may be 0, which skips their calls.
        int low;
        int *count;
    } counts[] = {{"--lists", 0, &o->lists}, {"--records", 1, &o->records}, {"--infos", 0, &o->infos},
                  {"--notes", 0, &o->notes}};
    const auto own = [&](const std::string &arg, const std::function<const char *()> &value) {
        for (const auto &c : counts)
            if (arg == c.name) {
                const char *v = value();
                // A missing value is handed back as an option not recognised here, while a value
                // that is present but malformed or too low is reported as bad.
                if (!v)
                    return bench::OptionUse::NotMine;
                return parseCount(v, c.low, c.count) ? bench::OptionUse::Taken : bench::OptionUse::Bad;
            }
        const char *v = nullptr;
        if (arg == "--quick") {
            // Plain assignments, applied where the option stands: "--lists 50 --quick" ends with
            // 20 lists, the reverse order with 50. The growth limit is left as it was.
            o->lists = 20;
            o->records = 100;
            o->infos = 200;
            o->notes = 10;
            return bench::OptionUse::Taken;
        } else if (arg == "--max-growth" && (v = value())) {
            int m = 0;
            if (!parseCount(v, 1, &m))
                return bench::OptionUse::Bad;
            o->maxGrowthMiB = m;
            return bench::OptionUse::Taken;
        }
        return bench::OptionUse::NotMine;
    };
    return bench::parseCommandLine(argc, argv, "session_memory_bench", kUsage, o, own);
}

// ---- the simulator's configuration ---------------------------------------------------

std::string jobId(int i)
{
    // Five digits is a minimum width, not a limit: 7 gives MEM-00007 and 123456 gives MEM-123456,
    // so ids stay distinct for large counts. The longest int still fits the buffer. The
    // configuration and the calls both build their ids here, which keeps them matching.
    char buf[32];
    std::snprintf(buf, sizeof buf, "MEM-%05d", i);
    return buf;
}

// The account lines (from the simulator's own --hash-password) and one job
// per record, each with every text a list or record call carries, and notes.
std::string makeConfig(const std::string &accountLines, int jobs)
{
    // Indexed by i % 4 together with kStatus, so a message keeps the same status in each job that
    // uses it. Both arrays must keep four entries.
    static const char *const kMessages[] = {"Processing page 12 of 48", "Waiting for approval", "Done",
                                            "Preflight failed: missing fonts"};
    static const char *const kStatus[] = {"1", "0x00000040", "4", "0x00040000"};
    std::string conf = "; generated by session_memory_bench\n[account " + std::string(kUser) + "]\n" + accountLines;
    // Room for about 520 bytes a job, to avoid repeated regrowth; a low estimate costs only time.
    // The cast comes before the product because 5,000,000 jobs would give 2,600,000,000, which
    // overflows an int.
    conf.reserve(conf.size() + static_cast<size_t>(jobs) * 520);
    for (int i = 0; i < jobs; ++i) {
        const std::string id = jobId(i), n = std::to_string(i);
        // The varied fields cycle at different lengths. Job 107, for instance, gets number 100107,
        // hotfolder 3 (107 % 8), message and status 3 (107 % 4), progress 6 (107 % 101) and
        // customer 7 (107 % 50). The note must go on containing "Check the bleed", since
        // Bench::one looks for that phrase.
        conf += "\n[job " + id + "]\nnumber = " + std::to_string(100000 + i) + "\nname = Memory bench job " + n
            + "\nowner = " + kUser + "\ncreator = " + kUser + "\nworkflow = Offset CMYK\nhotfolder = HF-Offset-"
            + std::to_string(i % 8) + "\nmessage = " + kMessages[i % 4] + "\ntime = 2026-12-01 10:00\n"
            + "datetime = 2026-12-01 10:00:00\nprocess = Imposition\nstatus = " + kStatus[i % 4]
            + "\nprogress = " + std::to_string(i % 101) + "\ncustomer = Customer " + std::to_string(i % 50)
            + "\nnotes = <notes><note user=\"" + kUser + "\">Check the bleed of job " + n
            + "</note></notes>\n";
    }
    return conf;
}

// ---- the measured session ----------------------------------------------------------

struct ListCount {
    // Doubles as the index expected of the next record.
    int records = 0;
    bool inOrder = true;
};

int countRecord(int index, const QVJobSummary *summary, void *user)
{
    ListCount *c = static_cast<ListCount *>(user);
    // The index is compared before the count moves on, and a mismatch is never forgotten: indexes
    // 0, 1, 3 fail at the third, where 2 was expected, and the list stays marked even if later
    // ones fit. Nothing of the record is stored, so the benchmark adds no growth of its own.
    c->inOrder = c->inOrder && index == c->records && summary && summary->jobId;
    ++c->records;
    return 0;
}

enum class Call { List, Info, Notes };

const char *callName(Call c)
{
    switch (c) {
    case Call::List:
        return "QVListAllJobs";
    case Call::Info:
        return "QVGetJobInformation";
    case Call::Notes:
        return "QVGetNotes";
    }
    return "?";
}

// What one phase of calls did to the process.
struct Growth {
    // Differences between two readings, so they can be negative when memory was given back.
    long rssKiB = 0;
    long long heapBytes = 0;
    // Calls that succeeded, which is below the number asked for when the phase failed or stopped
    // early.
    int calls = 0;

    // The larger of the two, so that neither pages reused from earlier frees
    // nor pages malloc keeps after a free hide what the calls kept.
    double MiB() const { return std::max(mibOfKiB(rssKiB), mibOfBytes(heapBytes)); }
};

struct Bench {
    // A reference, so the Options object has to outlive the Bench; in childMain both are locals
    // and the options are declared first.
    const Options &o;
    QVSessionHandle session = nullptr;
    // Once set it stays set, and childMain starts no further calls on the session.
    bool failed = false;

    // The k-th call of its kind; false (and a message) when it failed or its answer was wrong.
    bool one(Call what, int k)
    {
        QVResult r = QV_OK;
        // Wraps round the configured jobs: with 1000 records, call 2500 asks for MEM-00500.
        const std::string id = jobId(k % o.records);
        if (what == Call::List) {
            ListCount c;
            // Asks for as many records as the simulator has jobs, so a full answer has exactly
            // o.records entries and anything else is an error.
            r = QVListAllJobs(session, 0, o.records, countRecord, &c);
            if (r == QV_OK && (c.records != o.records || !c.inOrder)) {
                std::fprintf(stderr, "session_memory_bench: QVListAllJobs gave %d records (asked %d)%s\n", c.records,
                             o.records, c.inOrder ? "" : ", out of order");
                return false;
            }
        } else if (what == Call::Info) {
            // The answer lives on the stack and is dropped after the id check, so growth in this
            // phase comes from the library or the allocator.
            QVJobInfo info;
            r = QVGetJobInformation(session, id.c_str(), &info);
            if (r == QV_OK && id != info.jobId) {
                std::fprintf(stderr, "session_memory_bench: QVGetJobInformation(%s) gave job %s\n", id.c_str(),
                             info.jobId);
                return false;
            }
        } else {
            // The text belongs to the session and stays until the close, so it is only read here
            // and not freed.
            const char *notes = nullptr;
            r = QVGetNotes(session, id.c_str(), &notes);
            if (r == QV_OK && (!notes || !std::strstr(notes, "Check the bleed"))) {
                std::fprintf(stderr, "session_memory_bench: QVGetNotes(%s) gave %s\n", id.c_str(),
                             notes ? notes : "no text");
                return false;
            }
        }
        // The content checks above apply only to QV_OK, so an answer is not inspected after a
        // failed call; such a call is reported here by its result name.
        if (r != QV_OK) {
            std::fprintf(stderr, "session_memory_bench: %s (call %d): %s\n", callName(what), k, QVResultName(r));
            return false;
        }
        return true;
    }

    // `count` calls of one kind; prints the memory after them.
    Growth phase(Call what, int count, const std::string &label)
    {
        Growth g;
        // Taken anew for each phase, so growth from an earlier phase is not counted again and the
        // parent can add the phases up.
        const Memory before = measure();
        const auto start = Clock::now();
        bool stopped = false;
        while (g.calls < count && !failed) {
            if (!one(what, g.calls)) {
                failed = true;
                break;
            }
            ++g.calls;
            // Bounded, so that a library that grows without end cannot take the host down.
            if ((g.calls & 63) == 0 && mibOfKiB(statusKiB(0, "VmRSS:") - before.rssKiB) > o.maxGrowthMiB) {
                // The limit is looked at after every 64th call, and by resident size alone, to
                // keep the cost of reading it out of most calls; a phase of fewer than 64 calls is
                // never cut short. Passing the limit on the very last call, say 128 of 128, leaves
                // nothing undone and is not reported as an early stop.
                stopped = g.calls < count;
                break;
            }
        }
        // The clock is read before the closing measurement, so that reading does not lower the
        // call rate.
        const double took = seconds(Clock::now() - start);
        const Memory after = measure();
        g.rssKiB = after.rssKiB - before.rssKiB;
        g.heapBytes = after.heapBytes - before.heapBytes;
        // Scales the growth to 1000 calls: 200 calls that grew by 6.4 MiB give a factor of 5 and a
        // figure of 32 MiB. With no calls the factor is 0 rather than a division by zero.
        const double per = g.calls ? 1000.0 / g.calls : 0.0;
        std::printf("  after %-34s RSS %7.1f MiB (%+7.1f)  heap %7.1f MiB (%+7.1f)  per 1000 calls %+8.2f MiB"
                    "  (%.1f s, %.0f calls/s)\n",
                    label.c_str(), mibOfKiB(after.rssKiB), mibOfKiB(g.rssKiB), mibOfBytes(after.heapBytes),
                    mibOfBytes(g.heapBytes), g.MiB() * per, took, took > 0 ? g.calls / took : 0.0);
        if (stopped)
            std::printf("    stopped after %d of %d calls: the process grew by more than %.0f MiB\n", g.calls, count,
                        o.maxGrowthMiB);
        // Standard output is fully buffered when it is not a terminal; without the flush the
        // progress of a long phase would reach the parent late.
        std::fflush(stdout);
        return g;
    }
};

void printMemory(const char *label, const Memory &m)
{
    std::printf("  %-40s RSS %7.1f MiB            heap %7.1f MiB\n", label, mibOfKiB(m.rssKiB),
                mibOfBytes(m.heapBytes));
    std::fflush(stdout);
}

// ---- one session, in a process of its own ---------------------------------------------

constexpr const char kChildFlag[] = "--child-session";

// argv: flag endpoint copyPerCall lists records infos notes maxGrowth.  Prints
// its lines, then "RESULT warm_kib list_kib list_bytes info_kib info_bytes notes_kib notes_bytes".
int childMain(int argc, char **argv)
{
    // The positions below must match the argument list built in runMode: nine entries, counting
    // the program name and the flag.
    Options o;
    int copy = 0, maxGrowth = 0;
    if (argc != 9 || !parseCount(argv[3], 0, &copy) || !parseCount(argv[4], 0, &o.lists)
        || !parseCount(argv[5], 1, &o.records) || !parseCount(argv[6], 0, &o.infos)
        || !parseCount(argv[7], 0, &o.notes) || !parseCount(argv[8], 1, &maxGrowth)) {
        std::fprintf(stderr, "session_memory_bench: bad child arguments\n");
        return 2;
    }
    o.maxGrowthMiB = maxGrowth;
    const char *endpoint = argv[2];
    Bench b{o};
    printMemory("before the open", measure());
    // The false is the TLS switch: the session is plain, and only copyPerCall differs between the
    // two runs.
    const QVResult r = QVOpenSession(endpoint, kUser, kPassword, "english", &b.session, false, copy != 0);
    if (r != QV_OK) {
        std::fprintf(stderr, "session_memory_bench: QVOpenSession(%s, %s): %s\n", endpoint, kUser, QVResultName(r));
        return 1;
    }
    printMemory("after the open", measure());
    // The warm-up lets the runtime's buffers, malloc's arenas and the
    // connection reach their working size before anything is measured.
    const int warmLists = std::min(o.lists, 20), warmInfos = std::min(o.infos, 200);
    for (int k = 0; k < warmLists && !b.failed; ++k)
        b.failed = !b.one(Call::List, k);
    for (int k = 0; k < warmInfos && !b.failed; ++k)
        b.failed = !b.one(Call::Info, k);
    // One notes call, so that what its first use sets up is charged to the warm-up. The text it
    // leaves behind is part of the baseline.
    if (o.notes && !b.failed)
        b.failed = !b.one(Call::Notes, 0);
    const Memory warm = measure();
    printMemory(("after warm-up (" + std::to_string(warmLists) + " lists, " + std::to_string(warmInfos) + " infos)")
                    .c_str(),
                warm);
    // A phase that is skipped leaves its zeros here, and they go into the result line as no
    // growth.
    Growth lists, infos, notes;
    if (!b.failed)
        lists = b.phase(Call::List, o.lists,
                        std::to_string(o.lists) + " QVListAllJobs x " + std::to_string(o.records) + " rec");
    if (!b.failed)
        infos = b.phase(Call::Info, o.infos, std::to_string(o.infos) + " QVGetJobInformation");
    // Runs last because its texts pile up by design; placed earlier, they would sit in the heap
    // during the phases that the verdict judges.
    if (!b.failed && o.notes)
        notes = b.phase(Call::Notes, o.notes, std::to_string(o.notes) + " QVGetNotes (kept)");
    // Also reached after a failed call, so an opened session is closed on either path.
    QVCloseSession(b.session);
    printMemory("after QVCloseSession", measure());
    if (b.failed)
        return 1;
    // The order and types of these seven numbers must match the sscanf in runMode. The call counts
    // are not sent.
    std::printf("RESULT %ld %ld %lld %ld %lld %ld %lld\n", warm.rssKiB, lists.rssKiB, lists.heapBytes, infos.rssKiB,
                infos.heapBytes, notes.rssKiB, notes.heapBytes);
    return 0;
}

struct ModeResult {
    const char *name = "";
    bool ok = false;
    long warmKiB = 0;
    // Rebuilt from the child's result line, which carries only the sizes; calls stays 0 in the
    // parent.
    Growth lists, infos, notes;
};

// Runs this program in its child mode for one session, passing its lines on
// as they come, and reads its result line.
ModeResult runMode(const Options &o, const std::string &endpoint, bool copyPerCall)
{
    ModeResult res;
    res.name = copyPerCall ? "copyPerCall=true" : "copyPerCall=false";
    std::printf("\nsession %s, in a process of its own%s\n", res.name,
                copyPerCall ? " (QVGetJobInformation and QVGetNotes run on private copies, QVListAllJobs on the "
                              "session's context)"
                            : "");
    std::fflush(stdout);
    const std::vector<std::string> args = {kChildFlag,
                                           endpoint,
                                           copyPerCall ? "1" : "0",
                                           std::to_string(o.lists),
                                           std::to_string(o.records),
                                           std::to_string(o.infos),
                                           std::to_string(o.notes),
                                           std::to_string(static_cast<int>(o.maxGrowthMiB))};
    // Output arrives in chunks that need not end at a line, so pending carries the unfinished part
    // over. For "abc\nRES" the line abc is printed and RES waits until the next chunk completes
    // it.
    std::string pending, result;
    const auto passLinesOn = [&](const char *data, size_t size) {
        pending.append(data, size);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string line = pending.substr(0, nl + 1);
            // Held back from the output, as it is meant for the parsing below and not for the
            // reader.
            if (line.compare(0, 7, "RESULT ") == 0)
                result = line;
            else
                std::fputs(line.c_str(), stdout);
        }
        std::fflush(stdout);
    };
    if (!bench::runProcess(bench::kSelfExe, args, nullptr, passLinesOn))
        return res;
    // All seven numbers must be read. If no result line came, the string is empty, sscanf returns
    // EOF and the run counts as failed.
    res.ok = std::sscanf(result.c_str(), "RESULT %ld %ld %lld %ld %lld %ld %lld", &res.warmKiB, &res.lists.rssKiB,
                         &res.lists.heapBytes, &res.infos.rssKiB, &res.infos.heapBytes, &res.notes.rssKiB,
                         &res.notes.heapBytes)
        == 7;
    return res;
}

int parentMain(const Options &o)
{
    if (!bench::simBinaryUsable("session_memory_bench", o.sim))
        return 1;
    bench::TempDir tempDir;
    if (!tempDir.Make("session_memory_bench", o.dir, "qv2-membench"))
        return 1;
    const std::string &root = tempDir.path();

    std::string accountLines;
    const std::string passwordLine = std::string(kPassword) + "\n";
    // The simulator hashes the password it reads from its standard input; the lines it prints go
    // unchanged into the account section, while the child logs in with the clear text. The search
    // for the key catches a run that ended well but printed something else.
    if (!bench::runCapture(o.sim, {"--hash-password"}, &passwordLine, &accountLines)
        || accountLines.find("password-sha256 = ") == std::string::npos) {
        std::fprintf(stderr, "session_memory_bench: %s --hash-password failed\n", o.sim.c_str());
        return 1;
    }
    const std::string confPath = root + "/bench.conf";
    {
        // The inner block closes the file before the simulator is started on it.
        std::ofstream out(confPath);
        out << makeConfig(accountLines, o.records);
        // Writes are buffered, so an error such as a full disk may show only when they are
        // flushed.
        if (!out.flush()) {
            std::fprintf(stderr, "session_memory_bench: cannot write %s\n", confPath.c_str());
            return 1;
        }
    }
    // Declared after tempDir, so it is destroyed first on every return, before the directory that
    // holds its configuration and output.
    bench::SimProcess sim;
    sim.errPath = root + "/sim.err";
    const auto simStart = Clock::now();
    // Port 0 lets the system pick a free one; the port to connect to is read from sim.port once
    // the start has succeeded.
    if (!sim.Start(o.sim, {"--config", confPath, "--port", "0", "--upload-port", "0", "--staging", root + "/staging",
                           "--output", root + "/output"})) {
        std::fprintf(stderr, "session_memory_bench: qv2-sim did not start:\n%s", sim.StderrText().c_str());
        return 1;
    }
    const std::string endpoint = "127.0.0.1:" + std::to_string(sim.port);
    std::printf("session_memory_bench: qv2-sim on %s with %d jobs (up in %.2f s), user %s\n", endpoint.c_str(),
                o.records, seconds(Clock::now() - simStart), kUser);
    std::printf("  per session: %d QVListAllJobs x %d records, %d QVGetJobInformation, %d QVGetNotes\n", o.lists,
                o.records, o.infos, o.notes);
    std::printf("  RSS = VmRSS of the session's process; heap = bytes malloc has handed out and not had back\n");
    std::fflush(stdout);

    std::vector<ModeResult> modes;
    // Both sessions use the same simulator, one after the other. A failure ends the loop, so only
    // the last entry can be a failed one, and checking back() afterwards is enough.
    for (const bool copy : {false, true}) {
        modes.push_back(runMode(o, endpoint, copy));
        if (!modes.back().ok)
            break;
    }
    // Read before the stop, because the process's status entry disappears with it. VmHWM is the
    // highest resident size it reached.
    const long simRss = statusKiB(sim.pid, "VmRSS:"), simPeak = statusKiB(sim.pid, "VmHWM:");
    sim.Stop();
    if (!modes.back().ok) {
        std::fprintf(stderr, "session_memory_bench: the %s session failed\n", modes.back().name);
        return 1;
    }

    std::printf("\nverdict: growth after the warm-up, the larger of RSS and heap; \"flat\" within %.0f MiB\n",
                kFlatLimitMiB);
    bool allFlat = true;
    for (const ModeResult &m : modes) {
        // Each measure is summed over both phases before the larger is taken, so the total can be
        // less than the two columns added. With lists at RSS +3, heap +1 and infos at RSS 0, heap
        // +2, the columns show 3 and 2 but the total is 3, which is flat.
        const double grew = std::max(mibOfKiB(m.lists.rssKiB + m.infos.rssKiB),
                                     mibOfBytes(m.lists.heapBytes + m.infos.heapBytes));
        const bool flat = grew <= kFlatLimitMiB;
        allFlat = allFlat && flat;
        std::printf("  %-18s lists %+7.1f MiB  infos %+7.1f MiB  total %+7.1f MiB  RSS after/warm-up %.2f  %s\n",
                    m.name, m.lists.MiB(), m.infos.MiB(), grew,
                    m.warmKiB > 0 ? static_cast<double>(m.warmKiB + m.lists.rssKiB + m.infos.rssKiB) / m.warmKiB
                                  : 0.0,
                    flat ? "flat" : "GROWS");
        // Also keeps the average below from dividing by zero when no notes were asked for.
        if (o.notes)
            std::printf("  %-18s notes %+7.1f KiB heap over %d calls (%.0f bytes a call): their texts are kept "
                        "until the close\n",
                        "", static_cast<double>(m.notes.heapBytes) / 1024.0, o.notes,
                        static_cast<double>(m.notes.heapBytes) / o.notes);
    }
    std::printf("verdict: %s\n", allFlat ? "flat" : "GROWS");
    std::printf("qv2-sim: RSS %.1f MiB, peak %.1f MiB\n", mibOfKiB(simRss), mibOfKiB(simPeak));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the normal parsing, which does not know this flag; runMode passes it as
    // the first argument.
    if (argc > 1 && !std::strcmp(argv[1], kChildFlag))
        return childMain(argc, argv);
    Options o;
    if (!parseArgs(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return parentMain(o);
}
