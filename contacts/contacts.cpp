// The contact classes: a job's contacts written as one XML document.
#include "qv2_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One element with a member as its content: opening tag, value, closing tag.
template <class T>
struct Element {
    const char *open;
    const char *close;
    std::string T::*member;
};

template <class T, std::size_t N>
void writeElements(CJobFile &file, const T &object, const Element<T> (&elements)[N])
{
    for (const Element<T> &e : elements) {
        file.WriteString(e.open);
        file.WriteString((object.*e.member).c_str());
        file.WriteString(e.close);
    }
}

const Element<CAddress> kAddressElements[] = {
    {"<City>", "</City>", &CAddress::m_strCity},
    {"<Country>", "</Country>", &CAddress::m_strCountry},
    {"<CountryCode>", "</CountryCode>", &CAddress::m_strCountryCode},
    {"<PostalCode>", "</PostalCode>", &CAddress::m_strPostalCode},
    {"<Region>", "</Region>", &CAddress::m_strRegion},
    {"<Street>", "</Street>", &CAddress::m_strStreet},
};

const Element<CPerson> kPersonElements[] = {
    {"<FamilyName>", "</FamilyName>", &CPerson::m_strFamilyName},
    {"<FirstName>", "</FirstName>", &CPerson::m_strFirstName},
    {"<JobTitle>", "</JobTitle>", &CPerson::m_strJobTitle},
    {"<NamePrefix>", "</NamePrefix>", &CPerson::m_strNamePrefix},
};

const Element<CCompany> kCompanyElements[] = {
    {"<OrganizationName>", "</OrganizationName>", &CCompany::m_strOrganizationName},
    {"<OrganizationUnit>", "</OrganizationUnit>", &CCompany::m_strOrganizationUnit},
};

const Element<CExtraInfo> kExtraInfoElements[] = {
    {"<CustomerID>", "</CustomerID>", &CExtraInfo::m_strCustomerID},
    {"<JobName>", "</JobName>", &CExtraInfo::m_strJobName},
    {"<jobDueDate>", "</jobDueDate>", &CExtraInfo::m_strJobDueDate},
};

// Written after the job information's own elements, each as one piece.
const char *const kExtraInfoFixed[] = {
    "<additionaljobinstruction></additionaljobinstruction>",
    "<SpotColors></SpotColors>",
    "<Color_Cyan></Color_Cyan>",
    "<Color_Magenta></Color_Magenta>",
    "<Color_Black></Color_Black>",
    "<Color_Yellow></Color_Yellow>",
};

// Channel types by number: the name WriteChannelType writes, and the element
// WriteXML writes (null: none).
struct ChannelType {
    const char *name;
    const char *open;
    const char *close;
};

const ChannelType kChannelTypes[] = {
    {"Phone", "<Phone>", "</Phone>"},
    {"Email", "<Email>", "</Email>"},
    {"Fax", nullptr, nullptr},
    {"WWW", nullptr, nullptr},
    {"JMF", nullptr, nullptr},
    {"PrivateDirectory", nullptr, nullptr},
    {"InstantMessaging", nullptr, nullptr},
};

const ChannelType *channelType(std::int32_t number)
{
    const std::int32_t count = sizeof kChannelTypes / sizeof kChannelTypes[0];
    return number >= 0 && number < count ? &kChannelTypes[number] : nullptr;
}

// Deletes the owned items in list order, skipping null entries.
template <class Item>
void deleteAll(std::list<Item *> &items)
{
    for (Item *item : items)
        delete item;
    items.clear();
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

} // namespace

// ---- XMLObject ---------------------------------------------------------------

XMLObject::XMLObject() = default;

XMLObject::~XMLObject() = default;

void *XMLObject::operator new(std::size_t bytes) { return ::operator new(bytes); }

void XMLObject::operator delete(void *block) noexcept { ::operator delete(block); }

