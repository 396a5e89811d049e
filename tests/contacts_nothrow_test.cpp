// The reporting forms of the contact classes' members: each failure the
// throwing form raises comes back as its code, with nothing thrown, and a
// write that succeeds writes what the throwing form writes.
#include "wire_helpers.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

using namespace qvtest;

// A request the allocator cannot meet is answered with null under the
// sanitizers too, as operator new(std::nothrow) promises.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options()
{
    // By default the sanitizer's allocator ends the process on a request that is too large. The
    // NewNoThrow call with the largest size_t, further down, would then stop the run instead of
    // returning null.
    return "allocator_may_return_null=1";
}
#elif defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Gives the model one item whose city is "Town", so the document has an item part and a value in
// it. The list takes over the raw pointer, and the item is deleted along with the contacts.
void fill(CContacts &contacts)
{
    auto *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    contacts.AddContactItem(item);
}

// An override of the program that throws something of its own.
class OwnFailure : public CContacts {
public:
    // A logic_error is neither of the two exception types that have a code of their own, so the
    // reporting forms must fold it into kWriteOther. Overriding the file overload is enough,
    // because the memory and path forms both arrive here.
    void WriteXML(CJobFile &) override { throw std::logic_error("own"); }
};

TEST(ContactsNoThrow, ToMemoryReportsWhatTheThrowingFormRaises)
{
    CContacts contacts;
    fill(contacts);
    // The throwing form's result is the yardstick for the reporting form. A null buffer asks for
    // new storage, which belongs to this test until it is released on the last line.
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
    // The pointer starts out non-null, so the null checked after the failing call must have been
    // stored by that call.
    text = reinterpret_cast<unsigned char *>(1);
    EXPECT_EQ(contacts.WriteXMLtoMemNoThrow(small, sizeof small, 0, &text), CContacts::kWriteBufferFull);
    EXPECT_EQ(text, nullptr);
    // The same array can be passed again because the failed call neither kept nor freed it. It
    // lives on the stack, so a free would be fatal. The declaration alone has 38 characters and
    // cannot fit in 8 bytes.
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
    // Starting at -1 makes the 0 after a successful write a value the call has stored, not one
    // left over.
    int error = -1;
    const std::string written = dir / "contacts.xml";
    EXPECT_EQ(contacts.WriteXMLNoThrow(written, &error), CContacts::kWriteDone);
    EXPECT_EQ(error, 0);
    contacts.WriteXML(dir / "thrown.xml");
    EXPECT_EQ(readFile(written), readFile(dir / "thrown.xml"));

    // Opening fails because the parent directory does not exist, and the errno of that open comes
    // back beside the code.
    EXPECT_EQ(contacts.WriteXMLNoThrow(dir / "no such dir/x.xml", &error), CContacts::kWriteFileFailed);
    EXPECT_EQ(error, ENOENT);

    OwnFailure own;
    EXPECT_EQ(own.WriteXMLNoThrow(dir / "own.xml", &error), CContacts::kWriteOther);
}

// A caller's buffer of fixed size (grow-by 0).
struct FixedFile {
    // The array is declared before the file that points into it, so it is constructed first and
    // destroyed last. Eight bytes are too few for each case below: "<JOBINFO>" has 9 characters,
    // and "<City>" fits with 6 but "Town" would bring it to 10.
    unsigned char bytes[8];
    CJobFile file;
    FixedFile() : file(bytes, sizeof bytes, 0) {}
};

struct MemberCase {
    // Pairs the two forms of one member so that a single loop can compare them. The lambdas
    // capture the test's locals by reference and must not outlive them.
    const char *what;
    std::function<int(CJobFile &)> reporting;
    std::function<void(CJobFile &)> raising;
};

std::string textOf(const std::function<void(CJobFile &)> &write)
{
    CJobFile file;
    write(file);
    // The length has to be taken before the detach, which resets it to 0. The storage carries no
    // closing NUL, so the string cannot be built without it.
    const std::size_t length = file.GetLength();
    unsigned char *storage = file.Detach();
    std::string text(reinterpret_cast<char *>(storage), length);
    QVFreeMemory(storage);
    return text;
}

