// The reporting forms of the two contact writes: each failure the throwing
// form raises comes back as its code, with nothing thrown, and a write that
// succeeds gives the text of the throwing form.
#include "wire_helpers.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace qvtest;

namespace {

void fill(CContacts &contacts)
{
    auto *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    contacts.AddContactItem(item);
}

// An override of the program that throws something of its own.
class OwnFailure : public CContacts {
public:
    void WriteXML(CJobFile &) override { throw std::logic_error("own"); }
};

TEST(ContactsNoThrow, ToMemoryReportsWhatTheThrowingFormRaises)
{
    CContacts contacts;
    fill(contacts);
    unsigned char *expected = contacts.WriteXMLtoMem(nullptr, 0, 0);
    ASSERT_NE(expected, nullptr);

    unsigned char *text = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(contacts.WriteXMLtoMemNoThrow(nullptr, 0, 0, &text), CContacts::kWriteDone);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(text), reinterpret_cast<char *>(expected));
    QVFreeMemory(text);

    // A fixed buffer too small: reported, the buffer still the caller's.
    unsigned char small[8];
    std::memset(small, 'x', sizeof small);
    text = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(contacts.WriteXMLtoMemNoThrow(small, sizeof small, 0, &text), CContacts::kWriteBufferFull);
    EXPECT_EQ(text, nullptr);
    EXPECT_THROW(contacts.WriteXMLtoMem(small, sizeof small, 0), CJobFileMemoryError);

    OwnFailure own;
    EXPECT_EQ(own.WriteXMLtoMemNoThrow(nullptr, 0, 0, &text), CContacts::kWriteOther);
    EXPECT_EQ(text, nullptr);
    QVFreeMemory(expected);
}

TEST(ContactsNoThrow, ToFileReportsTheFileFailureWithItsErrno)
{
    TempDir dir;
    CContacts contacts;
    fill(contacts);
    int error = -1;
    const std::string written = dir / "contacts.xml";
    EXPECT_EQ(contacts.WriteXMLNoThrow(written, &error), CContacts::kWriteDone);
    EXPECT_EQ(error, 0);
    contacts.WriteXML(dir / "thrown.xml");
    EXPECT_EQ(readFile(written), readFile(dir / "thrown.xml"));

    EXPECT_EQ(contacts.WriteXMLNoThrow(dir / "no such dir/x.xml", &error), CContacts::kWriteFileFailed);
    EXPECT_EQ(error, ENOENT);

    OwnFailure own;
    EXPECT_EQ(own.WriteXMLNoThrow(dir / "own.xml", &error), CContacts::kWriteOther);
}

} // namespace
