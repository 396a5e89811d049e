// The contact XML model: the memory file, the contact classes and the
// document they write, in memory, in a file and through the shared library.
#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// ---- helpers -----------------------------------------------------------------

std::string contentOf(CJobFile &file)
{
    // Reads the whole file from the start and puts the position back afterwards, so a test can
    // look at the content in the middle of a series of writes without moving the place of the next
    // one.
    const std::size_t keep = file.GetPosition();
    file.SeekToBegin();
    std::string text;
    char chunk[333];
    // Read returns 0 at the end, and the last piece may be short: 1025 bytes arrive as 333, 333,
    // 333 and 26. Appending by count keeps NUL bytes inside the content.
    for (std::size_t n; (n = file.Read(chunk, sizeof chunk)) != 0;)
        text.append(chunk, n);
    file.Seek(keep);
    return text;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    // A text shorter than the prefix is no error. compare limits the range to what is there, finds
    // the two unequal, and the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes the base class, so the virtual WriteXML of whatever object is passed does the writing. The
// default file grows as needed, which means a failure here is not one of a full buffer.
std::string documentOf(XMLObject &object)
{
    CJobFile file;
    object.WriteXML(file);
    return contentOf(file);
}

unsigned char *mallocFilled(std::size_t size, unsigned char fill)
{
    // The block must come from malloc, because buffers and detached storage are released with free
    // in these tests. Size 0 still asks for one byte: malloc(0) may return null, and a null buffer
    // would turn the case into a default file.
    auto *p = static_cast<unsigned char *>(std::malloc(size ? size : 1));
    std::memset(p, fill, size);
    return p;
}

// Records every piece written through WriteString.
class RecordingFile : public CJobFile {
public:
    std::vector<std::string> pieces;
    int writes = 0;
    void WriteString(const char *text) override
    {
        // A std::string cannot be built from a null pointer, so null is recorded as a marker text.
        // The call is then passed on unchanged, and the base class decides what null means.
        pieces.push_back(text ? text : "(null)");
        CJobFile::WriteString(text);
    }
    void Write(const void *data, std::size_t count) override
    {
        // Counts calls that arrive from the base class's WriteString as well as direct ones, since
        // the base reaches Write through the virtual table.
        ++writes;
        CJobFile::Write(data, count);
    }
};

// A file whose storage hooks fail once `budget` allocations have been made.
class LimitedFile : public CJobFile {
public:
    LimitedFile(int allocations) : budget(allocations) {}
    LimitedFile(unsigned char *buffer, unsigned int size, unsigned int growBy, int allocations)
        : CJobFile(buffer, size, growBy), budget(allocations)
    {
    }
    int budget;
    // Counts refused requests too, so an unchanged value proves that storage was not even asked
    // for.
    int attempts = 0;

protected:
    void *Alloc(std::size_t bytes) override
    {
        ++attempts;
        // The budget is tested before it is lowered. With a budget of 1 the first request sees 1
        // and succeeds, the second sees 0 and gets null, and later ones see negative numbers and
        // fail as well. Alloc and Realloc draw on the same budget.
        return budget-- > 0 ? CJobFile::Alloc(bytes) : nullptr;
    }
    void *Realloc(void *block, std::size_t bytes) override
    {
        ++attempts;
        // A refusal leaves the block untouched, as realloc itself does, so the file can go on
        // using its old storage.
        return budget-- > 0 ? CJobFile::Realloc(block, bytes) : nullptr;
    }
};

std::string tempDir()
{
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal. The returned pointer leads into the array and is copied into
    // the string before the array goes out of scope. Failure gives an empty string, which the
    // callers assert against.
    char templ[] = "/tmp/qv2-contacts-XXXXXX";
    const char *dir = mkdtemp(templ);
    return dir ? dir : "";
}

std::string readFile(const std::string &path)
{
    // Binary mode keeps carriage returns visible to the comparison. A file that cannot be opened
    // reads as empty text, so a missing file shows up as a mismatch and not as an exception.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts a carriage return before each line feed without looking at what precedes it. A text that
// already holds "\r\n" therefore becomes "\r\r\n", which is what the file writer is expected to
// store.
std::string withCrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string runCommand(const std::string &cmd, int *status)
{
    // Error output is joined to standard output, so compiler messages end up in the returned text.
    // The status is the raw value from pclose, which is 0 for a command that ran and exited with
    // 0, and -1 if no process could be started.
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[512];
    // The pipe is read to its end before pclose. Closing it early could leave the child writing
    // into a pipe without a reader and change its exit status.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) != 0;)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// ---- the documents -----------------------------------------------------------

const char kDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The worked example: city Town, family name Roe, one Phone 555, company
// Print, customer number C1.
const std::string kWorkedExample =
    R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
    R"(<City>Town</City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
    R"(<FamilyName>Roe</FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix></NamePrefix><Phone>555</Phone>)"
    R"(<OrganizationName>Print</OrganizationName><OrganizationUnit></OrganizationUnit>)"
    R"(<CustomerID>C1</CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
    R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
    R"(</JOBINFO>)";

// Returns an item that belongs to the caller until it is added to a channel list or put in a
// unique_ptr. The type is a plain number, so numbers without a name can be set as well.
CChannelItem *channel(std::int32_t type, const std::string &value)
{
    auto *c = new CChannelItem;
    c->m_nChannelType = type;
    c->m_strValue = value;
    return c;
}

// Builds the model whose text is kWorkedExample. The caller program near the end builds the same
// one by hand and its output is compared with that text, so a change to a value here has to be
// made in all three places.
void buildWorkedExample(CContacts &contacts)
{
    auto *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    item->m_person.m_strFamilyName = "Roe";
    item->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kPhone, "555"));
    item->m_company.m_strOrganizationName = "Print";
    contacts.AddContactItem(item);
    contacts.m_extraInfo.m_strCustomerID = "C1";
}

// One model and the exact document it must give. The build function receives an empty CContacts
// and adds to it; items it creates pass to that object.
struct GoldenCase {
    const char *name;
    std::function<void(CContacts &)> build;
    std::string expected;
};

const std::vector<GoldenCase> &goldenCases()
{
    // Built on the first call and then shared by reference, so the long expected texts are put
    // together once and stay valid for the whole run.
    static const std::vector<GoldenCase> cases = {
        {"worked example", buildWorkedExample, kWorkedExample},
        {"no contact items", [](CContacts &) {},
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<CustomerID></CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"job information only",
         [](CContacts &c) {
             // Without an item the address, person and company elements are missing altogether.
             // With an item that has nothing set they are present but empty, as the next case
             // shows.
             c.m_extraInfo.m_strCustomerID = "K-77";
             c.m_extraInfo.m_strJobName = "Spring catalogue";
             c.m_extraInfo.m_strJobDueDate = "2024-05-01";
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<CustomerID>K-77</CustomerID><JobName>Spring catalogue</JobName><jobDueDate>2024-05-01</jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"one item with nothing set", [](CContacts &c) { c.AddContactItem(new CContactItem); },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City></City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
         R"(<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix></NamePrefix>)"
         R"(<OrganizationName></OrganizationName><OrganizationUnit></OrganizationUnit>)"
         R"(<CustomerID></CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"two items: the first only",
         [](CContacts &c) {
             // Both items carry a city and the second an email channel as well, so any part of the
             // second one that slipped into the document would be visible.
             auto *first = new CContactItem;
             first->m_address.m_strCity = "First";
             auto *second = new CContactItem;
             second->m_address.m_strCity = "Second";
             second->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kEmail, "second@x"));
             c.AddContactItem(first);
             c.AddContactItem(second);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City>First</City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
         R"(<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix></NamePrefix>)"
         R"(<OrganizationName></OrganizationName><OrganizationUnit></OrganizationUnit>)"
         R"(<CustomerID></CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"Fax then Email: the Email only, after NamePrefix",
         [](CContacts &c) {
             auto *item = new CContactItem;
             item->m_person.m_strNamePrefix = "Dr.";
             // The fax channel comes first, which shows that a channel without an element is
             // passed over and does not end the channel list.
             item->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kFax, "0123 456"));
             item->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kEmail, "roe@print.example"));
             c.AddContactItem(item);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City></City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
         R"(<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix>Dr.</NamePrefix><Email>roe@print.example</Email>)"
         R"(<OrganizationName></OrganizationName><OrganizationUnit></OrganizationUnit>)"
         R"(<CustomerID></CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"markup characters are written unchanged",
         [](CContacts &c) {
             auto *item = new CContactItem;
             // Markup characters are placed in an item value, a channel value and a job value, so
             // the three places that write values are each seen to copy them as they are.
             item->m_company.m_strOrganizationName = "Roe & Sons <Print>";
             item->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kPhone, "<555>&\"'"));
             c.AddContactItem(item);
             c.m_extraInfo.m_strJobName = "a<b&c";
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City></City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
         R"(<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix></NamePrefix><Phone><555>&"'</Phone>)"
         R"(<OrganizationName>Roe & Sons <Print></OrganizationName><OrganizationUnit></OrganizationUnit>)"
         R"(<CustomerID></CustomerID><JobName>a<b&c</JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"every member set: order, reserved members and lists never written",
         [](CContacts &c) {
             auto *item = new CContactItem;
             // Contact types, usages and the reserved members are filled with words that do not
             // occur in the expected text. A document that wrote one of them would differ.
             item->m_contactTypes = {"Customer", "Billing"};
             CAddress &a = item->m_address;
             a.m_strCity = "Town";
             a.m_strCountry = "Land";
             a.m_strCountryCode = "LD";
             a.m_strReserved1 = "RESERVED";
             a.m_strPostalCode = "12345";
             a.m_strRegion = "North";
             a.m_strStreet = "1 Main Street";
             a.m_strReserved2 = "RESERVED";
             CPerson &p = item->m_person;
             p.m_strReserved1 = "RESERVED";
             p.m_strFamilyName = "Roe";
             p.m_strFirstName = "Jane";
             p.m_strJobTitle = "Buyer";
             p.m_strNamePrefix = "Ms";
             p.m_strReserved2 = "RESERVED";
             // every type number; only Phone and Email are written, in the order added
             const std::int32_t types[] = {1, 9, 2, 3, 4, 5, 6, -1, 0, 1};
             // The value names the type, so the output can be traced: types 1, 0 and 1 come out as
             // v1, v0, v1. The order is the order of adding, not of type, and a repeated type is
             // written twice.
             for (std::int32_t t : types) {
                 CChannelItem *ch = channel(t, "v" + std::to_string(t));
                 ch->m_usages = {"RESERVED"};
                 ch->m_strReserved = "RESERVED";
                 p.m_comChannels.AddChannelItem(ch);
             }
             item->m_company.m_strOrganizationName = "Print";
             item->m_company.m_strOrganizationUnit = "Sales";
             c.AddContactItem(item);
             c.m_extraInfo.m_strCustomerID = "C1";
             c.m_extraInfo.m_strJobName = "Job";
             c.m_extraInfo.m_strJobDueDate = "tomorrow";
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City>Town</City><Country>Land</Country><CountryCode>LD</CountryCode><PostalCode>12345</PostalCode><Region>North</Region><Street>1 Main Street</Street>)"
         R"(<FamilyName>Roe</FamilyName><FirstName>Jane</FirstName><JobTitle>Buyer</JobTitle><NamePrefix>Ms</NamePrefix>)"
         R"(<Email>v1</Email><Phone>v0</Phone><Email>v1</Email>)"
         R"(<OrganizationName>Print</OrganizationName><OrganizationUnit>Sales</OrganizationUnit>)"
         R"(<CustomerID>C1</CustomerID><JobName>Job</JobName><jobDueDate>tomorrow</jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"null entries are skipped: the first item that is there is written",
         [](CContacts &c) {
             // Nulls stand before and after the real item, and one before the real channel.
             // Writing must neither follow them nor take the leading null for the first item.
             c.AddContactItem(nullptr);
             auto *item = new CContactItem;
             item->m_address.m_strCity = "Town";
             item->m_person.m_comChannels.AddChannelItem(nullptr);
             item->m_person.m_comChannels.AddChannelItem(channel(CChannelItem::kPhone, "555"));
             c.AddContactItem(item);
             c.AddContactItem(nullptr);
         },
         R"(<?xml version="1.0" encoding="UTF-8"?><JOBINFO>)"
         R"(<City>Town</City><Country></Country><CountryCode></CountryCode><PostalCode></PostalCode><Region></Region><Street></Street>)"
         R"(<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle><NamePrefix></NamePrefix><Phone>555</Phone>)"
         R"(<OrganizationName></OrganizationName><OrganizationUnit></OrganizationUnit>)"
         R"(<CustomerID></CustomerID><JobName></JobName><jobDueDate></jobDueDate>)"
         R"(<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan><Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>)"
         R"(</JOBINFO>)"},
        {"8-bit bytes and line feeds kept, a value ends at its first NUL",
         [](CContacts &c) {
             // The explicit length of 5 is needed, because the constructor from a plain literal
             // would stop at the NUL and the member would hold just "ab". The member really holds
             // five bytes and the document shows two.
             c.m_extraInfo.m_strCustomerID = std::string("ab\0cd", 5);
             // These bytes need an ordinary literal, here and in the expected text, because a raw
             // literal would keep the backslashes as characters.
             c.m_extraInfo.m_strJobName = "Caf\xc3\xa9\n\xff";
         },
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><JOBINFO>"
         "<CustomerID>ab</CustomerID><JobName>Caf\xc3\xa9\n\xff</JobName><jobDueDate></jobDueDate>"
         "<additionaljobinstruction></additionaljobinstruction><SpotColors></SpotColors><Color_Cyan></Color_Cyan>"
         "<Color_Magenta></Color_Magenta><Color_Black></Color_Black><Color_Yellow></Color_Yellow>"
         "</JOBINFO>"},
    };
    return cases;
}