// ---- CAddress, CPerson, CCompany, CExtraInfo ------------------------------------

CAddress::CAddress() = default;
CAddress::~CAddress() = default;

void CAddress::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    writeElements(file, *this, kAddressElements);
    WriteXMLTag(file, 0);
}

void CAddress::WriteXMLTag(CJobFile &, int) {}

CPerson::CPerson() = default;
CPerson::~CPerson() = default;

void CPerson::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    writeElements(file, *this, kPersonElements);
    m_comChannels.WriteXML(file);
    WriteXMLTag(file, 0);
}

void CPerson::WriteXMLTag(CJobFile &, int) {}

CCompany::CCompany() = default;
CCompany::~CCompany() = default;

void CCompany::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    writeElements(file, *this, kCompanyElements);
    WriteXMLTag(file, 0);
}

void CCompany::WriteXMLTag(CJobFile &, int) {}

CExtraInfo::CExtraInfo() = default;
CExtraInfo::~CExtraInfo() = default;

void CExtraInfo::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    writeElements(file, *this, kExtraInfoElements);
    for (const char *fixed : kExtraInfoFixed)
        file.WriteString(fixed);
    WriteXMLTag(file, 0);
}

void CExtraInfo::WriteXMLTag(CJobFile &, int) {}

// ---- CChannelItem, CComChannels ----------------------------------------------

CChannelItem::CChannelItem() : m_nChannelType(-1) {}
CChannelItem::~CChannelItem() = default;

void CChannelItem::WriteXML(CJobFile &file)
{
    const ChannelType *type = channelType(m_nChannelType);
    if (!type || !type->open)
        return;
    file.WriteString(type->open);
    file.WriteString(m_strValue.c_str());
    file.WriteString(type->close);
}

void CChannelItem::WriteXMLTag(CJobFile &file, int open)
{
    file.WriteString(open ? "<CHANNEL_ITEM>" : "</CHANNEL_ITEM>");
}

void CChannelItem::WriteChannelType(CJobFile &file)
{
    const ChannelType *type = channelType(m_nChannelType);
    file.WriteString("<Channel_type>");
    if (type)
        file.WriteString(type->name);
    file.WriteString("</Channel_type>");
}

void CChannelItem::WriteChannelUsage(CJobFile &file)
{
    file.WriteString("<CHANNEL_USAGE>");
    file.WriteString("</CHANNEL_USAGE>");
}

CComChannels::CComChannels() = default;

CComChannels::~CComChannels() { deleteAll(m_channelItems); }

void CComChannels::AddChannelItem(CChannelItem *item) { m_channelItems.push_back(item); }

void CComChannels::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    for (CChannelItem *item : m_channelItems)
        if (item)
            item->WriteXML(file);
    WriteXMLTag(file, 0);
}

void CComChannels::WriteXMLTag(CJobFile &, int) {}

// ---- CContactItem ------------------------------------------------------------

CContactItem::CContactItem() = default;
CContactItem::~CContactItem() = default;

void CContactItem::WriteXML(CJobFile &file)
{
    WriteXMLTag(file, 1);
    m_address.WriteXML(file);
    m_person.WriteXML(file);
    m_company.WriteXML(file);
    WriteXMLTag(file, 0);
}

void CContactItem::WriteXMLTag(CJobFile &, int) {}

void CContactItem::WriteContactType(CJobFile &file)
{
    file.WriteString("<CONTACT_TYPE>");
    file.WriteString("</CONTACT_TYPE>");
}

// ---- CContacts ---------------------------------------------------------------

CContacts::CContacts() = default;

CContacts::~CContacts() { deleteAll(m_contactItems); }

void CContacts::AddContactItem(CContactItem *item) { m_contactItems.push_back(item); }

void CContacts::WriteXMLTag(CJobFile &file, int open) { file.WriteString(open ? "<JOBINFO>" : "</JOBINFO>"); }

