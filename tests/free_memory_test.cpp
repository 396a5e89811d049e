// QVFreeMemory releases each kind of memory the library hands over: the job
// file list, the text of WriteXMLtoMem and the storage of a detached
// CJobFile; a null pointer does nothing.  Run under ASan, a release that does
// not match the allocation, or memory left behind, fails.
#include "canned.h"
#include "peer.h"
#include "session_fixture.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qvtest;

namespace {

class FreeMemoryAtPeer : public SessionAtPeer {};

TEST_F(FreeMemoryAtPeer, ReleasesTheJobFileList)
{
    peer_.push(soapAnswer("<qv2:GetJobFileListResponse>"
                          "<aof xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:FileInfo[2]\">"
                          "<item><fileIndex>0</fileIndex><filePath>a.pdf</filePath><fileSize>10</fileSize></item>"
                          "<item><fileIndex>1</fileIndex><filePath>b.pdf</filePath><fileSize>20</fileSize></item>"
                          "</aof></qv2:GetJobFileListResponse>"));
    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h_, "J1", &count, &files), QV_OK);
    ASSERT_EQ(count, 2);
    ASSERT_NE(files, nullptr);
    EXPECT_STREQ(files[1].path, "b.pdf");
    QVFreeMemory(files);
}

TEST(FreeMemory, ReleasesTheContactDocumentAndDetachedStorage)
{
    CContacts contacts;
    contacts.AddContactItem(new CContactItem);
    unsigned char *text = contacts.WriteXMLtoMem(nullptr, 0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text)).rfind("<?xml", 0), 0u);
    QVFreeMemory(text);

    // A document that outgrew the caller's malloc buffer: the one returned is released.
    auto *small = static_cast<unsigned char *>(std::malloc(4));
    ASSERT_NE(small, nullptr);
    unsigned char *grown = contacts.WriteXMLtoMem(small, 4, 16);
    ASSERT_NE(grown, nullptr);
    QVFreeMemory(grown);

    CJobFile file;
    file.WriteString("detached");
    unsigned char *storage = file.Detach();
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(std::memcmp(storage, "detached", 8), 0);
    QVFreeMemory(storage);
}

TEST(FreeMemory, NullDoesNothing)
{
    QVFreeMemory(nullptr);
}

} // namespace
