// Job creation through the library against qv2-sim on loopback, with and
// without private copies: the jobs made are real ones that the job, document
// and transfer calls then work on.
#include "sim_process.h"
#include "wire_helpers.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace qvtest;

namespace {

#ifdef QV2_SIM_PATH

// Each test gets its own simulator process, temporary folder and demo session, and TearDown closes
// the session again. The bool parameter is the last argument of QVOpenSession. A test creates a
// job and then reads it back through other exports with the identifier left in id, so creation
// counts as proven only when the later calls find the same job.
class CreationAgainstSim : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(
            QV2_SIM_PATH, QV2_SOURCE_DIR,
            std::vector<std::string>{"--staging", dir / "staging", "--output", dir / "output"});
        ASSERT_TRUE(sim->Running()) << sim->Output();
        const std::string password = DemoPassword(QV2_SOURCE_DIR);
        // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown, which
        // therefore has to cope with a null h.
        ASSERT_EQ(QVOpenSession(sim->Server().c_str(), "demo", password.c_str(), "", &h, false, GetParam()), QV_OK);
    }
    void TearDown() override
    {
        if (h)
            EXPECT_EQ(QVCloseSession(h), QV_OK);
    }
    QVJobInfo Info(const std::string &id)
    {
        QVJobInfo info{};
        // A failure is recorded without stopping the test, so the caller may go on with the zeroed
        // structure.
        EXPECT_EQ(QVGetJobInformation(h, id.c_str(), &info), QV_OK) << id;
        return info;
    }
    std::string Local(const std::string &name, const std::string &content)
    {
        writeFile(dir / name, content);
        return dir / name;
    }

    // Declared before sim and so destroyed after it, because the simulator is told to keep its
    // staging and output folders in here.
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    QVSessionHandle h = nullptr;
    char id[QV_JOB_ID_SIZE] = "";
};

TEST_P(CreationAgainstSim, ABareJobIsAJobOfItsWorkflow)
{
    ASSERT_EQ(QVCreateNewJob(h, "Offset CMYK", id, "Bare job"), QV_OK);
    const QVJobInfo info = Info(id);
    EXPECT_STREQ(info.jobId, id);
    EXPECT_STREQ(info.jobName, "Bare job");
    EXPECT_STREQ(info.workflow, "Offset CMYK");
    // The call names no hot folder; the server derives it from the workflow.
    EXPECT_STREQ(info.hotFolder, "HF-Offset");
    EXPECT_STREQ(info.owner, "demo");
    char second[QV_JOB_ID_SIZE] = "";
    ASSERT_EQ(QVCreateNewJob(h, "Offset CMYK", second, "Another"), QV_OK);
    EXPECT_STRNE(second, id);
    // QV_ERR_FAILED means an answer without a usable identifier. A server fault would give
    // QV_ERR_CALL from this export.
    EXPECT_EQ(QVCreateNewJob(h, "No such workflow", second, "x"), QV_ERR_FAILED);
}

TEST_P(CreationAgainstSim, AJdfJobKeepsItsTicketAndItsContacts)
{
    CContacts contacts;
    // The contacts take the raw pointer, and the test does not delete the item.
    auto *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    contacts.AddContactItem(item);
    ASSERT_EQ(QVCreateNewJobfromJDF(h, "Digital proof", "<JDF ID=\"j\"/>", "JID", "P1", "Poster", nullptr, "C1",
                                    nullptr, &contacts, 0, 0, 12, eQV_CHARGABLE, eQV_ORIGINAL, eQV_CUSTOMER_REQUEST,
                                    id),
              QV_OK);
    const char *ticket = nullptr;
    ASSERT_EQ(QVGetJDFTicket(h, nullptr, nullptr, 0, id, &ticket), QV_OK);
    EXPECT_STREQ(ticket, "<JDF ID=\"j\"/>");
    const char *xml = nullptr;
    ASSERT_EQ(QVGetJobDetailXML(h, id, QV_XML_JOBINFO, &xml), QV_OK);
    // Written after the call on purpose: creation stores the due date, customer and job name in
    // contacts, so only now does the object produce the document that was sent. The buffer belongs
    // to the caller and goes back through free.
    unsigned char *doc = contacts.WriteXMLtoMem(nullptr, 0, 0);
    EXPECT_STREQ(xml, reinterpret_cast<char *>(doc));
    std::free(doc);
    EXPECT_NE(std::string(xml).find("<City>Town</City>"), std::string::npos) << xml;
    // The deadline argument 12 is multiplied by 1000 on its way into the document.
    EXPECT_NE(std::string(xml).find("<jobDueDate>12000</jobDueDate>"), std::string::npos) << xml;
    EXPECT_STREQ(Info(id).customer, "C1");
}