void CContacts::WriteXML(CJobFile &file)
{
    file.WriteString(kDeclaration);
    WriteXMLTag(file, 1);
    // One contact only: the first that is there.
    for (CContactItem *item : m_contactItems) {
        if (item) {
            item->WriteXML(file);
            break;
        }
    }
    m_extraInfo.WriteXML(file);
    WriteXMLTag(file, 0);
}

namespace {

unsigned char *documentInMemory(CContacts &contacts, unsigned char *buffer, unsigned int size, unsigned int growBy)
{
    // Should writing fail, the file dies without a detach: the caller's
    // buffer is left as it was and stays the caller's.
    CJobFile file;
    if (buffer)
        file.Attach(buffer, size, growBy);
    contacts.WriteXML(file);
    file.Write("", 1);
    return file.Detach();
}

void documentToFile(CContacts &contacts, const std::string &path)
{
    CJobFile document;
    contacts.WriteXML(document);

    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
    if (!out)
        throw CContactsFileError(path, errno);

    // Text mode of the document's stored form: a line feed is stored as
    // carriage return and line feed.
    document.SeekToBegin();
    errno = 0;
    unsigned char chunk[1024];
    unsigned char text[2 * sizeof chunk];
    for (std::size_t n; (n = document.Read(chunk, sizeof chunk)) != 0;) {
        std::size_t t = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n')
                text[t++] = '\r';
            text[t++] = chunk[i];
        }
        if (std::fwrite(text, 1, t, out.get()) != t)
            throw CContactsFileError(path, errno ? errno : EIO);
    }
    if (std::fclose(out.release()) != 0)
        throw CContactsFileError(path, errno ? errno : EIO);
}

} // namespace

#ifndef QV2_CONTACTS_RAISE_IN_CALLER
unsigned char *CContacts::WriteXMLtoMem(unsigned char *buffer, unsigned int size, unsigned int growBy)
{
    return documentInMemory(*this, buffer, size, growBy);
}

void CContacts::WriteXML(const std::string &path) { documentToFile(*this, path); }
#endif

namespace {

int failureOf(const CJobFileMemoryError &e)
{
    return e.GetReason() == CJobFileMemoryError::kFixedBufferFull ? CContacts::kWriteBufferFull
                                                                   : CContacts::kWriteNoStorage;
}

} // namespace

int CContacts::WriteXMLtoMemNoThrow(unsigned char *buffer, unsigned int size, unsigned int growBy,
                                    unsigned char **text) noexcept
{
    *text = nullptr;
    try {
        *text = documentInMemory(*this, buffer, size, growBy);
        return kWriteDone;
    } catch (const CJobFileMemoryError &e) {
        return failureOf(e);
    } catch (const std::bad_alloc &) {
        return kWriteNoStorage;
    } catch (...) {
        return kWriteOther;
    }
}

int CContacts::WriteXMLNoThrow(const std::string &path, int *error) noexcept
{
    *error = 0;
    try {
        documentToFile(*this, path);
        return kWriteDone;
    } catch (const CContactsFileError &e) {
        *error = e.GetError();
        return kWriteFileFailed;
    } catch (const CJobFileMemoryError &e) {
        return failureOf(e);
    } catch (const std::bad_alloc &) {
        return kWriteNoStorage;
    } catch (...) {
        return kWriteOther;
    }
}

// ---- CContactsFileError ------------------------------------------------------

namespace {

std::string fileErrorText(const std::string &path, int error)
{
    return "cannot write the contacts file " + path + ": " + std::strerror(error);
}

} // namespace

CContactsFileError::CContactsFileError(const std::string &path, int error)
    : std::runtime_error(fileErrorText(path, error)), m_path(path), m_error(error)
{
}

CContactsFileError::~CContactsFileError() = default;

const std::string &CContactsFileError::GetPath() const noexcept { return m_path; }

int CContactsFileError::GetError() const noexcept { return m_error; }
