// The simulator's configuration parser, password check, status table and job store.
#include "tools/sim/config.h"
#include "tools/sim/files.h"
#include "tools/sim/password.h"
#include "tools/sim/store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace qvsim;

namespace {

// Reads one line, so the trailing newline of the text file is not part of the password. If the
// file can't be opened, the result is an empty string; the account test asserts against that
// before it uses the value.
std::string demoPassword()
{
    std::string line;
    std::ifstream in(std::string(QV2_SIM_SOURCE_DIR) + "/demo-password.txt");
    std::getline(in, line);
    return line;
}

// Loads the example configuration from the source tree, so tests that use it depend on the
// contents of that file. It uses EXPECT because the ASSERT macros return without a value and so
// don't compile in a function that returns one. After a failed load the caller still gets a config
// and carries on.
SimConfig exampleConfig()
{
    SimConfig c;
    std::string error;
    EXPECT_TRUE(LoadConfigFile(std::string(QV2_SIM_SOURCE_DIR) + "/example.conf", &c, &error)) << error;
    return c;
}

// Parses text expected to fail; the error message.
std::string parseError(const std::string &text)
{
    // A new config for each call, so the many snippets passed through here can't influence one
    // another, for example by tripping the duplicate name check.
    SimConfig c;
    std::string error;
    EXPECT_FALSE(ParseConfig(text, "t.conf", &c, &error)) << text;
    return error;
}

// Reduces rows to their job ids, in order. Comparing the result with a literal list checks which
// jobs were chosen and their sequence in one expectation.
std::vector<std::string> ids(const std::vector<JobRow> &rows)
{
    std::vector<std::string> v;
    for (const JobRow &r : rows)
        v.push_back(r.job.id);
    return v;
}

// Builds a job with just the fields the store tests filter on; the others keep the defaults of
// Job. The creator is set equal to the owner, so a test that needs them to differ has to change
// creator afterwards, as the one for Mine does.
Job job(const std::string &id, uint32_t status, const std::string &owner = "demo",
        const std::string &hotfolder = "HF-A")
{
    Job j;
    j.id = id;
    j.status = status;
    j.owner = owner;
    j.creator = owner;
    j.hotfolder = hotfolder;
    return j;
}

// A well-formed digest of 64 lower-case hex digits. The tests also cut, lengthen and corrupt it to
// get malformed ones, and use it where a configuration snippet needs a password hash that parses.
const char kEmptyDigest[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

} // namespace

// ---- hashing ---------------------------------------------------------------------

TEST(SimPassword, Sha256KnownVectors)
{
    const Digest abc = Sha256("abc");
    EXPECT_EQ(ToHex(abc.data(), abc.size()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Digest empty = Sha256("");
    EXPECT_EQ(ToHex(empty.data(), empty.size()), kEmptyDigest);
}

// Checks both directions of strictness: upper-case digits give the same digest as lower-case ones,
// while 63 digits, 65 digits or one wrong character are refused.
TEST(SimPassword, DigestFromHexIsStrict)
{
    Digest d{};
    EXPECT_TRUE(DigestFromHex(kEmptyDigest, &d));
    EXPECT_TRUE(SameDigest(d, Sha256("")));
    std::string upper = kEmptyDigest;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(DigestFromHex(upper, &d));
    EXPECT_TRUE(SameDigest(d, Sha256("")));
    EXPECT_FALSE(DigestFromHex(std::string(kEmptyDigest).substr(1), &d));
    EXPECT_FALSE(DigestFromHex(std::string(kEmptyDigest) + "0", &d));
    std::string bad = kEmptyDigest;
    // The letter g is the first one past the hex range, so this catches a digit check that is off
    // by one. The length stays at 64, which leaves the bad character as the sole reason to refuse.
    bad[10] = 'g';
    EXPECT_FALSE(DigestFromHex(bad, &d));
}

TEST(SimPassword, SameDigestSeesEveryByte)
{
    // Flips the lowest bit of one byte at a time, over the whole digest. A comparison that stopped
    // early, or covered just part of the array, would call at least one of these pairs equal.
    const Digest a = Sha256("x");
    for (size_t i = 0; i < a.size(); ++i) {
        Digest b = a;
        b[i] ^= 0x01;
        EXPECT_FALSE(SameDigest(a, b)) << i;
    }
    EXPECT_TRUE(SameDigest(a, Sha256("x")));
}

TEST(SimPassword, SaltsAreRandomHex)
{
    // Two calls in a row must differ, which rules out a constant or a generator reseeded with the
    // same value. The 32 characters are lower-case hex, so they stand for 16 bytes; an accidental
    // match is too unlikely to matter.
    const std::string a = RandomSalt(), b = RandomSalt();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- accounts -----------------------------------------------------------------

TEST(SimAccounts, ExampleAccountsCheckTheirPasswords)
{
    SimConfig c = exampleConfig();
    const AccountTable accounts(c.accounts);
    const std::string pass = demoPassword();
    // This must be an ASSERT: with an empty password, substr(1) below would throw out_of_range and
    // hide the real cause, which is a missing or empty password file.
    ASSERT_FALSE(pass.empty());
    EXPECT_TRUE(accounts.Check("demo", pass.c_str()));
    // One character too many and one too few. Both share most of the password with the right one,
    // so a check that compares just a prefix or a suffix would let one of them through.
    EXPECT_FALSE(accounts.Check("demo", (pass + "x").c_str()));
    EXPECT_FALSE(accounts.Check("demo", pass.substr(1).c_str()));
    EXPECT_FALSE(accounts.Check("demo", ""));
    EXPECT_FALSE(accounts.Check("demo", nullptr));
    EXPECT_FALSE(accounts.Check("Demo", pass.c_str())); // names are exact
    EXPECT_TRUE(accounts.Check("guest", ""));
    EXPECT_TRUE(accounts.Check("guest", nullptr)); // a missing password is the empty one
    EXPECT_FALSE(accounts.Check("guest", "x"));
    EXPECT_FALSE(accounts.Check("nobody", ""));
    EXPECT_FALSE(accounts.Check(nullptr, ""));
}

TEST(SimAccounts, SaltGoesInFrontOfThePassword)
{
    // Fixes the order in which salt and password are hashed, because stored digests depend on it.
    // The digest of "SALTpw" must accept "pw". Typing "SALTpw" as the password must fail, since
    // the salt is put in front again and "SALTSALTpw" is hashed.
    Account a;
    a.name = "u";
    a.salt = "SALT";
    a.digest = Sha256("SALTpw");
    const AccountTable t({a});
    EXPECT_TRUE(t.Check("u", "pw"));
    EXPECT_FALSE(t.Check("u", "SALTpw"));
    // The same two parts in the opposite order. If this were accepted, the check would be trying
    // both orders or would have the salt on the wrong side.
    a.digest = Sha256("pwSALT");
    EXPECT_FALSE(AccountTable({a}).Check("u", "pw"));
}

TEST(SimAccounts, UnknownUserNeverMatchesTheZeroDigest)
{
    // An account whose digest happens to be all zero bytes must not open for unknown names.
    Account a;
    a.name = "zero";
    a.digest = Digest{};
    EXPECT_FALSE(AccountTable({a}).Check("other", ""));
}

// ---- configuration ----------------------------------------------------------------

TEST(SimConfig, ExampleHasTheAdvertisedJobs)
{
    const SimConfig c = exampleConfig();
    ASSERT_EQ(c.accounts.size(), 2u);
    EXPECT_EQ(c.accounts[0].name, "demo");
    EXPECT_EQ(c.accounts[1].name, "guest");
    EXPECT_TRUE(c.accounts[1].salt.empty());
    ASSERT_EQ(c.jobs.size(), 6u);
    // Counts distinct hot folders: six jobs go in and two names must remain.
    std::set<std::string> folders;
    // Each flag records that at least one job in the example has that state, wherever it stands in
    // the file. The loop uses |= so that a later job can't reset what an earlier one set. Jobs may
    // therefore be reordered, except for the positions checked by index below.
    bool paused = false, running40 = false, done = false, failed = false, over100 = false;
    for (const Job &j : c.jobs) {
        folders.insert(j.hotfolder);
        paused |= StatusCode(j.status) == 11;
        running40 |= StatusCode(j.status) == 2 && j.progress == 40;
        done |= StatusCode(j.status) == 1;
        failed |= StatusCode(j.status) == 9;
        // The progress of 150 is above a hundred per cent and must come through the parser
        // unchanged rather than being clamped.
        over100 |= j.progress == 150;
    }
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_TRUE(paused && running40 && done && failed && over100);

    const Job &first = c.jobs[0];
    EXPECT_EQ(first.id, "J-1001");
    EXPECT_EQ(first.number, 1001);
    EXPECT_EQ(first.name, "Brochure spring");
    EXPECT_EQ(first.status, 0x401u);
    ASSERT_EQ(first.files.size(), 2u);
    EXPECT_EQ(first.files[0].path, "/srv/in/brochure.pdf");
    EXPECT_EQ(first.files[0].size, 1048576);
    EXPECT_EQ(first.files[1].editFlag, 1);
    ASSERT_EQ(first.audit.size(), 2u);
    EXPECT_EQ(first.audit[1].moduleName, "Trapping");
    EXPECT_EQ(first.audit[1].endTime, "");
    EXPECT_EQ(first.details[1].substr(0, 9), "<JobPlan>");
    // The value contains a semicolon followed by a space, yet the text after it is kept. A
    // semicolon starts a comment when there is white space before it, and here it directly follows
    // "&amp".
    EXPECT_EQ(first.comment, "<Comment>Spring campaign &amp; fair</Comment>");
    EXPECT_EQ(c.jobs[4].creator, "anna");
    EXPECT_EQ(c.jobs[4].owner, "demo");
}

TEST(SimConfig, ValuesCommentsAndDefaults)
{
    SimConfig c;
    std::string error;
    // One text that mixes the lenient cases: a CRLF line end, a capitalised key, blanks around the
    // value, a trailing comment, hex with a capital X, a negative number and a repeated key. The
    // repeated file lines add up to a list instead of replacing one another.
    ASSERT_TRUE(ParseConfig("# top\n"
                            "[job A]\r\n"
                            "  Name =  Two  words   ; a comment\n"
                            "message = a;b&amp;c\n"
                            "owner = me\n"
                            "status = 0X400\n"
                            "progress = -3\n"
                            "file = /p/a.pdf\n"
                            "file = /p/b.pdf | 12\n"
                            "[job B]\n"
                            "status = 4294967295\n",
                            "t.conf", &c, &error))
        << error;
    ASSERT_EQ(c.jobs.size(), 2u);
    const Job &a = c.jobs[0];
    // Outer blanks and the comment are cut off, while the two blanks between the words stay.
    // "a;b&amp;c" below keeps its semicolons because no blank stands before them.
    EXPECT_EQ(a.name, "Two  words");
    EXPECT_EQ(a.message, "a;b&amp;c");
    EXPECT_EQ(a.creator, "me"); // the owner when not given
    EXPECT_EQ(a.status, 0x400u);
    EXPECT_EQ(a.progress, -3);
    ASSERT_EQ(a.files.size(), 2u);
    // The first file line has no size after a bar and gets 0 here; the second one gives 12.
    EXPECT_EQ(a.files[0].size, 0);
    EXPECT_EQ(a.files[1].size, 12);
    // 4294967295 is the largest 32-bit value and must be accepted. The next test feeds
    // 0x100000000, one more, and expects an error, so the two together pin the upper limit.
    EXPECT_EQ(c.jobs[1].status, 0xffffffffu);
    EXPECT_TRUE(c.jobs[1].owner.empty());
}

TEST(SimConfig, MistakesAreReportedWithTheirLine)
{
    // The whole message is compared here, to fix its form: file name, line number, then the text
    // with the offending key in quotes. Most checks below look for a fragment, so their wording
    // can change without breaking the test.
    EXPECT_EQ(parseError("[job A]\nname = x\ncolour = red\n"), "t.conf:3: unknown job key \"colour\"");
    EXPECT_NE(parseError("name = x\n").find("t.conf:1:"), std::string::npos);
    EXPECT_NE(parseError("[printer P]\n").find("unknown section"), std::string::npos);
    EXPECT_NE(parseError("[job]\n").find("needs a name"), std::string::npos);
    EXPECT_NE(parseError("[job A\n").find("']'"), std::string::npos);
    EXPECT_NE(parseError("[job A]\njust text\n").find("t.conf:2:"), std::string::npos);
    EXPECT_NE(parseError("[job A]\n[job A]\n").find("twice"), std::string::npos);
    EXPECT_NE(parseError("[job A]\nnumber = 12x\n").find("number"), std::string::npos);
    // The status is an unsigned flag word, so -1 has to be refused rather than wrapped to
    // 0xffffffff.
    EXPECT_NE(parseError("[job A]\nstatus = -1\n").find("status"), std::string::npos);
    EXPECT_NE(parseError("[job A]\nstatus = 0x100000000\n").find("status"), std::string::npos);
    EXPECT_NE(parseError("[job A]\nfile = | 3\n").find("file"), std::string::npos);
    EXPECT_NE(parseError("[job A]\nfile = /a | x\n").find("size"), std::string::npos);
    EXPECT_NE(parseError("[job A]\naudit = a | b | c\n").find("audit"), std::string::npos);
    EXPECT_EQ(parseError("\n[account u]\nsalt = s\n[job A]\n"), "t.conf:2: account \"u\" has no password-sha256");
    EXPECT_NE(parseError("[account u]\npassword-sha256 = abc\n").find("64 hex"), std::string::npos);
    // A plain text password key gets an error of its own, so that a user learns why it is refused
    // and not merely that the key is unknown.
    EXPECT_NE(parseError("[account u]\npassword = secret\n").find("not accepted"), std::string::npos);
    EXPECT_NE(
        parseError(std::string("[account u]\npassword-sha256 = ") + kEmptyDigest + "\n[account u]\n").find("twice"),
        std::string::npos);
}

TEST(SimConfig, AFailedParseLeavesTheOutputAlone)
{
    SimConfig c;
    // The config starts with a job in it, and the text fails on its second line, after "[job A]"
    // was read. The parser therefore has to collect its result apart and hand it over on success;
    // otherwise "A" would show up next to "KEEP" or in its place.
    c.jobs.push_back(job("KEEP", 0));
    std::string error;
    EXPECT_FALSE(ParseConfig("[job A]\nbad key = 1\n", "t.conf", &c, &error));
    ASSERT_EQ(c.jobs.size(), 1u);
    EXPECT_EQ(c.jobs[0].id, "KEEP");
}

TEST(SimConfig, MissingFileIsAnError)
{
    SimConfig c;
    std::string error;
    // The error has to name the path, since a config that can't be opened has no line number to
    // report.
    EXPECT_FALSE(LoadConfigFile("/nonexistent/qv2-sim.conf", &c, &error));
    EXPECT_NE(error.find("/nonexistent/qv2-sim.conf"), std::string::npos);
}

// ---- status flag word ----------------------------------------------------------------

TEST(SimStatus, FirstBitOfTheTableWins)
{
    // Each bit alone must map to its own code. That is the base for the pairs below, where one of
    // two codes has to win.
    for (const StatusBit &s : kStatusBits)
        EXPECT_EQ(StatusCode(s.bit), s.code) << std::hex << s.bit;
    // Every bit combined with every lower-priority one keeps its own code.
    const size_t n = sizeof kStatusBits / sizeof kStatusBits[0];
    // Goes through every pair with the higher-priority bit first. The order of kStatusBits is the
    // priority, so moving an entry changes how combined flags are reported. This loop would still
    // pass then, because it reads its expectation from the same table; the fixed cases below are
    // what catch a wrong order.
    for (size_t i = 0; i < n; ++i)
        for (size_t k = i + 1; k < n; ++k)
            EXPECT_EQ(StatusCode(kStatusBits[i].bit | kStatusBits[k].bit), kStatusBits[i].code);
    // Literal expectations that don't depend on the table: a job that is running and paused
    // reports 11 for paused, and one that is running and done reports 1 for done.
    EXPECT_EQ(StatusCode(kBitRunning | kBitPaused), 11);
    EXPECT_EQ(StatusCode(kBitRunning | kBitDone), 1);
    // Without a known bit the code is -1. This holds for an empty word and also for a word with
    // just the top bit set, which has no entry in the table.
    EXPECT_EQ(StatusCode(0), -1);
    EXPECT_EQ(StatusCode(0x80000000u), -1);
}

// Activity follows from the code that wins and not from single bits. That is why a word with the
// done bit still counts as active when a higher bit outranks it, and why a word without flags,
// code -1, is active too.
TEST(SimStatus, InactiveCodes)
{
    EXPECT_FALSE(IsActive(kBitDone));
    EXPECT_FALSE(IsActive(kBitFailed));
    EXPECT_FALSE(IsActive(0x00002000u));
    EXPECT_FALSE(IsActive(0x00004000u));
    EXPECT_FALSE(IsActive(kBitCancelled));
    EXPECT_TRUE(IsActive(kBitRunning));
    EXPECT_TRUE(IsActive(kBitPaused));
    EXPECT_TRUE(IsActive(kBitWaitApproval));
    EXPECT_TRUE(IsActive(0));
    EXPECT_TRUE(IsActive(0x20000000u | kBitDone)); // 23 outranks done
}

// ---- job store -------------------------------------------------------------------

TEST(SimStore, ControlChangesTheFlagWord)
{
    // One running and one failed job are enough for the transitions. A is paused, resumed and
    // cancelled; B is restarted and closed. Each step works on the status the previous one left,
    // so the order of the calls matters.
    JobStore s({job("A", kBitRunning), job("B", kBitFailed)});
    Job j;
    ASSERT_TRUE(s.Apply("A", Control::Pause));
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(StatusCode(j.status), 11);
    EXPECT_EQ(j.message, "Paused");
    ASSERT_TRUE(s.Apply("A", Control::Resume));
    ASSERT_TRUE(s.Find("A", &j));
    // Compares the whole word and not just the code: after pause and resume there must be no bit
    // left over and the running bit must have survived the pause.
    EXPECT_EQ(j.status, kBitRunning);

    ASSERT_TRUE(s.Apply("A", Control::Cancel));
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(StatusCode(j.status), 14);
    EXPECT_FALSE(IsActive(j.status));

    // A restart clears whatever stopped the job.
    ASSERT_TRUE(s.Apply("B", Control::Process));
    ASSERT_TRUE(s.Find("B", &j));
    EXPECT_EQ(StatusCode(j.status), 2);
    EXPECT_EQ(j.progress, 0);

    ASSERT_TRUE(s.Apply("B", Control::Close));
    ASSERT_TRUE(s.Find("B", &j));
    EXPECT_EQ(StatusCode(j.status), 1);
    // Code 1 alone would not show this. Done outranks running, so a running bit left behind by
    // Close would be hidden from StatusCode.
    EXPECT_EQ(j.status & kBitRunning, 0u);

    // An unknown id has to be refused for each of these controls, so a control that skips the
    // lookup result is found here.
    for (Control c : {Control::Process, Control::Execute, Control::Resubmit, Control::Cancel, Control::Pause,
                      Control::Resume, Control::Interact, Control::Close})
        EXPECT_FALSE(s.Apply("nope", c));
    EXPECT_FALSE(s.Apply("a", Control::Pause)); // ids are exact
}

TEST(SimStore, ProcessKeepsTheProgressOfARunningJob)
{
    Job a = job("A", kBitRunning);
    a.progress = 40;
    // P is running and paused at the same time, which is what pausing a running job leaves behind.
    // Execute has to treat it as a running job and keep its 25, not as a stopped one that begins
    // again at 0.
    Job p = job("P", kBitRunning | kBitPaused);
    p.progress = 25;
    JobStore s({a, p});
    Job j;
    ASSERT_TRUE(s.Apply("A", Control::Process));
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(j.progress, 40);
    ASSERT_TRUE(s.Apply("P", Control::Execute)); // also resumes
    ASSERT_TRUE(s.Find("P", &j));
    EXPECT_EQ(j.status, kBitRunning);
    EXPECT_EQ(j.progress, 25);
    ASSERT_TRUE(s.Apply("A", Control::Resubmit)); // starts over
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(j.progress, 0);
    // Guards the next line, because back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(j.audit.empty());
    EXPECT_EQ(j.audit.back().moduleName, "Resubmit");
}

TEST(SimStore, ApproveAndInteractLeaveAuditEntries)
{
    // The job waits for approval while its running bit is set. The wait outranks running, so the
    // code is 8 until a decision clears it, and then the running bit underneath shows again.
    JobStore s({job("A", kBitWaitApproval | kBitRunning)});
    Job j;
    ASSERT_TRUE(s.Apply("A", Control::Interact));
    ASSERT_TRUE(s.Find("A", &j));
    ASSERT_EQ(j.audit.size(), 1u);
    EXPECT_EQ(j.audit[0].moduleName, "Interact");
    // Interact leaves a trace in the audit list but must not count as a decision: the job still
    // waits afterwards.
    EXPECT_EQ(StatusCode(j.status), 8);

    // With an empty module name the entry is filed under "Approval". The rejection further down
    // passes "mod-7" and is filed under that name instead.
    ASSERT_TRUE(s.Approve("A", "", true));
    ASSERT_TRUE(s.Find("A", &j));
    ASSERT_EQ(j.audit.size(), 2u);
    EXPECT_EQ(j.audit[1].moduleName, "Approval");
    EXPECT_EQ(j.audit[1].moduleStatus, "Approved");
    EXPECT_EQ(j.audit[1].startTime.size(), 19u); // YYYY-MM-DD HH:MM:SS
    // Only the waiting bit may go. An exact comparison shows that the running bit was neither lost
    // nor joined by another.
    EXPECT_EQ(j.status, kBitRunning);

    ASSERT_TRUE(s.Approve("A", "mod-7", false));
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(j.audit[2].moduleName, "mod-7");
    EXPECT_EQ(j.audit[2].moduleStatus, "Rejected");
    EXPECT_FALSE(s.Approve("B", "", true));
}

// The index is the present position in the store, not a fixed property of the job. C moves from 2
// to 1 when B is deleted, so an index taken before a deletion must not be used after it.
TEST(SimStore, DeleteRemovesAndRenumbers)
{
    JobStore s({job("A", 1), job("B", 1), job("C", 1)});
    int index = -1;
    ASSERT_TRUE(s.Find("C", nullptr, &index));
    EXPECT_EQ(index, 2);
    ASSERT_TRUE(s.Delete("B"));
    EXPECT_FALSE(s.Delete("B"));
    EXPECT_FALSE(s.Find("B", nullptr));
    ASSERT_TRUE(s.Find("C", nullptr, &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(s.Size(), 2u);
}

TEST(SimStore, MadeJobsNeverTakeTheIdOfADeletedOne)
{
    // The id looks like one the store would make, but the number is 7. A store that judged by the
    // number field alone would not see that J-2001 is already in use.
    Job configured = job("J-2001", kBitRunning);
    configured.number = 7;
    struct Case {
        const char *what;
        std::vector<Job> jobs;
        // "+" makes a job, "-" deletes the one made last, "-ID" that job.
        std::vector<std::string> steps;
    } cases[] = {
        {"the last made job deleted", {}, {"+", "-", "+"}},
        {"every made job deleted", {}, {"+", "+", "+", "-J-2001", "-J-2002", "-J-2003", "+"}},
        {"made and deleted in turn", {}, {"+", "-", "+", "-", "+", "-", "+"}},
        {"a configured job with a made job's id, deleted", {configured}, {"-J-2001", "+", "+"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JobStore s(c.jobs);
        std::set<std::string> seen;
        // Configured ids count as used from the start. In the last case J-2001 is in the set
        // before the first step, so a made job that gets this id after the deletion is reported as
        // a repeat.
        for (const Job &j : c.jobs)
            seen.insert(j.id);
        // The id made last, which a bare "-" deletes. Such a step needs a "+" somewhere before it
        // in the list.
        std::string last;
        for (const std::string &step : c.steps) {
            if (step == "+") {
                last = s.Create(Job{});
                // insert() reports false in second when the id was there already. The set is never
                // reduced on deletion, so it holds every id the case has used and not just those
                // still in the store.
                EXPECT_TRUE(seen.insert(last).second) << last << " was handed out again";
                Job made;
                EXPECT_TRUE(s.Find(last, &made));
                EXPECT_EQ(made.id, "J-" + std::to_string(made.number));
            } else {
                // For "-J-2002" the first character is the command and substr(1) gives the id
                // "J-2002". A bare "-" takes the last made id instead.
                EXPECT_TRUE(s.Delete(step == "-" ? last : step.substr(1))) << step;
            }
        }
    }
}

TEST(SimStore, Documents)
{
    JobStore s({job("A", 1)});
    Job j;
    // Details are numbered from 1 to 4 but stored from 0: number 1 ends up in details[0] and
    // number 4 in details[3]. The values 0 and 5 lie just outside and must be refused, since they
    // would index past the array.
    EXPECT_TRUE(s.SetDetail("A", 1, "<i/>"));
    EXPECT_TRUE(s.SetDetail("A", 4, "<n/>"));
    EXPECT_FALSE(s.SetDetail("A", 0, "<x/>"));
    EXPECT_FALSE(s.SetDetail("A", 5, "<x/>"));
    EXPECT_FALSE(s.SetDetail("B", 1, "<x/>"));
    EXPECT_TRUE(s.SetNotes("A", "<notes/>"));
    EXPECT_TRUE(s.SetJdf("A", "<JDF/>"));
    EXPECT_TRUE(s.SetComment("A", "<c/>"));
    EXPECT_FALSE(s.SetNotes("B", "x"));
    EXPECT_FALSE(s.SetJdf("B", "x"));
    EXPECT_FALSE(s.SetComment("B", "x"));
    ASSERT_TRUE(s.Find("A", &j));
    EXPECT_EQ(j.details[0], "<i/>");
    EXPECT_EQ(j.details[1], "");
    EXPECT_EQ(j.details[3], "<n/>");
    EXPECT_EQ(j.notes, "<notes/>");
    EXPECT_EQ(j.jdf, "<JDF/>");
    EXPECT_EQ(j.comment, "<c/>");
}

// Tracker returns active jobs and Log the others, each for an inclusive range of store positions.
// The range is applied to positions, not to the filtered rows: Tracker(1, 2) covers B and C and
// yields just C. Counted in active rows, it would have been C and E.
TEST(SimStore, TrackerAndLogSplitByActivity)
{
    // index:        0                1              2             3                    4
    JobStore s({job("A", kBitRunning, "demo", "HF-A"), job("B", kBitDone, "demo", "HF-A"),
                job("C", kBitPaused, "demo", "HF-B"), job("D", kBitFailed, "demo", "HF-B"),
                job("E", kBitRunning, "demo", "HF-B")});
    EXPECT_EQ(ids(s.Tracker(0, 4, nullptr)), (std::vector<std::string>{"A", "C", "E"}));
    EXPECT_EQ(ids(s.Tracker(1, 2, nullptr)), (std::vector<std::string>{"C"}));
    // A last position of -1 means up to the end of the store. Here that gives C at position 2 and
    // E at position 4.
    EXPECT_EQ(ids(s.Tracker(2, -1, nullptr)), (std::vector<std::string>{"C", "E"}));
    EXPECT_EQ(ids(s.Tracker(5, 9, nullptr)), std::vector<std::string>{});
    const std::string b = "HF-B";
    EXPECT_EQ(ids(s.Tracker(0, 4, &b)), (std::vector<std::string>{"C", "E"}));
    const std::string none = "HF-X";
    EXPECT_TRUE(s.Tracker(0, 4, &none).empty());
    EXPECT_EQ(ids(s.Log(0, 4)), (std::vector<std::string>{"B", "D"}));
    EXPECT_EQ(ids(s.Log(2, 4)), (std::vector<std::string>{"D"}));

    const auto rows = s.Tracker(0, 4, nullptr);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].index, 2);
    // For C, index is its position in the store, whereas the two counts refer to the active jobs:
    // A comes before it, and A, C and E make three. A list needs both, one to address the job and
    // the others to place the row.
    EXPECT_EQ(rows[1].jobsBefore, 1);
    EXPECT_EQ(rows[1].totalJobs, 3);
}

TEST(SimStore, AllPagesByPosition)
{
    // The second argument is a count here, unlike the last position that Tracker and Log take.
    // All(2, 2) gives C and D, while the same numbers passed to Tracker would cover one position.
    JobStore s({job("A", 1), job("B", 4), job("C", 1), job("D", 1)});
    EXPECT_EQ(ids(s.All(0, 2)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ids(s.All(2, 2)), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(ids(s.All(3, 5)), (std::vector<std::string>{"D"}));
    // A count of 0 means no limit, so everything from position 1 on is returned. A negative start,
    // as in the call with -3 below, is treated as 0.
    EXPECT_EQ(ids(s.All(1, 0)), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_TRUE(s.All(4, 2).empty());
    EXPECT_EQ(ids(s.All(-3, 1)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(s.All(0, INT_MAX).size(), 4u); // no overflow on start + count
    const auto rows = s.All(2, 2);
    // Without a filter the position and the number of rows before it agree, so the first row of
    // this page has two jobs before it.
    EXPECT_EQ(rows[0].jobsBefore, 2);
    EXPECT_EQ(rows[0].totalJobs, 4);
    EXPECT_EQ(rows[1].index, 3);
}

TEST(SimStore, MineFiltersOwnerCreatorAndClosed)
{
    // M belongs to demo but was created by anna. It is the one job here that tells the filter by
    // owner from the filter by creator.
    Job made = job("M", kBitRunning, "demo");
    made.creator = "anna";
    JobStore s({job("A", kBitRunning, "demo"), job("B", kBitDone, "demo"), job("C", kBitRunning, "anna"), made,
                job("E", kBitPaused, "demo")});
    // The first flag keeps only jobs the user also created, and the second adds jobs that are no
    // longer active. With both off, B drops out because it is done, and M stays because demo owns
    // it.
    EXPECT_EQ(ids(s.Mine("demo", false, false, 0, 0)), (std::vector<std::string>{"A", "M", "E"}));
    EXPECT_EQ(ids(s.Mine("demo", false, true, 0, 0)), (std::vector<std::string>{"A", "B", "M", "E"}));
    EXPECT_EQ(ids(s.Mine("demo", true, true, 0, 0)), (std::vector<std::string>{"A", "B", "E"}));
    // The window of start 1 and count 2 applies after filtering. Of A, B, M and E it skips A and
    // takes B and M. A count of 0 again means no limit.
    EXPECT_EQ(ids(s.Mine("demo", false, true, 1, 2)), (std::vector<std::string>{"B", "M"}));
    // Having created M does not make it anna's: owning the job is the condition, and the creator
    // can only narrow the result.
    EXPECT_EQ(ids(s.Mine("anna", false, true, 0, 0)), (std::vector<std::string>{"C"}));
    EXPECT_TRUE(s.Mine("", false, true, 0, 0).empty()); // internal sessions own nothing
    const auto rows = s.Mine("demo", false, true, 1, 2);
    EXPECT_EQ(rows[0].jobsBefore, 1);
    EXPECT_EQ(rows[0].totalJobs, 4);
    // M is the third of demo's jobs but stands at position 3 counted from 0, because C, which
    // belongs to anna, lies between B and M. The index has to keep pointing into the whole store.
    EXPECT_EQ(rows[1].index, 3);
}

TEST(SimStore, ConcurrentChangesStayConsistent)
{
    std::vector<Job> jobs;
    for (int i = 0; i < 8; ++i)
        jobs.push_back(job("J" + std::to_string(i), kBitRunning));
    JobStore s(jobs);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, t] {
            for (int n = 0; n < 200; ++n) {
                // The threads walk through the same eight jobs, each shifted by one, so they keep
                // meeting on the same job. With 200 rounds every thread touches each job 25 times.
                const std::string id = "J" + std::to_string((n + t) % 8);
                s.Apply(id, Control::Pause);
                s.Apply(id, Control::Interact);
                s.Apply(id, Control::Resume);
                (void)s.All(0, 0);
                (void)s.Tracker(0, -1, nullptr);
            }
        });
    // The joins must come before the store is inspected, or the totals would be read while changes
    // are still being made.
    for (std::thread &t : threads)
        t.join();
    size_t entries = 0;
    for (const JobRow &r : s.All(0, 0)) {
        // Holds for every interleaving. On each job a thread's last change is Resume, so whichever
        // thread comes last leaves the job running and not paused.
        EXPECT_EQ(r.job.status, kBitRunning);
        entries += r.job.audit.size();
    }
    // Interact adds one entry per call, so four threads with 200 rounds each make 800. A lower
    // number means lost updates; a higher one means that Pause or Resume also writes to the audit
    // list.
    EXPECT_EQ(entries, 4u * 200u);
}

// ---- sessions ---------------------------------------------------------------------

TEST(SimSessions, NumbersAreFreshAndNeverZero)
{
    SessionTable t;
    const int first = t.Open("demo");
    // The first number of a table built without a start value lies between 1000 and 9999. The test
    // checks the range and not a fixed value, because no particular number is promised.
    EXPECT_GE(first, 1000);
    EXPECT_LE(first, 9999);
    const int second = t.Open("");
    EXPECT_NE(first, second);
    // Starts with a value that neither session uses, so the checks show that Lookup really wrote
    // the user, including the empty one of the second session.
    std::string user = "x";
    EXPECT_TRUE(t.Lookup(first, &user));
    EXPECT_EQ(user, "demo");
    EXPECT_TRUE(t.Lookup(second, &user));
    EXPECT_EQ(user, "");
    EXPECT_FALSE(t.Lookup(0));
    // The second close and the lookup after it must fail, and the other session must be
    // unaffected: closing takes away exactly one number.
    EXPECT_TRUE(t.Close(first));
    EXPECT_FALSE(t.Close(first));
    EXPECT_FALSE(t.Lookup(first));
    EXPECT_TRUE(t.Lookup(second));
}

TEST(SimSessions, CounterWrapsPastZeroAndOpenNumbers)
{
    // Starts two steps before the end of int. The numbers run INT_MAX - 1, INT_MAX and then 1, so
    // the counter must be wrapped before it is increased past the limit, as signed overflow is
    // undefined. Zero is skipped because it stands for no session.
    SessionTable t(INT_MAX - 1);
    EXPECT_EQ(t.Open("a"), INT_MAX - 1);
    EXPECT_EQ(t.Open("b"), INT_MAX);
    EXPECT_EQ(t.Open("c"), 1);
    SessionTable u(0);
    EXPECT_EQ(u.Open("a"), 1);
    SessionTable w(INT_MAX);
    EXPECT_EQ(w.Open("a"), INT_MAX);
    EXPECT_EQ(w.Open("b"), 1);
    EXPECT_EQ(w.Open("c"), 2);
}

TEST(SimSessions, ConcurrentOpensGiveDistinctNumbers)
{
    SessionTable t;
    // The outer vector gets its full size before the threads start, and each thread appends to its
    // own element. The results therefore need no lock, and the table is the one object the threads
    // share.
    std::vector<std::vector<int>> got(4);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&t, &got, k] {
            for (int n = 0; n < 250; ++n)
                got[static_cast<size_t>(k)].push_back(t.Open("u"));
        });
    for (std::thread &th : threads)
        th.join();
    std::set<int> all;
    for (const auto &v : got)
        for (int n : v) {
            EXPECT_NE(n, 0);
            all.insert(n);
        }
    // Four threads with 250 calls each make 1000 numbers. A number handed out twice would collapse
    // in the set and make it smaller.
    EXPECT_EQ(all.size(), 1000u);
}

// ---- files, workflows and the new configuration keys -----------------------------------

namespace {

// A private directory under /tmp, removed at the end.
struct ScratchDir {
    std::string path;
    ScratchDir()
    {
        // mkdtemp writes the final name over the X characters, so it needs a writable array and
        // can't be given a string literal.
        char templ[] = "/tmp/qv2-sim-store-test-XXXXXX";
        path = mkdtemp(templ) ? templ : "";
    }
    ~ScratchDir()
    {
        // The path is empty when the directory could not be made, and then there is nothing to
        // remove.
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
};

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, so a comparison with expected text fails without a separate check.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    // Opening the stream empties an existing file. The stream is flushed and closed when the
    // function returns, so the code under test can read the file right after the call.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// ---- the catalogue -------------------------------------------------------------

TEST(SimCatalogue, ConfigSectionsAndTheirMistakes)
{
    SimConfig c;
    std::string error;
    ASSERT_TRUE(ParseConfig("[hotfolder HF]\nproject = P\nenabled = 0\nconfig = /c\nprinter = NP | 1 | 2 | 3 | 4 | 5\n"
                            "[user u]\nid = -4\nteam = T\n"
                            "[template-category Cat]\ntemplate = /t/a\\b.pjtf | 1 | 4 | 2\n"
                            "template = /t/c.xml | 0 | 1 | 0 | me\n",
                            "t.conf", &c, &error))
        << error;
    ASSERT_EQ(c.catalogue.hotFolders.size(), 1u);
    const HotFolderEntry &h = c.catalogue.hotFolders[0];
    // Joins four fields to check them in one go: "HF", "P", "/c" and "NP" give "HFP/cNP".
    EXPECT_EQ(h.name + h.project + h.configPath + h.printerName, "HFP/cNP");
    EXPECT_FALSE(h.enabled);
    // Packs five values into one decimal number, one digit each. The printer line gives 1 to 5 in
    // order, so 12345 comes out only if each value reached its own field; two swapped fields would
    // swap two digits.
    EXPECT_EQ(h.printerEnabled * 10000 + h.administrators * 1000 + h.operators * 100 + h.guests * 10 + h.overwrite,
              12345);
    ASSERT_EQ(c.catalogue.users.size(), 1u);
    EXPECT_EQ(c.catalogue.users[0].id, -4);
    ASSERT_EQ(c.catalogue.categories.size(), 1u);
    ASSERT_EQ(c.catalogue.categories[0].templates.size(), 2u);
    // No name is given in the template line, so it is taken from the last part of the path. The
    // backslash counts as a separator: "/t/a\b.pjtf" becomes "b.pjtf".
    EXPECT_EQ(c.catalogue.categories[0].templates[0].name, "b.pjtf");
    EXPECT_EQ(c.catalogue.categories[0].templates[1].creator, "me");

    // As with an account without a password hash, a missing id is reported at the line of the
    // section header. Negative ids such as the -4 above are valid, while 0 is refused.
    EXPECT_EQ(parseError("[user u]\nteam = T\n"), "t.conf:1: user \"u\" has no id");
    EXPECT_NE(parseError("[user u]\nid = 0\n").find("not be 0"), std::string::npos);
    EXPECT_NE(parseError("[user u]\nid = 1\n[user u]\nid = 2\n").find("twice"), std::string::npos);
    EXPECT_NE(parseError("[hotfolder H]\nenabled = yes\n").find("0 or 1"), std::string::npos);
    EXPECT_NE(parseError("[hotfolder H]\nprinter = NP | 1\n").find("printer ="), std::string::npos);
    EXPECT_NE(parseError("[hotfolder H]\ncolour = red\n").find("unknown hotfolder key"), std::string::npos);
    EXPECT_NE(parseError("[template-category C]\ntemplate = /t | x | 1 | 1\n").find("PJTF"), std::string::npos);
    EXPECT_NE(parseError("[template-category C]\nname = x\n").find("unknown"), std::string::npos);
}

TEST(SimCatalogue, StoreChanges)
{
    // Works on the catalogue of the example configuration, so names such as HF-Offset, Booklets
    // and Cards have to exist there. Changes go to the store and build on one another from top to
    // bottom.
    CatalogueStore store(exampleConfig().catalogue);
    EXPECT_TRUE(store.SetEnabled("HF-Offset", false));
    EXPECT_FALSE(store.SetEnabled("nope", true));
    EXPECT_FALSE(store.AddHotFolder("HF-Offset", "P", "/c", "demo"));
    EXPECT_TRUE(store.AddHotFolder("HF-New", "P", "/c", "demo"));
    EXPECT_TRUE(store.RemoveHotFolder("HF-New"));
    EXPECT_FALSE(store.RemoveHotFolder("HF-New"));
    HotFolderEntry h;
    ASSERT_TRUE(store.FindHotFolder("HF-Offset", &h));
    EXPECT_FALSE(h.enabled);

    EXPECT_EQ(store.UsersNamed("demo").size(), 1u);
    EXPECT_TRUE(store.UsersNamed("").empty());
    UserEntry u;
    EXPECT_TRUE(store.FindUser(2, &u));
    EXPECT_EQ(u.name, "anna");

    std::vector<TemplateEntry> list;
    ASSERT_TRUE(store.Templates("Booklets", 1, &list));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_FALSE(store.Templates("nope", -1, &list));
    TemplateEntry t;
    // A path identifies one template across the store, which is why RemoveTemplate gets along
    // without a category. Adding a path that is already present therefore has to fail.
    t.path = "/srv/templates/booklet-a4-saddle.pjtf";
    EXPECT_FALSE(store.AddTemplate("Cards", t)) << "the path is taken";
    t.path = "/t/new";
    EXPECT_FALSE(store.AddTemplate("nope", t));
    EXPECT_TRUE(store.AddTemplate("Cards", t));
    EXPECT_TRUE(store.RemoveTemplate("/t/new"));
    EXPECT_FALSE(store.RemoveTemplate("/t/new"));
    EXPECT_FALSE(store.AddCategory("Cards"));
    EXPECT_TRUE(store.RemoveCategory("Cards"));
    EXPECT_FALSE(store.RemoveCategory("Cards"));

    // The callback tells the store whether a given session is still open. This one says yes for
    // all of them, so the second attempt has to be refused while session 5 holds the template
    // session.
    auto open = [](int) { return true; };
    EXPECT_TRUE(store.OpenTemplateSession(5, open));
    EXPECT_FALSE(store.OpenTemplateSession(5, open));
    // One template session exists at a time, but its holder may have gone without closing it. The
    // callback reports 5 as closed, so 6 takes over, and 5 no longer counts as open afterwards.
    EXPECT_TRUE(store.OpenTemplateSession(6, [](int s) { return s != 5; })); // 5 was closed meanwhile
    EXPECT_FALSE(store.TemplateSessionOpen(5));
    EXPECT_TRUE(store.CloseTemplateSession(6));
    EXPECT_FALSE(store.CloseTemplateSession(6));
}

} // namespace

// Clients may send a path in either notation, so both slashes separate parts and just the last
// part is kept. The name is refused if that part is empty, "." or "..", because such a name would
// mean a directory. "..x" is an ordinary name and passes.
TEST(SimFiles, FileNamesKeepOnlyTheirLastPart)
{
    std::string n;
    ASSERT_TRUE(SafeFileName("../x", &n));
    EXPECT_EQ(n, "x");
    ASSERT_TRUE(SafeFileName("a/../../b", &n));
    EXPECT_EQ(n, "b");
    ASSERT_TRUE(SafeFileName("C:\\in\\b.pdf", &n));
    EXPECT_EQ(n, "b.pdf");
    ASSERT_TRUE(SafeFileName("/abs/path/c d.pdf", &n));
    EXPECT_EQ(n, "c d.pdf");
    ASSERT_TRUE(SafeFileName("mixed\\dir/e", &n));
    EXPECT_EQ(n, "e");
    ASSERT_TRUE(SafeFileName("..x", &n));
    EXPECT_EQ(n, "..x");
    for (const char *bad : {"", ".", "..", "a/", "a/..", "x\\.", "/", "\\", "dir\\.."})
        EXPECT_FALSE(SafeFileName(bad, &n)) << bad;
    // The explicit length of 3 is needed to get the zero byte into the string; built from the
    // literal alone it would end after "a". Such a name must be refused because system calls would
    // see just the part before the zero.
    EXPECT_FALSE(SafeFileName(std::string("a\0b", 3), &n));
}

TEST(SimFiles, FolderNamesAreOneLevel)
{
    EXPECT_TRUE(SafeFolderName("J-1001"));
    EXPECT_TRUE(SafeFolderName("5F2B1C0D9E8A7B6C5D4E3F2A1B0C9D8E"));
    // Unlike a file name, a folder name with a separator is refused and not shortened. ".incoming"
    // is on the list because the file area keeps a directory of that name inside staging, as the
    // stat call in a later test shows.
    for (const char *bad : {"", ".", "..", ".incoming", "a/b", "a\\b", "../J"})
        EXPECT_FALSE(SafeFolderName(bad)) << bad;
}

TEST(SimFiles, NamePartsAndExtensions)
{
    EXPECT_EQ(FileNamePart("J-1001"), "J-1001");
    // Each unsuitable character becomes one underscore. The first dot is replaced so that the
    // result can't be a hidden or parent name, while the second one may stay: "../a b/c" turns
    // into "_._a_b_c".
    EXPECT_EQ(FileNamePart("../a b/c"), "_._a_b_c");
    EXPECT_EQ(FileNamePart(""), "_");
    EXPECT_EQ(Extension("b.pdf"), ".pdf");
    EXPECT_EQ(Extension("archive.tar.gz"), ".gz");
    EXPECT_EQ(Extension("noext"), "");
    // A dot at the very start belongs to the name and does not begin an extension. A dot with
    // nothing after it, or with a blank in what follows, gives no extension either.
    EXPECT_EQ(Extension(".bashrc"), "");
    EXPECT_EQ(Extension("x."), "");
    EXPECT_EQ(Extension("x.p df"), "");
    EXPECT_EQ(XmlEscape("a<b & \"c\">'"), "a&lt;b &amp; &quot;c&quot;&gt;&apos;");
}

TEST(SimFiles, FreshDirectoriesAreMadeOnFirstUseAndGoWithTheArea)
{
    ScratchDir tmp;
    const char *saved = std::getenv("TMPDIR");
    // The text is copied before setenv runs, because the pointer from getenv may become invalid
    // once the variable changes. Afterwards the pointer is used just to tell whether the variable
    // was set at all.
    const std::string savedText = saved ? saved : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    auto entries = [&] {
        size_t n = 0;
        // Entries with the expected prefix count 1 and others count 100. A result of 1 thus means
        // exactly one directory of the file area and nothing else beside it.
        for (const auto &e : std::filesystem::directory_iterator(tmp.path))
            n += e.path().filename().string().rfind("qv2-sim-", 0) == 0 ? 1 : 100;
        return n;
    };
    std::string staging, output;
    {
        FileArea area;
        std::string error;
        ASSERT_TRUE(area.Setup("", "", &error)) << error;
        EXPECT_EQ(entries(), 0u); // nothing until a file is handled
        // Asking about a path must not create the output directory as a side effect. As long as
        // there is none, no path can lie inside it, so the answer is empty.
        EXPECT_EQ(area.InsideOutput(tmp.path + "/x.xml"), "");
        EXPECT_EQ(entries(), 0u);
        staging = area.Staging();
        output = area.Output();
        // Staging and output are two directories below one common parent, so both calls together
        // add a single entry to the temporary directory.
        EXPECT_EQ(entries(), 1u);
        EXPECT_EQ(staging.rfind(tmp.path + "/qv2-sim-", 0), 0u) << staging;
        EXPECT_NE(staging, output);
        EXPECT_EQ(area.Staging(), staging); // made once
        struct stat st;
        EXPECT_EQ(stat(area.IncomingDir().c_str(), &st), 0);
        EXPECT_EQ(area.InsideOutput(output + "/x.xml"), output + "/x.xml");
        // Leaves a file behind on purpose: the area has to remove its directory with the contents
        // when it is destroyed, and removing just an empty directory would fail.
        spit(staging + "/left.bin", "x");
    }
    EXPECT_EQ(entries(), 0u);
    if (saved)
        setenv("TMPDIR", savedText.c_str(), 1);
    else
        unsetenv("TMPDIR");

    // Only the fresh one goes when the other was given.
    ScratchDir given;
    {
        // Mixes a given staging directory with a fresh output directory. Cleaning up must decide
        // for each one separately: the given one stays with its .incoming directory, and the fresh
        // one is gone after the block.
        FileArea area;
        std::string error;
        ASSERT_TRUE(area.Setup(given.path + "/st", "", &error)) << error;
        EXPECT_EQ(area.Staging(), given.path + "/st");
        output = area.Output();
        EXPECT_NE(output.find("/qv2-sim-"), std::string::npos) << output;
    }
    struct stat st;
    EXPECT_EQ(stat((given.path + "/st/.incoming").c_str(), &st), 0);
    EXPECT_NE(stat(output.c_str(), &st), 0);
}

TEST(SimFiles, GivenDirectoriesStay)
{
    ScratchDir dir;
    // Neither directory exists yet, so Setup has to create them. They were named by the caller,
    // though, and so must outlive the area.
    const std::string staging = dir.path + "/st", output = dir.path + "/out";
    {
        FileArea area;
        std::string error;
        ASSERT_TRUE(area.Setup(staging, output, &error)) << error;
        EXPECT_EQ(area.Staging(), staging);
        EXPECT_EQ(area.Output(), output);
    }
    struct stat st;
    EXPECT_EQ(stat(staging.c_str(), &st), 0);
    EXPECT_EQ(stat(output.c_str(), &st), 0);

    FileArea bad;
    std::string error;
    // An ordinary file stands where the staging directory should be. Setup has to report this
    // instead of failing later, when the first file is stored.
    spit(dir.path + "/file", "x");
    EXPECT_FALSE(bad.Setup(dir.path + "/file", output, &error));
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

TEST(SimFiles, OnlyPathsInsideTheOutputDirectoryAreWritable)
{
    ScratchDir dir;
    FileArea area;
    std::string error;
    ASSERT_TRUE(area.Setup(dir.path + "/st", dir.path + "/out", &error)) << error;
    const std::string out = area.Output();
    ASSERT_EQ(mkdir((out + "/sub").c_str(), 0755), 0);
    EXPECT_EQ(area.InsideOutput(out + "/web.xml"), out + "/web.xml");
    // The result is the resolved path and not the one passed in, so callers should write to what
    // InsideOutput returns. The file itself need not exist: web.xml was never created here.
    EXPECT_EQ(area.InsideOutput(out + "/sub/../web.xml"), out + "/web.xml");
    EXPECT_EQ(area.InsideOutput(out + "/sub/w.xml"), out + "/sub/w.xml");
    EXPECT_EQ(area.InsideOutput(out + "/../web.xml"), "");
    EXPECT_EQ(area.InsideOutput(out + "/sub/../../web.xml"), "");
    // The directory that would hold the file must exist, since a path can be resolved no further
    // than what is there.
    EXPECT_EQ(area.InsideOutput(out + "/missing/w.xml"), "");
    EXPECT_EQ(area.InsideOutput(out + "/.."), "");
    EXPECT_EQ(area.InsideOutput(out), ""); // the directory itself is no file
    // This path starts with the same characters as the output directory but names a sibling, such
    // as "/outx". A plain prefix comparison without the slash after it would accept it.
    EXPECT_EQ(area.InsideOutput(out + "x/web.xml"), "");
    EXPECT_EQ(area.InsideOutput("web.xml"), "");
    EXPECT_EQ(area.InsideOutput("/etc/passwd"), "");
    EXPECT_EQ(area.InsideOutput(out + "/a\\..\\..\\b"), "");
    // A link out of the directory does not count as inside.
    ASSERT_EQ(symlink(dir.path.c_str(), (out + "/link").c_str()), 0);
    EXPECT_EQ(area.InsideOutput(out + "/link/web.xml"), "");
}

TEST(SimFiles, CopiesAndWritesReplaceWholeFiles)
{
    ScratchDir dir;
    std::string data;
    for (int i = 0; i < 700000; ++i)
        data += static_cast<char>((i * 7919) & 0xff); // crosses several copy buffers
    spit(dir.path + "/src", data);
    spit(dir.path + "/dst", "old content that is longer than nothing");
    std::string error;
    ASSERT_TRUE(CopyFile(dir.path + "/src", dir.path + "/dst", &error)) << error;
    EXPECT_EQ(slurp(dir.path + "/dst"), data);
    EXPECT_EQ(RegularFileSize(dir.path + "/dst"), 700000);
    EXPECT_FALSE(CopyFile(dir.path + "/none", dir.path + "/dst2", &error));
    // A failed copy must not leave an empty or partial target; -1 says that there is no regular
    // file of that name.
    EXPECT_EQ(RegularFileSize(dir.path + "/dst2"), -1);
    ASSERT_TRUE(WriteFile(dir.path + "/dst", "short", &error)) << error;
    // The target held 700000 bytes before. If the new text were written over the start without
    // replacing the file, the old bytes would still follow it.
    EXPECT_EQ(slurp(dir.path + "/dst"), "short");
    EXPECT_FALSE(WriteFile(dir.path + "/no/such/dir/f", "x", &error));
    EXPECT_EQ(RegularFileSize(dir.path), -1); // a directory is no regular file
    // No temporaries are left behind.
    size_t entries = 0;
    // Counts a leftover temporary as 100, so the expected 2 means src and dst and nothing more.
    // The failed copy and the failed write above are covered by this as well.
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        entries += e.path().filename().string().rfind(".part-", 0) == 0 ? 100 : 1;
    EXPECT_EQ(entries, 2u);
}

TEST(SimFiles, JobOutputCopiesTheFirstFileOrIsGenerated)
{
    ScratchDir dir;
    spit(dir.path + "/in.pdf", "%PDF-1.4 sample");
    // The slash in the id would lead into another directory if it were used as it is. In the
    // output name it becomes an underscore, giving "J_7-output.pdf".
    Job j = job("J/7", 1);
    j.files.push_back({dir.path + "/in.pdf", 15, 0, ""});
    std::string path, error;
    ASSERT_TRUE(MakeJobOutput(j, dir.path, &path, &error)) << error;
    EXPECT_EQ(path, dir.path + "/J_7-output.pdf");
    EXPECT_EQ(slurp(path), "%PDF-1.4 sample");

    // The extension follows the name shown, when there is one.
    j.files[0].name = "shown.ps";
    ASSERT_TRUE(MakeJobOutput(j, dir.path, &path, &error)) << error;
    EXPECT_EQ(path, dir.path + "/J_7-output.ps");

    Job far = job("J-8", 1);
    // This input file does not exist, so there is nothing to copy. The output is then a generated
    // text file that names the missing path, and its extension is .txt whatever the input was
    // called.
    far.files.push_back({"/srv/nowhere/x.pdf", 10, 0, ""});
    ASSERT_TRUE(MakeJobOutput(far, dir.path, &path, &error)) << error;
    EXPECT_EQ(path, dir.path + "/J-8-output.txt");
    EXPECT_NE(slurp(path).find("/srv/nowhere/x.pdf"), std::string::npos);

    Job none = job("J-9", 1);
    ASSERT_TRUE(MakeJobOutput(none, dir.path, &path, &error)) << error;
    EXPECT_NE(slurp(path).find("J-9"), std::string::npos);
    // A missing target directory is an error, in contrast to a missing input file, which is
    // replaced by generated text.
    EXPECT_FALSE(MakeJobOutput(none, dir.path + "/missing", &path, &error));
}

TEST(SimFiles, GeneratedWebDataNamesTheModules)
{
    Workflow w{"Offset & co", "HF-O", "", {"Preflight", "Trap<1>"}};
    const std::string xml = WorkflowWebData(w);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    // The ampersand and the angle brackets must be escaped inside the attributes, or the result
    // would not be well-formed XML.
    EXPECT_NE(xml.find("workflow=\"Offset &amp; co\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Module index=\"0\" name=\"Preflight\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"Trap&lt;1&gt;\""), std::string::npos) << xml;

    Job j = job("J-1", 1);
    j.workflow = "Loose";
    j.audit.push_back({"RIP", "Done", "", ""});
    // Without a workflow, the modules come from the job's audit list. With one, its modules are
    // used and the audit entries don't appear. The passed workflow decides this: the job names
    // "Loose", yet it gets the modules of w.
    const std::string own = JobWebData(j, nullptr);
    EXPECT_NE(own.find("job=\"J-1\""), std::string::npos) << own;
    EXPECT_NE(own.find("name=\"RIP\""), std::string::npos) << own;
    const std::string fromWorkflow = JobWebData(j, &w);
    EXPECT_NE(fromWorkflow.find("name=\"Preflight\""), std::string::npos);
    EXPECT_EQ(fromWorkflow.find("name=\"RIP\""), std::string::npos);
}

TEST(SimWorkflows, DeclaredAndNamedByJobs)
{
    Job a = job("A", 1, "demo", "HF-A");
    a.workflow = "Declared";
    a.audit.push_back({"Ignored", "", "", ""});
    Job b = job("B", 1, "demo", "HF-B");
    b.workflow = "Loose";
    b.audit.push_back({"Preflight", "", "", ""});
    // The same module twice in a row, as happens when a step runs again. It may appear just once
    // in the list of the workflow derived from the jobs.
    b.audit.push_back({"Preflight", "", "", ""});
    b.audit.push_back({"RIP", "", "", ""});
    Job c = job("C", 1, "demo", "HF-C");
    c.workflow = "Loose"; // a second folder of the same workflow: the first one stays
    // "Declared" has no hot folder of its own and gets one from job A, but keeps its own module
    // list, so the "Ignored" entry of A has no effect. "Loose" isn't declared at all and is built
    // from the jobs that name it.
    WorkflowTable t({Workflow{"Declared", "", "/w.xml", {"M1"}}}, {a, b, c});
    ASSERT_TRUE(t.Find("Declared"));
    EXPECT_EQ(t.Find("Declared")->hotfolder, "HF-A"); // taken from its job
    EXPECT_EQ(t.Find("Declared")->modules, std::vector<std::string>{"M1"});
    EXPECT_EQ(t.Find("Declared")->webdata, "/w.xml");
    ASSERT_TRUE(t.Find("Loose"));
    EXPECT_EQ(t.Find("Loose")->hotfolder, "HF-B");
    EXPECT_EQ(t.Find("Loose")->modules, (std::vector<std::string>{"Preflight", "RIP"}));
    // Compares pointers: both lookups must lead to the same entry and not to two copies.
    EXPECT_EQ(t.ByHotfolder("HF-B"), t.Find("Loose"));
    // Job C does lie in HF-C, but its workflow already belongs to HF-B. One workflow has one
    // folder, so HF-C leads nowhere.
    EXPECT_EQ(t.ByHotfolder("HF-C"), nullptr);
    EXPECT_EQ(t.ByHotfolder(""), nullptr);
    EXPECT_EQ(t.Find("None"), nullptr);
}

TEST(SimStore, FilesOutputWebDataAndAttach)
{
    JobStore s({job("A", 1)});
    EXPECT_TRUE(s.AddFile("A", {"/p/x.pdf", 5, 0, "x.pdf"}));
    EXPECT_FALSE(s.AddFile("B", {"/p/x.pdf", 5, 0, ""}));
    EXPECT_TRUE(s.SetOutput("A", "/o/A-output.pdf"));
    EXPECT_FALSE(s.SetOutput("B", "/o"));
    EXPECT_TRUE(s.SetWebData("A", "/w.xml"));
    EXPECT_FALSE(s.SetWebData("B", "/w.xml"));
    // Sets the folder and the workflow together. The job starts in HF-A from the helper's default,
    // so finding HF-Z below shows that an existing folder is replaced.
    EXPECT_TRUE(s.Attach("A", "HF-Z", "Zed"));
    EXPECT_FALSE(s.Attach("B", "HF-Z", "Zed"));
    Job j;
    ASSERT_TRUE(s.Find("A", &j));
    ASSERT_EQ(j.files.size(), 1u);
    EXPECT_EQ(j.files[0].name, "x.pdf");
    EXPECT_EQ(j.output, "/o/A-output.pdf");
    EXPECT_EQ(j.webdata, "/w.xml");
    EXPECT_EQ(j.hotfolder, "HF-Z");
    EXPECT_EQ(j.workflow, "Zed");
}

TEST(SimConfig, WorkflowsOverridesAndLocalPaths)
{
    ScratchDir dir;
    spit(dir.path + "/in.pdf", "12345");
    SimConfig c;
    std::string error;
    ASSERT_TRUE(ParseConfig("[job A]\n"
                            "file = ./in.pdf\n"
                            "file = ./in.pdf | 99\n"
                            "file = in.pdf\n"
                            "output = ./out/A.pdf\n"
                            "webdata = /abs/w.xml\n"
                            "override = 2\n"
                            "[workflow Offset CMYK]\n"
                            "hotfolder = HF-O\n"
                            "modules = Preflight | | Trapping\n"
                            "webdata = ./web.xml\n",
                            "t.conf", &c, &error, dir.path))
        << error;
    ASSERT_EQ(c.jobs.size(), 1u);
    const Job &a = c.jobs[0];
    ASSERT_EQ(a.files.size(), 3u);
    EXPECT_EQ(a.files[0].path, dir.path + "/in.pdf");
    EXPECT_EQ(a.files[0].size, 5); // no size given: that of the file
    EXPECT_EQ(a.files[1].size, 99);
    EXPECT_EQ(a.files[2].path, "in.pdf"); // only "./" paths are local
    // The directory "out" was never created, so resolving such a path does not require it to
    // exist.
    EXPECT_EQ(a.output, dir.path + "/out/A.pdf");
    EXPECT_EQ(a.webdata, "/abs/w.xml");
    EXPECT_EQ(a.override, 2);
    ASSERT_EQ(c.workflows.size(), 1u);
    EXPECT_EQ(c.workflows[0].name, "Offset CMYK");
    EXPECT_EQ(c.workflows[0].hotfolder, "HF-O");
    // The empty item between the two bars is dropped and does not become a module without a name.
    EXPECT_EQ(c.workflows[0].modules, (std::vector<std::string>{"Preflight", "Trapping"}));
    EXPECT_EQ(c.workflows[0].webdata, dir.path + "/web.xml");

    // Without a directory, "./" stays as written.
    ASSERT_TRUE(ParseConfig("[job A]\nfile = ./in.pdf\n", "t.conf", &c, &error)) << error;
    // The same config object is used again. The first job is now the one from the second text, so
    // a successful parse replaces the previous content instead of adding to it.
    EXPECT_EQ(c.jobs[0].files[0].path, "./in.pdf");

    // The value 2 is accepted above, and 3 is out of range. Words such as "hold" are refused too,
    // because the key takes a number.
    EXPECT_NE(parseError("[job A]\noverride = 3\n").find("override"), std::string::npos);
    EXPECT_NE(parseError("[job A]\noverride = hold\n").find("override"), std::string::npos);
    EXPECT_NE(parseError("[workflow W]\ncolour = red\n").find("unknown workflow key"), std::string::npos);
    EXPECT_NE(parseError("[workflow W]\n[workflow W]\n").find("twice"), std::string::npos);
    EXPECT_NE(parseError("[workflow]\n").find("needs a name"), std::string::npos);
}

TEST(SimConfig, ExampleHasARealInputFileAndWorkflows)
{
    const SimConfig c = exampleConfig();
    bool realInput = false;
    for (const Job &j : c.jobs)
        realInput |= !j.files.empty() && RegularFileSize(j.files[0].path) > 0;
    EXPECT_TRUE(realInput);
    ASSERT_EQ(c.workflows.size(), 2u);
    EXPECT_GT(RegularFileSize(c.workflows[0].webdata), 0);
    bool hold = false;
    for (const Job &j : c.jobs)
        hold |= j.override == 1;
    EXPECT_TRUE(hold);
}
