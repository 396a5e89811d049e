// The contact classes: a job's contacts written as one XML document.
#include "contacts/reported.h"
#include "qv2_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Has no line feed after it, so the root tag follows directly on the same line.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// One element with a member as its content: opening tag, value, closing tag.
template <class T>
struct Element {
    // Both tags are stored whole, so writing an element takes three plain writes and builds no
    // string.
    const char *open;
    const char *close;
    // A pointer to member, not to a string: the tables are constant and shared, and writeElements
    // applies this to the object at hand.
    std::string T::*member;
};

// Row order is document order, here and in the tables below, so moving a row changes the output.
const Element<CAddress> kAddressElements[] = {
    {"<City>", "</City>", &CAddress::m_strCity},
    {"<Country>", "</Country>", &CAddress::m_strCountry},
    {"<CountryCode>", "</CountryCode>", &CAddress::m_strCountryCode},
    {"<PostalCode>", "</PostalCode>", &CAddress::m_strPostalCode},
    {"<Region>", "</Region>", &CAddress::m_strRegion},
    {"<Street>", "</Street>", &CAddress::m_strStreet},
};

// The person's channels have no row here; writeXML for CPerson adds them after these four.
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

// XML names are case sensitive, so the lower-case start of jobDueDate is part of the output and
// must not be tidied to match its neighbours.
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
    // The name is set in each row, while `open` and `close` are either both set or both null.
    // writeXML tests only `open` and then relies on `close`.
    const char *name;
    const char *open;
    const char *close;
};

// A row's position is its channel number: Phone is 0, Email 1, Fax 2, up to InstantMessaging at 6.
// New types belong at the end, since inserting one would renumber those after it.
const ChannelType kChannelTypes[] = {
    {"Phone", "<Phone>", "</Phone>"},
    {"Email", "<Email>", "</Email>"},
    {"Fax", nullptr, nullptr},
    {"WWW", nullptr, nullptr},
    {"JMF", nullptr, nullptr},
    {"PrivateDirectory", nullptr, nullptr},
    {"InstantMessaging", nullptr, nullptr},
};

// Answers null for a number outside the table, such as 7 or the -1 a new CChannelItem starts with,
// so callers must test the result.
const ChannelType *channelType(std::int32_t number)
{
    // Held as a signed number so that the comparison below stays signed.
    const std::int32_t count = sizeof kChannelTypes / sizeof kChannelTypes[0];
    return number >= 0 && number < count ? &kChannelTypes[number] : nullptr;
}

// Deletes the owned items in list order, skipping null entries.
template <class Item>
void deleteAll(std::list<Item *> &items)
{
    for (Item *item : items)
        delete item;
    // The pointers are dangling after the loop, so the list is emptied before anyone can follow
    // them.
    items.clear();
}

struct FileCloser {
    // Ignores what fclose answers, which suits the error paths. On success documentToFile closes
    // the file itself to see that answer. unique_ptr does not call this for a null pointer, so a
    // failed fopen is no problem.
    void operator()(std::FILE *f) const { std::fclose(f); }
};

} // namespace

// ---- The writing, once, as code that raises ------------------------------------
//
// Where failures reach the program as codes (QV2_CONTACTS_RAISE_IN_CALLER),
// the exported operations are the NoThrow forms around these; elsewhere the
// operations are these and the NoThrow forms catch what they raise.