// ---- CJobFile ----------------------------------------------------------------

const int kDefault = -1; // buffer size of a default-constructed file

// A series of writes to one file and the state it must leave. Length, capacity and position are
// those after the last write, including one that raised, so they also show what a refused write
// leaves behind.
struct GrowthCase {
    const char *name;
    int bufferSize; // kDefault: default constructor; otherwise a caller buffer of this size
    unsigned int growBy;
    std::vector<std::size_t> writes;
    int throwsAt; // index of the write that raises, -1 for none
    // Compared when a write raises. In the other rows it is a filler.
    CJobFileMemoryError::Reason reason;
    std::size_t length, capacity, position;
    bool nullBuffer; // the caller passes a null buffer with that size
};

TEST(JobFile, GrowthCallerBuffersAndFixedFiles)
{
    using R = CJobFileMemoryError;
    // Capacity grows from the buffer's size in whole grow-by steps until the data fits. With size
    // 10 and grow-by 16, 11 bytes give 26 and 30 bytes give 42, since 26 is too small. A default
    // file starts at 0 with steps of 1024, so 3000 bytes give 3072. A fixed file counts its whole
    // buffer as content from the start, hence length 100 before anything is written. With a null
    // buffer both the size and the grow-by are ignored.
    const GrowthCase cases[] = {
        {"default, nothing written", kDefault, 0, {}, -1, R::kNoStorage, 0, 0, 0, false},
        {"default, one byte: 1024", kDefault, 0, {1}, -1, R::kNoStorage, 1, 1024, 1, false},
        {"default, exactly 1024", kDefault, 0, {1024}, -1, R::kNoStorage, 1024, 1024, 1024, false},
        {"default, 1025 bytes: 2048", kDefault, 0, {1025}, -1, R::kNoStorage, 1025, 2048, 1025, false},
        {"default, 1024 then 1: 2048", kDefault, 0, {1024, 1}, -1, R::kNoStorage, 1025, 2048, 1025, false},
        {"default, 3000 in pieces", kDefault, 0, {1000, 1000, 1000}, -1, R::kNoStorage, 3000, 3072, 3000, false},
        {"grow-by 16, size 10, nothing written", 10, 16, {}, -1, R::kNoStorage, 0, 10, 0, false},
        {"grow-by 16, size 10, 30 bytes: 42", 10, 16, {30}, -1, R::kNoStorage, 30, 42, 30, false},
        {"grow-by 16, size 10, 5 then 25: 42", 10, 16, {5, 25}, -1, R::kNoStorage, 30, 42, 30, false},
        {"grow-by 16, size 10, 10 fits", 10, 16, {10}, -1, R::kNoStorage, 10, 10, 10, false},
        {"grow-by 16, size 10, 11: 26", 10, 16, {11}, -1, R::kNoStorage, 11, 26, 11, false},
        {"grow-by 16, size 0, 1: 16", 0, 16, {1}, -1, R::kNoStorage, 1, 16, 1, false},
        {"fixed 100, nothing written: length 100", 100, 0, {}, -1, R::kNoStorage, 100, 100, 0, false},
        {"fixed 100, 40 overwrite the start", 100, 0, {40}, -1, R::kNoStorage, 100, 100, 40, false},
        {"fixed 100, exactly 100", 100, 0, {100}, -1, R::kNoStorage, 100, 100, 100, false},
        {"fixed 100, 101 at once raise", 100, 0, {101}, 0, R::kFixedBufferFull, 100, 100, 0, false},
        {"fixed 100, the 101st byte raises", 100, 0, {100, 1}, 1, R::kFixedBufferFull, 100, 100, 100, false},
        {"fixed 100, 60 then 41 raise", 100, 0, {60, 41}, 1, R::kFixedBufferFull, 100, 100, 60, false},
        {"fixed 0, any byte raises", 0, 0, {1}, 0, R::kFixedBufferFull, 0, 0, 0, false},
        {"null buffer: a default file", 100, 0, {}, -1, R::kNoStorage, 0, 0, 0, true},
        {"null buffer with grow-by 16: grows by 1024", 100, 16, {1}, -1, R::kNoStorage, 1, 1024, 1, true},
        {"default, position overflow", kDefault, 0, {1, SIZE_MAX}, 1, R::kNoStorage, 1, 1024, 1, false},
    };
    for (const GrowthCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The writes use letters from 'a' on, so this value marks bytes that no write has reached.
        const unsigned char fill = 0xEE;
        unsigned char *buffer = nullptr;
        if (c.bufferSize != kDefault && !c.nullBuffer)
            buffer = mallocFilled(static_cast<std::size_t>(c.bufferSize), fill);
        {
            // The pointer lets one of two constructors be chosen at run time. The enclosing braces
            // destroy the file before the buffer is freed below, so the file never outlives the
            // memory it points to.
            std::unique_ptr<CJobFile> file(
                c.bufferSize == kDefault ? new CJobFile
                                         : new CJobFile(buffer, static_cast<unsigned int>(c.bufferSize), c.growBy));
            EXPECT_EQ(file->GetPosition(), 0u);
            std::string expected;
            // A fixed file presents the buffer's bytes as its content at once. A file that can
            // grow starts empty even though its buffer holds the same filling.
            if (c.growBy == 0 && buffer)
                expected.assign(static_cast<std::size_t>(c.bufferSize), static_cast<char>(fill));
            std::size_t at = 0;
            for (std::size_t i = 0; i < c.writes.size(); ++i) {
                const std::size_t n = c.writes[i];
                // A count that cannot be stored is refused before a byte is read.
                const std::string data(n == SIZE_MAX ? 1 : n, static_cast<char>('a' + i));
                bool threw = false;
                try {
                    file->Write(data.data(), n);
                } catch (const CJobFileMemoryError &e) {
                    threw = true;
                    EXPECT_EQ(e.GetReason(), c.reason);
                    EXPECT_NE(std::string(e.what()), "");
                }
                // An index of -1 equals no write, so those rows demand that nothing is raised. In
                // the others the write at the index must raise and the ones before it must not.
                EXPECT_EQ(threw, static_cast<int>(i) == c.throwsAt) << "write " << i;
                if (!threw) {
                    // One call models both kinds of file. replace cuts the count down to what is
                    // left: in a fixed file of 100, 40 bytes replace the first 40 and the length
                    // stays 100, while in a growing file nothing is left at the end and the data
                    // is appended.
                    expected.replace(at, n, data);
                    // Advanced after a successful write alone, because a refused one leaves the
                    // position where it was.
                    at += n;
                }
            }
            EXPECT_EQ(file->GetLength(), c.length);
            EXPECT_EQ(file->GetBufferSize(), c.capacity);
            EXPECT_EQ(file->GetPosition(), c.position);
            EXPECT_EQ(contentOf(*file), expected);
        }
        // Never detached: the buffer is still the caller's.
        std::free(buffer);
    }
}

