// The local pieces of the file transfers: upload names, staging names, the
// upload service address, attachment records of local files, files that
// replace their destination whole or not at all, and progress reports.
#include "context.h"
#include "unprivileged.h"
#include "wire_helpers.h"

#include "transfer/dime.h"
#include "transfer/files.h"
#include "transfer/paths.h"
#include "transfer/progress.h"
#include "transfer/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// Builds test data in which a lost, repeated or shifted part shows up. 131 is odd, so the 256
// bytes of a block all differ, and i / 256 moves each block on by one: byte 0 is 0, byte 256 is 1.
// The whole sequence repeats only after 65536 bytes.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return s;
}

// Sets the pointer, the size and the id and nothing else. The record only borrows what it points
// to, so the caller's buffer and id must outlive it.
qv2__base64Binary record(void *ptr, int size, const char *id)
{
    qv2__base64Binary r;
    r.__ptr = static_cast<unsigned char *>(ptr);
    r.__size = size;
    r.id = const_cast<char *>(id);
    return r;
}

// A file that cannot be examined gives 0, the same as a file of mode 0000. A test that expects 0
// therefore needs a second check that the file is there, such as reading its content.
mode_t modeOf(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// ---- names ----------------------------------------------------------------------

TEST(UploadName, OnlyBackslashesCountWhenThereIsNoSlash)
{
    // The two functions cut differently. The upload name starts after the last slash, and after
    // the last backslash only when the path has no slash; the file name part starts after the last
    // separator of either kind. So "C:\in/a\b.pdf" gives "a\b.pdf" for the first and "b.pdf" for
    // the second, and a path that ends in its separator can give an empty name.
    struct Case {
        const char *path, *uploadName, *fileNamePart;
    } cases[] = {
        {"C:\\in/a\\b.pdf", "a\\b.pdf", "b.pdf"},
        {"C:\\in\\a\\b.pdf", "b.pdf", "b.pdf"},
        {"/srv/in\\x/y.pdf", "y.pdf", "y.pdf"},
        {"dir/sub\\", "sub\\", ""},
        {"plain.pdf", "plain.pdf", "plain.pdf"},
        {"trailing/", "", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qv::GetUploadBaseName(c.path), c.uploadName) << c.path;
        EXPECT_STREQ(qv::GetFileNamePart(c.path), c.fileNamePart) << c.path;
    }
}

TEST(StagingName, ElevenFieldsInUppercaseHexWithoutLeadingZeros)
{
    // The fields are one of four bytes, two of two bytes and eight of one byte, high byte first.
    // In the first case 00000ABC gives ABC, 0001 gives 1, F00D stays, and the single bytes give 0,
    // F, 10, FF, 1, 0, AB and 7. A zero field keeps one digit, hence eleven zeros for the all-zero
    // input.
    struct Case {
        unsigned char uuid[16];
        const char *name;
    } cases[] = {
        {{0x00, 0x00, 0x0A, 0xBC, 0x00, 0x01, 0xF0, 0x0D, 0x00, 0x0F, 0x10, 0xFF, 0x01, 0x00, 0xAB, 0x07},
         "ABC1F00D0F10FF10AB7"},
        {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
         "123456789ABCDEF01122334455667788"},
        {{0}, "00000000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qv::FormatStagingName(c.uuid), c.name);
}

TEST(StagingName, FreshEachTime)
{
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const std::string name = qv::MakeStagingName();
        // Eleven fields of at least one digit each make 11 the shortest name; full fields make 8 +
        // 4 + 4 + 8 * 2 = 32 the longest.
        EXPECT_GE(name.size(), 11u);
        EXPECT_LE(name.size(), 32u);
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
        names.insert(name);
    }
    // The set drops duplicates, so 50 entries mean that no name came twice.
    EXPECT_EQ(names.size(), 50u);
}

TEST(UploadService, Port18083OfTheSessionsHostOverPlainHttp)
{
    // The scheme goes, https as well as http, and only what follows the last colon counts as the
    // port: "a:b:1" keeps "a:b".
    const std::pair<const char *, const char *> cases[] = {
        {"https://host:18082", "host:18083"},
        {"http://127.0.0.1:5555", "127.0.0.1:18083"},
        {"http://localhost:18081", "localhost:18083"},
        {"http://a:b:1", "a:b:18083"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::UploadServiceAddress(c.first), c.second) << c.first;
}

// ---- attachment records of local files --------------------------------------------

TEST(UploadRecord, FileSizeTypeAndOptionElement)
{
    TempDir dir;
    // 4099 is no multiple of the 1000-byte buffer used below, so the file cannot be read back in
    // full buffers alone.
    const std::string data = pattern(4099);
    writeFile(dir / "f.bin", data);
    qvtest::BareContext bare;
    qv2__base64Binary file{};
    ASSERT_EQ(qv::DimeOpenUploadFile(&bare.soap, &file, (dir / "f.bin").c_str()), SOAP_OK);
    ASSERT_NE(file.__ptr, nullptr);
    EXPECT_EQ(file.__size, 4099);
    EXPECT_EQ(file.id, nullptr);
    EXPECT_STREQ(file.type, "application/octet-stream");
    // Four bytes of header stand before the text, and the last of them, 0x0B, is 11, the length of
    // "Binary data"; together 15 bytes. Both strings are built with an explicit length because the
    // leading zero bytes would end a C string at once.
    EXPECT_EQ(std::string(file.options, 15), std::string("\x00\x00\x00\x0B", 4) + "Binary data");
    // Opening the file also installs the three read hooks in the context. The rest of the test
    // calls them directly, in the order open, read until 0, close.
    EXPECT_EQ(bare.soap.fdimereadopen, qv::DimeReadOpen);
    EXPECT_EQ(bare.soap.fdimeread, qv::DimeRead);
    EXPECT_EQ(bare.soap.fdimereadclose, qv::DimeReadClose);

    // The hooks read the file back as it is, then end.
    void *h = qv::DimeReadOpen(&bare.soap, file.__ptr, nullptr, nullptr, nullptr);
    // The open hook hands back the record's own pointer as its handle, which is why other tests
    // can pass file.__ptr straight to DimeReadClose.
    EXPECT_EQ(h, file.__ptr);
    std::string back;
    char buf[1000];
    // The guard ends the test with a wrong result instead of an endless loop should the read hook
    // never return 0.
    for (int guard = 0; guard < 100; ++guard) {
        const size_t n = qv::DimeRead(&bare.soap, h, buf, sizeof buf);
        if (!n)
            break;
        back.append(buf, n);
    }
    EXPECT_EQ(back, data);
    qv::DimeReadClose(&bare.soap, h);
}

TEST(UploadRecord, RefusedFilesLeaveTheRecordUntouched)
{
    TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0700);
    // Sparse: 2 GiB of size, no disk.
    const std::string big = dir / "big";
    writeFile(big, "");
    // The cast comes before the addition, since INT_MAX + 1 would overflow in int. One byte less,
    // as in the next file, is the largest size the record's int can hold and must be accepted.
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(INT_MAX) + 1), 0);
    const std::string justFits = dir / "fits";
    writeFile(justFits, "");
    ASSERT_EQ(::truncate(justFits.c_str(), INT_MAX), 0);

    const std::pair<std::string, const char *> refused[] = {
        {dir / "missing", "Cannot open file"},
        {dir / "folder", "Cannot open file"},
        {"", "Cannot open file"},
        {big, "File too large"},
    };
    for (const auto &c : refused) {
        qvtest::BareContext bare;
        // The address of marker and the size 5 are values that opening a file would not produce,
        // so any write to the record on the way to a refusal is noticed.
        unsigned char marker = 0;
        qv2__base64Binary file = record(&marker, 5, nullptr);
        EXPECT_NE(qv::DimeOpenUploadFile(&bare.soap, &file, c.first.c_str()), SOAP_OK) << c.first;
        EXPECT_EQ(file.__ptr, &marker);
        EXPECT_EQ(file.__size, 5);
        // The runtime returns the address of its fault string pointer, so both levels are checked
        // before the text is compared.
        const char **text = soap_faultstring(&bare.soap);
        ASSERT_TRUE(text && *text) << c.first;
        EXPECT_STREQ(*text, c.second) << c.first;
        // A refused file must not leave hooks behind that a later call on this context would use.
        EXPECT_EQ(bare.soap.fdimereadopen, nullptr) << c.first;
    }

    qvtest::BareContext bare;
    qv2__base64Binary file{};
    ASSERT_EQ(qv::DimeOpenUploadFile(&bare.soap, &file, justFits.c_str()), SOAP_OK);
    EXPECT_EQ(file.__size, INT_MAX);
    qv::DimeReadClose(&bare.soap, file.__ptr);
}

