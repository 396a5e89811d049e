// Job creation as the server sees it: the children of every request in
// order, the uploads taken apart, the order of the calls of each export and
// what a failed step does to the later ones, the identifier answers, the
// contacts written into the caller's object, and bad arguments.
#include "canned.h"
#include "dime_messages.h"
#include "local_session.h"
#include "peer.h"
#include "session_fixture.h"
#include "wire_helpers.h"

#include "core/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// ---- requests and answers -------------------------------------------------------

Child Enum(const char *name, const char *type, const char *symbol)
{
    // The symbol is the element's text, so a plain number such as "7" can be passed for a value
    // that has no symbol.
    return {name, type, symbol};
}
std::vector<Child> NoneKinds()
{
    // The order is part of the expectation: cost type, work type, then detail, as they close the
    // request.
    return {Enum("costType", "qv2:QVCostType", "eQV-CostTypeNone"),
            Enum("workType", "qv2:QVWorkType", "eQV-WorkTypeNone"),
            Enum("wtDetail", "qv2:QVWorkTypeDetail", "eQV-WorkTypeDetailNone")};
}
std::vector<Child> operator+(std::vector<Child> a, const std::vector<Child> &b)
{
    // The left list is taken by value and extended, so expected requests can be joined from pieces
    // without changing the shared ones.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string answer(const std::string &op, const std::string &children)
{
    // The children go in as raw XML, so the caller has to escape text that needs it.
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}
// An answer with one text child, or without it for null.
std::string textAnswer(const std::string &op, const char *child, const char *value)
{
    // An empty value still produces the element, which lets a test tell an empty answer from a
    // missing one. The value is not escaped.
    return answer(op, value ? std::string("<") + child + ">" + value + "</" + child + ">" : std::string());
}
std::string uploadAnswer(const char *path)
{
    return textAnswer("DimeFileUpload", "filePath", path);
}
// Stands for a call that reached the server and was refused there, as opposed to one that found no
// server.
const std::string kFault = soapFault("SOAP-ENV:Server", "refused");

// Character content as the runtime writes it, read back.
std::string xmlUnescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t end = text.find(';', i);
        // For "&lt;" starting at i, the semicolon is at i + 3, so two characters are taken and ref
        // is "lt".
        const std::string ref = text.substr(i + 1, end - i - 1);
        // Numeric references are read as decimal and give one byte: "#233" becomes the byte E9. A
        // name that is not listed adds nothing to the result.
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (!ref.empty() && ref[0] == '#')
            out += static_cast<char>(std::atoi(ref.c_str() + 1));
        // Leaves i on the semicolon; the loop's increment then moves past it.
        i = end;
    }
    return out;
}

// The text of child `name` in `children`, unescaped; "(absent)" when missing.
std::string childText(const std::string &children, const std::string &name)
{
    // Escaped content holds no '<', so the text can be matched up to the next one. The pattern
    // requires the xsi:type attribute that the requests carry.
    const std::regex element("<" + name + " xsi:type=\"[^\"]*\">([^<]*)</" + name + ">");
    std::smatch m;
    if (!std::regex_search(children, m, element))
        return "(absent)";
    // Entities are resolved after the match, since an unescaped '<' would have ended the captured
    // text too early.
    return xmlUnescape(m[1]);
}

// The upload name and staging name of a DimeFileUpload request.
void expectStagingUpload(const std::string &raw, const std::string &name, const std::string &data)
{
    // checkDimeUpload compares the attached data and hands back the request's children for the
    // checks below.
    const std::string children = checkDimeUpload(raw, "DimeFileUpload", data);
    // The upload request carries no session, unlike the creation calls that follow it.
    EXPECT_EQ(children.find("<session"), std::string::npos) << children;
    // Position 0 means that the name is the first child, not merely present.
    EXPECT_EQ(children.find(serialize({Str("name", name)})), 0u) << children;
    // The staging folder name differs from upload to upload, so its shape is checked and not its
    // value: 11 to 32 upper-case hexadecimal digits.
    EXPECT_TRUE(std::regex_search(children, std::regex("<jobid xsi:type=\"xsd:string\">[0-9A-F]{11,32}</jobid>")))
        << children;
}

const std::string kLongId(QV_JOB_ID_SIZE, 'L');        // one byte too long with its NUL
const std::string kLongestId(QV_JOB_ID_SIZE - 1, 'K'); // the longest that fits
// As many characters as the path buffer has bytes, so the terminating NUL no longer fits.
const std::string kTooLongPath(QV_SERVER_PATH_SIZE, 'p');
// The slash and size - 2 letters make size - 1 characters, which fill the buffer exactly once the
// NUL is added.
const std::string kLongestPath = "/" + std::string(QV_SERVER_PATH_SIZE - 2, 'q');

// ---- the fixture of one server ------------------------------------------------------

class Creation : public SessionAtPeer {
protected:
    Creation() : SessionAtPeer(false) {}
    // The caller's job id buffer is refilled too.
    void Forget() override
    {
        SessionAtPeer::Forget();
        // A recognisable text instead of an empty one, so a test can tell a buffer that was left
        // alone from one that was cleared.
        std::strcpy(out_, "untouched");
    }
    std::string Local(const std::string &name, const std::string &content)
    {
        writeFile(dir_ / name, content);
        return dir_ / name;
    }

    TempDir dir_;
    // The extra bytes let the identifier that is one too long fit here with its NUL, so an export
    // that wrongly copied it would fail the comparison instead of overrunning the buffer.
    char out_[QV_JOB_ID_SIZE + 8] = {};
};

// ---- bad arguments send nothing ----------------------------------------------------------

struct BadArgRow {
    const char *what;
    // Rows that test a null output ignore the second parameter and pass nullptr themselves.
    std::function<QVResult(QVSessionHandle, char *out)> call;
    QVResult expected;
};