TEST(JobFile, WriteStringWritesTheTextThroughWrite)
{
    struct Case {
        const char *name;
        const char *text;
        std::string expected;
        int writes;
    };
    const Case cases[] = {
        {"null writes nothing", nullptr, "start", 0},
        {"empty writes nothing", "", "start", 0},
        {"plain text", "abc", "startabc", 1},
        {"nothing converted or escaped", "<&>\r\n\xe9\xff", "start<&>\r\n\xe9\xff", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFile file;
        // The qualified call skips the recording override and runs the base version directly. That
        // version still calls Write virtually, so the counter sees it, and it is set back to 0
        // before the text under test.
        file.CJobFile::WriteString("start");
        file.writes = 0;
        file.CJobFile::WriteString(c.text);
        EXPECT_EQ(file.writes, c.writes);
        // The expected text includes the five characters of "start". Null and empty text leave the
        // length at 5 and must not call Write even with a count of 0.
        EXPECT_EQ(file.GetLength(), c.expected.size());
        EXPECT_EQ(file.GetPosition(), c.expected.size());
        EXPECT_EQ(contentOf(file), c.expected);
    }
}

TEST(JobFile, ReadSeekAndGaps)
{
    CJobFile file;
    file.WriteString("hello world");
    file.SeekToBegin();
    char buf[8] = {};
    // Eleven bytes read four at a time give 4, 4, 3 and then 0. A short read is the last one with
    // data, and 0 is the end and not an error.
    const char *expected[] = {"hell", "o wo", "rld", ""};
    for (const char *e : expected) {
        const std::size_t n = file.Read(buf, 4);
        EXPECT_EQ(std::string(buf, n), e);
    }
    EXPECT_EQ(file.Read(buf, 4), 0u);
    EXPECT_EQ(file.Read(nullptr, 4), 0u);

    // A write beyond the end fills the gap with zero bytes.
    file.Seek(14);
    // Seeking to 14 in a file of 11 bytes is allowed and does not lengthen it; there is simply
    // nothing to read there. The write that follows puts its byte at index 14, fills 11 to 13 with
    // zeros and makes the length 15.
    EXPECT_EQ(file.Read(buf, 4), 0u);
    file.WriteString("!");
    EXPECT_EQ(contentOf(file), std::string("hello world\0\0\0!", 15));
    file.SeekToBegin();
    // Writing at the start replaces one byte and keeps the rest, so the length stays 15.
    file.WriteString("J");
    file.SeekToEnd();
    EXPECT_EQ(file.GetPosition(), 15u);
    EXPECT_EQ(contentOf(file), std::string("Jello world\0\0\0!", 15));
    // A null source and a count of 0 each make the write do nothing. The length would otherwise
    // become 20.
    file.Write(nullptr, 5);
    file.Write("x", 0);
    EXPECT_EQ(file.GetLength(), 15u);

    // A fixed file cannot be written beyond its end, even after a seek.
    unsigned char fixed[4] = {'a', 'b', 'c', 'd'};
    CJobFile f(fixed, sizeof fixed, 0);
    f.Seek(4);
    EXPECT_THROW(f.WriteString("e"), CJobFileMemoryError);
    // The file remains usable after the refused write. Going back two places leaves exactly the
    // room for "XY", and the bytes land in the caller's array itself, without a copy in between.
    f.Seek(2);
    f.WriteString("XY");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fixed), 4), "abXY");
}