namespace {

// An object of element members, between its tags: its `elements`, then
// what `more` writes after them.
template <class T, std::size_t N, class More>
void writeElements(T &object, CJobFile &file, const Element<T> (&elements)[N], More more)
{
    // Calls the object's own method and not writeTag directly, so an override decides the wrapper.
    // For the four classes written this way it adds nothing.
    object.WriteXMLTag(file, 1);
    for (const Element<T> &e : elements) {
        file.WriteString(e.open);
        // Writes up to the first zero byte of the value. A city of Bonn gives <City>Bonn</City>,
        // and an empty one still gives <City></City>, so the element is present either way.
        file.WriteString((object.*e.member).c_str());
        file.WriteString(e.close);
    }
    // Runs after the table's elements but before the closing tag, so what it writes stays inside
    // the object.
    more();
    object.WriteXMLTag(file, 0);
}

void writeXML(CAddress &a, CJobFile &file)
{
    writeElements(a, file, kAddressElements, [] {});
}

void writeXML(CPerson &p, CJobFile &file)
{
    // The channels are nested in the person, so Phone and Email elements come directly after
    // NamePrefix.
    writeElements(p, file, kPersonElements, [&] { p.m_comChannels.WriteXML(file); });
}

void writeXML(CCompany &c, CJobFile &file)
{
    writeElements(c, file, kCompanyElements, [] {});
}

void writeXML(CExtraInfo &x, CJobFile &file)
{
    // The fixed elements follow the three real ones and are the same for each job.
    writeElements(x, file, kExtraInfoElements, [&] {
        for (const char *fixed : kExtraInfoFixed)
            file.WriteString(fixed);
    });
}

void writeXML(CChannelItem &c, CJobFile &file)
{
    // Type 0 with value 123 writes <Phone>123</Phone>. A Fax, or a channel still at -1, leaves no
    // trace in the document, and that is not treated as an error.
    const ChannelType *type = channelType(c.m_nChannelType);
    if (!type || !type->open)
        return;
    file.WriteString(type->open);
    file.WriteString(c.m_strValue.c_str());
    file.WriteString(type->close);
}

void writeXML(CComChannels &channels, CJobFile &file)
{
    channels.WriteXMLTag(file, 1);
    // Null entries are possible because AddChannelItem takes the pointer unchecked.
    for (CChannelItem *item : channels.m_channelItems)
        if (item)
            item->WriteXML(file);
    channels.WriteXMLTag(file, 0);
}

void writeXML(CContactItem &c, CJobFile &file)
{
    // Address, person and company come in this fixed order. The generic writeTag serves this
    // class, so no element surrounds them.
    c.WriteXMLTag(file, 1);
    c.m_address.WriteXML(file);
    c.m_person.WriteXML(file);
    c.m_company.WriteXML(file);
    c.WriteXMLTag(file, 0);
}

void writeXML(CContacts &contacts, CJobFile &file)
{
    // XML allows the declaration only at the very start, so it goes ahead of the root tag.
    file.WriteString(kDeclaration);
    contacts.WriteXMLTag(file, 1);
    // One contact only: the first that is there.
    for (CContactItem *item : contacts.m_contactItems) {
        // With a list of null, A, B only A is written. With no usable contact the document is
        // still complete: declaration, root tag and job information.
        if (item) {
            item->WriteXML(file);
            break;
        }
    }
    contacts.m_extraInfo.WriteXML(file);
    contacts.WriteXMLTag(file, 0);
}

// Wrapper tags: none, but for two classes.
template <class T>
void writeTag(T &, CJobFile &, int)
{
}

// As a non-template overload this is preferred to the empty template above. writeXML for a channel
// does not call it, so the tag does not appear around the channels of a written document.
void writeTag(CChannelItem &, CJobFile &file, int open)
{
    file.WriteString(open ? "<CHANNEL_ITEM>" : "</CHANNEL_ITEM>");
}

// Supplies the document's root element.
void writeTag(CContacts &, CJobFile &file, int open)
{
    file.WriteString(open ? "<JOBINFO>" : "</JOBINFO>");
}

void writeChannelType(CChannelItem &c, CJobFile &file)
{
    // Unlike writeXML this needs only the name, so type 2 gives <Channel_type>Fax</Channel_type>.
    // An unknown number gives the element with nothing in it.
    const ChannelType *type = channelType(c.m_nChannelType);
    file.WriteString("<Channel_type>");
    if (type)
        file.WriteString(type->name);
    file.WriteString("</Channel_type>");
}

// The channel is unused, but the parameter must stay because QV2_OPERATION passes *this to each
// body.
void writeChannelUsage(CChannelItem &, CJobFile &file)
{
    file.WriteString("<CHANNEL_USAGE>");
    file.WriteString("</CHANNEL_USAGE>");
}

// Takes the contact for the same reason as writeChannelUsage and writes an empty element.
void writeContactType(CContactItem &, CJobFile &file)
{
    file.WriteString("<CONTACT_TYPE>");
    file.WriteString("</CONTACT_TYPE>");
}

template <class Item>
void append(std::list<Item *> &items, Item *item)
{
    // Ownership passes only when this succeeds. If push_back throws, the list is unchanged and the
    // item is still the caller's, which is what QVContactsAddContact counts on when it releases
    // its pointer afterwards. An item must come from new and be added once only, since deleteAll
    // deletes each entry.
    items.push_back(item);
}

} // namespace