std::vector<BadArgRow> badArgRows()
{
    // The expected code depends on the export: QVCreateCompleteJob reports a bad argument as
    // QV_ERR_CALL, the other four as QV_ERR_INVALID_ARG. A null source for QVDuplicateJob has no
    // row here, because that call does send a request before it fails.
    return {
        {"new: null out", [](QVSessionHandle h, char *) { return QVCreateNewJob(h, "W", nullptr, "N"); },
         QV_ERR_INVALID_ARG},
        {"jdf: null out",
         [](QVSessionHandle h, char *) {
             return QVCreateNewJobfromJDF(h, "W", "T", "J", "P", "D", "U", "C", "X", nullptr, 1, 2, 3, eQV_CHARGABLE,
                                          eQV_ORIGINAL, eQV_USER_ERROR, nullptr);
         },
         QV_ERR_INVALID_ARG},
        {"ex: null hot folder",
         [](QVSessionHandle h, char *o) { return QVCreateNewJobEx(h, nullptr, "N", nullptr, o); }, QV_ERR_INVALID_ARG},
        {"ex: empty hot folder", [](QVSessionHandle h, char *o) { return QVCreateNewJobEx(h, "", "N", nullptr, o); },
         QV_ERR_INVALID_ARG},
        {"ex: null name", [](QVSessionHandle h, char *o) { return QVCreateNewJobEx(h, "H", nullptr, nullptr, o); },
         QV_ERR_INVALID_ARG},
        {"ex: empty name", [](QVSessionHandle h, char *o) { return QVCreateNewJobEx(h, "H", "", nullptr, o); },
         QV_ERR_INVALID_ARG},
        {"ex: null out", [](QVSessionHandle h, char *) { return QVCreateNewJobEx(h, "H", "N", nullptr, nullptr); },
         QV_ERR_INVALID_ARG},
        {"duplicate: null hot folder",
         [](QVSessionHandle h, char *o) { return QVDuplicateJob(h, "J1", nullptr, nullptr, o, true); },
         QV_ERR_INVALID_ARG},
        {"duplicate: empty hot folder",
         [](QVSessionHandle h, char *o) { return QVDuplicateJob(h, "J1", "", nullptr, o, true); }, QV_ERR_INVALID_ARG},
        {"duplicate: null out",
         [](QVSessionHandle h, char *) { return QVDuplicateJob(h, "J1", "H", nullptr, nullptr, true); },
         QV_ERR_INVALID_ARG},
        {"complete: null list",
         [](QVSessionHandle h, char *o) { return QVCreateCompleteJob(h, "W", "T", "N", nullptr, 0, o); }, QV_ERR_CALL},
        {"complete: negative count",
         [](QVSessionHandle h, char *o) { return QVCreateCompleteJob(h, "W", "T", "N", "", -1, o); }, QV_ERR_CALL},
    };
}

TEST_F(Creation, BadArgumentsSendNothing)
{
    for (bool copy : {false, true}) {
        Open(copy);
        for (const BadArgRow &row : badArgRows()) {
            SCOPED_TRACE(std::string(row.what) + (copy ? " (copyPerCall)" : ""));
            EXPECT_EQ(row.call(h_, out_), row.expected);
            // No reply is queued for these rows. The rejection has to come before the first
            // request, without touching the output and without a trace line.
            EXPECT_TRUE(Sent().empty());
            EXPECT_STREQ(out_, "untouched");
            EXPECT_EQ(trace_.Text(), "");
        }
    }
}

// Each export with arguments that are all valid, for the handle checks.
struct ValidCall {
    const char *what;
    std::function<QVResult(QVSessionHandle, char *out)> call;
    // What the export returns for a null handle and for a session that is not logged in; both
    // cases share one code.
    QVResult badHandle;
};

std::vector<ValidCall> validCalls()
{
    // The arguments are good enough to pass the argument checks, so the handle is the sole reason
    // for the refusal. The complete job uses an empty list with count 0 to avoid needing a file.
    return {
        {"QVCreateNewJob", [](QVSessionHandle h, char *o) { return QVCreateNewJob(h, "W", o, "N"); },
         QV_ERR_INVALID_ARG},
        {"QVCreateNewJobfromJDF",
         [](QVSessionHandle h, char *o) {
             return QVCreateNewJobfromJDF(h, "W", "T", "J", "P", "D", "U", "C", "X", nullptr, 1, 2, 3, eQV_CHARGABLE,
                                          eQV_ORIGINAL, eQV_USER_ERROR, o);
         },
         QV_ERR_INVALID_ARG},
        {"QVCreateNewJobEx", [](QVSessionHandle h, char *o) { return QVCreateNewJobEx(h, "H", "N", nullptr, o); },
         QV_ERR_INVALID_ARG},
        {"QVDuplicateJob", [](QVSessionHandle h, char *o) { return QVDuplicateJob(h, "J1", "H", nullptr, o, true); },
         QV_ERR_INVALID_ARG},
        {"QVCreateCompleteJob",
         [](QVSessionHandle h, char *o) { return QVCreateCompleteJob(h, "W", "T", "N", "", 0, o); }, QV_ERR_CALL},
    };
}

TEST_F(Creation, NullHandleOrSessionNotLoggedInSendsNothing)
{
    // Session number 0 means not logged in. The address is that of the listening peer, so a
    // request sent by mistake would show up in Sent().
    LocalSession unlogged("http://" + peer_.endpoint(), 0);
    for (const ValidCall &c : validCalls()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(nullptr, out_), c.badHandle);
        EXPECT_EQ(c.call(unlogged.Handle(), out_), c.badHandle);
        EXPECT_TRUE(Sent().empty());
        EXPECT_STREQ(out_, "untouched");
        EXPECT_EQ(trace_.Text(), "");
    }
}

// ---- QVCreateNewJob and QVCreateNewJobfromJDF ------------------------------------------------