struct DetachCase {
    const char *name;
    int bufferSize; // kDefault or a caller buffer
    unsigned int growBy;
    std::size_t written;
    // Says where the returned pointer must lead: nowhere, back to the buffer that was attached, or
    // to storage the file allocated.
    enum { kNull, kCallerBuffer, kNewStorage } result;
    std::size_t nextCapacity; // capacity after one more byte is written after the detach
};

TEST(JobFile, DetachHandsTheStorageOver)
{
    // The last column shows what a detach does to the growth step. A file with grow-by 16 keeps it
    // and takes 16 bytes next. A fixed file, which could not grow at all, becomes an ordinary one
    // with steps of 1024.
    const DetachCase cases[] = {
        {"default, never written: null", kDefault, 0, 0, DetachCase::kNull, 1024},
        {"default, written", kDefault, 0, 3, DetachCase::kNewStorage, 1024},
        {"grow-by 16, never written: the caller's buffer", 10, 16, 0, DetachCase::kCallerBuffer, 16},
        {"grow-by 16, fits: the caller's buffer", 10, 16, 5, DetachCase::kCallerBuffer, 16},
        {"grow-by 16, outgrown: new storage, the caller's buffer consumed", 10, 16, 30, DetachCase::kNewStorage, 16},
        {"fixed, never written: the caller's buffer", 100, 0, 0, DetachCase::kCallerBuffer, 1024},
        {"fixed, written: the caller's buffer", 100, 0, 100, DetachCase::kCallerBuffer, 1024},
    };
    for (const DetachCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Both the buffer and the file's own storage can be released with free, so the single call
        // at the end of the loop suits each kind of result.
        unsigned char *buffer = c.bufferSize == kDefault ? nullptr : mallocFilled(c.bufferSize, 'x');
        CJobFile file;
        if (buffer)
            file.Attach(buffer, static_cast<unsigned int>(c.bufferSize), c.growBy);
        const std::string data(c.written, 'w');
        file.Write(data.data(), data.size());
        unsigned char *storage = file.Detach();
        switch (c.result) {
        case DetachCase::kNull: EXPECT_EQ(storage, nullptr); break;
        case DetachCase::kCallerBuffer: EXPECT_EQ(storage, buffer); break;
        case DetachCase::kNewStorage:
            // After outgrowing the buffer, the detach gives up the caller's block as well as the
            // file's. The new storage is the one pointer left to free, and freeing the buffer too
            // would be a double free.
            ASSERT_NE(storage, nullptr);
            EXPECT_NE(storage, buffer);
            break;
        }
        if (storage)
            EXPECT_EQ(std::string(reinterpret_cast<char *>(storage), c.written), data);
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.GetPosition(), 0u);
        EXPECT_EQ(file.GetBufferSize(), 0u);
        // The storage is handed over once. A second detach finds an empty file and gives null, so
        // there cannot be two owners.
        EXPECT_EQ(file.Detach(), nullptr);
        // Empty and writable again, into storage of its own.
        file.WriteString("n");
        EXPECT_EQ(file.GetBufferSize(), c.nextCapacity);
        EXPECT_EQ(contentOf(file), "n");
        std::free(storage); // the receiver's; an outgrown caller buffer is already gone
    }
}

TEST(JobFile, CloseAndDestructionFreeOnlyTheFilesOwnStorage)
{
    // Outgrown and closed: the caller's buffer is as it was before the growth.
    unsigned char *buffer = mallocFilled(10, 'x');
    {
        CJobFile file(buffer, 10, 16);
        // Five bytes fit into the buffer. The next ten make 15, which needs 10 + 16 = 26 bytes of
        // new storage, so they are written there and the buffer keeps "abcde" and five fillers.
        file.WriteString("abcde");
        file.WriteString("0123456789");
        EXPECT_EQ(file.GetBufferSize(), 26u);
        file.Close();
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.GetBufferSize(), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 10), "abcdexxxxx");
        file.Attach(buffer, 10, 16); // the same buffer once more, then destroyed
        // Sixteen bytes exceed the ten at once, so the file moves to new storage before copying
        // any of them. That is why the buffer still reads "abcdexxxxx" after the destruction.
        file.WriteString("0123456789abcdef");
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 10), "abcdexxxxx");
    std::free(buffer);

    // Attaching to a file that holds storage of its own releases it first.
    unsigned char local[8] = {};
    CJobFile file;
    file.WriteString("own storage");
    file.Attach(local, sizeof local, 0);
    // The length comes from the attached fixed buffer, 8 bytes, and no longer from the eleven
    // characters written before.
    EXPECT_EQ(file.GetLength(), 8u);
    file.WriteString("fixed");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(local), 5), "fixed");
    file.Close(); // a caller's buffer is never freed (this one is not from malloc)
    file.WriteString("again");
    // Closing ends the fixed mode along with the hold on the array. The next write allocates the
    // default step of 1024.
    EXPECT_EQ(file.GetBufferSize(), 1024u);
}

TEST(JobFile, StorageFailuresLeaveTheFileAsItWas)
{
    struct Case {
        const char *name;
        int bufferSize;
        unsigned int growBy;
        // The number of storage requests that succeed before the hooks begin to refuse.
        int allocations;
        std::vector<std::size_t> writes;
        std::size_t failingWrite;
        std::size_t length, capacity;
    };
    // Each row fails at another stage. 1000 bytes use the one allocation for 1024, and 100 more
    // need a reallocation. With the buffer of 10, 5 bytes need no storage, but 25 more need a move
    // to 42; with a budget of 1 the move succeeds and the 100 bytes after it fail. Length and
    // capacity are those before the failing write.
    const Case cases[] = {
        {"first allocation fails", kDefault, 0, 0, {1}, 0, 0, 0},
        {"growth by reallocation fails", kDefault, 0, 1, {1000, 100}, 1, 1000, 1024},
        {"moving a caller buffer fails", 10, 16, 0, {5, 25}, 1, 5, 10},
        {"growth after a move fails", 10, 16, 1, {5, 25, 100}, 2, 30, 42},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *buffer = c.bufferSize == kDefault ? nullptr : mallocFilled(c.bufferSize, 'x');
        // Follows what the caller's buffer must contain at the end, separately from the content of
        // the file, because the two part once the buffer is outgrown.
        std::string before(buffer ? c.bufferSize : 0, 'x');
        {
            std::unique_ptr<LimitedFile> owner(buffer ? new LimitedFile(buffer, c.bufferSize, c.growBy, c.allocations)
                                                      : new LimitedFile(c.allocations));
            LimitedFile &file = *owner;
            std::string expected;
            for (std::size_t i = 0; i < c.writes.size(); ++i) {
                const std::string data(c.writes[i], static_cast<char>('a' + i));
                if (i == c.failingWrite) {
                    try {
                        file.Write(data.data(), data.size());
                        ADD_FAILURE() << "no exception";
                    } catch (const std::bad_alloc &e) {
                        ASSERT_NE(dynamic_cast<const CJobFileMemoryError *>(&e), nullptr);
                        EXPECT_EQ(static_cast<const CJobFileMemoryError &>(e).GetReason(),
                                  CJobFileMemoryError::kNoStorage);
                    }
                } else {
                    file.Write(data.data(), data.size());
                    expected += data;
                    // Data reaches the buffer for as long as the total fits. After 5 bytes it is
                    // "aaaaaxxxxx"; the write that brings the total to 30 goes to new storage and
                    // changes nothing here.
                    if (buffer && expected.size() <= static_cast<std::size_t>(c.bufferSize))
                        before.replace(0, expected.size(), expected);
                }
            }
            EXPECT_EQ(file.GetLength(), c.length);
            EXPECT_EQ(file.GetBufferSize(), c.capacity);
            EXPECT_EQ(file.GetPosition(), c.length);
            EXPECT_EQ(contentOf(file), expected);
        }
        // Destroyed without a detach: the caller's buffer is intact and still
        // the caller's; the file's own storage is gone with the file.
        if (buffer)
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), c.bufferSize), before);
        // Default files have a null buffer, for which free does nothing.
        std::free(buffer);
    }
}