using qv2contacts::reported;

// One operation of a class, Name(Params), over the raising Body(*this, Args).
#if defined(QV2_CONTACTS_RAISE_IN_CALLER)
#  define QV2_OPERATION(Class, Name, Params, Body, ...)                                                                \
    int Class::Name##NoThrow Params noexcept                                                                           \
    {                                                                                                                  \
      return reported([&] { Body(*this, __VA_ARGS__); });                                                              \
    }
#else
// Params arrives as one parenthesised argument and becomes the parameter list, while the trailing
// arguments are the bare names to forward. For AddChannelItem this yields a void method calling
// appendChannel(*this, item), and AddChannelItemNoThrow, which runs that method inside `reported`
// and returns its int.
#  define QV2_OPERATION(Class, Name, Params, Body, ...)                                                                \
    void Class::Name Params                                                                                            \
    {                                                                                                                  \
      Body(*this, __VA_ARGS__);                                                                                        \
    }                                                                                                                  \
    int Class::Name##NoThrow Params noexcept                                                                           \
    {                                                                                                                  \
      return reported([&] { Name(__VA_ARGS__); });                                                                     \
    }
#endif

// The two XMLObject operations of a class: on Windows its overrides; else
// its overrides and, once in XMLObject, the NoThrow forms over them.
#if defined(QV2_CONTACTS_RAISE_IN_CALLER)
#  define QV2_XML_OPERATIONS(Class)                                                                                    \
    int Class::WriteXMLNoThrow(CJobFile &file) noexcept                                                                \
    {                                                                                                                  \
      return reported([&] { writeXML(*this, file); });                                                                 \
    }                                                                                                                  \
    int Class::WriteXMLTagNoThrow(CJobFile &file, int open) noexcept                                                   \
    {                                                                                                                  \
      return reported([&] { writeTag(*this, file, open); });                                                           \
    }
#else
// Inside each class *this has that class's type, which picks the matching writeXML and writeTag
// overloads. The NoThrow forms are not repeated per class, because those in XMLObject reach these
// overrides by virtual call.
#  define QV2_XML_OPERATIONS(Class)                                                                                    \
    void Class::WriteXML(CJobFile &file)                                                                               \
    {                                                                                                                  \
      writeXML(*this, file);                                                                                           \
    }                                                                                                                  \
    void Class::WriteXMLTag(CJobFile &file, int open)                                                                  \
    {                                                                                                                  \
      writeTag(*this, file, open);                                                                                     \
    }
#endif

// ---- XMLObject ---------------------------------------------------------------

XMLObject::XMLObject() = default;

XMLObject::~XMLObject() = default;

#if !defined(QV2_CONTACTS_RAISE_IN_CALLER)
// Makes a caller's new expression allocate within the library, matching operator delete below. The
// library deletes items that callers created, so both ends must use one heap.
void *XMLObject::operator new(std::size_t bytes)
{
    return ::operator new(bytes);
}