TEST(UploadRecord, UnreadableFileIsRefused)
{
    // Root reads any file: as root the check runs in a child that is not.
    TempDir dir;
    // The child needs search permission on the directory. Without it the open would fail because
    // of the directory, and the test would pass without trying the mode of the file.
    ASSERT_TRUE(MakeTraversable(dir.Path().c_str()));
    const std::string locked = dir / "locked";
    writeFile(locked, "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // The outcome travels as the exit status of the child, so the values stay small and differ
    // from kChildFailed. An EXPECT inside the check would be lost with the child when run as root,
    // which is why the check only returns a value.
    enum Outcome { kRefused, kOpened, kRecordSet };
    const int outcome = RunUnprivileged([&] {
        qvtest::BareContext bare;
        qv2__base64Binary file{};
        const int opened = qv::DimeOpenUploadFile(&bare.soap, &file, locked.c_str());
        if (opened == SOAP_OK) {
            qv::DimeReadClose(&bare.soap, file.__ptr);
            return kOpened;
        }
        return file.__ptr ? kRecordSet : kRefused;
    });
    EXPECT_EQ(outcome, kRefused) << "1: opened, 2: refused but the record names a file, -1: no child";
}

// ---- whole or not at all ---------------------------------------------------------------

TEST(ReplacingFile, ReplacesOnlyOnCommitAndLeavesNothingElse)
{
    TempDir dir;
    const std::string dest = dir / "out.pdf";
    writeFile(dest, "old");
    {
        qv::ReplacingFile f(dest.c_str());
        ASSERT_TRUE(f.Open());
        EXPECT_TRUE(f.Write("new", 3));
        // Written beside the destination, private while it is written.
        const auto entries = dir.Entries();
        ASSERT_EQ(entries.size(), 2u);
        // The entries are sorted and the temporary name is not known in advance, so it may stand
        // on either side of out.pdf.
        const std::string temp = entries[0] == "out.pdf" ? entries[1] : entries[0];
        EXPECT_EQ(modeOf(dir / temp), 0600u);
        EXPECT_EQ(readFile(dest), "old");
        f.Discard();
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(readFile(dest), "old");
    {
        // Here neither Commit nor Discard is called: the destructor alone has to remove the
        // temporary file and leave the destination as it was.
        qv::ReplacingFile f(dest.c_str());
        ASSERT_TRUE(f.Open());
        f.Write("new", 3);
    } // not committed
    EXPECT_EQ(readFile(dest), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.pdf"});

    // The first call is there to learn the old mask, the second adds its bits to 027. With an old
    // mask of 022 the mask is 027 and the finished file gets 0640, no longer the 0600 it had while
    // being written. The mask belongs to the whole process and is put back before the checks.
    const mode_t mask = ::umask(027);
    ::umask(mask | 027); // a known mask for the finished file's mode
    {
        qv::ReplacingFile f(dest.c_str());
        ASSERT_TRUE(f.Open());
        f.Write("new", 3);
        EXPECT_TRUE(f.Commit());
    }
    ::umask(mask);
    EXPECT_EQ(readFile(dest), "new");
    EXPECT_EQ(modeOf(dest), 0666u & ~(mask | 027u));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.pdf"});
}

TEST(ReplacingFile, NoDirectoryNoFile)
{
    TempDir dir;
    qv::ReplacingFile f((dir / "missing/out.pdf").c_str());
    EXPECT_FALSE(f.Open());
    // Write and Commit on a file that did not open report failure, so a caller who checks only
    // Commit still learns of it.
    EXPECT_FALSE(f.Write("x", 1));
    EXPECT_FALSE(f.Commit());
    EXPECT_TRUE(dir.Entries().empty());
}

TEST(ReplacingFile, ADirectoryInTheWayIsNotReplaced)
{
    TempDir dir;
    ::mkdir((dir / "taken").c_str(), 0700);
    qv::ReplacingFile f((dir / "taken").c_str());
    // Opening succeeds because the data goes to a temporary file beside the destination; the
    // directory is in the way only when Commit tries to take its name.
    ASSERT_TRUE(f.Open());
    f.Write("x", 1);
    EXPECT_FALSE(f.Commit());
    // The object is still alive here, so the failed Commit itself must have removed the temporary
    // file, not the destructor.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});
}

TEST(CopyFileReplacing, CopiesWholeFilesOnly)
{
    TempDir dir;
    // The 17 bytes beyond three times 256 KiB make a copy in blocks of a power of two end with a
    // short one.
    const std::string data = pattern(3 * 256 * 1024 + 17);
    writeFile(dir / "src", data);
    writeFile(dir / "dest", "old");
    EXPECT_TRUE(qv::CopyFileReplacing((dir / "src").c_str(), (dir / "dest").c_str(), nullptr));
    EXPECT_EQ(readFile(dir / "dest"), data);
    // onto itself: still whole
    EXPECT_TRUE(qv::CopyFileReplacing((dir / "src").c_str(), (dir / "src").c_str(), nullptr));
    EXPECT_EQ(readFile(dir / "src"), data);

    ::mkdir((dir / "folder").c_str(), 0700);
    writeFile(dir / "dest", "old");
    // Failures on the source side and on the destination side. In each case "dest" must keep its
    // old content, and the listing after the loop shows that no temporary file stayed behind.
    const std::pair<std::string, std::string> failing[] = {
        {dir / "missing", dir / "dest"},
        {dir / "folder", dir / "dest"},
        {dir / "src", dir / "nodir/dest"},
        {"", dir / "dest"},
    };
    for (const auto &c : failing) {
        EXPECT_FALSE(qv::CopyFileReplacing(c.first.c_str(), c.second.c_str(), nullptr)) << c.first;
        EXPECT_EQ(readFile(dir / "dest"), "old");
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dest", "folder", "src"}));
}

TEST(CopyFileReplacing, TheCopyIsNeverMoreOpenThanItsSource)
{
    TempDir dir;
    writeFile(dir / "src", "payload");
    const mode_t mask = ::umask(022);
    // A file created normally, less what the source does not allow.
    const struct {
        // The copy's mode is 0666 less the mask 022, and of that only the bits the source has as
        // well: 0755 gives 0644, 0700 gives 0600, and 0666 gives 0644 because of the mask.
        mode_t source, copy;
    } cases[] = {
        {0600, 0600}, {0640, 0640}, {0644, 0644}, {0666, 0644}, {0400, 0400}, {0755, 0644}, {0700, 0600}, {0000, 0000},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(::chmod((dir / "src").c_str(), c.source), 0);
        // Root reads any file; others need the read bit.
        if (!(c.source & S_IRUSR) && ::geteuid() != 0)
            continue;
        writeFile(dir / "dest", "old"); // replacing a file does not keep its mode either
        ::chmod((dir / "dest").c_str(), 0666);
        EXPECT_TRUE(qv::CopyFileReplacing((dir / "src").c_str(), (dir / "dest").c_str(), nullptr))
            << std::oct << c.source;
        EXPECT_EQ(modeOf(dir / "dest"), c.copy) << "source " << std::oct << c.source;
        EXPECT_EQ(readFile(dir / "dest"), "payload");
    }
    ::umask(mask);
    ::chmod((dir / "src").c_str(), 0600);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dest", "src"}));
}

TEST(CopyFileReplacing, StopsWhenTheTransferIsCancelled)
{
    TempDir dir;
    writeFile(dir / "src", pattern(4 * 1024 * 1024));
    writeFile(dir / "dest", "old");
    // The meter below gets the address of epoch and the value 7 it had at the start. The callback
    // raises it to 8, and the difference is what tells the copy to stop.
    struct Cancel {
        std::atomic<unsigned> epoch{7};
        static void OnProgress(long long, long long, void *user) { static_cast<Cancel *>(user)->epoch++; }
    } cancel;
    // The first report (after a MiB) cancels, as QVCancelTransfer would from the callback.
    qv::ProgressMeter meter({&Cancel::OnProgress, &cancel, &cancel.epoch, 7});
    EXPECT_FALSE(qv::CopyFileReplacing((dir / "src").c_str(), (dir / "dest").c_str(), &meter));
    EXPECT_EQ(readFile(dir / "dest"), "old");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"dest", "src"}));
    // The copy ended early; it did not read the whole source and then refuse to commit.
    EXPECT_LT(meter.Done(), 4 * 1024 * 1024);
}

TEST(ReplacingFile, ADownloadTakesTheUmaskOnly)
{
    TempDir dir;
    // Without a source file there is no further limit on the mode: 0666 less 002 is 0664.
    const mode_t mask = ::umask(002);
    {
        qv::ReplacingFile f((dir / "got").c_str());
        ASSERT_TRUE(f.Open());
        f.Write("x", 1);
        EXPECT_TRUE(f.Commit());
    }
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "got"), 0664u);
}