TEST_F(Creation, NewJobSendsOnlyTheWorkflowAndTheNameWithZeroTimesAndNoKinds)
{
    // This export has no parameters for times, yet the three elements are still sent with 0.
    const std::vector<Child> times = {Int("startTime", 0), Int("endtime", 0), Int("deadline", 0)};
    struct Row {
        const char *workflow, *name;
        // The text children expected for the row. A null argument leaves its element out, while an
        // empty string sends an empty element, and markup characters arrive escaped.
        std::vector<Child> texts;
    } rows[] = {
        {"Offset CMYK", "Spring <A&B>", {Str("workflow", "Offset CMYK"), Str("jdfDescName", "Spring &lt;A&amp;B&gt;")}},
        {nullptr, "N", {Str("jdfDescName", "N")}},
        {"W", nullptr, {Str("workflow", "W")}},
        {"", "", {Str("workflow", ""), Str("jdfDescName", "")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name ? row.name : "(null name)");
        peer_.push(textAnswer("createNewJobfromJDF", "jobID", "J-2001"));
        EXPECT_EQ(QVCreateNewJob(h_, row.workflow, out_, row.name), QV_OK);
        EXPECT_STREQ(out_, "J-2001");
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The request is joined in wire order: session, texts, times, kinds. There is no
        // contactXML child, which sets this export apart from QVCreateNewJobfromJDF although both
        // use the same operation.
        EXPECT_EQ(childrenOf(sent[0], "createNewJobfromJDF"),
                  serialize(std::vector<Child>{kSession7} + row.texts + times + NoneKinds()));
        Forget();
    }
}

TEST_F(Creation, JdfJobSendsEveryChildInOrderAndAnEmptyContactXmlWithoutContacts)
{
    peer_.push(textAnswer("createNewJobfromJDF", "jobID", "J-2002"));
    // The values all differ, so two arguments swapped on the way to the wire would be noticed.
    EXPECT_EQ(QVCreateNewJobfromJDF(h_, "W", "<JDF/>", "JID", "PID", "Desc", "http://c", "C9", "<c/>", nullptr, 11, 22,
                                    33, eQV_NONCHARGABLE, eQV_REWORK, eQV_EQUIPMENT_MALFUNCTION, out_),
              QV_OK);
    EXPECT_STREQ(out_, "J-2002");
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // contactXML is sent as an empty element when the caller has no contacts, while other null
    // texts are left out. The enum constants go out as symbols spelled with hyphens, such as
    // eQV-EQUIPMENT-MALFUNCTION.
    EXPECT_EQ(childrenOf(sent[0], "createNewJobfromJDF"),
              serialize({kSession7, Str("workflow", "W"), Str("jdfTicket", "&lt;JDF/&gt;"), Str("jdfJobID", "JID"),
                         Str("jdfJobPartID", "PID"), Str("jdfDescName", "Desc"), Str("commentURL", "http://c"),
                         Str("customerID", "C9"), Str("commentXML", "&lt;c/&gt;"), Str("contactXML", ""),
                         Int("startTime", 11), Int("endtime", 22), Int("deadline", 33),
                         Enum("costType", "qv2:QVCostType", "eQV-NONCHARGABLE"),
                         Enum("workType", "qv2:QVWorkType", "eQV-REWORK"),
                         Enum("wtDetail", "qv2:QVWorkTypeDetail", "eQV-EQUIPMENT-MALFUNCTION")}));
}

TEST_F(Creation, JdfJobSendsKindsWithoutASymbolAsNumbersAndLeavesNullTextsOut)
{
    peer_.push(textAnswer("createNewJobfromJDF", "jobID", "J-2003"));
    // 7 and -2 have no symbol in their enums and must reach the server as decimal numbers instead
    // of being rejected. Negative times are passed on unchanged as well.
    EXPECT_EQ(QVCreateNewJobfromJDF(h_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    -5, 0, -1, static_cast<QVCostType>(7), static_cast<QVWorkType>(-2),
                                    eQV_WorkTypeDetailNone, out_),
              QV_OK);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Of the eight null texts and the null contacts, only contactXML remains in the request.
    EXPECT_EQ(childrenOf(sent[0], "createNewJobfromJDF"),
              serialize({kSession7, Str("contactXML", ""), Int("startTime", -5), Int("endtime", 0), Int("deadline", -1),
                         Enum("costType", "qv2:QVCostType", "7"), Enum("workType", "qv2:QVWorkType", "-2"),
                         Enum("wtDetail", "qv2:QVWorkTypeDetail", "eQV-WorkTypeDetailNone")}));
}

std::string documentOf(CContacts &contacts)
{
    // The buffer is allocated by the call and owned by the caller, so its text is copied before it
    // is freed.
    unsigned char *text = contacts.WriteXMLtoMem(nullptr, 0, 0);
    std::string doc(reinterpret_cast<char *>(text));
    std::free(text);
    return doc;
}

// The caller's contacts: the job information overwritten, then its document sent.
TEST_F(Creation, JdfJobWritesTheJobInformationIntoTheCallersContactsAndSendsTheirDocument)
{
    // The inputs come first, then the texts expected in the contacts. A deadline above zero is
    // multiplied by 1000, so 12 gives "12000"; zero or less gives an empty text. 2147483 is the
    // largest value whose product, 2147483000, fits a signed 32-bit integer, and 2147483647 shows
    // that the calculation must be wider. Null customer and name become empty.
    struct Row {
        int deadline;
        const char *customer, *name;
        const char *dueDate, *customerText, *nameText;
    } rows[] = {
        {12, "C1", "Poster", "12000", "C1", "Poster"},
        {0, "C1", "Poster", "", "C1", "Poster"},
        {-3, nullptr, nullptr, "", "", ""},
        {2147483, "", "", "2147483000", "", ""},
        {2147483647, "x", "y", "2147483647000", "x", "y"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.deadline);
        CContacts contacts;
        auto *item = new CContactItem;
        item->m_address.m_strCity = "Town";
        // A byte outside ASCII must survive escaping on the wire and reading back, or the
        // comparison of the whole document below fails.
        item->m_person.m_strFamilyName = "Ro\xe9";
        auto *phone = new CChannelItem;
        phone->m_nChannelType = CChannelItem::kPhone;
        phone->m_strValue = "555";
        // Ownership follows the nesting: the phone goes to the person's channels and the item to
        // the contacts, and the test deletes neither.
        item->m_person.m_comChannels.AddChannelItem(phone);
        contacts.AddContactItem(item);
        // Preset values show that the call replaces all three fields. Where the row gives no
        // deadline, customer or name, the old text has to disappear instead of staying in the
        // document.
        contacts.m_extraInfo.m_strJobDueDate = "preset due date";
        contacts.m_extraInfo.m_strCustomerID = "preset customer";
        contacts.m_extraInfo.m_strJobName = "preset name";

        peer_.push(textAnswer("createNewJobfromJDF", "jobID", "J-2004"));
        EXPECT_EQ(QVCreateNewJobfromJDF(h_, "W", nullptr, nullptr, nullptr, row.name, nullptr, row.customer, nullptr,
                                        &contacts, 0, 0, row.deadline, eQV_CostTypeNone, eQV_WorkTypeNone,
                                        eQV_WorkTypeDetailNone, out_),
                  QV_OK);
        // The caller's own object is changed by the call, and the change is still there after it
        // returns.
        EXPECT_EQ(contacts.m_extraInfo.m_strJobDueDate, row.dueDate);
        EXPECT_EQ(contacts.m_extraInfo.m_strCustomerID, row.customerText);
        EXPECT_EQ(contacts.m_extraInfo.m_strJobName, row.nameText);
        // Produced after the call, from the object in its changed state, so it must equal the text
        // that was sent, character for character.
        const std::string doc = documentOf(contacts);
        EXPECT_NE(doc.find(std::string("<jobDueDate>") + row.dueDate + "</jobDueDate>"), std::string::npos);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        // The contact document is XML inside an XML element, so it is unescaped before the
        // comparison.
        EXPECT_EQ(childText(childrenOf(sent[0], "createNewJobfromJDF"), "contactXML"), doc);
        Forget();
    }
}

// A contacts object whose writing fails, as a full buffer would: it raises
// where overrides raise, and reports the failure where they must not (on
// Windows, where the library calls the NoThrow form).
class ThrowingContacts : public CContacts {
public:
#if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    int WriteXMLNoThrow(CJobFile &) noexcept override
    {
        // A noexcept function cannot let an exception out, so the same failure is reported through
        // the return value.
        return CWriteFailure::kNoStorage;
    }
#else
    void WriteXML(CJobFile &) override
    {
        // The exception comes from inside the caller's object and must be turned into a result
        // before it leaves the export.
        throw CJobFileMemoryError(CJobFileMemoryError::kNoStorage);
    }
#endif
};

TEST_F(Creation, JdfJobWhoseContactsCannotBeWrittenSendsNothing)
{
    ThrowingContacts contacts;
    EXPECT_EQ(QVCreateNewJobfromJDF(h_, "W", nullptr, nullptr, nullptr, "N", nullptr, "C", nullptr, &contacts, 0, 0, 5,
                                    eQV_CostTypeNone, eQV_WorkTypeNone, eQV_WorkTypeDetailNone, out_),
              QV_ERR_EXCEPTION);
    // The contacts are written before the request is made, so a failure there leaves no job behind
    // on the server.
    EXPECT_TRUE(Sent().empty());
    EXPECT_STREQ(out_, "untouched");
    EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVCreateNewJobfromJDF"));
    EXPECT_EQ(contacts.m_extraInfo.m_strJobDueDate, "5000"); // changed before the write
}

// ---- the identifier answers of the three single-call exports -------------------------------------

struct SingleCall {
    // name is what the trace shows and op what the wire shows. The two differ for QVCreateNewJob,
    // which uses the operation of the JDF export.
    const char *name, *op, *child;
    std::function<QVResult(QVSessionHandle, char *)> call;
    // The result when the server answers with a fault. The exports disagree on this, so it is kept
    // with each one.
    QVResult failedCall;
};

std::vector<SingleCall> singleCalls()
{
    // These calls send exactly one request: no contacts to write and no files to upload.
    return {
        {"QVCreateNewJob", "createNewJobfromJDF", "jobID",
         [](QVSessionHandle h, char *o) { return QVCreateNewJob(h, "W", o, "N"); }, QV_ERR_CALL},
        {"QVCreateNewJobfromJDF", "createNewJobfromJDF", "jobID",
         [](QVSessionHandle h, char *o) {
             return QVCreateNewJobfromJDF(h, "W", nullptr, nullptr, nullptr, "N", nullptr, nullptr, nullptr, nullptr, 0,
                                          0, 0, eQV_CostTypeNone, eQV_WorkTypeNone, eQV_WorkTypeDetailNone, o);
         },
         QV_ERR_CALL},
        {"QVCreateCompleteJob", "createCompleteJob", "jobID",
         [](QVSessionHandle h, char *o) { return QVCreateCompleteJob(h, "W", "T", "N", "", 0, o); },
         QV_ERR_FAILED /* a server fault, translated */},
    };
}

TEST_F(Creation, IdentifierAnswersOfTheSingleCallExports)
{
    struct Answer {
        const char *what;
        std::string reply; // "" = the call's own answer with `id`
        const char *id;    // null: no child
        QVResult expected;
        std::string out;
        // Whether the failure leaves a trace line. A failed call does, while an unusable
        // identifier in a good answer does not.
        bool traced;
    };
    for (const SingleCall &c : singleCalls()) {
        // The longest identifier is one character shorter than the buffer and must arrive whole;
        // one more character is refused, not cut. In the last row an export whose fault result is
        // QV_ERR_CALL keeps that code, whereas QVCreateCompleteJob passes on
        // QV_ERR_NOT_IMPLEMENTED.
        const Answer answers[] = {
            {"an identifier", "", "J-2010", QV_OK, "J-2010", false},
            {"the longest identifier", "", kLongestId.c_str(), QV_OK, kLongestId, false},
            {"an identifier too long", "", kLongId.c_str(), QV_ERR_FAILED, "untouched", false},
            {"an empty identifier", "", "", QV_ERR_FAILED, "untouched", false},
            {"no identifier", "", nullptr, QV_ERR_FAILED, "untouched", false},
            {"a server fault", kFault, nullptr, c.failedCall, "untouched", true},
            {"not implemented", notImplementedFault(c.op), nullptr,
             c.failedCall == QV_ERR_CALL ? QV_ERR_CALL : QV_ERR_NOT_IMPLEMENTED, "untouched", true},
        };
        for (const Answer &a : answers) {
            SCOPED_TRACE(std::string(c.name) + ": " + a.what);
            // Rows without a reply of their own are answered in the form of the current export,
            // with its operation and child name.
            peer_.push(a.reply.empty() ? textAnswer(c.op, c.child, a.id) : a.reply);
            EXPECT_EQ(c.call(h_, out_), a.expected);
            EXPECT_EQ(std::string(out_), a.out);
            EXPECT_EQ(trace_.Text(), a.traced ? TraceRecorder::Lines(c.name) : "");
            EXPECT_EQ(Sent().size(), 1u);
            Forget();
        }
    }
}

TEST_F(Creation, SingleCallExportsOnAClosedPortGiveTheirFailedCallResult)
{
    LocalSession session("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    // In the order of singleCalls(). QVCreateCompleteJob gives QV_ERR_FAILED for a server fault
    // but QV_ERR_CALL when no connection can be made, so the two failures stay distinguishable
    // there.
    const QVResult expected[] = {QV_ERR_CALL, QV_ERR_CALL, QV_ERR_CALL /* TCP error, translated */};
    size_t i = 0;
    for (const SingleCall &c : singleCalls()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(session.Handle(), out_), expected[i++]);
        EXPECT_STREQ(out_, "untouched");
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(c.name));
        trace_.Clear();
    }
}

