// The catalogue exports end to end against qv2-sim on loopback, with the
// example configuration: what each list delivers, and that every change the
// server makes shows in the next list.
#include "canned.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

#ifdef QV2_SIM_PATH

// Keeps an absent text apart from an empty one in the expected strings; building a std::string
// from a null pointer would be undefined.
const char *show(const char *text)
{
    return text ? text : "(null)";
}

using Seen = std::vector<std::string>;

// Puts index and count in front, so the expected strings check the numbering as well: "0/3
// HF-Offset|Offset|11" is the first of three, enabled and configured. The texts are copied into
// the vector here, so the checks do not depend on how long the record lives.
int folders(const void *record, void *user, unsigned index, unsigned count)
{
    // The record arrives untyped, so the compiler cannot catch a callback passed to the wrong
    // export: this one fits QVEnumWorkflows, `printers` fits QVEnumNetworkPrinters.
    const auto *f = static_cast<const QVWorkflowInfo *>(record);
    static_cast<Seen *>(user)->push_back(std::to_string(index) + "/" + std::to_string(count) + " " +
                                         show(f->folderName) + "|" + show(f->projectName) + "|" +
                                         std::to_string(f->isEnabled) + std::to_string(f->isConfigured));
    return 0;
}

// The four digits are administrators, operators, guests and overwrite:
// "HF-Digital|NP-Digital|1011" denies the operators alone.
int printers(const void *record, void *user, unsigned, unsigned)
{
    const auto *p = static_cast<const QVNetworkPrinterInfo *>(record);
    static_cast<Seen *>(user)->push_back(std::string(show(p->folderName)) + "|" + show(p->szNPName) + "|" +
                                         std::to_string(p->Administrators) + std::to_string(p->Operators) +
                                         std::to_string(p->Guests) + std::to_string(p->Overwrite));
    return 0;
}

int users(const QVUserEntry *u, void *user)
{
    static_cast<Seen *>(user)->push_back(std::string(show(u->userName)) + "|" + show(u->userGroup) + "|" +
                                         show(u->userTeam) + "|" + show(u->userEmail));
    return 0;
}

int categories(const QVTemplateCategory *c, void *user, unsigned index, unsigned count)
{
    static_cast<Seen *>(user)->push_back(std::to_string(index) + "/" + std::to_string(count) + " " +
                                         show(c->categoryName));
    return 0;
}

int templates(const QVTemplateItem *t, void *user, unsigned, unsigned)
{
    static_cast<Seen *>(user)->push_back(std::string(show(t->templateName)) + "|" + std::to_string(t->isPJTF) + "|" +
                                         std::to_string(t->numSignatures) + "|" + show(t->creatorText) + "|" +
                                         std::to_string(t->bindingInfo));
    return 0;
}

// Counts its deliveries through the user pointer and refuses each one, which shows whether a
// refusal ends the list early.
int refuseAll(const QVUserEntry *, void *user)
{
    ++*static_cast<int *>(user);
    return 1;
}

// gtest builds a new fixture for each test, so each test starts its own simulator and sees none of
// the folders, owners or templates another one changed.
class CatalogueAgainstSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(QV2_SIM_PATH, QV2_SOURCE_DIR);
        // A fatal failure here ends SetUp before the login and skips the test body, but TearDown
        // still runs, with the handle still null.
        ASSERT_TRUE(sim->Running()) << sim->Output();
        ASSERT_EQ(
            QVOpenSession(sim->Server().c_str(), "demo", DemoPassword(QV2_SOURCE_DIR).c_str(), "", &h, false, true),
            QV_OK);
    }
    void TearDown() override
    {
        if (h)
            EXPECT_EQ(QVCloseSession(h), QV_OK);
    }
    Seen Folders()
    {
        Seen seen;
        EXPECT_EQ(QVEnumWorkflows(h, folders, &seen), QV_OK);
        return seen;
    }
    Seen Templates(const char *category, int *filter = nullptr)
    {
        Seen seen;
        EXPECT_EQ(QVImpTMDB_EnumTemplates(h, category, filter, templates, &seen), QV_OK);
        return seen;
    }
    std::string Owner(const char *job)
    {
        QVJobInfo info;
        EXPECT_EQ(QVGetJobInformation(h, job, &info), QV_OK);
        return info.owner;
    }

    // Destroyed with the fixture, after TearDown, so the server is still there when the session is
    // closed.
    std::unique_ptr<SimProcess> sim;
    QVSessionHandle h = nullptr;
};