TEST(ContactsNoThrow, EveryWritingMemberReportsWhatItRaises)
{
    CContacts contacts;
    fill(contacts);
    CAddress address;
    address.m_strCity = "Town";
    CContactItem item;
    CChannelItem channel;
    channel.m_nChannelType = CChannelItem::kPrivateDirectory;
    channel.m_strValue = "555";
    CChannelItem email;
    // Two channels are needed because a private directory channel writes nothing through WriteXML.
    // The email one serves that case, the other serves the tag, type and usage members.
    email.m_nChannelType = CChannelItem::kEmail;
    email.m_strValue = "a@b.example";
    const char *const longText = "0123456789abcdefX"; // longer than the buffer

    const MemberCase cases[] = {
        {"CJobFile::Write", [&](CJobFile &f) { return f.WriteNoThrow(longText, 17); },
         [&](CJobFile &f) { f.Write(longText, 17); }},
        {"CJobFile::WriteString", [&](CJobFile &f) { return f.WriteStringNoThrow(longText); },
         [&](CJobFile &f) { f.WriteString(longText); }},
        {"CContacts::WriteXML", [&](CJobFile &f) { return contacts.WriteXMLNoThrow(f); },
         [&](CJobFile &f) { contacts.WriteXML(f); }},
        {"CContacts::WriteXMLTag", [&](CJobFile &f) { return contacts.WriteXMLTagNoThrow(f, 1); },
         [&](CJobFile &f) { contacts.WriteXMLTag(f, 1); }},
        {"CAddress::WriteXML", [&](CJobFile &f) { return address.WriteXMLNoThrow(f); },
         [&](CJobFile &f) { address.WriteXML(f); }},
        {"CChannelItem::WriteXML", [&](CJobFile &f) { return email.WriteXMLNoThrow(f); },
         [&](CJobFile &f) { email.WriteXML(f); }},
        {"CChannelItem::WriteXMLTag", [&](CJobFile &f) { return channel.WriteXMLTagNoThrow(f, 1); },
         [&](CJobFile &f) { channel.WriteXMLTag(f, 1); }},
        {"CChannelItem::WriteChannelType", [&](CJobFile &f) { return channel.WriteChannelTypeNoThrow(f); },
         [&](CJobFile &f) { channel.WriteChannelType(f); }},
        {"CChannelItem::WriteChannelUsage", [&](CJobFile &f) { return channel.WriteChannelUsageNoThrow(f); },
         [&](CJobFile &f) { channel.WriteChannelUsage(f); }},
        {"CContactItem::WriteContactType", [&](CJobFile &f) { return item.WriteContactTypeNoThrow(f); },
         [&](CJobFile &f) { item.WriteContactType(f); }},
    };
    for (const MemberCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each form gets a file of its own, since a write that fails half way leaves the position
        // moved by the pieces that did fit.
        FixedFile fixed;
        EXPECT_EQ(c.reporting(fixed.file), CWriteFailure::kBufferFull);
        FixedFile thrown;
        EXPECT_THROW(c.raising(thrown.file), CJobFileMemoryError);

        // textOf takes a function returning nothing, so the lambda passes the code out through
        // this variable.
        int result = -1;
        const std::string reported = textOf([&](CJobFile &f) { result = c.reporting(f); });
        EXPECT_EQ(result, CWriteFailure::kDone);
        // Without this check two forms that both wrote nothing would compare equal.
        EXPECT_FALSE(reported.empty());
        EXPECT_EQ(reported, textOf(c.raising));
    }
}

// A file whose storage hook finds no memory, and one whose write fails with
// something of its own.
class NoMemoryFile : public CJobFile {
protected:
    // The first write to a default file takes its storage from this hook, so even one byte fails.
    void *Alloc(std::size_t) override { return nullptr; }
};