TEST(JobFile, OverflowIsRefusedWithoutAllocating)
{
    // A budget of 100 rules out a storage failure, so the exceptions below come from the size
    // check.
    LimitedFile file(100);
    file.WriteString("x");
    const int attempts = file.attempts;
    // One byte is all there is to read. A count that was not refused first would make the copy run
    // far past it.
    const char byte = 'y';
    EXPECT_THROW(file.Write(&byte, SIZE_MAX), CJobFileMemoryError);
    // At position 1 this count adds up to SIZE_MAX without wrapping, whereas the count above wraps
    // to 0. This one overflows when the size is rounded up to a step of 1024, so both sums need a
    // check.
    EXPECT_THROW(file.Write(&byte, SIZE_MAX - 1), CJobFileMemoryError);
    EXPECT_EQ(file.attempts, attempts);
    EXPECT_EQ(contentOf(file), "x");
}

// ---- the contact classes -----------------------------------------------------

TEST(Contacts, GoldenDocuments)
{
    for (const GoldenCase &c : goldenCases()) {
        SCOPED_TRACE(c.name);
        // A new model for each case, because the build functions add to what they are given.
        CContacts contacts;
        c.build(contacts);
        const std::string first = documentOf(contacts);
        EXPECT_EQ(first, c.expected);
        // Writing again gives the same text.
        EXPECT_EQ(documentOf(contacts), first);
        // In memory: the text and one NUL, the caller's to free.
        unsigned char *mem = contacts.WriteXMLtoMem(nullptr, 0, 0);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(mem), c.expected.size()), c.expected);
        // The closing NUL belongs to the memory form alone. The text from documentOf ends with the
        // last tag, so the block must be one byte longer than the document.
        EXPECT_EQ(mem[c.expected.size()], '\0');
        std::free(mem);
    }
}

