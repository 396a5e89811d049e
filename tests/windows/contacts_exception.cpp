// A MinGW C++ program that uses qv2_client.dll: the failures of the contact
// writes reach its own catch blocks, on 32 and 64 bits, with libgcc linked
// statically on both sides.  Prints one line per case; exits 0 when every
// case was caught as documented.
//
//   <triple>-g++-posix -std=c++17 -static-libgcc -static-libstdc++ -I include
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

} // namespace

int main()
{
    const Case cases[] = {
        {"a full fixed buffer raises CJobFileMemoryError", fixedBufferFull},
        {"... which is a std::bad_alloc", fixedBufferFullAsBadAlloc},
        {"a file that cannot be created raises CContactsFileError", fileCannotBeCreated},
        {"a write that succeeds gives the document", writesWhenNothingFails},
    };
    int failed = 0;
    for (const Case &c : cases) {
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