// WriteXML is a virtual call, so this single definition serves each derived class.
int XMLObject::WriteXMLNoThrow(CJobFile &file) noexcept
{
    return reported([&] { WriteXML(file); });
}

int XMLObject::WriteXMLTagNoThrow(CJobFile &file, int open) noexcept
{
    return reported([&] { WriteXMLTag(file, open); });
}
#endif

// Gives null where the operator above would throw, and its memory is released by the same operator
// delete.
void *XMLObject::NewNoThrow(std::size_t bytes) noexcept
{
    return ::operator new(bytes, std::nothrow);
}

// Counterpart to both allocation functions above; changing where one of the three gets or returns
// memory means changing all of them.
void XMLObject::operator delete(void *block) noexcept
{
    ::operator delete(block);
}

// ---- The contact classes -----------------------------------------------------

CAddress::CAddress() = default;
CAddress::~CAddress() = default;
QV2_XML_OPERATIONS(CAddress)

CPerson::CPerson() = default;
CPerson::~CPerson() = default;
QV2_XML_OPERATIONS(CPerson)

CCompany::CCompany() = default;
CCompany::~CCompany() = default;
QV2_XML_OPERATIONS(CCompany)

CExtraInfo::CExtraInfo() = default;
CExtraInfo::~CExtraInfo() = default;
QV2_XML_OPERATIONS(CExtraInfo)

CChannelItem::CChannelItem() : m_nChannelType(-1) {}
CChannelItem::~CChannelItem() = default;
QV2_XML_OPERATIONS(CChannelItem)
QV2_OPERATION(CChannelItem, WriteChannelType, (CJobFile & file), writeChannelType, file)
QV2_OPERATION(CChannelItem, WriteChannelUsage, (CJobFile & file), writeChannelUsage, file)

CComChannels::CComChannels() = default;
// Channels handed to AddChannelItem die with the set, so callers must not delete them or use them
// afterwards.
CComChannels::~CComChannels()
{
    deleteAll(m_channelItems);
}
QV2_XML_OPERATIONS(CComChannels)

namespace {

// Names the list for `append`, because the macro can pass only the object and the item.
void appendChannel(CComChannels &c, CChannelItem *item)
{
    append(c.m_channelItems, item);
}
void appendContact(CContacts &c, CContactItem *item)
{
    append(c.m_contactItems, item);
}

} // namespace

QV2_OPERATION(CComChannels, AddChannelItem, (CChannelItem * item), appendChannel, item)

CContactItem::CContactItem() = default;
CContactItem::~CContactItem() = default;
QV2_XML_OPERATIONS(CContactItem)
QV2_OPERATION(CContactItem, WriteContactType, (CJobFile & file), writeContactType, file)

// ---- CContacts ---------------------------------------------------------------

CContacts::CContacts() = default;
// Deleting a contact also destroys its person and, through that, the person's channels, so this
// one call frees the whole tree.
CContacts::~CContacts()
{
    deleteAll(m_contactItems);
}
QV2_XML_OPERATIONS(CContacts)
QV2_OPERATION(CContacts, AddContactItem, (CContactItem * item), appendContact, item)

