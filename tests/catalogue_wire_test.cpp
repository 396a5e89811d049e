// The catalogue exports (hot folders and printers, users and teams, the
// template database) as the server sees them: the exact children of every
// request, how answers with none, one or several records reach the
// callbacks, missing children, refusing callbacks, failed calls and bad
// arguments that send nothing.
#include "canned.h"
#include "local_session.h"
#include "peer.h"
#include "session_fixture.h"
#include "wire_helpers.h"

#include "core/session.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// ---- canned answers -------------------------------------------------------------

std::string answer(const std::string &op, const std::string &children)
{
    // The children go in as they are, so texts with & or < must already be escaped by the caller.
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}

// The answer's `return` array; `declared` overrides the count in arrayType.
std::string records(const char *itemType, const std::vector<std::string> &items, int declared = -1)
{
    // A negative `declared` means the real number of items, so an explicit 0 would be written as
    // 0. Two folders with `declared` 3 give "qv2:HotFolder[3]" over two items; the row "declared
    // three, two sent" uses this and expects a third delivery with null texts and zero flags.
    std::string s = std::string("<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"") + itemType + "[" +
                    std::to_string(declared < 0 ? static_cast<int>(items.size()) : declared) + "]\">";
    for (const std::string &item : items)
        s += "<item>" + item + "</item>";
    return s + "</return>";
}

// The usual answer of a list operation: the array of `records` inside the response element of
// `op`.
std::string listAnswer(const std::string &op, const char *itemType, const std::vector<std::string> &items,
                       int declared = -1)
{
    return answer(op, records(itemType, items, declared));
}

// ---- what the callbacks receive, as text -------------------------------------------

const char *show(const char *text)
{
    // Lets the expected texts tell a child that was missing, "(null)", from one that was sent
    // empty.
    return text ? text : "(null)";
}
std::string num(int n)
{
    return std::to_string(n);
}

// The state of one call. Its address goes to the export as the user pointer and the take...
// callbacks cast it back, so whatever they are handed ends up in `seen`, in order of delivery.
struct Exchange {
    QVSessionHandle h;
    std::vector<std::string> seen;
    int refuse = -1; // the delivery (counting from 0) the callback refuses
    // Records what came and refuses the delivery `refuse`.
    int Take(const std::string &what)
    {
        // The text is stored before the comparison, so size - 1 is the number of this delivery and
        // a refused record is kept too. With `refuse` 1 the second delivery makes the size 2 and
        // returns 1, a refusal. The default -1 matches no delivery.
        seen.push_back(what);
        return static_cast<int>(seen.size()) - 1 == refuse;
    }
};
using ExportCall = QVResult (*)(Exchange &);

// Gives "0/3:" for the first of three, so a wrong index or count fails the comparison just as a
// wrong field does.
std::string position(unsigned index, unsigned count)
{
    return num(int(index)) + "/" + num(int(count)) + ":";
}

// The flags are printed as numbers, not as yes or no, so a value such as 7 shows whether it
// arrived unchanged.
int takeWorkflow(const void *record, void *user, unsigned index, unsigned count)
{
    const auto *w = static_cast<const QVWorkflowInfo *>(record);
    return static_cast<Exchange *>(user)->Take(position(index, count) + show(w->folderName) + "|" +
                                               show(w->projectName) + "|" + num(w->isEnabled) + "|" +
                                               num(w->isConfigured));
}

// The last four numbers run together without separators. The canned record gives them the values
// 1, 2, 3 and 4, so "1234" also proves that no two fields were swapped.
int takePrinter(const void *record, void *user, unsigned index, unsigned count)
{
    const auto *p = static_cast<const QVNetworkPrinterInfo *>(record);
    return static_cast<Exchange *>(user)->Take(
        position(index, count) + show(p->folderName) + "|" + show(p->projectName) + "|" + num(p->isEnabled) + "|" +
        num(p->isConfigured) + "|" + show(p->szNPName) + "|" + num(p->Administrators) + num(p->Operators) +
        num(p->Guests) + num(p->Overwrite));
}

// This callback type carries no index or count, so only the order in `seen` shows the position of
// a user.
int takeUser(const QVUserEntry *u, void *user)
{
    return static_cast<Exchange *>(user)->Take(std::string(show(u->userName)) + "|" + show(u->userGroup) + "|" +
                                               show(u->userTeam) + "|" + show(u->userDesc) + "|" + show(u->userEmail));
}

int takeCategory(const QVTemplateCategory *c, void *user, unsigned index, unsigned count)
{
    return static_cast<Exchange *>(user)->Take(position(index, count) + show(c->categoryName));
}

// The flag is labelled "pjtf=" to make it easy to find among the numbers: it is the field that
// decoding changes, from 5 to 1 in the canned answer.
int takeTemplate(const QVTemplateItem *t, void *user, unsigned index, unsigned count)
{
    return static_cast<Exchange *>(user)->Take(
        position(index, count) + show(t->templateName) + "|" + show(t->templatePath) + "|pjtf=" + num(t->isPJTF) + "|" +
        num(t->numSignatures) + "|" + show(t->creatorText) + "|" + num(t->bindingInfo));
}

// The caller's path, as it is after the call.
QVResult uncPath(Exchange &x, const char *initial)
{
    // Writable storage for the call. The initial text must fit in 31 characters plus the
    // terminator, because strcpy does not check.
    char path[32];
    std::strcpy(path, initial);
    const QVResult r = QVGetHotFolderUNCPath(x.h, "HF", path);
    // Recorded whatever the result was, so even a failed call leaves one "path=" entry. The fault
    // test has to allow for that.
    x.seen.push_back(std::string("path=") + path);
    return r;
}

// The category is fixed to "Booklets", so the rows differ in the filter alone: null, or a pointer
// to the value to send.
QVResult templates(Exchange &x, int *filter)
{
    return QVImpTMDB_EnumTemplates(x.h, "Booklets", filter, takeTemplate, &x);
}

// ---- the table of exchanges -------------------------------------------------------------

struct WireRow {
    // Also the name expected in the trace after a failed call, but for the one exception in
    // `traceName`.
    const char *exportName;
    const char *note;
    // A plain function pointer, so the lambdas in the table cannot capture anything: their
    // arguments are literals, locals of the lambda or globals.
    ExportCall call;
    // The operation name without prefix; the test for unimplemented operations builds its fault
    // from it.
    const char *op;
    // The children the request must have, in this order. Texts are given as they look on the wire,
    // so "HF&1" is expected as "HF&amp;1".
    std::vector<Child> children;
    std::string answer; // the whole HTTP answer
    QVResult expected;
    // What the Exchange must hold after the call. A row with a refusal lists the refused record
    // and those after it too, as the delivery goes on.
    std::vector<std::string> seen;
    // True where the export works on a private copy of the session's context when the session is
    // opened for that: the rows of QVEnumWorkflows and QVEnumNetworkPrinters. Not to be set for
    // the other lists, such as QVListUsers.
    bool copyMode = false;
    // The number of the delivery to refuse, from 0. The rows are filled in by position, so a row
    // that sets this has to write `copyMode` before it, even when that is false.
    int refuse = -1;
};

// The item types named in the arrayType of the canned arrays. Folders have two, as getHotFolders2
// answers with its own record that also holds the printer properties.
const char kHotFolder[] = "qv2:HotFolder";
const char kHotFolder2[] = "qv2:HotFolder2";
const char kUser[] = "qv2:UserRecord";
const char kCategory[] = "qv2:ImposeTemplateCategoryRecord";
const char kItem[] = "qv2:ImposeTemplateItemRecord";

// The first folder is complete and has children that no callback text shows, such as the owner.
// The second has its children in another order and no project. The third has no isConfigured, an
// unknown child and 7 as its flag.
const std::vector<std::string> kThreeFolders = {
    "<folderName>HF-A</folderName><projectName>PA</projectName><owner>o</owner><targetServer>t</targetServer>"
    "<targetServerMsg>m</targetServerMsg><isEnabled>1</isEnabled><isConfigured>1</isConfigured>",
    "<isConfigured>0</isConfigured><folderName>HF-B</folderName><isEnabled>0</isEnabled>",
    "<folderName>HF-C</folderName><projectName>PC</projectName><isEnabled>7</isEnabled><future>x</future>",
};
// The texts `takeWorkflow` makes of the folders above: a missing project becomes null, a missing
// flag 0, the unknown child is skipped and 7 stays 7. Both constants have to change together.
const std::vector<std::string> kThreeFoldersSeen = {"0/3:HF-A|PA|1|1", "1/3:HF-B|(null)|0|0", "2/3:HF-C|PC|7|0"};

// One complete user, one with two texts, one whose email comes first, and one whose name holds an
// escaped character. userID and qvgroupType are in the answer but not in the texts compared.
const std::vector<std::string> kFourUsers = {
    "<userID>1</userID><qvgroupType>1</qvgroupType><userName>demo</userName><userGroup>Admins</userGroup>"
    "<userTeam>Prepress</userTeam><userDesc>Demo</userDesc><userEmail>d@x</userEmail>",
    "<userName>anna</userName><userGroup>Ops</userGroup>",
    "<userEmail>b@x</userEmail><userName>ben</userName><userTeam>Press</userTeam>",
    "<userName>cara &amp; co</userName>",
};
// Each missing child shows as "(null)", and "cara &amp; co" must arrive decoded as "cara & co".
const std::vector<std::string> kFourUsersSeen = {"demo|Admins|Prepress|Demo|d@x", "anna|Ops|(null)|(null)|(null)",
                                                 "ben|(null)|Press|(null)|b@x",
                                                 "cara & co|(null)|(null)|(null)|(null)"};

// The second item lacks name, creator and binding, to show what the callback gets in their place.
const std::vector<std::string> kTwoTemplates = {
    "<templateName>a4</templateName><templatePath>/t/a4.pjtf</templatePath><isPJTF>5</isPJTF>"
    "<numSignatures>4</numSignatures><creatorText>demo</creatorText><bindingInfo>1</bindingInfo>",
    "<templatePath>/t/a5.xml</templatePath><isPJTF>0</isPJTF><numSignatures>8</numSignatures>",
};
// isPJTF 5 arrives as 1, unlike the folder flag 7, which is passed on as it is. The missing name
// and creator are null and the missing binding is 0.
const std::vector<std::string> kTwoTemplatesSeen = {"0/2:a4|/t/a4.pjtf|pjtf=1|4|demo|1",
                                                    "1/2:(null)|/t/a5.xml|pjtf=0|8|(null)|0"};

// Globals, because the filter is passed by pointer and the lambdas of the table cannot capture a
// local.
int gZero = 0, gThree = 3;

// Built at the first call, when the constants it copies from are ready, and then shared by the
// tests through a const reference, so no test can alter a row for the next. A new row is picked up
// by the tests that loop over the table, the failing connections and faults included, so its call
// must work with each of them.
const std::vector<WireRow> &wireRows()
{
    static const std::vector<WireRow> rows = {
        // hot folders and printers
        {"QVEnumWorkflows",
         "three folders, any child order",
         [](Exchange &x) { return QVEnumWorkflows(x.h, takeWorkflow, &x); },
         "getHotFolders",
         {kSession7},
         listAnswer("getHotFolders", kHotFolder, kThreeFolders),
         QV_OK,
         kThreeFoldersSeen,
         true},
        {"QVEnumWorkflows",
         "first refused, all delivered",
         [](Exchange &x) { return QVEnumWorkflows(x.h, takeWorkflow, &x); },
         "getHotFolders",
         {kSession7},
         listAnswer("getHotFolders", kHotFolder, kThreeFolders),
         QV_ERR_CALLBACK,
         kThreeFoldersSeen,
         true,
         0},
        {"QVEnumWorkflows",
         "empty array",
         [](Exchange &x) { return QVEnumWorkflows(x.h, takeWorkflow, &x); },
         "getHotFolders",
         {kSession7},
         listAnswer("getHotFolders", kHotFolder, {}),
         QV_OK,
         {},
         true},
        {"QVEnumWorkflows",
         "declared three, two sent",
         [](Exchange &x) { return QVEnumWorkflows(x.h, takeWorkflow, &x); },
         "getHotFolders",
         {kSession7},
         listAnswer("getHotFolders", kHotFolder, {kThreeFolders[0], kThreeFolders[1]}, 3),
         QV_OK,
         {"0/3:HF-A|PA|1|1", "1/3:HF-B|(null)|0|0", "2/3:(null)|(null)|0|0"},
         true},
        {"QVEnumNetworkPrinters",
         "one folder with its printer",
         [](Exchange &x) { return QVEnumNetworkPrinters(x.h, takePrinter, &x); },
         "getHotFolders2",
         {kSession7},
         listAnswer("getHotFolders2", kHotFolder2,
                    {"<folderName>HF</folderName><projectName>P</projectName><owner>o</owner><isEnabled>1</isEnabled>"
                     "<isConfigured>1</isConfigured><wfkflwNPProps><szNPName>NP</szNPName><EnableNP>1</EnableNP>"
                     "<Administrators>1</Administrators><Operators>2</Operators><Guests>3</Guests>"
                     "<Overwrite>4</Overwrite></wfkflwNPProps>"}),
         QV_OK,
         {"0/1:HF|P|1|1|NP|1234"},
         true},
        {"QVEnumNetworkPrinters",
         "no printer properties, last refused",
         [](Exchange &x) { return QVEnumNetworkPrinters(x.h, takePrinter, &x); },
         "getHotFolders2",
         {kSession7},
         listAnswer("getHotFolders2", kHotFolder2,
                    {"<folderName>HF1</folderName>", "<folderName>HF2</folderName><wfkflwNPProps/>"}),
         QV_ERR_CALLBACK,
         {"0/2:HF1|(null)|0|0|(null)|0000", "1/2:HF2|(null)|0|0|(null)|0000"},
         true,
         1},
        {"QVEnumNetworkPrinters",
         "no array at all",
         [](Exchange &x) { return QVEnumNetworkPrinters(x.h, takePrinter, &x); },
         "getHotFolders2",
         {kSession7},
         answer("getHotFolders2", ""),
         QV_OK,
         {},
         true},
        {"QVEnableHotFolder",
         "result 0 not examined",
         [](Exchange &x) { return QVEnableHotFolder(x.h, "HF&1"); },
         "enableHotFolder",
         {kSession7, Str("hotfolder", "HF&amp;1")},
         resultAnswer("enableHotFolder", 0),
         QV_OK,
         {}},
        {"QVDisableHotFolder",
         "result 1",
         [](Exchange &x) { return QVDisableHotFolder(x.h, "HF"); },
         "disableHotFolder",
         {kSession7, Str("hotfolder", "HF")},
         resultAnswer("disableHotFolder", 1),
         QV_OK,
         {}},
        {"QVRemoveHotFolder",
         "no result",
         [](Exchange &x) { return QVRemoveHotFolder(x.h, "HF"); },
         "removeHotFolder",
         {kSession7, Str("hotfolder", "HF")},
         answer("removeHotFolder", ""),
         QV_OK,
         {}},
        {"QVAddHotFolder",
         "three texts in order",
         [](Exchange &x) { return QVAddHotFolder(x.h, "HF", "Proj", "\\\\srv\\hf.conf"); },
         "addHotFolder",
         {kSession7, Str("hotfolder", "HF"), Str("projectName", "Proj"), Str("confFileUNCPath", "\\\\srv\\hf.conf")},
         resultAnswer("addHotFolder", 0),
         QV_OK,
         {}},
        {"QVGetHotFolderUNCPath",
         "the caller's path travels and stays",
         [](Exchange &x) { return uncPath(x, "\\\\srv\\in"); },
         "getHotFolderUNCPath",
         {kSession7, Str("hotfolder", "HF"), Str("uncPath", "\\\\srv\\in")},
         answer("getHotFolderUNCPath", "<result>1</result><uncPath>\\\\other</uncPath>"),
         QV_OK,
         {"path=\\\\srv\\in"}},
        {"QVGetHotFolderUNCPath",
         "empty path",
         [](Exchange &x) { return uncPath(x, ""); },
         "getHotFolderUNCPath",
         {kSession7, Str("hotfolder", "HF"), Str("uncPath", "")},
         resultAnswer("getHotFolderUNCPath", 0),
         QV_OK,
         {"path="}},

        // users and teams
        {"QVListUsers",
         "four users, missing texts",
         [](Exchange &x) { return QVListUsers(x.h, takeUser, &x); },
         "listUsers",
         {kSession7},
         listAnswer("listUsers", kUser, kFourUsers),
         QV_OK,
         kFourUsersSeen},
        {"QVListUsers",
         "second refused, the rest delivered",
         [](Exchange &x) { return QVListUsers(x.h, takeUser, &x); },
         "listUsers",
         {kSession7},
         listAnswer("listUsers", kUser, kFourUsers),
         QV_ERR_CALLBACK,
         kFourUsersSeen,
         false,
         1},
        {"QVListUsers",
         "empty array",
         [](Exchange &x) { return QVListUsers(x.h, takeUser, &x); },
         "listUsers",
         {kSession7},
         listAnswer("listUsers", kUser, {}),
         QV_OK,
         {}},
        {"QVGetMyUserGroupTeamInfo",
         "one user",
         [](Exchange &x) { return QVGetMyUserGroupTeamInfo(x.h, takeUser, &x); },
         "getMyUserGroupTeamInfo",
         {kSession7},
         listAnswer("getMyUserGroupTeamInfo", kUser, {kFourUsers[0]}),
         QV_OK,
         {kFourUsersSeen[0]}},
        {"QVGetMyUserGroupTeamInfo",
         "array without arrayType",
         [](Exchange &x) { return QVGetMyUserGroupTeamInfo(x.h, takeUser, &x); },
         "getMyUserGroupTeamInfo",
         {kSession7},
         answer("getMyUserGroupTeamInfo",
                "<return><item><userName>a</userName></item><item><userTeam>t</userTeam></item></return>"),
         QV_OK,
         {"a|(null)|(null)|(null)|(null)", "(null)|(null)|t|(null)|(null)"}},
        {"QVReassignJobToUser",
         "negative user sent unchanged",
         [](Exchange &x) { return QVReassignJobToUser(x.h, "J1", -5); },
         "reassignJobToUser",
         {kSession7, Str("jobid", "J1"), Int("userid", -5)},
         resultAnswer("reassignJobToUser", 0),
         QV_OK,
         {}},
        {"QVReassignJobToUser",
         "result 1",
         [](Exchange &x) { return QVReassignJobToUser(x.h, "J1", 2); },
         "reassignJobToUser",
         {kSession7, Str("jobid", "J1"), Int("userid", 2)},
         resultAnswer("reassignJobToUser", 1),
         QV_OK,
         {}},

        // the template database
        {"QVImpTMDB_OpenSession",
         "result 0 not examined",
         [](Exchange &x) { return QVImpTMDB_OpenSession(x.h); },
         "openImposeTemplateSession",
         {kSession7},
         resultAnswer("openImposeTemplateSession", 0),
         QV_OK,
         {}},
        {"QVImpTMDB_CloseSession",
         "result 1",
         [](Exchange &x) { return QVImpTMDB_CloseSession(x.h); },
         "closeImposeTemplateSession",
         {kSession7},
         resultAnswer("closeImposeTemplateSession", 1),
         QV_OK,
         {}},
        {"QVImpTMDB_EnumCategories",
         "two names, first refused",
         [](Exchange &x) { return QVImpTMDB_EnumCategories(x.h, takeCategory, &x); },
         "listImposeTemplateCategoryNames",
         {kSession7},
         listAnswer("listImposeTemplateCategoryNames", kCategory,
                    {"<categoryName>Booklets</categoryName>", "<categoryName>Cards</categoryName>"}),
         QV_ERR_CALLBACK,
         {"0/2:Booklets", "1/2:Cards"},
         false,
         0},
        {"QVImpTMDB_EnumCategories",
         "one unnamed",
         [](Exchange &x) { return QVImpTMDB_EnumCategories(x.h, takeCategory, &x); },
         "listImposeTemplateCategoryNames",
         {kSession7},
         listAnswer("listImposeTemplateCategoryNames", kCategory, {""}),
         QV_OK,
         {"0/1:(null)"}},
        {"QVImpTMDB_AddCategory",
         "name",
         [](Exchange &x) { return QVImpTMDB_AddCategory(x.h, "New <cat>"); },
         "addImposeTemplateCategory",
         {kSession7, Str("newCategoryName", "New &lt;cat&gt;")},
         resultAnswer("addImposeTemplateCategory", 0),
         QV_OK,
         {}},
        {"QVImpTMDB_DeleteCategory",
         "name",
         [](Exchange &x) { return QVImpTMDB_DeleteCategory(x.h, "Old"); },
         "removeImposeTemplateCategory",
         {kSession7, Str("existingCategoryName", "Old")},
         resultAnswer("removeImposeTemplateCategory", 1),
         QV_OK,
         {}},
        {"QVImpTMDB_EnumTemplates",
         "null filter sends -1, isPJTF 5 becomes 1",
         [](Exchange &x) { return templates(x, nullptr); },
         "listImposeTemplateItems",
         {kSession7, Str("existingCategoryName", "Booklets"), Int("iFilterByBinding", -1)},
         listAnswer("listImposeTemplateItems", kItem, kTwoTemplates),
         QV_OK,
         kTwoTemplatesSeen},
        {"QVImpTMDB_EnumTemplates",
         "filter 0 sent, empty list",
         [](Exchange &x) { return templates(x, &gZero); },
         "listImposeTemplateItems",
         {kSession7, Str("existingCategoryName", "Booklets"), Int("iFilterByBinding", 0)},
         listAnswer("listImposeTemplateItems", kItem, {}),
         QV_OK,
         {}},
        {"QVImpTMDB_EnumTemplates",
         "filter 3, last refused",
         [](Exchange &x) { return templates(x, &gThree); },
         "listImposeTemplateItems",
         {kSession7, Str("existingCategoryName", "Booklets"), Int("iFilterByBinding", 3)},
         listAnswer("listImposeTemplateItems", kItem, kTwoTemplates),
         QV_ERR_CALLBACK,
         kTwoTemplatesSeen,
         false,
         1},
        {"QVImpTMDB_AddTemplate",
         "every field but the name",
         [](Exchange &x) {
             // "not sent" has no counterpart among the expected children, so a request that
             // carried the name would fail the row. The item is a local of the lambda and outlives
             // the call that reads it.
             const QVTemplateItem t{"not sent", "/t/new.pjtf", 1, 4, "me & you", 2};
             return QVImpTMDB_AddTemplate(x.h, "Booklets", &t);
         },
         "addImposeTemplateItem",
         {kSession7, Str("existingCategoryName", "Booklets"), Str("templateFileFullPathName", "/t/new.pjtf"),
          Int("isPJTF", 1), Int("numSignatures", 4), Str("creatorText", "me &amp; you"), Int("bindingInfo", 2)},
         resultAnswer("addImposeTemplateItem", 0),
         QV_OK,
         {}},
        {"QVImpTMDB_AddTemplate",
         "null name and creator, isPJTF sent unchanged",
         [](Exchange &x) {
             // A null creator leaves the child out altogether instead of sending it empty, so this
             // row expects one child fewer than the one before. The flag 7 goes out as 7; it is
             // only turned into 1 when a list is read. The negative numbers are sent as they are.
             const QVTemplateItem t{nullptr, "/t/x.xml", 7, -2, nullptr, -1};
             return QVImpTMDB_AddTemplate(x.h, "Cards", &t);
         },
         "addImposeTemplateItem",
         {kSession7, Str("existingCategoryName", "Cards"), Str("templateFileFullPathName", "/t/x.xml"),
          Int("isPJTF", 7), Int("numSignatures", -2), Int("bindingInfo", -1)},
         resultAnswer("addImposeTemplateItem", 1),
         QV_OK,
         {}},
        {"QVImpTMDB_DeleteTemplate",
         "only the path is read",
         [](Exchange &x) {
             // Only the path becomes a child. The 0 signatures that QVImpTMDB_AddTemplate refuses
             // do not matter here, and neither do the flag 9 and the creator.
             const QVTemplateItem t{nullptr, "/t/a4.pjtf", 9, 0, "ignored", 5};
             return QVImpTMDB_DeleteTemplate(x.h, &t);
         },
         "removeImposeTemplateItem",
         {kSession7, Str("existingTemplateFileFullPathName", "/t/a4.pjtf")},
         resultAnswer("removeImposeTemplateItem", 0),
         QV_OK,
         {}},
    };
    return rows;
}

// Several rows share an export, so the note is needed to tell which one failed: "QVListUsers
// (empty array)".
std::string rowName(const WireRow &row)
{
    return std::string(row.exportName) + " (" + row.note + ")";
}

// The name a failed call of the export writes.
std::string traceName(const WireRow &row)
{
    // Failures of QVGetHotFolderUNCPath are traced under another export's name, and the tests
    // expect exactly that. The std::string is needed for comparing the text; == on two char
    // pointers would compare addresses.
    return std::string(row.exportName) == "QVGetHotFolderUNCPath" ? "QVGetJobHotFolderPath" : row.exportName;
}

// ---- the fixture -------------------------------------------------------------------------

class CatalogueWire : public SessionAtPeer {
protected:
    void RunRow(const WireRow &row)
    {
        SCOPED_TRACE(rowName(row));
        // Each row gets a new Exchange, so `seen` starts empty and holds the deliveries of this
        // call alone, and the row's own refusal number reaches the callback.
        CheckRow(row, Exchange{h_, {}, row.refuse});
    }
};

// ---- every export on the wire -----------------------------------------------------------

TEST_F(CatalogueWire, EveryRowSendsItsChildrenAndGetsItsResult)
{
    for (const WireRow &row : wireRows())
        RunRow(row);
}

// Runs the same table with the same expectations, so a difference in requests, results or
// deliveries between the two ways of working shows up as a failed row.
TEST_F(CatalogueWire, EveryRowBehavesTheSameOnPrivateCopies)
{
    // Must come before the loop, as the rows use the handle of the session that is open at that
    // time.
    Open(true);
    for (const WireRow &row : wireRows())
        RunRow(row);
}

TEST_F(CatalogueWire, ServerFaultGivesCallErrorOneTraceLineAndNoCallback)
{
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        // The answer is queued before the call, because the export blocks until it has one.
        peer_.push(soapFault("SOAP-ENV:Server", "refused"));
        Exchange x{h_, {}, -1};
        EXPECT_EQ(row.call(x), QV_ERR_CALL);
        // The whole trace is compared, so a second line would fail just as a missing one.
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(traceName(row)));
        // no callback ran; the path rows report their argument, unchanged
        const bool reportsPath = !row.seen.empty() && row.seen[0].rfind("path=", 0) == 0;
        // uncPath adds its text even after a failure, so the two path rows still expect their
        // entry, such as "path=" for the empty path. For the other rows any entry would mean that
        // a callback ran. rfind with position 0 matches only at the start of the text.
        EXPECT_EQ(x.seen, reportsPath ? row.seen : std::vector<std::string>{});
        // Exactly one request: a failed call is not tried again.
        EXPECT_EQ(Sent().size(), 1u);
        // The counts above are per row, so what this row sent and traced has to be dropped before
        // the next one.
        Forget();
    }
}

