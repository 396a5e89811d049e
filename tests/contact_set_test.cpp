// Contacts built through the C functions against the same contacts built
// with the classes: the job creation request is the same, byte for byte, at
// a scripted peer, and the job made at qv2-sim keeps the same document.
#include "canned.h"
#include "peer.h"
#include "session_fixture.h"
#include "sim_process.h"
#include "wire_helpers.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// Builds the same contacts twice, once with CContacts and its item classes and once with the
// QVContacts C functions, and demands equal results. contactsCases holds plain descriptions that
// buildWithClasses and buildWithFunctions each turn into a set. The sets go through
// QVCreateNewJobfromJDF, at a scripted peer where the requests are compared, or at qv2-sim where
// the kept document is. The C functions take no contact index: a channel goes to the contact added
// last, so the order of calls matters. Separate tests cover refused arguments and the copying of
// texts.
struct Channel {
    int type;
    const char *value;
};

// `fields` holds pointers only, so copying a Contact does not copy its texts. The cases use string
// literals, which last for the whole run.
struct Contact {
    QVContactFields fields;
    std::vector<Channel> channels;
};

struct ContactsCase {
    const char *what;
    std::vector<Contact> contacts;
};

// The values go by position and must follow the order of the struct's members. "\xe9" is a single
// byte above ASCII, and "&", "<" and ">" have to be escaped in XML, so both ways of building must
// treat these alike.
const QVContactFields kEveryField = {"Town",   "Land", "LD",      "12345", "North",      "1 Main St",
                                     "Ro\xe9", "Jane", "Printer", "Dr",    "Print & Co", "<Prepress>"};
const QVContactFields kNoField = {};
// Mixes texts with nulls, to show that a null field ends up like the empty string the classes
// hold.
const QVContactFields kSomeFields = {"Town", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     "Roe",  nullptr, nullptr, nullptr, "Print", nullptr};

std::vector<ContactsCase> contactsCases()
{
    // The simulator test takes the second row by its index, so rows must not be put in before it.
    // The types 2 and -5 stand for neither a phone nor an email; both ways must handle them alike.
    return {
        {"no contact", {}},
        {"every field, a phone and an email",
         {{kEveryField, {{QV_CHANNEL_PHONE, "555"}, {QV_CHANNEL_EMAIL, "jane@example.org"}}}}},
        {"some fields, null and unwritten channels",
         {{kSomeFields, {{QV_CHANNEL_PHONE, nullptr}, {2, "fax"}, {-5, "x"}}}}},
        {"no fields at all", {{kNoField, {}}}},
        {"two contacts, the second's channels unwritten",
         {{kSomeFields, {{QV_CHANNEL_EMAIL, "a@b"}}}, {kEveryField, {{QV_CHANNEL_PHONE, "999"}}}}},
    };
}

std::string TextOf(const char *text)
{
    // Making a std::string from a null pointer is undefined, so null becomes the empty text first.
    return text ? text : "";
}

// The same contacts with the classes, as a C++ caller of our compiler builds them.
void buildWithClasses(CContacts &contacts, const ContactsCase &c)
{
    for (const Contact &contact : c.contacts) {
        auto *item = new CContactItem;
        const QVContactFields &f = contact.fields;
        item->m_address.m_strCity = TextOf(f.city);
        item->m_address.m_strCountry = TextOf(f.country);
        item->m_address.m_strCountryCode = TextOf(f.countryCode);
        item->m_address.m_strPostalCode = TextOf(f.postalCode);
        item->m_address.m_strRegion = TextOf(f.region);
        item->m_address.m_strStreet = TextOf(f.street);
        item->m_person.m_strFamilyName = TextOf(f.familyName);
        item->m_person.m_strFirstName = TextOf(f.firstName);
        item->m_person.m_strJobTitle = TextOf(f.jobTitle);
        item->m_person.m_strNamePrefix = TextOf(f.namePrefix);
        item->m_company.m_strOrganizationName = TextOf(f.organizationName);
        item->m_company.m_strOrganizationUnit = TextOf(f.organizationUnit);
        for (const Channel &channel : contact.channels) {
            auto *ci = new CChannelItem;
            ci->m_nChannelType = channel.type;
            ci->m_strValue = TextOf(channel.value);
            item->m_person.m_comChannels.AddChannelItem(ci);
        }
        contacts.AddContactItem(item);
    }
}

