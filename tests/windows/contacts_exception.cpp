// A MinGW C++ program that uses qv2_client.dll: every failure the contact
// classes raise reaches its own catch blocks, on 32 and 64 bits, with libgcc
// linked statically on both sides.  Prints one line per case; exits 0 when
// every case was caught as documented.  With a number, runs that case only
// (a failure that escapes the program's catch ends the process).
//
//   <triple>-g++-posix -std=c++17 -static -I include
//       tests/windows/contacts_exception.cpp -L <build dir> -lqv2_client -o contacts_exception.exe
//   wine contacts_exception.exe     (qv2_client.dll beside it or on PATH)
#include "qv2_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

void fill(CContacts &contacts)
{
    CContactItem *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    item->m_person.m_strFamilyName = "Roe";
    contacts.AddContactItem(item);
    contacts.m_extraInfo.m_strCustomerID = "C1";
}

struct Case {
    const char *what;
    std::function<bool()> caught; // true: thrown and caught as documented
};

bool fixedBufferFull()
{
    CContacts contacts;
    fill(contacts);
    unsigned char small[16];
    try {
        contacts.WriteXMLtoMem(small, sizeof small, 0);
    } catch (const CJobFileMemoryError &e) {
        return e.GetReason() == CJobFileMemoryError::kFixedBufferFull;
    }
    return false;
}

bool fixedBufferFullAsBadAlloc()
{
    CContacts contacts;
    fill(contacts);
    unsigned char small[16];
    try {
        contacts.WriteXMLtoMem(small, sizeof small, 0);
    } catch (const std::bad_alloc &) {
        return true;
    }
    return false;
}

bool fileCannotBeCreated()
{
    CContacts contacts;
    fill(contacts);
    const std::string path = "C:\\no such directory\\qv2\\contacts.xml";
    try {
        contacts.WriteXML(path);
    } catch (const CContactsFileError &e) {
        return e.GetPath() == path && e.GetError() != 0;
    }
    return false;
}

bool writesWhenNothingFails()
{
    CContacts contacts;
    fill(contacts);
    unsigned char *text = contacts.WriteXMLtoMem(nullptr, 0, 0);
    const bool ok = text && std::strstr(reinterpret_cast<char *>(text), "<City>Town</City>") != nullptr;
    QVFreeMemory(text);
    return ok;
}

// A caller's buffer of fixed size (grow-by 0) too small for what follows.
struct FixedFile {
    unsigned char bytes[16];
    CJobFile file;
    FixedFile() : file(bytes, sizeof bytes, 0) {}
};

bool fullWith(const std::function<void(CJobFile &)> &write)
{
    FixedFile fixed;
    try {
        write(fixed.file);
    } catch (const CJobFileMemoryError &e) {
        return e.GetReason() == CJobFileMemoryError::kFixedBufferFull;
    }
    return false;
}

bool fileWritePastTheEnd()
{
    return fullWith([](CJobFile &file) { file.Write("0123456789abcdefX", 17); });
}

bool fileWriteStringPastTheEnd()
{
    return fullWith([](CJobFile &file) { file.WriteString("0123456789abcdefX"); });
}

bool documentIntoFixedFile()
{
    return fullWith([](CJobFile &file) {
        CContacts contacts;
        fill(contacts);
        contacts.WriteXML(file);
    });
}

bool addressIntoFixedFile()
{
    return fullWith([](CJobFile &file) {
        CAddress address;
        address.m_strCity = "Town";
        address.WriteXML(file);
    });
}

bool tagAndHelpersIntoFixedFile()
{
    CContactItem item;
    CChannelItem channel;
    channel.m_nChannelType = CChannelItem::kPrivateDirectory;
    CContacts contacts;
    return fullWith([&](CJobFile &file) {
               file.Write("0123456789abcde", 15); // one byte left
               contacts.WriteXMLTag(file, 1);
           }) &&
           fullWith([&](CJobFile &file) { item.WriteContactType(file); }) &&
           fullWith([&](CJobFile &file) { channel.WriteChannelType(file); }) &&
           fullWith([&](CJobFile &file) { channel.WriteChannelUsage(file); }) && fullWith([&](CJobFile &file) {
               file.Write("0123456789abcde", 15);
               channel.WriteXMLTag(file, 0);
           });
}

// A file of the program whose storage hook finds no memory: the library
// turns the null into CJobFileMemoryError, which the program catches.
class NoMemoryFile : public CJobFile {
protected:
    void *Alloc(std::size_t) override { return nullptr; }
};

bool storageHookFindsNoMemory()
{
    NoMemoryFile file;
    CContacts contacts;
    fill(contacts);
    try {
        contacts.WriteXML(file);
    } catch (const CJobFileMemoryError &e) {
        return e.GetReason() == CJobFileMemoryError::kNoStorage;
    }
    return false;
}

bool operatorNewFindsNoMemory()
{
    try {
        void *block = CContactItem::operator new(static_cast<std::size_t>(-1));
        CContactItem::operator delete(block);
    } catch (const std::bad_alloc &) {
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const Case cases[] = {
        {"a full fixed buffer raises CJobFileMemoryError", fixedBufferFull},
        {"... which is a std::bad_alloc", fixedBufferFullAsBadAlloc},
        {"a file that cannot be created raises CContactsFileError", fileCannotBeCreated},
        {"a write that succeeds gives the document", writesWhenNothingFails},
        {"CJobFile::Write past a fixed buffer raises CJobFileMemoryError", fileWritePastTheEnd},
        {"CJobFile::WriteString past a fixed buffer raises it", fileWriteStringPastTheEnd},
        {"CContacts::WriteXML(CJobFile&) into a fixed buffer raises it", documentIntoFixedFile},
        {"CAddress::WriteXML into a fixed buffer raises it", addressIntoFixedFile},
        {"the tag and helper writes into a fixed buffer raise it", tagAndHelpersIntoFixedFile},
        {"a storage hook without memory gives CJobFileMemoryError", storageHookFindsNoMemory},
        {"XMLObject's operator new without memory raises std::bad_alloc", operatorNewFindsNoMemory},
    };
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    int failed = 0;
    int number = 0;
    for (const Case &c : cases) {
        if (only && ++number != only)
            continue;
        bool ok = false;
        try {
            ok = c.caught();
        } catch (...) {
            ok = false;
        }
        std::printf("%s: %s\n", ok ? "ok" : "FAILED", c.what);
        failed += ok ? 0 : 1;
    }
    return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