TEST_F(CatalogueWire, NotImplementedIsACallErrorToo)
{
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        // The fault names the operation of the row. The caller gets the same QV_ERR_CALL as for a
        // refusal and cannot tell the two apart by the result.
        peer_.push(notImplementedFault(row.op));
        Exchange x{h_, {}, -1};
        EXPECT_EQ(row.call(x), QV_ERR_CALL);
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(traceName(row)));
        Forget();
    }
}

TEST_F(CatalogueWire, OnlyTheEnumerationsRunOnPrivateCopies)
{
    // A call on the session's own context leaves its fault there; one on a
    // private copy leaves the session's context as the login left it.
    Open(true);
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        // Rows that work on the session's own context leave their fault in it. Without this reset
        // a later row on a private copy would find that old error and fail.
        h_->soap.error = SOAP_OK;
        peer_.push(soapFault("SOAP-ENV:Server", "refused"));
        Exchange x{h_, {}, -1};
        // The result is not looked at here; the fault test above covers it. Only the state left in
        // the context counts.
        row.call(x);
        // Compares two truths, so it checks both directions: a row with `copyMode` must leave the
        // context at SOAP_OK, and a row without it must leave an error there.
        EXPECT_EQ(h_->soap.error == SOAP_OK, row.copyMode);
    }
    // The last row runs on the session's own context, so its fault is still there when the loop
    // ends and is removed before the fixture takes the session down.
    h_->soap.error = SOAP_OK;
}