// ---- progress ------------------------------------------------------------------------

struct Reports {
    // One pair of done and total for each report, in the order they came. The meter passes the
    // address of this object back as the user pointer.
    std::vector<std::pair<long long, long long>> calls;
    static void Record(long long done, long long total, void *user)
    {
        static_cast<Reports *>(user)->calls.emplace_back(done, total);
    }
};

TEST(Progress, EveryMebibyteAndOnceAtTheEnd)
{
    Reports reports;
    qv::ProgressMeter meter({&Reports::Record, &reports});
    // The 5000 bytes past the third step are too few for a step of their own, so the final total
    // is reached only by the report that End makes.
    const long long total = 3 * qv::ProgressMeter::kStepBytes + 5000;
    meter.Begin(total);
    for (long long done = 0; done < total; done += 4096)
        meter.Advance(static_cast<size_t>(std::min<long long>(4096, total - done)));
    meter.End();
    meter.End(); // once only
    ASSERT_GE(reports.calls.size(), 4u);
    long long previous = 0;
    for (const auto &c : reports.calls) {
        EXPECT_EQ(c.second, total);
        // Strictly greater, so a report that repeats a value, such as one from the second End,
        // fails here.
        EXPECT_GT(c.first, previous);
        previous = c.first;
    }
    EXPECT_EQ(reports.calls.back().first, total);
    // the step rule: no two reports less than a MiB apart unless time passed (not in a loop this short)
    EXPECT_LE(reports.calls.size(), 4u + 2u);
}