TEST_P(CreationAgainstSim, AJobInAHotFolderHasItsUploadedJobXml)
{
    const std::string xml = Local("job.xml", "<Job><Pages>4</Pages></Job>");
    ASSERT_EQ(QVCreateNewJobEx(h, "HF-Digital", "Hot", xml.c_str(), id), QV_OK);
    EXPECT_STREQ(Info(id).workflow, "Digital proof");
    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h, id, &count, &files), QV_OK);
    ASSERT_EQ(count, 1);
    // The paths live in the array that the caller frees, so they are read before the free below.
    EXPECT_EQ(readFile(files[0].path), "<Job><Pages>4</Pages></Job>");
    std::free(files);
    const char *detail = nullptr;
    ASSERT_EQ(QVGetJobDetailXML(h, id, QV_XML_JOBINFO, &detail), QV_OK);
    EXPECT_STREQ(detail, "<Job><Pages>4</Pages></Job>");
    EXPECT_EQ(QVCreateNewJobEx(h, "HF-Nowhere", "x", nullptr, id), QV_OK); // answered without an id
}

TEST_P(CreationAgainstSim, ACompleteJobIsProcessedFromItsFirstFile)
{
    const std::string a = Local("a.txt", "first file\n"), b = Local("b.txt", "second file\n");
    // The local files travel as one string separated by '|', with their number beside it.
    ASSERT_EQ(QVCreateCompleteJob(h, "Digital proof", "<JDF/>", "Set", (a + "|" + b).c_str(), 2, id), QV_OK);
    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h, id, &count, &files), QV_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(readFile(files[0].path), "first file\n");
    EXPECT_EQ(readFile(files[1].path), "second file\n");
    std::free(files);
    ASSERT_EQ(QVProcessJob(h, id), QV_OK);
    ASSERT_EQ(QVGetJobOutputFile_DIME(h, id, (dir / "out.txt").c_str()), QV_OK);
    EXPECT_EQ(readFile(dir / "out.txt"), "first file\n");
    // The files are uploaded before the job is created, so a missing one ends the call with the
    // upload error.
    EXPECT_EQ(QVCreateCompleteJob(h, "Digital proof", "", "x", (dir / "missing").c_str(), 1, id), QV_ERR_UPLOAD);
}

TEST_P(CreationAgainstSim, ADuplicateGetsItsWebDataAndTheSourceGoes)
{
    ASSERT_EQ(QVCreateNewJob(h, "Offset CMYK", id, "Original"), QV_OK);
    const std::string web = Local("web.xml", "<web>copy</web>");
    char copy[QV_JOB_ID_SIZE] = "";
    ASSERT_EQ(QVDuplicateJob(h, id, "HF-Digital", web.c_str(), copy, true), QV_OK);
    EXPECT_STRNE(copy, id);
    const QVJobInfo info = Info(copy);
    EXPECT_STREQ(info.jobName, "Original");
    EXPECT_STREQ(info.hotFolder, "HF-Digital");
    QVJobInfo gone{};
    // The last argument of QVDuplicateJob was true, so the source must no longer be found once the
    // copy exists.
    EXPECT_EQ(QVGetJobInformation(h, id, &gone), QV_ERR_FAILED);
    ASSERT_EQ(QVGetWorkflowDataForJob_DIME(h, copy, (dir / "web-back.xml").c_str()), QV_OK);
    EXPECT_EQ(readFile(dir / "web-back.xml"), "<web>copy</web>");
    // Without a source there is nothing to copy: no identifier, and nothing deleted.
    EXPECT_EQ(QVDuplicateJob(h, "J-0", "HF-Digital", nullptr, copy, true), QV_ERR_FAILED);
}

// Bool() runs each test twice, with false and with true as the last argument of QVOpenSession.
INSTANTIATE_TEST_SUITE_P(OwnContextAndPrivateCopies, CreationAgainstSim, ::testing::Bool());

#else

TEST(CreationAgainstSim, NeedsTheSimulator)
{
    // A skipped test keeps the suite visible in the report when the simulator path is not defined.
    GTEST_SKIP() << "qv2-sim is not built";
}

#endif

} // namespace