TEST(CatalogueNoServer, FailedConnectionsGiveCallErrors)
{
    // Nothing listens on the port, so the call fails while connecting. The 7 makes the session
    // count as logged in; with 0 the exports would refuse the handle as an invalid argument and
    // never try to connect.
    LocalSession session("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    TraceRecorder trace;
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        Exchange x{session.Handle(), {}, -1};
        EXPECT_EQ(row.call(x), QV_ERR_CALL);
        EXPECT_EQ(trace.Text(), TraceRecorder::Lines(traceName(row)));
        // The recorder serves the whole loop, so without this the second row would find two lines.
        trace.Clear();
    }
}

// Nothing a list decoded stays in the session's context once it returned.
TEST_F(CatalogueWire, AnswersAreReleasedWhenTheExportReturns)
{
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        peer_.push(row.answer);
        // Takes over the row's refusal, so the release is also checked where the export ends with
        // QV_ERR_CALLBACK.
        Exchange x{h_, {}, row.refuse};
        row.call(x);
        // gSOAP keeps the plain memory it allocated in `alist` and the class objects in `clist`.
        // Both must be empty after each row, or a session used for a long time would grow with
        // every list.
        EXPECT_TRUE(h_->soap.alist == nullptr && h_->soap.clist == nullptr);
    }
}