class OwnFailureFile : public CJobFile {
public:
    // WriteString is left alone and still fails, as it hands its text to this virtual function.
    void Write(const void *, std::size_t) override { throw std::logic_error("own"); }
};

TEST(ContactsNoThrow, StorageAndOverrideFailuresHaveTheirCodes)
{
    CContacts contacts;
    fill(contacts);
    NoMemoryFile noMemory;
    // One file serves three failures in a row, because a failed allocation leaves it empty and
    // usable.
    EXPECT_EQ(contacts.WriteXMLNoThrow(noMemory), CWriteFailure::kNoStorage);
    EXPECT_EQ(noMemory.WriteNoThrow("x", 1), CWriteFailure::kNoStorage);
    EXPECT_EQ(noMemory.WriteStringNoThrow("x"), CWriteFailure::kNoStorage);

    // The NoThrow forms go through the virtual operations.
    OwnFailureFile own;
    EXPECT_EQ(own.WriteNoThrow("x", 1), CWriteFailure::kOther);
    EXPECT_EQ(own.WriteStringNoThrow("x"), CWriteFailure::kOther);
    EXPECT_EQ(contacts.WriteXMLNoThrow(own), CWriteFailure::kOther);
    EXPECT_EQ(contacts.WriteXMLTagNoThrow(own, 0), CWriteFailure::kOther);

    // Nothing to write is no failure.
    EXPECT_EQ(own.WriteStringNoThrow(""), CWriteFailure::kDone);
}

TEST(ContactsNoThrow, AddingAndAllocatingReport)
{
    CContacts contacts;
    auto *item = new CContactItem;
    EXPECT_EQ(contacts.AddContactItemNoThrow(item), CWriteFailure::kDone);
    ASSERT_EQ(contacts.m_contactItems.size(), 1u);
    EXPECT_EQ(contacts.m_contactItems.front(), item);

    // The item is reached through the raw pointer after it was added, as the list holds that same
    // pointer. Ownership is a chain: the contacts delete the item, and the item's person deletes
    // the channel.
    auto *channel = new CChannelItem;
    EXPECT_EQ(item->m_person.m_comChannels.AddChannelItemNoThrow(channel), CWriteFailure::kDone);
    EXPECT_EQ(item->m_person.m_comChannels.m_channelItems.back(), channel);

    EXPECT_EQ(XMLObject::NewNoThrow(static_cast<std::size_t>(-1)), nullptr);
    // This is raw memory in which no object was constructed. It goes back through the matching
    // operator delete directly, since a delete expression would first run a destructor on it.
    void *block = XMLObject::NewNoThrow(sizeof(CAddress));
    ASSERT_NE(block, nullptr);
    XMLObject::operator delete(block);
}

TEST(ContactsNoThrow, RaiseThrowsWhatWasReported)
{
    EXPECT_NO_THROW(CWriteFailure::Raise(CWriteFailure::kDone));
    try {
        CWriteFailure::Raise(CWriteFailure::kBufferFull);
        // Reached when Raise returns instead of throwing. Without it such a return would pass
        // unnoticed.
        ADD_FAILURE() << "nothing thrown";
    } catch (const CJobFileMemoryError &e) {
        EXPECT_EQ(e.GetReason(), CJobFileMemoryError::kFixedBufferFull);
    }
    try {
        CWriteFailure::Raise(CWriteFailure::kNoStorage);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CJobFileMemoryError &e) {
        EXPECT_EQ(e.GetReason(), CJobFileMemoryError::kNoStorage);
    }
    try {
        // The path and errno matter for a file failure; the calls above leave them to their
        // defaults.
        CWriteFailure::Raise(CWriteFailure::kFileFailed, "out.xml", ENOSPC);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CContactsFileError &e) {
        EXPECT_EQ(e.GetPath(), "out.xml");
        EXPECT_EQ(e.GetError(), ENOSPC);
    }
    EXPECT_THROW(CWriteFailure::Raise(CWriteFailure::kOther), std::runtime_error);
}

} // namespace