TEST(Contacts, EachPieceIsOneWriteString)
{
    // Compares the sequence of calls and not the joined text, since a derived file that overrides
    // WriteString sees the calls.
    struct Case {
        const char *name;
        std::function<void(CJobFile &)> write;
        std::vector<std::string> pieces;
    };
    // An element with a value takes three calls: opening tag, value, closing tag. An empty value
    // is still a call with empty text, and a derived file can rely on that rhythm. Elements that
    // never hold a value are one call each.
    const Case cases[] = {
        {"company",
         [](CJobFile &f) {
             CCompany c;
             c.m_strOrganizationName = "Roe & <Sons>";
             c.WriteXML(f);
         },
         {"<OrganizationName>", "Roe & <Sons>", "</OrganizationName>", "<OrganizationUnit>", "",
          "</OrganizationUnit>"}},
        {"job information: fixed elements one piece each",
         [](CJobFile &f) { CExtraInfo().WriteXML(f); },
         {"<CustomerID>", "", "</CustomerID>", "<JobName>", "", "</JobName>", "<jobDueDate>", "", "</jobDueDate>",
          "<additionaljobinstruction></additionaljobinstruction>", "<SpotColors></SpotColors>",
          "<Color_Cyan></Color_Cyan>", "<Color_Magenta></Color_Magenta>", "<Color_Black></Color_Black>",
          "<Color_Yellow></Color_Yellow>"}},
        {"email channel, no wrapper",
         [](CJobFile &f) {
             // No list owns this item, so the unique_ptr deletes it.
             std::unique_ptr<CChannelItem> c(channel(CChannelItem::kEmail, "a@b"));
             c->WriteXML(f);
         },
         {"<Email>", "a@b", "</Email>"}},
        {"fax channel writes nothing",
         [](CJobFile &f) {
             std::unique_ptr<CChannelItem> c(channel(CChannelItem::kFax, "1"));
             c->WriteXML(f);
         },
         {}},
        {"a new channel item has no type and writes nothing", [](CJobFile &f) { CChannelItem().WriteXML(f); }, {}},
        {"root without items",
         [](CJobFile &f) { CContacts().WriteXML(f); },
         {kDeclaration, "<JOBINFO>", "<CustomerID>", "", "</CustomerID>", "<JobName>", "", "</JobName>", "<jobDueDate>",
          "", "</jobDueDate>", "<additionaljobinstruction></additionaljobinstruction>", "<SpotColors></SpotColors>",
          "<Color_Cyan></Color_Cyan>", "<Color_Magenta></Color_Magenta>", "<Color_Black></Color_Black>",
          "<Color_Yellow></Color_Yellow>", "</JOBINFO>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFile file;
        c.write(file);
        EXPECT_EQ(file.pieces, c.pieces);
    }

    // The worked example: declaration, two tags, 6 + 4 + 2 + 3 elements of
    // three pieces, one channel of three, six fixed elements.
    CContacts contacts;
    buildWorkedExample(contacts);
    RecordingFile file;
    contacts.WriteXML(file);
    // The sum is 57, and the caller program further down must print the same number from its own
    // counting file.
    EXPECT_EQ(file.pieces.size(), 1u + 2u + 15u * 3u + 3u + 6u);
    // Joining the recorded pieces gives back the document, so no part of it bypasses WriteString.
    std::string joined;
    for (const std::string &p : file.pieces)
        joined += p;
    EXPECT_EQ(joined, kWorkedExample);
    EXPECT_EQ(contentOf(file), kWorkedExample);
}

TEST(Contacts, TagAndHelperOperations)
{
    struct Case {
        const char *name;
        std::function<void(CJobFile &)> write;
        const char *expected;
    };
    // Makes a writer for one type number. The number is captured by value because the returned
    // lambda runs long after this call has ended. The usages are set to show that the type element
    // does not include them.
    auto type = [](std::int32_t t) {
        return [t](CJobFile &f) {
            CChannelItem c;
            c.m_nChannelType = t;
            c.m_usages = {"RESERVED"};
            c.WriteChannelType(f);
        };
    };
    // The tag argument is a switch: 0 closes and any other number, even -7, opens. A type number
    // outside 0 to 6 gives an empty element and no error. The rows without a wrapper call both
    // forms in turn and must leave the file empty.
    const Case cases[] = {
        {"JOBINFO open", [](CJobFile &f) { CContacts().WriteXMLTag(f, 1); }, "<JOBINFO>"},
        {"JOBINFO open, any non-zero", [](CJobFile &f) { CContacts().WriteXMLTag(f, -7); }, "<JOBINFO>"},
        {"JOBINFO close", [](CJobFile &f) { CContacts().WriteXMLTag(f, 0); }, "</JOBINFO>"},
        {"CHANNEL_ITEM open", [](CJobFile &f) { CChannelItem().WriteXMLTag(f, 1); }, "<CHANNEL_ITEM>"},
        {"CHANNEL_ITEM close", [](CJobFile &f) { CChannelItem().WriteXMLTag(f, 0); }, "</CHANNEL_ITEM>"},
        {"channel type 0", type(0), "<Channel_type>Phone</Channel_type>"},
        {"channel type 1", type(1), "<Channel_type>Email</Channel_type>"},
        {"channel type 2", type(2), "<Channel_type>Fax</Channel_type>"},
        {"channel type 3", type(3), "<Channel_type>WWW</Channel_type>"},
        {"channel type 4", type(4), "<Channel_type>JMF</Channel_type>"},
        {"channel type 5", type(5), "<Channel_type>PrivateDirectory</Channel_type>"},
        {"channel type 6", type(6), "<Channel_type>InstantMessaging</Channel_type>"},
        {"channel type 7", type(7), "<Channel_type></Channel_type>"},
        {"channel type 9", type(9), "<Channel_type></Channel_type>"},
        {"channel type -1", type(-1), "<Channel_type></Channel_type>"},
        {"channel type INT32_MIN", type(INT32_MIN), "<Channel_type></Channel_type>"},
        {"channel usage",
         [](CJobFile &f) {
             CChannelItem c;
             // A usage is present, yet the element comes out empty.
             c.m_usages = {"RESERVED"};
             c.WriteChannelUsage(f);
         },
         "<CHANNEL_USAGE></CHANNEL_USAGE>"},
        {"contact type",
         [](CJobFile &f) {
             CContactItem c;
             // As with the usages, a filled list leaves the element empty.
             c.m_contactTypes = {"RESERVED"};
             c.WriteContactType(f);
         },
         "<CONTACT_TYPE></CONTACT_TYPE>"},
        {"no wrapper: address", [](CJobFile &f) { CAddress().WriteXMLTag(f, 1), CAddress().WriteXMLTag(f, 0); }, ""},
        {"no wrapper: person", [](CJobFile &f) { CPerson().WriteXMLTag(f, 1), CPerson().WriteXMLTag(f, 0); }, ""},
        {"no wrapper: company", [](CJobFile &f) { CCompany().WriteXMLTag(f, 1), CCompany().WriteXMLTag(f, 0); }, ""},
        {"no wrapper: channels",
         [](CJobFile &f) { CComChannels().WriteXMLTag(f, 1), CComChannels().WriteXMLTag(f, 0); }, ""},
        {"no wrapper: contact item",
         [](CJobFile &f) { CContactItem().WriteXMLTag(f, 1), CContactItem().WriteXMLTag(f, 0); }, ""},
        {"no wrapper: job information",
         [](CJobFile &f) { CExtraInfo().WriteXMLTag(f, 1), CExtraInfo().WriteXMLTag(f, 0); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CJobFile file;
        c.write(file);
        EXPECT_EQ(contentOf(file), c.expected);
    }
}

// Every step of writing is a virtual call: derived classes take part.
TEST(Contacts, VirtualOperationsAreUsedThroughout)
{
    // Replaces the tag and nothing else, so the base class's WriteXML must call it virtually for
    // "<ROOT>" to appear.
    struct Root : CContacts {
        void WriteXMLTag(CJobFile &f, int open) override { f.WriteString(open ? "<ROOT>" : "</ROOT>"); }
    };
    // Writes its company alone and leaves out the address and person. The document must therefore
    // go straight from the item's tag to OrganizationName.
    struct Item : CContactItem {
        void WriteXMLTag(CJobFile &f, int open) override { f.WriteString(open ? "<ITEM>" : "</ITEM>"); }
        void WriteXML(CJobFile &f) override
        {
            WriteXMLTag(f, 1);
            m_company.WriteXML(f);
            WriteXMLTag(f, 0);
        }
    };
    // Ignores its type, which stays at -1. A base item like that would write nothing, so "<Mine/>"
    // proves that the list calls the override.
    struct Channel : CChannelItem {
        void WriteXML(CJobFile &f) override { f.WriteString("<Mine/>"); }
    };
    // Replaces the whole document to show that WriteXMLtoMem obtains its text from the virtual
    // WriteXML and adds the NUL itself.
    struct Only : CContacts {
        void WriteXML(CJobFile &f) override { f.WriteString("only"); }
    };
    Root root;
    auto *item = new Item;
    item->m_company.m_strOrganizationName = "P";
    item->m_person.m_comChannels.AddChannelItem(new Channel);
    root.AddContactItem(item);
    const std::string doc = documentOf(root);
    EXPECT_TRUE(startsWith(doc, std::string(kDeclaration) + "<ROOT><ITEM><OrganizationName>P</OrganizationName>"))
        << doc;
    // The closing tag has 7 characters and must be the last thing in the document.
    EXPECT_EQ(doc.substr(doc.size() - 7), "</ROOT>");

    // The item above never writes its person, so the channel override is checked on a person of
    // its own.
    CPerson person;
    person.m_comChannels.AddChannelItem(new Channel);
    EXPECT_EQ(documentOf(person), "<FamilyName></FamilyName><FirstName></FirstName><JobTitle></JobTitle>"
                                  "<NamePrefix></NamePrefix><Mine/>");

    Only only;
    unsigned char *mem = only.WriteXMLtoMem(nullptr, 0, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(mem), "only");
    std::free(mem);
}

TEST(Contacts, OwnersDeleteTheirItemsInListOrder)
{
    // A local class cannot use automatic variables of the function around it, so the log the
    // destructors write to is static. It outlives one run of the test and is therefore cleared
    // before use.
    static std::vector<std::string> log;
    struct Item : CContactItem {
        std::string name;
        explicit Item(std::string n) : name(std::move(n)) {}
        ~Item() override { log.push_back(name); }
    };
    struct Channel : CChannelItem {
        std::string name;
        explicit Channel(std::string n) : name(std::move(n)) {}
        ~Channel() override { log.push_back(name); }
    };
    log.clear();
    {
        CContacts contacts;
        auto *a = new Item("A");
        a->m_person.m_comChannels.AddChannelItem(new Channel("a1"));
        a->m_person.m_comChannels.AddChannelItem(nullptr);
        a->m_person.m_comChannels.AddChannelItem(new Channel("a2"));
        contacts.AddContactItem(a);
        contacts.AddContactItem(nullptr);
        contacts.AddContactItem(new Item("B")); // never written, still deleted
        EXPECT_EQ(contacts.m_contactItems.size(), 3u);
        // Adding must not destroy or replace an earlier entry.
        EXPECT_TRUE(log.empty());
    }
    // An item's destructor body runs before its members are destroyed, so "A" is logged ahead of
    // its channels a1 and a2. The list then goes on to "B". Null entries count towards the size of
    // the list but leave no mark here.
    EXPECT_EQ(log, (std::vector<std::string>{"A", "a1", "a2", "B"}));

    log.clear();
    {
        // A person outside any item owns its channels in the same way.
        CPerson person;
        person.m_comChannels.AddChannelItem(new Channel("p1"));
        person.m_comChannels.AddChannelItem(new Channel("p2"));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"p1", "p2"}));
}

// The members are the interface: types, order and what a new object holds.
TEST(Contacts, MembersTypesAndConstruction)
{
    static_assert(std::is_abstract<XMLObject>::value, "");
    // The lists hold base pointers and delete through them. Without a virtual destructor a derived
    // item deleted that way would be undefined behaviour.
    static_assert(std::has_virtual_destructor<XMLObject>::value, "");
    static_assert(std::has_virtual_destructor<CJobFile>::value, "");
    static_assert(std::is_base_of<std::bad_alloc, CJobFileMemoryError>::value, "");
    static_assert(std::is_base_of<std::runtime_error, CContactsFileError>::value, "");
    static_assert(std::is_base_of<XMLObject, CContacts>::value && std::is_base_of<XMLObject, CContactItem>::value &&
                      std::is_base_of<XMLObject, CAddress>::value && std::is_base_of<XMLObject, CPerson>::value &&
                      std::is_base_of<XMLObject, CCompany>::value && std::is_base_of<XMLObject, CComChannels>::value &&
                      std::is_base_of<XMLObject, CChannelItem>::value && std::is_base_of<XMLObject, CExtraInfo>::value,
                  "");
    // Owners of items cannot be copied (two copies would delete the items twice).
    static_assert(!std::is_copy_constructible<CContacts>::value && !std::is_copy_assignable<CContacts>::value, "");
    static_assert(!std::is_copy_constructible<CComChannels>::value, "");
    // These two own no list themselves. They cannot be copied because a channel list is one of
    // their members, directly in the person and through the person in the item.
    static_assert(!std::is_copy_constructible<CPerson>::value && !std::is_copy_constructible<CContactItem>::value, "");
    static_assert(!std::is_copy_constructible<CJobFile>::value, "");
    static_assert(std::is_copy_constructible<CAddress>::value && std::is_copy_constructible<CExtraInfo>::value, "");
    // Callers use these members directly, so a changed type would break their code. The check
    // moves that discovery to the compilation of this test.
    static_assert(std::is_same<decltype(CChannelItem::m_nChannelType), std::int32_t>::value, "");
    static_assert(std::is_same<decltype(CContacts::m_contactItems), std::list<CContactItem *>>::value, "");
    static_assert(std::is_same<decltype(CComChannels::m_channelItems), std::list<CChannelItem *>>::value, "");
    static_assert(std::is_same<decltype(CAddress::m_strCity), std::string>::value, "");

    // Takes addresses in the expected order and requires each to be higher than the one before;
    // equal addresses fail as well. std::less is used because it orders any two pointers, which
    // the plain operator does not promise. Null marks that there is no predecessor yet.
    auto inOrder = [](std::initializer_list<const void *> members) {
        const void *last = nullptr;
        for (const void *m : members) {
            if (last && !(std::less<const void *>()(last, m)))
                return false;
            last = m;
        }
        return true;
    };
    CContacts contacts;
    CContactItem item;
    CChannelItem ch;
    const CAddress &a = item.m_address;
    const CPerson &p = item.m_person;
    const CCompany &co = item.m_company;
    const CExtraInfo &x = contacts.m_extraInfo;
    // Members with the same access lie in memory in the order of their declaration, so rising
    // addresses prove the order without reading the header.
    EXPECT_TRUE(inOrder({&contacts.m_contactItems, &contacts.m_extraInfo}));
    EXPECT_TRUE(inOrder({&item.m_contactTypes, &item.m_address, &item.m_person, &item.m_company}));
    EXPECT_TRUE(inOrder({&a.m_strCity, &a.m_strCountry, &a.m_strCountryCode, &a.m_strReserved1, &a.m_strPostalCode,
                         &a.m_strRegion, &a.m_strStreet, &a.m_strReserved2}));
    EXPECT_TRUE(inOrder({&p.m_strReserved1, &p.m_strFamilyName, &p.m_strFirstName, &p.m_strJobTitle, &p.m_strNamePrefix,
                         &p.m_strReserved2, &p.m_comChannels}));
    EXPECT_TRUE(inOrder({&co.m_strOrganizationName, &co.m_strOrganizationUnit}));
    EXPECT_TRUE(inOrder({&ch.m_nChannelType, &ch.m_strValue, &ch.m_usages, &ch.m_strReserved}));
    EXPECT_TRUE(inOrder({&x.m_strCustomerID, &x.m_strJobName, &x.m_strJobDueDate}));

    // New objects are empty; a new channel item has no type.
    EXPECT_TRUE(contacts.m_contactItems.empty());
    EXPECT_TRUE(item.m_contactTypes.empty() && item.m_person.m_comChannels.m_channelItems.empty());
    EXPECT_TRUE(a.m_strCity.empty() && a.m_strReserved2.empty() && p.m_strNamePrefix.empty() &&
                co.m_strOrganizationUnit.empty() && x.m_strJobDueDate.empty());
    // The start value must not be 0, because 0 is the phone type and an item without a type would
    // then be written as a phone.
    EXPECT_EQ(ch.m_nChannelType, -1);
    EXPECT_TRUE(ch.m_strValue.empty() && ch.m_usages.empty() && ch.m_strReserved.empty());

    // Items made with new live on the library's heap; placement new still works.
    alignas(CAddress) unsigned char place[sizeof(CAddress)];
    // A class with its own operator new hides the global placement form, so this line compiles
    // only while the class offers one itself.
    CAddress *placed = new (place) CAddress;
    placed->m_strCity = "placed";
    EXPECT_TRUE(startsWith(documentOf(*placed), "<City>placed</City><Country>"));
    // The object lives in a stack array, so its destructor is called by hand. A delete would try
    // to free the array.
    placed->~CAddress();
    XMLObject *object = new CCompany;
    EXPECT_NE(dynamic_cast<CCompany *>(object), nullptr);
    // Deleting through the base pointer runs the CCompany destructor and returns the block to the
    // heap it came from.
    delete object;
}

struct MemCase {
    const char *name;
    int bufferSize;    // -1: null buffer; -2: the text's length; -3: the text's length and its NUL
    unsigned int size; // passed with a null buffer
    unsigned int growBy;
    // kAnyPointer is for a buffer that has to grow, where the address of the result is not part of
    // the promise.
    enum { kNewStorage, kSameBuffer, kAnyPointer, kThrows } outcome;
};

TEST(Contacts, WriteXMLtoMemBuffers)
{
    // Names for the negative sizes in the table. They stand for sizes that depend on the document,
    // so the rows stay right when its text changes.
    const int kText = -2, kTextAndNul = -3, kNull = -1;
    // The limit lies at the text plus its NUL: a fixed buffer of that size just suffices, and one
    // byte less raises. A buffer that may grow never raises for its size, and it is returned
    // itself as long as the document fits.
    const MemCase cases[] = {
        {"null buffer, size 0, grow-by 0", kNull, 0, 0, MemCase::kNewStorage},
        {"null buffer as job creation passes it", kNull, 1024, 0, MemCase::kNewStorage},
        {"4-byte malloc'd buffer, grow-by 64", 4, 0, 64, MemCase::kAnyPointer},
        {"large buffer, grow-by 64: the buffer itself", 4096, 0, 64, MemCase::kSameBuffer},
        {"fixed, exactly the text and its NUL", kTextAndNul, 0, 0, MemCase::kSameBuffer},
        {"fixed, larger than the document", 4096, 0, 0, MemCase::kSameBuffer},
        {"fixed, no room for the NUL", kText, 0, 0, MemCase::kThrows},
        {"fixed, smaller than the declaration", 10, 0, 0, MemCase::kThrows},
    };
    CContacts contacts;
    buildWorkedExample(contacts);
    const std::string text = kWorkedExample;
    for (const MemCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Turns the table's marks into a real size. For a null buffer the stated size is passed on
        // as it is, which shows that 1024 without a buffer still leads to new storage.
        const std::size_t size = c.bufferSize == kText         ? text.size()
                                 : c.bufferSize == kTextAndNul ? text.size() + 1
                                 : c.bufferSize == kNull       ? c.size
                                                               : static_cast<std::size_t>(c.bufferSize);
        unsigned char *buffer = c.bufferSize == kNull ? nullptr : mallocFilled(size, '#');
        // The filling does not occur in the document, so bytes that no write has touched can be
        // recognised later.
        std::string untouched(buffer ? size : 0, '#');
        if (c.outcome == MemCase::kThrows) {
            try {
                // A piece is stored whole or not at all. In the 10-byte buffer the declaration of
                // 38 characters does not fit and every byte keeps its filling. In the buffer as
                // long as the text the document is complete and just the NUL fails.
                contacts.WriteXMLtoMem(buffer, static_cast<unsigned int>(size), c.growBy);
                ADD_FAILURE() << "no exception";
            } catch (const CJobFileMemoryError &e) {
                EXPECT_EQ(e.GetReason(), CJobFileMemoryError::kFixedBufferFull);
            }
            // Still the caller's, holding what was written before the failing write.
            if (size >= text.size())
                untouched.replace(0, text.size(), text);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), untouched);
            std::free(buffer);
            continue;
        }
        unsigned char *result = contacts.WriteXMLtoMem(buffer, static_cast<unsigned int>(size), c.growBy);
        ASSERT_NE(result, nullptr);
        if (c.outcome == MemCase::kSameBuffer)
            EXPECT_EQ(result, buffer);
        if (c.outcome == MemCase::kNewStorage)
            EXPECT_NE(result, nullptr);
        EXPECT_EQ(std::strlen(reinterpret_cast<char *>(result)), text.size());
        // Comparing as a C string relies on the closing NUL; without it the read would run on into
        // whatever follows.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(result)), text);
        // In a fixed buffer the bytes behind the NUL must keep their filling. The offset skips the
        // text and its NUL, so for the exact fit the compared range is empty.
        if (c.outcome == MemCase::kSameBuffer && c.growBy == 0)
            EXPECT_EQ(std::string(reinterpret_cast<char *>(result) + text.size() + 1, size - text.size() - 1),
                      untouched.substr(text.size() + 1));
        // The result is the caller's; a buffer passed in and replaced is not used again.
        std::free(result);
    }
}