// Stands for a caller's callback that fails with a C++ exception instead of returning a refusal.
int throwing(const QVUserEntry *, void *)
{
    throw std::runtime_error("caller's bug");
}

TEST_F(CatalogueWire, ACallbackThatThrowsIsCaughtAndTraced)
{
    peer_.push(listAnswer("listUsers", kUser, kFourUsers));
    // The exception must not leave the export, and gets a result of its own, apart from the
    // QV_ERR_CALLBACK of a refusal. The null user pointer is fine, as the callback does not use
    // it.
    EXPECT_EQ(QVListUsers(h_, throwing, nullptr), QV_ERR_EXCEPTION);
    EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVListUsers"));
}

// ---- bad arguments send nothing ---------------------------------------------------------

struct BadRow {
    const char *what;
    // Takes nothing but the handle, so one row can be run with a null handle, one without a login
    // or a good one.
    QVResult (*call)(QVSessionHandle);
};

// Has what both template exports ask for, a path that is not empty and at least one signature, so
// a refusal cannot be due to the item.
QVTemplateItem gItem{"n", "/t/p", 0, 1, "c", 0};
char gPath[] = "p";
int gFilter = 1;

// Each export with arguments it accepts: refused for the handle alone.
const BadRow kGoodArguments[] = {
    {"QVEnumWorkflows", [](QVSessionHandle h) { return QVEnumWorkflows(h, takeWorkflow, nullptr); }},
    {"QVEnumNetworkPrinters", [](QVSessionHandle h) { return QVEnumNetworkPrinters(h, takePrinter, nullptr); }},
    {"QVEnableHotFolder", [](QVSessionHandle h) { return QVEnableHotFolder(h, "HF"); }},
    {"QVDisableHotFolder", [](QVSessionHandle h) { return QVDisableHotFolder(h, "HF"); }},
    {"QVRemoveHotFolder", [](QVSessionHandle h) { return QVRemoveHotFolder(h, "HF"); }},
    {"QVAddHotFolder", [](QVSessionHandle h) { return QVAddHotFolder(h, "HF", "P", "C"); }},
    {"QVGetHotFolderUNCPath", [](QVSessionHandle h) { return QVGetHotFolderUNCPath(h, "HF", gPath); }},
    {"QVListUsers", [](QVSessionHandle h) { return QVListUsers(h, takeUser, nullptr); }},
    {"QVGetMyUserGroupTeamInfo", [](QVSessionHandle h) { return QVGetMyUserGroupTeamInfo(h, takeUser, nullptr); }},
    {"QVReassignJobToUser", [](QVSessionHandle h) { return QVReassignJobToUser(h, "J1", 1); }},
    {"QVImpTMDB_OpenSession", QVImpTMDB_OpenSession},
    {"QVImpTMDB_CloseSession", QVImpTMDB_CloseSession},
    {"QVImpTMDB_EnumCategories", [](QVSessionHandle h) { return QVImpTMDB_EnumCategories(h, takeCategory, nullptr); }},
    {"QVImpTMDB_AddCategory", [](QVSessionHandle h) { return QVImpTMDB_AddCategory(h, "C"); }},
    {"QVImpTMDB_DeleteCategory", [](QVSessionHandle h) { return QVImpTMDB_DeleteCategory(h, "C"); }},
    {"QVImpTMDB_EnumTemplates",
     [](QVSessionHandle h) { return QVImpTMDB_EnumTemplates(h, "C", &gFilter, takeTemplate, nullptr); }},
    {"QVImpTMDB_AddTemplate", [](QVSessionHandle h) { return QVImpTMDB_AddTemplate(h, "C", &gItem); }},
    {"QVImpTMDB_DeleteTemplate", [](QVSessionHandle h) { return QVImpTMDB_DeleteTemplate(h, &gItem); }},
};