// ---- QVCreateNewJobEx ----------------------------------------------------------------------

TEST_F(Creation, NewJobExUploadsAnExistingJobXmlFileFirstAndSendsItsServerPath)
{
    const std::string xml = Local("job.xml", "<Job><Name>x</Name></Job>");
    // The peer hands out its replies in the order they were queued, so the upload's answer has to
    // come first.
    peer_.push(uploadAnswer("/srv/staging/ABC/job.xml"));
    peer_.push(textAnswer("createNewJobEx", "jobid", "J-2020"));
    EXPECT_EQ(QVCreateNewJobEx(h_, "HF-Offset", "Flyer", xml.c_str(), out_), QV_OK);
    EXPECT_STREQ(out_, "J-2020");
    const auto sent = Sent();
    ASSERT_EQ(operationsOf(sent), (std::vector<std::string>{"DimeFileUpload", "createNewJobEx"}));
    // The upload carries the bare file name, not the local folder it came from.
    expectStagingUpload(sent[0], "job.xml", "<Job><Name>x</Name></Job>");
    // The job name precedes the hot folder on the wire, the reverse of the argument order. The
    // path is the one the server returned, not the local one.
    EXPECT_EQ(childrenOf(sent[1], "createNewJobEx"),
              serialize({kSession7, Str("jobName", "Flyer"), Str("hotfolder", "HF-Offset"),
                         Str("xmlFilePath", "/srv/staging/ABC/job.xml")}));
    EXPECT_EQ(trace_.Text(), "");
}