// A set made by QVContactsCreate goes back through QVContactsFree, so that the library which
// allocated it also releases it. unique_ptr does not call this for a null set.
struct SetDeleter {
    void operator()(CContacts *set) const { QVContactsFree(set); }
};
using ContactSet = std::unique_ptr<CContacts, SetDeleter>;

// The same contacts through the C functions.
ContactSet buildWithFunctions(const ContactsCase &c)
{
    ContactSet set(QVContactsCreate());
    // ASSERT_NE cannot be used in a function that returns a value, so the callers repeat this
    // check with it and stop there.
    EXPECT_NE(set, nullptr);
    for (const Contact &contact : c.contacts) {
        EXPECT_EQ(QVContactsAddContact(set.get(), &contact.fields), QV_OK);
        // The channels follow their contact directly; added after the next contact, they would
        // belong to that one.
        for (const Channel &channel : contact.channels)
            EXPECT_EQ(QVContactsAddChannel(set.get(), channel.type, channel.value), QV_OK);
    }
    return set;
}

std::string documentOf(CContacts &contacts)
{
    unsigned char *text = contacts.WriteXMLtoMem(nullptr, 0, 0);
    // Reads up to the terminating zero and copies, so the library's buffer can be given back
    // before returning.
    std::string doc(reinterpret_cast<char *>(text));
    QVFreeMemory(text);
    return doc;
}

const std::string kCreated =
    soapAnswer("<qv2:createNewJobfromJDFResponse><jobID>J-1</jobID></qv2:createNewJobfromJDFResponse>");

class ContactSetAtPeer : public SessionAtPeer {
protected:
    // The one request QVCreateNewJobfromJDF sends with `contacts`.
    std::string RequestWith(CContacts *contacts)
    {
        Forget();
        peer_.push(kCreated);
        char id[QV_JOB_ID_SIZE] = "";
        // Everything except `contacts` is fixed, so a difference between two requests can come
        // only from the sets.
        EXPECT_EQ(QVCreateNewJobfromJDF(h_, "W", "<JDF/>", "JID", "P1", "Poster", nullptr, "C1", nullptr, contacts, 1,
                                        2, 12, eQV_CHARGABLE, eQV_ORIGINAL, eQV_CUSTOMER_REQUEST, id),
                  QV_OK);
        EXPECT_STREQ(id, "J-1");
        const auto sent = Sent();
        // Hands back the single request; any other number comes back as a text with the count,
        // since this function cannot stop the test.
        return sent.size() == 1 ? sent[0] : "requests sent: " + std::to_string(sent.size());
    }
};

TEST_F(ContactSetAtPeer, TheFunctionsSendTheRequestOfTheClasses)
{
    for (const ContactsCase &c : contactsCases()) {
        SCOPED_TRACE(c.what);
        CContacts classes;
        buildWithClasses(classes, c);
        const ContactSet functions = buildWithFunctions(c);
        ASSERT_NE(functions, nullptr);
        const std::string expected = RequestWith(&classes);
        EXPECT_EQ(RequestWith(functions.get()), expected);
        // Both documents carry the job information the export wrote.
        EXPECT_EQ(documentOf(*functions), documentOf(classes));
        // The 12 given as due date appears as 12000, a thousand times the argument.
        EXPECT_NE(documentOf(*functions)
                      .find("<CustomerID>C1</CustomerID><JobName>Poster</JobName>"
                            "<jobDueDate>12000</jobDueDate>"),
                  std::string::npos);
    }
}