TEST_F(CatalogueWire, NullHandleOrNoLoginSendsNothing)
{
    // Points at the real peer, so a request sent in spite of the missing login would arrive there
    // and show in Sent().
    LocalSession unlogged("http://" + peer_.endpoint(), 0);
    for (const BadRow &row : kGoodArguments)
        for (QVSessionHandle h : {static_cast<QVSessionHandle>(nullptr), unlogged.Handle()}) {
            // The label tells the two handles apart, as both run with the same row. The callbacks
            // in these rows get a null user pointer they would dereference, which is no problem as
            // long as the refusal comes before any delivery.
            SCOPED_TRACE(std::string(row.what) + (h ? ", not logged in" : ", null handle"));
            EXPECT_EQ(row.call(h), QV_ERR_INVALID_ARG);
        }
    // Checked once for the whole table: a single request from any row and either handle fails it.
    EXPECT_TRUE(Sent().empty());
    // Refused arguments leave no trace line, unlike failed calls.
    EXPECT_EQ(trace_.Text(), "");
}

// An item with nothing wrong but what the caller asks for: with one signature by default the path
// decides, and the row for 0 signatures gives a good path. It keeps the pointer and not a copy, so
// the path has to outlive the item; the rows pass literals.
QVTemplateItem withPath(const char *path, int signatures = 1)
{
    return QVTemplateItem{"n", path, 0, signatures, "c", 0};
}