// What becomes of the job XML file, and the server path that is sent.
TEST_F(Creation, NewJobExGoesOnWithoutTheFileWhenThereIsNoneOrItsUploadGivesNothingUsable)
{
    struct Row {
        const char *what;
        std::string file;        // "(null)" for a null path
        std::string uploadReply; // "" when no upload is expected
        // The element is sent in every row and is empty when the upload gave no usable path. The
        // job is created regardless, so a problem with the file does not change the result.
        std::string xmlFilePath;
        // A missing file and an upload answer without a path pass silently. A directory, a refused
        // upload and a path that does not fit each leave one trace line.
        bool traced;
    } rows[] = {
        {"no file", "(null)", "", "", false},
        {"an empty path", "", "", "", false},
        {"a path that names nothing", dir_ / "missing.xml", "", "", false},
        {"a directory (cannot be sent)", dir_.Path(), "", "", true},
        {"a failed upload", Local("a.xml", "a"), kFault, "", true},
        {"an upload without a path", Local("b.xml", "b"), uploadAnswer(nullptr), "", false},
        {"an upload with an empty path", Local("c.xml", "c"), uploadAnswer(""), "", false},
        {"a server path too long", Local("d.xml", "d"), uploadAnswer(kTooLongPath.c_str()), "", true},
        {"the longest server path", Local("e.xml", "e"), uploadAnswer(kLongestPath.c_str()), kLongestPath, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // An upload answer queued for a row that uploads nothing would be taken by createNewJobEx
        // instead.
        if (!row.uploadReply.empty())
            peer_.push(row.uploadReply);
        peer_.push(textAnswer("createNewJobEx", "jobid", "J-2021"));
        EXPECT_EQ(QVCreateNewJobEx(h_, "H", "N", row.file == "(null)" ? nullptr : row.file.c_str(), out_), QV_OK);
        EXPECT_STREQ(out_, "J-2021");
        const auto sent = Sent();
        std::vector<std::string> ops = {"createNewJobEx"};
        // The upload, where there is one, must precede the creation that names its result.
        if (!row.uploadReply.empty())
            ops.insert(ops.begin(), "DimeFileUpload");
        ASSERT_EQ(operationsOf(sent), ops);
        EXPECT_EQ(
            childrenOf(sent.back(), "createNewJobEx"),
            serialize({kSession7, Str("jobName", "N"), Str("hotfolder", "H"), Str("xmlFilePath", row.xmlFilePath)}));
        EXPECT_EQ(trace_.Text(), row.traced ? TraceRecorder::Lines("QVCreateNewJobEx") : "");
        Forget();
    }
}

TEST_F(Creation, NewJobExResults)
{
    // This export treats a missing or empty identifier as success and leaves the buffer alone,
    // unlike the exports in the single-call table. A failed call clears the buffer, while an
    // identifier that is too long fails without touching it.
    struct Row {
        const char *what;
        std::string reply;
        QVResult expected;
        std::string out;
        bool traced;
    } rows[] = {
        {"an identifier", textAnswer("createNewJobEx", "jobid", "J-2022"), QV_OK, "J-2022", false},
        {"no identifier", textAnswer("createNewJobEx", "jobid", nullptr), QV_OK, "untouched", false},
        {"an empty identifier", textAnswer("createNewJobEx", "jobid", ""), QV_OK, "untouched", false},
        {"an identifier too long", textAnswer("createNewJobEx", "jobid", kLongId.c_str()), QV_ERR_FAILED, "untouched",
         false},
        {"a failed call", kFault, QV_ERR_FAILED, "", true},
        {"not implemented", notImplementedFault("createNewJobEx"), QV_ERR_FAILED, "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        peer_.push(row.reply);
        // A null file path rules out an upload, so the queued reply is the one for createNewJobEx.
        EXPECT_EQ(QVCreateNewJobEx(h_, "H", "N", nullptr, out_), row.expected);
        EXPECT_EQ(std::string(out_), row.out);
        EXPECT_EQ(trace_.Text(), row.traced ? TraceRecorder::Lines("QVCreateNewJobEx") : "");
        Forget();
    }
}

// ---- QVDuplicateJob ---------------------------------------------------------------------------

TEST_F(Creation, DuplicateJobStepsAndTheirFailures)
{
    const std::string web = Local("web.xml", "<web/>");
    const std::string resubmitted = textAnswer("resubmitJobEx", "newjobID", "J-2030");
    const std::string webSet = resultAnswer("SetWebDataForJob", 1);
    const std::string deleted = resultAnswer("deleteJob", 1);
    // The steps run in a fixed order: upload the web data if the file exists, copy the job, attach
    // the web data if the upload gave a usable path, delete the source if asked. A failed upload
    // is traced and the copy goes on, while a failure in a later step ends the call. The caller
    // receives the new identifier only after the last step, so a failed deletion leaves the buffer
    // untouched even though the copy exists.
    struct Row {
        const char *what;
        // Null is passed through to the copy request, which then has no jobid child. The call
        // fails only at the deletion, which needs a source.
        const char *source;
        std::string webData; // "" none
        bool remove;
        // Queued in the order of the expected requests; a row that ends early queues nothing for
        // the steps it must not reach.
        std::vector<std::string> replies;
        std::vector<std::string> ops;
        QVResult expected;
        std::string out;
        // Usually the line of QVDuplicateJob. A failed deletion is traced as QVDeleteJob and gives
        // that step's own result, QV_ERR_CALL, where the earlier steps give QV_ERR_FAILED.
        std::string trace;
    } rows[] = {
        {"a copy", "J-1", "", false, {resubmitted}, {"resubmitJobEx"}, QV_OK, "J-2030", ""},
        {"a copy, source removed",
         "J-1",
         "",
         true,
         {resubmitted, deleted},
         {"resubmitJobEx", "deleteJob"},
         QV_OK,
         "J-2030",
         ""},
        {"with web data, source removed",
         "J-1",
         web,
         true,
         {uploadAnswer("/st/web.xml"), resubmitted, webSet, deleted},
         {"DimeFileUpload", "resubmitJobEx", "SetWebDataForJob", "deleteJob"},
         QV_OK,
         "J-2030",
         ""},
        {"web data whose result is 0",
         "J-1",
         web,
         false,
         {uploadAnswer("/st/web.xml"), resubmitted, resultAnswer("SetWebDataForJob", 0)},
         {"DimeFileUpload", "resubmitJobEx", "SetWebDataForJob"},
         QV_OK,
         "J-2030",
         ""},
        {"web data named but missing",
         "J-1",
         dir_ / "none.xml",
         false,
         {resubmitted},
         {"resubmitJobEx"},
         QV_OK,
         "J-2030",
         ""},
        {"the upload fails",
         "J-1",
         web,
         true,
         {kFault, resubmitted, deleted},
         {"DimeFileUpload", "resubmitJobEx", "deleteJob"},
         QV_OK,
         "J-2030",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"the upload gives no path",
         "J-1",
         web,
         false,
         {uploadAnswer(nullptr), resubmitted},
         {"DimeFileUpload", "resubmitJobEx"},
         QV_OK,
         "J-2030",
         ""},
        {"the upload gives a path too long",
         "J-1",
         web,
         false,
         {uploadAnswer(kTooLongPath.c_str()), resubmitted},
         {"DimeFileUpload", "resubmitJobEx"},
         QV_OK,
         "J-2030",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"no new identifier",
         "J-1",
         web,
         true,
         {uploadAnswer("/st/web.xml"), textAnswer("resubmitJobEx", "newjobID", nullptr)},
         {"DimeFileUpload", "resubmitJobEx"},
         QV_ERR_FAILED,
         "untouched",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"an empty new identifier",
         "J-1",
         "",
         true,
         {textAnswer("resubmitJobEx", "newjobID", "")},
         {"resubmitJobEx"},
         QV_ERR_FAILED,
         "untouched",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"a new identifier too long",
         "J-1",
         "",
         true,
         {textAnswer("resubmitJobEx", "newjobID", kLongId.c_str())},
         {"resubmitJobEx"},
         QV_ERR_FAILED,
         "untouched",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"the copy fails",
         "J-1",
         "",
         true,
         {kFault},
         {"resubmitJobEx"},
         QV_ERR_FAILED,
         "untouched",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"setting the web data fails",
         "J-1",
         web,
         true,
         {uploadAnswer("/st/web.xml"), resubmitted, kFault},
         {"DimeFileUpload", "resubmitJobEx", "SetWebDataForJob"},
         QV_ERR_FAILED,
         "untouched",
         TraceRecorder::Lines("QVDuplicateJob")},
        {"removing the source fails",
         "J-1",
         "",
         true,
         {resubmitted, kFault},
         {"resubmitJobEx", "deleteJob"},
         QV_ERR_CALL,
         "untouched",
         TraceRecorder::Lines("QVDeleteJob")},
        {"no source to remove",
         nullptr,
         "",
         true,
         {resubmitted},
         {"resubmitJobEx"},
         QV_ERR_INVALID_ARG,
         "untouched",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string &r : row.replies)
            peer_.push(r);
        EXPECT_EQ(QVDuplicateJob(h_, row.source, "HF-Digital", row.webData.empty() ? nullptr : row.webData.c_str(),
                                 out_, row.remove),
                  row.expected);
        EXPECT_EQ(std::string(out_), row.out);
        EXPECT_EQ(trace_.Text(), row.trace);
        const auto sent = Sent();
        // A fatal check, because the loop below uses the position in sent as an index into
        // row.ops.
        ASSERT_EQ(operationsOf(sent), row.ops);
        for (size_t i = 0; i < sent.size(); ++i) {
            const std::string &op = row.ops[i];
            // The web data call must name the copy, J-2030, and the deletion the source. Mixing
            // them up would destroy the new job. The user id in the copy request is the fixed
            // value 10000, since the export has no parameter for it.
            if (op == "DimeFileUpload")
                expectStagingUpload(sent[i], "web.xml", "<web/>");
            else if (op == "resubmitJobEx")
                EXPECT_EQ(childrenOf(sent[i], op),
                          serialize(std::vector<Child>{kSession7, Int("userid", 10000)} +
                                    (row.source ? std::vector<Child>{Str("jobid", row.source)} : std::vector<Child>{}) +
                                    std::vector<Child>{Str("hotfolder", "HF-Digital")}));
            else if (op == "SetWebDataForJob")
                EXPECT_EQ(childrenOf(sent[i], op),
                          serialize({kSession7, Str("pszJobID", "J-2030"), Str("pszWebDataFile", "/st/web.xml")}));
            else if (op == "deleteJob")
                EXPECT_EQ(childrenOf(sent[i], op), serialize({kSession7, Str("jobid", row.source)}));
        }
        // A reply left over would mean that an expected request was not made, and it would answer
        // the first request of the next row.
        EXPECT_EQ(peer_.pendingReplies(), 0u);
        Forget();
    }
}

// ---- QVCreateCompleteJob ---------------------------------------------------------------------------

// The array as the runtime writes it: SOAP-ENC:arrayType with the count, one
// typed item per entry (the element itself carries no xsi:type).
std::string filePathItems(const std::vector<const char *> &paths)
{
    // The count in the brackets is the number of items, so two paths give "qv2:Filepath[2]".
    std::string s = "<arrFiles xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:Filepath[" +
                    std::to_string(paths.size()) + "]\">";
    // A null path becomes an item without a filePath child, an empty path an item with an empty
    // one. The two are different on the wire.
    for (const char *p : paths)
        s += p ? std::string("<item xsi:type=\"qv2:Filepath\"><filePath xsi:type=\"xsd:string\">") + p +
                     "</filePath></item>"
               : std::string("<item xsi:type=\"qv2:Filepath\"></item>");
    return s + "</arrFiles>";
}

TEST_F(Creation, CompleteJobUploadsTheListedFilesInOrderThenCreatesTheJob)
{
    const std::string a = Local("a.pdf", "AAAA"), b = Local("b.pdf", "BB"), c = Local("c.pdf", "C");
    struct Row {
        // The count decides the size of the array, not the list. With three files listed and 2
        // counted, the third is not uploaded; with one listed and 3 counted, two items without a
        // path fill the rest. Empty pieces between separators use up no place.
        const char *what;
        std::string list;
        int count;
        std::vector<std::string> uploads; // the local files expected to go, in order
        std::vector<const char *> items;
    } rows[] = {
        {"three listed, two counted", a + "|" + b + "|" + c, 2, {"a.pdf", "b.pdf"}, {"/st/1", "/st/2"}},
        {"one listed, three counted", a, 3, {"a.pdf"}, {"/st/1", nullptr, nullptr}},
        {"empty pieces skipped", "||" + a + "||" + b + "|", 2, {"a.pdf", "b.pdf"}, {"/st/1", "/st/2"}},
        {"nothing counted", a, 0, {}, {}},
        {"an empty list", "", 0, {}, {}},
        {"an empty list, two counted", "|||", 2, {}, {nullptr, nullptr}},
    };
    // Indexed by the first letter of the file name: "b.pdf" gives 'b' - 'a' = 1, which is "BB".
    const std::string contents[] = {"AAAA", "BB", "C"};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The server paths are numbered from 1 in upload order, so the items show whether the
        // order of the list was kept.
        for (size_t i = 0; i < row.uploads.size(); ++i)
            peer_.push(uploadAnswer(("/st/" + std::to_string(i + 1)).c_str()));
        peer_.push(textAnswer("createCompleteJob", "jobID", "J-2040"));
        EXPECT_EQ(QVCreateCompleteJob(h_, "Digital proof", "<JDF/>", "Set", row.list.c_str(), row.count, out_), QV_OK);
        EXPECT_STREQ(out_, "J-2040");
        const auto sent = Sent();
        // One request per upload and one for the job. A fatal check, as the loop below indexes
        // into sent.
        ASSERT_EQ(sent.size(), row.uploads.size() + 1);
        for (size_t i = 0; i < row.uploads.size(); ++i)
            expectStagingUpload(sent[i], row.uploads[i], contents[row.uploads[i][0] - 'a']);
        EXPECT_EQ(operationOf(sent.back()), "createCompleteJob");
        EXPECT_EQ(childrenOf(sent.back(), "createCompleteJob"),
                  serialize({kSession7, Str("workflow", "Digital proof"), Str("jdfTicket", "&lt;JDF/&gt;"),
                             Str("jobname", "Set")}) +
                      filePathItems(row.items));
        EXPECT_EQ(trace_.Text(), "");
        Forget();
    }
}

TEST_F(Creation, CompleteJobStopsAtTheFirstFileThatDoesNotGo)
{
    // Unlike QVCreateNewJobEx, which goes on without its file, this export gives up when a file
    // cannot be sent.
    const std::string a = Local("a.pdf", "AAAA"), b = Local("b.pdf", "BB");
    struct Row {
        const char *what;
        std::string list;
        std::vector<std::string> replies;
        // The job request is in none of the rows. In the first row the third file must not be
        // tried after the second was refused, and in the second row nothing is sent because the
        // missing file comes first.
        std::vector<std::string> ops;
        std::string items; // "" when no job is made
    } rows[] = {
        {"the second upload fails",
         a + "|" + b + "|" + a,
         {uploadAnswer("/st/1"), kFault},
         {"DimeFileUpload", "DimeFileUpload"},
         ""},
        {"the first file is missing", dir_ / "missing.pdf" + "|" + a, {}, {}, ""},
        {"the second file is a directory", a + "|" + dir_.Path(), {uploadAnswer("/st/1")}, {"DimeFileUpload"}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string &r : row.replies)
            peer_.push(r);
        // A server fault, a missing file and a directory all come back as the same upload error.
        EXPECT_EQ(QVCreateCompleteJob(h_, "W", "T", "N", row.list.c_str(), 3, out_), QV_ERR_UPLOAD);
        EXPECT_STREQ(out_, "untouched");
        EXPECT_EQ(operationsOf(Sent()), row.ops);
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVCreateCompleteJob"));
        Forget();
    }
}

TEST_F(Creation, CompleteJobUploadAnswersBecomeItsEntries)
{
    const std::string a = Local("a.pdf", "A");
    // An answer without a usable path is not a failed upload here; it is carried into the array as
    // it came.
    peer_.push(uploadAnswer(nullptr));
    peer_.push(uploadAnswer(""));
    peer_.push(textAnswer("createCompleteJob", "jobID", "J-2041"));
    // A null output is accepted by this export, while the others refuse it before sending. The
    // null workflow, ticket and name leave their elements out.
    EXPECT_EQ(QVCreateCompleteJob(h_, nullptr, nullptr, nullptr, (a + "|" + a).c_str(), 2, nullptr), QV_OK);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The first item has no filePath and the second an empty one, matching the two upload answers
    // in order.
    EXPECT_EQ(childrenOf(sent[2], "createCompleteJob"),
              serialize({kSession7}) +
                  "<arrFiles xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:Filepath[2]\">"
                  "<item xsi:type=\"qv2:Filepath\"></item>"
                  "<item xsi:type=\"qv2:Filepath\"><filePath xsi:type=\"xsd:string\"></filePath></item></arrFiles>");
    // Two uploads of one file, each into a staging folder of its own.
    const std::regex folder("<jobid xsi:type=\"xsd:string\">([0-9A-F]+)</jobid>");
    std::smatch first, second;
    // The first record of the DIME message is the request itself; the file's data is not part of
    // it.
    const std::string c0 = childrenIn(dimeRequest(sent[0]).records[0].data, "DimeFileUpload");
    const std::string c1 = childrenIn(dimeRequest(sent[1]).records[0].data, "DimeFileUpload");
    ASSERT_TRUE(std::regex_search(c0, first, folder));
    ASSERT_TRUE(std::regex_search(c1, second, folder));
    // Both uploads carry the name a.pdf, so separate folders are what keeps one from landing on
    // the other.
    EXPECT_NE(first[1], second[1]);
}

// ---- copy mode: every step on the call's own context ---------------------------------------------------

TEST_F(Creation, CopyModeRunsEveryStepAndLeavesTheSessionsContextAsItWas)
{
    // The fixture starts in the other mode, so the session is opened again for this test.
    Open(true);
    const std::string web = Local("web.xml", "<web/>");
    peer_.push(uploadAnswer("/st/web.xml"));
    peer_.push(textAnswer("resubmitJobEx", "newjobID", "J-2050"));
    peer_.push(resultAnswer("SetWebDataForJob", 1));
    peer_.push(resultAnswer("deleteJob", 1));
    // Web data and removal are both asked for, so the call passes through all four of its steps.
    EXPECT_EQ(QVDuplicateJob(h_, "J-1", "H", web.c_str(), out_, true), QV_OK);
    EXPECT_STREQ(out_, "J-2050");
    EXPECT_EQ(operationsOf(Sent()),
              (std::vector<std::string>{"DimeFileUpload", "resubmitJobEx", "SetWebDataForJob", "deleteJob"}));
    // The upload works through gSOAP's DIME read callbacks. In copy mode they belong on the call's
    // own context, so the session's context must still have none of them afterwards.
    EXPECT_EQ(h_->soap.fdimereadopen, nullptr);
    EXPECT_EQ(h_->soap.fdimeread, nullptr);
    EXPECT_EQ(h_->soap.fdimereadclose, nullptr);
}

} // namespace