TEST(Contacts, WriteXMLToAFile)
{
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    // Long enough for several chunks, with line feeds across chunk boundaries.
    std::string lines;
    // Every third character is a line feed, starting with the first. That makes 234 of 700, and
    // the stored value grows to 934 bytes.
    for (int i = 0; i < 700; ++i)
        lines += i % 3 ? "x" : "\n";
    struct Case {
        const char *name;
        std::function<void(CContacts &)> build;
        std::string existing; // what the path held before
        std::string contains; // a part the file must hold
    };
    // The second row leaves a longer file at the path, and the exact comparison below then fails
    // if any of its 10000 bytes survive. The third has a line feed that already follows a carriage
    // return and still receives another one.
    const Case cases[] = {
        {"worked example", buildWorkedExample, "", kWorkedExample},
        {"replaces a longer file", [](CContacts &) {}, std::string(10000, 'o'), "</JOBINFO>"},
        {"line feeds are stored as carriage return and line feed",
         [](CContacts &c) {
             c.m_extraInfo.m_strJobName = "a\nb";
             c.m_extraInfo.m_strCustomerID = "\r\n";
         },
         "", "<CustomerID>\r\r\n</CustomerID><JobName>a\r\nb</JobName>"},
        {"several chunks",
         [&lines](CContacts &c) {
             // Four values of 700 characters make a document of several thousand bytes. The types
             // alternate between 0 and 1, so phone and email take turns.
             auto *item = new CContactItem;
             for (int i = 0; i < 4; ++i)
                 item->m_person.m_comChannels.AddChannelItem(channel(i % 2, lines));
             c.AddContactItem(item);
         },
         "", "<Email>\r\nx"},
    };
    const std::string path = dir + "/contacts.xml";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary and closes at the end of the statement, so the old content is
        // on disk before the new document is written.
        if (!c.existing.empty())
            std::ofstream(path, std::ios::binary) << c.existing;
        CContacts contacts;
        c.build(contacts);
        contacts.WriteXML(path);
        // The in-memory document keeps plain line feeds. The conversion belongs to the path form,
        // so it is applied to this text before the comparison.
        const std::string document = documentOf(contacts);
        const std::string stored = readFile(path);
        EXPECT_EQ(stored, withCrLf(document));
        EXPECT_NE(stored.find(c.contains), std::string::npos);
    }
    unlink(path.c_str());

    struct ErrorCase {
        const char *name;
        std::string path;
        int error;
    };
    // Each path fails at the opening, for a different cause, and the errno of that cause must
    // reach the caller. A path that names a directory cannot be opened for writing.
    const ErrorCase errors[] = {
        {"missing directory", dir + "/missing/contacts.xml", ENOENT},
        {"a directory", dir, EISDIR},
        {"empty path", "", ENOENT},
    };
    for (const ErrorCase &e : errors) {
        SCOPED_TRACE(e.name);
        CContacts contacts;
        buildWorkedExample(contacts);
        try {
            contacts.WriteXML(e.path);
            ADD_FAILURE() << "no exception";
        } catch (const CContactsFileError &err) {
            // The exception has to carry the path as it was passed, even when that is empty, so a
            // handler can name the file without keeping its own copy.
            EXPECT_EQ(err.GetPath(), e.path);
            EXPECT_EQ(err.GetError(), e.error);
            EXPECT_NE(std::string(err.what()).find(e.path), std::string::npos);
        }
    }
    // rmdir removes empty directories only, which is why the file was unlinked before.
    rmdir(dir.c_str());
}