// Each row spoils one argument and keeps the others acceptable, so a row that fails points to the
// one check concerned. A null user pointer or a null filter does not count as spoiled.
const BadRow kBadArguments[] = {
    {"workflows: null callback", [](QVSessionHandle h) { return QVEnumWorkflows(h, nullptr, nullptr); }},
    {"printers: null callback", [](QVSessionHandle h) { return QVEnumNetworkPrinters(h, nullptr, nullptr); }},
    {"enable: empty name", [](QVSessionHandle h) { return QVEnableHotFolder(h, ""); }},
    {"enable: null name", [](QVSessionHandle h) { return QVEnableHotFolder(h, nullptr); }},
    {"disable: empty name", [](QVSessionHandle h) { return QVDisableHotFolder(h, ""); }},
    {"remove: null name", [](QVSessionHandle h) { return QVRemoveHotFolder(h, nullptr); }},
    {"add: null name", [](QVSessionHandle h) { return QVAddHotFolder(h, nullptr, "P", "C"); }},
    {"add: empty project", [](QVSessionHandle h) { return QVAddHotFolder(h, "HF", "", "C"); }},
    {"add: null project", [](QVSessionHandle h) { return QVAddHotFolder(h, "HF", nullptr, "C"); }},
    {"add: empty config", [](QVSessionHandle h) { return QVAddHotFolder(h, "HF", "P", ""); }},
    {"unc path: empty name", [](QVSessionHandle h) { return QVGetHotFolderUNCPath(h, "", gPath); }},
    {"unc path: null path", [](QVSessionHandle h) { return QVGetHotFolderUNCPath(h, "HF", nullptr); }},
    {"users: null callback", [](QVSessionHandle h) { return QVListUsers(h, nullptr, nullptr); }},
    {"my user: null callback", [](QVSessionHandle h) { return QVGetMyUserGroupTeamInfo(h, nullptr, nullptr); }},
    {"reassign: user 0", [](QVSessionHandle h) { return QVReassignJobToUser(h, "J1", 0); }},
    {"reassign: empty job", [](QVSessionHandle h) { return QVReassignJobToUser(h, "", 1); }},
    {"reassign: null job", [](QVSessionHandle h) { return QVReassignJobToUser(h, nullptr, 1); }},
    {"categories: null callback", [](QVSessionHandle h) { return QVImpTMDB_EnumCategories(h, nullptr, nullptr); }},
    {"add category: empty", [](QVSessionHandle h) { return QVImpTMDB_AddCategory(h, ""); }},
    {"delete category: null", [](QVSessionHandle h) { return QVImpTMDB_DeleteCategory(h, nullptr); }},
    {"templates: empty category",
     [](QVSessionHandle h) { return QVImpTMDB_EnumTemplates(h, "", nullptr, takeTemplate, nullptr); }},
    {"templates: null callback",
     [](QVSessionHandle h) { return QVImpTMDB_EnumTemplates(h, "C", nullptr, nullptr, nullptr); }},
    {"add template: null category", [](QVSessionHandle h) { return QVImpTMDB_AddTemplate(h, nullptr, &gItem); }},
    {"add template: null item", [](QVSessionHandle h) { return QVImpTMDB_AddTemplate(h, "C", nullptr); }},
    {"add template: empty path",
     [](QVSessionHandle h) {
         // Empty and null paths have a row each, as a test for null alone would let the empty one
         // through.
         const QVTemplateItem t = withPath("");
         return QVImpTMDB_AddTemplate(h, "C", &t);
     }},
    {"add template: null path",
     [](QVSessionHandle h) {
         const QVTemplateItem t = withPath(nullptr);
         return QVImpTMDB_AddTemplate(h, "C", &t);
     }},
    {"add template: no signatures",
     [](QVSessionHandle h) {
         // 0 is the value refused; the table of exchanges has a row where -2 is accepted and sent.
         const QVTemplateItem t = withPath("/t/p", 0);
         return QVImpTMDB_AddTemplate(h, "C", &t);
     }},
    {"delete template: null item", [](QVSessionHandle h) { return QVImpTMDB_DeleteTemplate(h, nullptr); }},
    {"delete template: empty path",
     [](QVSessionHandle h) {
         // Deleting checks the path as adding does, since the path is all that names the template.
         const QVTemplateItem t = withPath("");
         return QVImpTMDB_DeleteTemplate(h, &t);
     }},
};

TEST_F(CatalogueWire, BadArgumentsSendNothing)
{
    for (const BadRow &row : kBadArguments) {
        SCOPED_TRACE(row.what);
        // The handle is the fixture's logged-in one, so the refusal can only come from the spoiled
        // argument.
        EXPECT_EQ(row.call(h_), QV_ERR_INVALID_ARG);
    }
    // No answer was queued for these rows, and none is needed: the refusal must come before
    // anything is sent.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(trace_.Text(), "");
}

} // namespace