TEST(ContactSet, BadArgumentsAreRefusedAndChangeNothing)
{
    const QVContactFields fields = kSomeFields;
    EXPECT_EQ(QVContactsAddContact(nullptr, &fields), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVContactsAddChannel(nullptr, QV_CHANNEL_PHONE, "1"), QV_ERR_INVALID_ARG);
    QVContactsFree(nullptr);

    ContactSet set(QVContactsCreate());
    ASSERT_NE(set, nullptr);
    // The document of the untouched set, against which the refused call is compared to show that
    // it added nothing.
    const std::string empty = documentOf(*set);
    EXPECT_EQ(QVContactsAddChannel(set.get(), QV_CHANNEL_PHONE, "1"), QV_ERR_INVALID_ARG); // no contact yet
    EXPECT_EQ(documentOf(*set), empty);
    EXPECT_TRUE(set->m_contactItems.empty());

    // A null entry put there by a C++ caller is no contact to add channels to.
    set->m_contactItems.push_back(nullptr);
    EXPECT_EQ(QVContactsAddChannel(set.get(), QV_CHANNEL_PHONE, "1"), QV_ERR_INVALID_ARG);
    // Null fields are accepted and give a contact with empty texts. It is now the last entry,
    // behind the null one, so the same channel call that was just refused succeeds.
    EXPECT_EQ(QVContactsAddContact(set.get(), nullptr), QV_OK);
    EXPECT_EQ(QVContactsAddChannel(set.get(), QV_CHANNEL_PHONE, "1"), QV_OK);
    EXPECT_NE(documentOf(*set).find("<City></City>"), std::string::npos);
    EXPECT_NE(documentOf(*set).find("<Phone>1</Phone>"), std::string::npos);
}

// The texts are copied: the caller's buffers may change or go after the call.
TEST(ContactSet, TheTextsAreCopied)
{
    ContactSet set(QVContactsCreate());
    ASSERT_NE(set, nullptr);
    // Arrays and not literals, because they are overwritten below. Had the set kept the pointers,
    // its document would show "Xown" and "055".
    char city[] = "Town";
    char phone[] = "555";
    QVContactFields fields = {};
    fields.city = city;
    ASSERT_EQ(QVContactsAddContact(set.get(), &fields), QV_OK);
    ASSERT_EQ(QVContactsAddChannel(set.get(), QV_CHANNEL_PHONE, phone), QV_OK);
    city[0] = 'X';
    phone[0] = '0';
    const std::string doc = documentOf(*set);
    EXPECT_NE(doc.find("<City>Town</City>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<Phone>555</Phone>"), std::string::npos) << doc;
}

#ifdef QV2_SIM_PATH

// The job made from contacts of the functions keeps their document.
TEST(ContactSetAgainstSim, AJdfJobKeepsTheDocumentOfTheContacts)
{
    // Declared before the simulator, so it is destroyed after it and the staging and output
    // directories outlast the process using them.
    TempDir dir;
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR,
                   std::vector<std::string>{"--staging", dir / "staging", "--output", dir / "output"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    const std::string password = DemoPassword(QV2_SOURCE_DIR);
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSession(sim.Server().c_str(), "demo", password.c_str(), "", &h, false, false), QV_OK);
    const ContactsCase c = contactsCases()[1];
    const ContactSet set = buildWithFunctions(c);
    char id[QV_JOB_ID_SIZE] = "";
    ASSERT_EQ(QVCreateNewJobfromJDF(h, "Digital proof", "<JDF ID=\"j\"/>", "JID", "P1", "Poster", nullptr, "C1",
                                    nullptr, set.get(), 0, 0, 12, eQV_CHARGABLE, eQV_ORIGINAL, eQV_CUSTOMER_REQUEST,
                                    id),
              QV_OK);
    const char *xml = nullptr;
    ASSERT_EQ(QVGetJobDetailXML(h, id, QV_XML_JOBINFO, &xml), QV_OK);
    CContacts classes;
    buildWithClasses(classes, c);
    // This set never goes through a job creation, which would fill in these three texts, so they
    // are set by hand to match the call above: "C1", "Poster" and 12 as "12000".
    classes.m_extraInfo.m_strCustomerID = "C1";
    classes.m_extraInfo.m_strJobName = "Poster";
    classes.m_extraInfo.m_strJobDueDate = "12000";
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(xml, documentOf(classes));
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

#endif

} // namespace