namespace {

// Returns whatever Detach hands over, and from then on it belongs to the caller. Go by the
// returned pointer rather than assuming it equals `buffer`.
unsigned char *documentInMemory(CContacts &contacts, unsigned char *buffer, unsigned int size, unsigned int growBy)
{
    // Should writing fail, the file dies without a detach: the caller's
    // buffer is left as it was and stays the caller's.
    CJobFile file;
    // Without a buffer the file manages its own memory, and size and growBy are ignored.
    if (buffer)
        file.Attach(buffer, size, growBy);
    contacts.WriteXML(file);
    // Adds the literal's terminating zero byte, so the result can be read as a C string.
    // documentToFile leaves it out, so the file holds the document alone.
    file.Write("", 1);
    return file.Detach();
}

void documentToFile(CContacts &contacts, const std::string &path)
{
    // The document is finished in memory before the file is opened, because opening with wb
    // empties an existing file. A failure while writing the XML therefore leaves that file
    // untouched.
    CJobFile document;
    contacts.WriteXML(document);

    // Binary mode keeps the C library from translating line ends itself, so the loop below gives
    // the same bytes on each platform.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "wb"));
    if (!out)
        throw CContactsFileError(path, errno);

    // Text mode of the document's stored form: a line feed is stored as
    // carriage return and line feed.
    document.SeekToBegin();
    // Cleared so that a value found later comes from the writing. stdio need not set errno on
    // failure, in which case EIO is reported instead.
    errno = 0;
    unsigned char chunk[1024];
    // Twice the chunk covers the worst case: 1024 line feeds become 2048 bytes.
    unsigned char text[2 * sizeof chunk];
    // Read returns 0 at the end of the document. Each byte is converted without regard to its
    // neighbours, so it does not matter where a chunk ends.
    for (std::size_t n; (n = document.Read(chunk, sizeof chunk)) != 0;) {
        std::size_t t = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The three bytes a, line feed, b leave as four: a, carriage return, line feed, b.
            if (chunk[i] == '\n')
                text[t++] = '\r';
            text[t++] = chunk[i];
        }
        // A short count is a failure even if some bytes were written.
        if (std::fwrite(text, 1, t, out.get()) != t)
            throw CContactsFileError(path, errno ? errno : EIO);
    }
    // release() comes first so that FileCloser does not close the file a second time. fclose
    // writes out what is still buffered, so a full disk may show only here and its answer must be
    // checked.
    if (std::fclose(out.release()) != 0)
        throw CContactsFileError(path, errno ? errno : EIO);
}

} // namespace

#ifndef QV2_CONTACTS_RAISE_IN_CALLER
unsigned char *CContacts::WriteXMLtoMem(unsigned char *buffer, unsigned int size, unsigned int growBy)
{
    return documentInMemory(*this, buffer, size, growBy);
}

// Overloads the WriteXML that takes a CJobFile; the argument type alone decides between building
// the document and saving it.
void CContacts::WriteXML(const std::string &path)
{
    documentToFile(*this, path);
}
#endif

int CContacts::WriteXMLtoMemNoThrow(unsigned char *buffer, unsigned int size, unsigned int growBy,
                                    unsigned char **text) noexcept
{
    *text = nullptr;
    // The assignment happens only once the document is complete, so after a failure *text is still
    // null. The int from `reported` tells the kinds of failure apart.
    return reported([&] { *text = documentInMemory(*this, buffer, size, growBy); });
}

int CContacts::WriteXMLNoThrow(const std::string &path, int *error) noexcept
{
    *error = 0;
    // The inner catch picks up the system error and rethrows, leaving `reported` to turn the
    // exception into the returned code. After any other failure *error stays 0, so a failing code
    // with 0 did not come from the file.
    return reported([&] {
        try {
            documentToFile(*this, path);
        } catch (const CContactsFileError &e) {
            *error = e.GetError();
            throw;
        }
    });
}

// ---- CContactsFileError ------------------------------------------------------

namespace {

// A separate function because the base class needs the finished message before the members exist.
std::string fileErrorText(const std::string &path, int error)
{
    return "cannot write the contacts file " + path + ": " + std::strerror(error);
}

} // namespace

// Keeps its own copy of the path, so the exception stays usable after the caller's string is gone.
CContactsFileError::CContactsFileError(const std::string &path, int error)
    : std::runtime_error(fileErrorText(path, error)), m_path(path), m_error(error)
{
}

CContactsFileError::~CContactsFileError() = default;

// The reference points into the exception, so copy the path if it is needed beyond the catch
// block.
const std::string &CContactsFileError::GetPath() const noexcept
{
    return m_path;
}

// The errno value seen at the failure, or EIO where writing or closing set none.
int CContactsFileError::GetError() const noexcept
{
    return m_error;
}