TEST_F(CatalogueAgainstSim, HotFoldersAndPrinters)
{
    EXPECT_EQ(Folders(), (Seen{"0/3 HF-Offset|Offset|11", "1/3 HF-Digital|Digital|11", "2/3 HF-Archive|(null)|00"}));
    Seen seen;
    ASSERT_EQ(QVEnumNetworkPrinters(h, printers, &seen), QV_OK);
    EXPECT_EQ(seen, (Seen{"HF-Offset|NP-Offset|1100", "HF-Digital|NP-Digital|1011", "HF-Archive|(null)|0000"}));

    // Offset goes from 11 to 01 and Archive from 00 to 10. Removing Digital moves Archive up from
    // index 2 to 1, and the new folder joins at the end, so the count is 3 again.
    EXPECT_EQ(QVDisableHotFolder(h, "HF-Offset"), QV_OK);
    EXPECT_EQ(QVEnableHotFolder(h, "HF-Archive"), QV_OK);
    EXPECT_EQ(QVRemoveHotFolder(h, "HF-Digital"), QV_OK);
    EXPECT_EQ(QVAddHotFolder(h, "HF-New", "Proj", "/srv/hf/new.conf"), QV_OK);
    EXPECT_EQ(Folders(), (Seen{"0/3 HF-Offset|Offset|01", "1/3 HF-Archive|(null)|10", "2/3 HF-New|Proj|11"}));

    // refusals the server answers with result 0 are not seen
    EXPECT_EQ(QVEnableHotFolder(h, "no-such-folder"), QV_OK);
    EXPECT_EQ(QVAddHotFolder(h, "HF-New", "Other", "/x"), QV_OK);
    char path[] = "\\\\srv\\hot\\new";
    EXPECT_EQ(QVGetHotFolderUNCPath(h, "HF-New", path), QV_OK);
    EXPECT_STREQ(path, "\\\\srv\\hot\\new");
    char empty[] = "";
    EXPECT_EQ(QVGetHotFolderUNCPath(h, "HF-New", empty), QV_OK);
    // Neither the unknown folder nor the second HF-New added an entry.
    EXPECT_EQ(Folders().size(), 3u);
}

TEST_F(CatalogueAgainstSim, UsersTeamsAndReassigning)
{
    Seen seen;
    ASSERT_EQ(QVListUsers(h, users, &seen), QV_OK);
    EXPECT_EQ(seen, (Seen{"demo|Administrators|Prepress|demo@example.invalid", "anna|Operators|Prepress|(null)",
                          "ben|Operators|Press|ben@example.invalid"}));
    // Three users, three refusals: the list runs to its end and only then reports QV_ERR_CALLBACK.
    int calls = 0;
    EXPECT_EQ(QVListUsers(h, refuseAll, &calls), QV_ERR_CALLBACK);
    EXPECT_EQ(calls, 3);
    // The callbacks append, so the vector must be emptied before it is used for another list.
    seen.clear();
    ASSERT_EQ(QVGetMyUserGroupTeamInfo(h, users, &seen), QV_OK);
    EXPECT_EQ(seen, (Seen{"demo|Administrators|Prepress|demo@example.invalid"}));

    EXPECT_EQ(Owner("J-1002"), "demo");
    EXPECT_EQ(QVReassignJobToUser(h, "J-1002", 3), QV_OK);
    EXPECT_EQ(Owner("J-1002"), "ben");
    EXPECT_EQ(QVReassignJobToUser(h, "J-1002", -7), QV_OK) << "an unknown user: refused by the server, not seen";
    EXPECT_EQ(QVReassignJobToUser(h, "no-such-job", 2), QV_OK);
    EXPECT_EQ(Owner("J-1002"), "ben");
    // User 0 is refused by the export itself, unlike -7 above, which goes to the server and comes
    // back as QV_OK.
    EXPECT_EQ(QVReassignJobToUser(h, "J-1002", 0), QV_ERR_INVALID_ARG);
}