TEST(Progress, NoCallbackNoCallsAndNothingBeforeBegin)
{
    Reports reports;
    // A meter built without a callback must take the whole sequence of calls without trying to
    // report.
    qv::ProgressMeter quiet;
    quiet.Begin(10);
    quiet.Advance(10);
    quiet.End();
    qv::ProgressMeter idle({&Reports::Record, &reports});
    // This meter has a callback but was never given a total, so neither Advance nor End may
    // report.
    idle.Advance(100);
    idle.End();
    EXPECT_TRUE(reports.calls.empty());
}

TEST(Progress, SettingNeedsAHandle)
{
    // The callback belongs to a session. A null handle is an error here, whereas QVSetTimeouts
    // accepts one.
    EXPECT_EQ(QVSetProgressCallback(nullptr, &Reports::Record, nullptr), QV_ERR_INVALID_ARG);
}

TEST(UploadAccount, DefaultsComeBackWithNull)
{
    // The account is set without a session handle and stays until the next call, so the test ends
    // by restoring the defaults for the tests that follow.
    ASSERT_EQ(QVSetUploadAccount("u", "p"), QV_OK);
    EXPECT_EQ(qv::CurrentUploadAccount().user, "u");
    EXPECT_EQ(qv::CurrentUploadAccount().password, "p");
    ASSERT_EQ(QVSetUploadAccount(nullptr, nullptr), QV_OK);
    EXPECT_EQ(qv::CurrentUploadAccount().user, "guest");
    EXPECT_EQ(qv::CurrentUploadAccount().password, "");
    // An empty user counts as none and gives "guest", while the password is taken on its own: "p2"
    // stays.
    ASSERT_EQ(QVSetUploadAccount("", "p2"), QV_OK);
    EXPECT_EQ(qv::CurrentUploadAccount().user, "guest");
    EXPECT_EQ(qv::CurrentUploadAccount().password, "p2");
    QVSetUploadAccount(nullptr, nullptr);
}

} // namespace