// ---- through the shared library ----------------------------------------------

// A program of a caller, built against the header and linked with the shared
// library alone: it writes what it sees, line by line.
const char kCallerProgram[] = R"(
#include "qv2_client.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct Counting : CJobFile {
    int pieces = 0;
    void WriteString(const char *text) override { ++pieces; CJobFile::WriteString(text); }
};

int main()
{
    CContacts contacts;
    CContactItem *item = new CContactItem;
    item->m_address.m_strCity = "Town";
    item->m_person.m_strFamilyName = "Roe";
    CChannelItem *phone = new CChannelItem;
    phone->m_nChannelType = 0;
    phone->m_strValue = "555";
    item->m_person.m_comChannels.AddChannelItem(phone);
    item->m_company.m_strOrganizationName = "Print";
    contacts.AddContactItem(item);
    contacts.m_extraInfo.m_strCustomerID = "C1";

    unsigned char *text = contacts.WriteXMLtoMem(nullptr, 0, 0);
    std::printf("%s\n", reinterpret_cast<char *>(text));
    std::free(text);

    unsigned char *small = static_cast<unsigned char *>(std::malloc(4));
    text = contacts.WriteXMLtoMem(small, 4, 64);
    std::printf("grown %zu\n", std::strlen(reinterpret_cast<char *>(text)));
    std::free(text);

    Counting counting;
    contacts.WriteXML(counting);
    std::printf("pieces %d length %zu\n", counting.pieces, counting.GetLength());

    XMLObject *object = item;
    std::printf("dynamic_cast %d\n", dynamic_cast<CContactItem *>(object) != nullptr);

    unsigned char fixed[10];
    try {
        contacts.WriteXMLtoMem(fixed, sizeof fixed, 0);
    } catch (const CJobFileMemoryError &e) {
        std::printf("memory error %d\n", e.GetReason() == CJobFileMemoryError::kFixedBufferFull);
    }
    try {
        CJobFile file(fixed, sizeof fixed, 0);
        file.WriteString("01234567890");
    } catch (const std::bad_alloc &) {
        std::printf("bad_alloc\n");
    }
    try {
        contacts.WriteXML(std::string("/nonexistent-qv2-dir/contacts.xml"));
    } catch (const CContactsFileError &e) {
        std::printf("file error %d\n", e.GetError() == ENOENT);
    }
    return 0;
}
)";

TEST(ContactsSharedLibrary, ACallerProgramUsesTheClasses)
{
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string source = dir + "/caller.cpp", program = dir + "/caller";
    // The temporary stream closes at the end of the statement, so the compiler finds the complete
    // source.
    std::ofstream(source) << kCallerProgram;
    const std::string library = QV2_LIBRARY_PATH;
    // The directory is built into the program as its run path. The loader then finds the library
    // there without any setting in the environment.
    const std::string libraryDir = library.substr(0, library.rfind('/'));
    // A library built with a sanitizer needs that sanitizer's runtime in the program that loads
    // it, so the caller is built with the matching option. Without a sanitizer the string stays
    // empty and adds nothing to the command.
    std::string sanitize;
#if defined(__SANITIZE_ADDRESS__)
    sanitize = " -fsanitize=address,undefined";
#elif defined(__SANITIZE_THREAD__)
    sanitize = " -fsanitize=thread";
#endif
    int status = 0;
    const std::string build =
        runCommand("c++ -std=c++17 -Wall -Wextra -Werror" + sanitize + " -I" QV2_SOURCE_DIR "/include " + source +
                       " -o " + program + " " + library + " -Wl,-rpath," + libraryDir,
                   &status);
    // Stops here when the build fails, since there is no program to run. The compiler's messages
    // are shown with the failure. Warnings count as errors, so a header that makes a caller's
    // build warn fails as well.
    ASSERT_EQ(status, 0) << build;
    const std::string output = runCommand(program, &status);
    EXPECT_EQ(status, 0) << output;
    // The order of the lines is that of the program. Both lengths equal the worked example's, as
    // neither the grown buffer nor the counting file changes the text. The 57 pieces show that an
    // override in the program is called from inside the library, and the last lines show that
    // exceptions cross the library's border with their types intact.
    EXPECT_EQ(output, kWorkedExample +
                          "\n"
                          "grown " +
                          std::to_string(kWorkedExample.size()) +
                          "\n"
                          "pieces 57 length " +
                          std::to_string(kWorkedExample.size()) +
                          "\n"
                          "dynamic_cast 1\n"
                          "memory error 1\n"
                          "bad_alloc\n"
                          "file error 1\n");
    // Both files have to go first, because the directory can be removed only when it is empty.
    unlink(source.c_str());
    unlink(program.c_str());
    rmdir(dir.c_str());
}

} // namespace