TEST_F(CatalogueAgainstSim, TemplateDatabase)
{
    EXPECT_EQ(QVImpTMDB_OpenSession(h), QV_OK);
    Seen seen;
    ASSERT_EQ(QVImpTMDB_EnumCategories(h, categories, &seen), QV_OK);
    EXPECT_EQ(seen, (Seen{"0/2 Booklets", "1/2 Cards"}));
    EXPECT_EQ(Templates("Booklets"), (Seen{"booklet-a4-saddle.pjtf|1|4|demo|1", "booklet-a5-perfect.xml|0|8|anna|2",
                                           "booklet-a6-saddle.pjtf|1|2|(null)|1"}));
    // A pointer to 0 is a real filter, for binding 0; only a null pointer asks for the whole
    // category.
    int two = 2, zero = 0;
    EXPECT_EQ(Templates("Booklets", &two), (Seen{"booklet-a5-perfect.xml|0|8|anna|2"}));
    EXPECT_EQ(Templates("Cards", &zero), (Seen{"cards-21up.xml|0|1|demo|0"}));

    EXPECT_EQ(QVImpTMDB_AddCategory(h, "Posters"), QV_OK);
    // The fields are name, path, PJTF flag, signatures, creator and binding. The name is null, yet
    // the list shows "poster-2up.pjtf", the last part of the path.
    const QVTemplateItem poster{nullptr, "/srv/templates/poster-2up.pjtf", 5, 1, nullptr, 3};
    EXPECT_EQ(QVImpTMDB_AddTemplate(h, "Posters", &poster), QV_OK);
    EXPECT_EQ(Templates("Posters"), (Seen{"poster-2up.pjtf|1|1|(null)|3"})) << "the PJTF flag 5 reads back as 1";

    // The path alone picks the template to delete, so the other fields can hold anything.
    const QVTemplateItem key{"ignored", "/srv/templates/booklet-a5-perfect.xml", 0, 0, nullptr, 0};
    EXPECT_EQ(QVImpTMDB_DeleteTemplate(h, &key), QV_OK);
    EXPECT_EQ(Templates("Booklets").size(), 2u);
    EXPECT_EQ(QVImpTMDB_DeleteCategory(h, "Cards"), QV_OK);
    seen.clear();
    ASSERT_EQ(QVImpTMDB_EnumCategories(h, categories, &seen), QV_OK);
    EXPECT_EQ(seen, (Seen{"0/2 Booklets", "1/2 Posters"}));

    // an unknown category is a server fault
    TraceRecorder trace;
    Seen none;
    // Cards was deleted above. Listing it gives QV_ERR_CALL and a trace line, where the refusals
    // answered with result 0 give QV_OK.
    EXPECT_EQ(QVImpTMDB_EnumTemplates(h, "Cards", nullptr, templates, &none), QV_ERR_CALL);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVImpTMDB_EnumTemplates"));
    EXPECT_EQ(QVImpTMDB_CloseSession(h), QV_OK);
    EXPECT_EQ(QVImpTMDB_CloseSession(h), QV_OK) << "not open any more: refused, not seen";
}

#else
// Without QV2_SIM_PATH the suite still appears in the test report, as one skipped test.
TEST(CatalogueAgainstSim, NeedsTheSimulator)
{
    GTEST_SKIP() << "qv2-sim is not built";
}
#endif

} // namespace
