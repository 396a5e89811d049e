// qv2 job create (the four forms) and qv2 job duplicate; the contacts file.
#include "cli.h"
#include "json_read.h"
#include "text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv2cli {

namespace {

// ---- the contacts file -------------------------------------------------------

struct TextField {
    // Matched by exact text against the member names of the JSON object.
    const char *key;
    // Points into the caller's object, which has to outlive the FillTexts call; nothing is freed
    // through it.
    std::string *member;
};

// Walks the members of `object` rather than `fields`, so an unexpected member is an error while an
// absent one just leaves its target as it was. `extraKey` (null for none) names one member that is
// skipped here because the caller handles it. `where` only serves the messages. Targets filled
// before a failure keep their new text, so callers give up the whole result on false.
bool FillTexts(const JsonValue &object, const char *where, const std::vector<TextField> &fields, const char *extraKey,
               std::string &error)
{
    if (object.kind != JsonValue::kObject) {
        error = std::string("\"") + where + "\" must be an object, not " + object.KindName();
        return false;
    }
    for (const auto &m : object.members) {
        // The null test comes first because comparing a std::string with a null pointer is
        // undefined.
        if (extraKey && m.first == extraKey)
            continue;
        const TextField *field = nullptr;
        for (const TextField &f : fields)
            if (m.first == f.key)
                field = &f;
        if (!field) {
            error = std::string("unknown member \"") + m.first + "\" in \"" + where + "\"";
            return false;
        }
        if (m.second.kind != JsonValue::kString) {
            error = std::string("\"") + where + "." + m.first + "\" must be a text, not " + m.second.KindName();
            return false;
        }
        // The file is UTF-8; the contact travels in the server's 8-bit texts.
        std::string why;
        // `why` is put straight after the quoted member name, so it has to read as the rest of
        // that sentence.
        if (!ToWireText(m.second.text, *field->member, why)) {
            error = std::string("\"") + where + "." + m.first + "\" " + why;
            return false;
        }
    }
    return true;
}

// The position in this array is the number stored in m_nChannelType: "phone" is 0, "email" 1,
// "instantMessaging" 6. Reordering the words would change what is sent, and adding one means
// raising the loop bound in AddChannels too.
const char *const kChannelTypes[] = {"phone", "email", "fax", "www", "jmf", "privateDirectory", "instantMessaging"};

// Adds one channel for each list entry, in order. Entries before a bad one stay in `channels`, so
// on false the contact must not be used.
bool AddChannels(const JsonValue &list, CComChannels &channels, std::string &error)
{
    if (list.kind != JsonValue::kArray) {
        error = std::string("\"person.channels\" must be a list, not ") + list.KindName();
        return false;
    }
    for (const JsonValue &item : list.items) {
        std::string type, value;
        // FillTexts does not insist on either member. A missing "type" stays empty, matches no
        // known word and is refused below; a missing "value" goes through as an empty text.
        if (!FillTexts(item, "person.channels[]", {{"type", &type}, {"value", &value}}, nullptr, error))
            return false;
        // -1 marks "not found", since 0 is already the number of "phone".
        int number = -1;
        for (int i = 0; i < 7; ++i)
            if (type == kChannelTypes[i])
                number = i;
        if (number < 0) {
            error = "unknown channel type \"" + type + "\"";
            return false;
        }
        // Allocated only once the entry has passed its checks, so none of the early returns above
        // has anything to free. After AddChannelItem nothing here deletes it.
        auto *channel = new CChannelItem;
        channel->m_nChannelType = number;
        channel->m_strValue = value;
        channels.AddChannelItem(channel);
    }
    return true;
}

// The document of the contacts file (see kCreateDetails) as one contact item.
bool ContactsFromJson(const JsonValue &doc, CContacts &contacts, std::string &error)
{
    if (doc.kind != JsonValue::kObject) {
        error = std::string("the contacts must be an object, not ") + doc.KindName();
        return false;
    }
    // The item joins `contacts` before it is filled, so a failure below leaves no item outside the
    // list. A document of {} therefore gives one contact item with nothing set.
    auto *item = new CContactItem;
    contacts.AddContactItem(item);
    for (const auto &m : doc.members) {
        const JsonValue &v = m.second;
        if (m.first == "address") {
            CAddress &a = item->m_address;
            if (!FillTexts(v, "address",
                           {{"city", &a.m_strCity},
                            {"country", &a.m_strCountry},
                            {"countryCode", &a.m_strCountryCode},
                            {"postalCode", &a.m_strPostalCode},
                            {"region", &a.m_strRegion},
                            {"street", &a.m_strStreet}},
                           nullptr, error))
                return false;
        } else if (m.first == "person") {
            CPerson &p = item->m_person;
            // "channels" is passed as the extra key because it is a list, which FillTexts would
            // refuse as not being a text; the loop below picks it up.
            if (!FillTexts(v, "person",
                           {{"familyName", &p.m_strFamilyName},
                            {"firstName", &p.m_strFirstName},
                            {"jobTitle", &p.m_strJobTitle},
                            {"namePrefix", &p.m_strNamePrefix}},
                           "channels", error))
                return false;
            // FillTexts has already made sure that `v` is an object and that its other members are
            // known, so only "channels" is left to look at.
            for (const auto &pm : v.members)
                if (pm.first == "channels" && !AddChannels(pm.second, p.m_comChannels, error))
                    return false;
        } else if (m.first == "company") {
            CCompany &c = item->m_company;
            if (!FillTexts(
                    v, "company",
                    {{"organizationName", &c.m_strOrganizationName}, {"organizationUnit", &c.m_strOrganizationUnit}},
                    nullptr, error))
                return false;
        } else {
            error = "unknown member \"" + m.first + "\" (address, person and company are known)";
            return false;
        }
    }
    return true;
}

// ---- options ---------------------------------------------------------------------

struct Kind {
    // The word the user types, also listed in the message about a wrong one.
    const char *word;
    // An enum value held as int, so that one struct and one KindOption serve three different
    // enums; CreateFromJdf casts it back to the right one.
    int value;
};
// The first entry of each of these tables is the default that KindOption uses when the option is
// absent, so "none" has to stay in front.
const Kind kCostTypes[] = {
    {"none", eQV_CostTypeNone}, {"chargeable", eQV_CHARGABLE}, {"nonchargeable", eQV_NONCHARGABLE}};
const Kind kWorkTypes[] = {
    {"none", eQV_WorkTypeNone}, {"original", eQV_ORIGINAL}, {"alteration", eQV_ALTERATION}, {"rework", eQV_REWORK}};
const Kind kWorkDetails[] = {{"none", eQV_WorkTypeDetailNone},
                             {"customer-request", eQV_CUSTOMER_REQUEST},
                             {"internal-change", eQV_INTERNAL_CHANGE},
                             {"resource-damaged", eQV_RESOURCE_DAMAGED},
                             {"equipment-malfunction", eQV_EQUIPMENT_MALFUNCTION},
                             {"user-error", eQV_USER_ERROR}};

// N is deduced from the table, so a new entry needs no change here. `value` is set even when the
// option is absent; `exitStatus` is written only when the result is false.
template <size_t N>
bool KindOption(const Context &ctx, const Parsed &p, const char *name, const Kind (&kinds)[N], int &value,
                int &exitStatus)
{
    value = kinds[0].value;
    const std::string *text = p.Value(name);
    if (!text)
        return true;
    // Collected while searching, so the list is complete exactly when no word matched: --cost-type
    // free gives "--cost-type is one of none, chargeable, nonchargeable, not 'free'".
    std::string known;
    for (const Kind &k : kinds) {
        if (*text == k.word) {
            value = k.value;
            return true;
        }
        known += std::string(known.empty() ? "" : ", ") + k.word;
    }
    exitStatus = UsageError(ctx, std::string("--") + name + " is one of " + known + ", not '" + *text + "'");
    return false;
}

// The content of the file an option names, when it is given.
bool FileOption(const Parsed &p, const char *name, bool &given, std::string &content, int &exitStatus)
{
    const std::string *path = p.Value(name);
    given = path != nullptr;
    // An absent option succeeds and leaves `content` and `exitStatus` alone. Otherwise the status
    // of ReadInputFile is stored, and 0 counts as success. `given` stays true for an empty file,
    // which lets callers tell it from no file.
    return !given || (exitStatus = ReadInputFile(*path, content)) == 0;
}

// The pointer leads into a string held by `p` and is good only as long as that string is
// unchanged. An option given as an empty text yields a pointer to "", not null.
const char *OrNull(const Parsed &p, const char *name)
{
    const std::string *v = p.Value(name);
    return v ? v->c_str() : nullptr;
}

// The first of `names` that was given, or null.
const char *FirstGiven(const Parsed &p, const std::vector<const char *> &names)
{
    // The order of `names` decides which option is reported when several were given.
    for (const char *n : names)
        if (p.Has(n))
            return n;
    return nullptr;
}

// The new job's identifier, as text or JSON; a success without one fails.
int PrintCreated(const Context &ctx, const char *what, QVResult result, const char *jobId)
{
    if (result != QV_OK)
        return Report(what, result);
    // Callers start with an empty buffer, so an id that was never filled in is caught here instead
    // of being printed as a blank line.
    if (!*jobId)
        return Fail(ExitStatus(QV_ERR_FAILED), std::string(what) + ": the server made the job but gave no job id",
                    QVResultName(QV_ERR_FAILED));
    if (ctx.global.json)
        std::puts(JsonObject().Text("jobId", jobId).Str().c_str());
    else
        std::puts(DisplayText(jobId).c_str());
    return 0;
}

// ---- the forms of job create --------------------------------------------------------

int CreateFromJdf(Context &ctx, const Parsed &p)
{
    int rc = 0, start = 0, end = 0, deadline = 0, cost = 0, work = 0, detail = 0;
    // The chain stops at the first option that fails, and `rc` is then the status that one set.
    // Options and files are all checked before WithSession, so a mistake in them costs no login.
    if (!IntOption(ctx, p, "start", 0, start, rc) || !IntOption(ctx, p, "end", 0, end, rc) ||
        !IntOption(ctx, p, "deadline", 0, deadline, rc) || !KindOption(ctx, p, "cost-type", kCostTypes, cost, rc) ||
        !KindOption(ctx, p, "work-type", kWorkTypes, work, rc) ||
        !KindOption(ctx, p, "work-detail", kWorkDetails, detail, rc))
        return rc;
    bool given = false, commentGiven = false, contactsGiven = false;
    std::string ticket, comment, contactsText;
    if (!FileOption(p, "jdf", given, ticket, rc) || !FileOption(p, "comment-xml", commentGiven, comment, rc) ||
        !FileOption(p, "contacts", contactsGiven, contactsText, rc))
        return rc;
    CContacts contacts;
    if (contactsGiven) {
        JsonValue doc;
        std::string error;
        // ContactsFromJson runs only on a document that parsed; either step leaves its reason in
        // `error`.
        if (!JsonReader::Parse(contactsText, doc, error) || !ContactsFromJson(doc, contacts, error)) {
            return Fail(kExitNoInput, LocalText(*p.Value("contacts")) + ": " + error);
        }
    }
    // The lambda captures the locals by reference, among them the texts and contacts whose
    // pointers go into the call, so it must run before this function returns.
    return WithSession(ctx, [&](QVSessionHandle s) {
        char jobId[QV_JOB_ID_SIZE] = "";
        // --workflow can be dereferenced because RunJobCreate refuses the command without it. The
        // comment and contacts are null unless their option was given, so an empty comment file is
        // still passed as an empty text.
        const QVResult r = QVCreateNewJobfromJDF(
            s, p.Value("workflow")->c_str(), ticket.c_str(), OrNull(p, "job-id"), OrNull(p, "part-id"),
            OrNull(p, "name"), OrNull(p, "comment-url"), OrNull(p, "customer"),
            commentGiven ? comment.c_str() : nullptr, contactsGiven ? &contacts : nullptr, start, end, deadline,
            static_cast<QVCostType>(cost), static_cast<QVWorkType>(work), static_cast<QVWorkTypeDetail>(detail), jobId);
        return PrintCreated(ctx, "job create", r, jobId);
    });
}

// Empty parts are dropped, so "a.pdf,,b.pdf," gives a.pdf and b.pdf, and "," gives nothing. Spaces
// are kept, and a comma cannot be part of a name.
std::vector<std::string> SplitCommas(const std::string &list)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t comma = list.find(',', at);
        // For "a.pdf,b.pdf" the first comma is at 5, giving substr(0, 5); `at` becomes 6, no
        // further comma is found and the rest is the last part.
        const std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!part.empty())
            parts.push_back(part);
        if (comma == std::string::npos)
            return parts;
        at = comma + 1;
    }
}

int CreateComplete(Context &ctx, const Parsed &p)
{
    const std::vector<std::string> files = SplitCommas(*p.Value("files"));
    // Reached with --files "" or --files ",", as SplitCommas drops empty parts.
    if (files.empty())
        return UsageError(ctx, "--files names no file");
    std::string list;
    for (const std::string &f : files) {
        // '|' separates the names in `list`, so a name containing it would read as two and no
        // longer agree with the count passed beside the list.
        if (f.find('|') != std::string::npos)
            return UsageError(ctx, "a file name with '|' cannot be sent: " + f);
        if (int rc = CheckUploadableFile(f))
            return rc;
        list += (list.empty() ? "" : "|") + f;
    }
    bool given = false;
    std::string ticket;
    int rc = 0;
    if (!FileOption(p, "ticket", given, ticket, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        char jobId[QV_JOB_ID_SIZE] = "";
        // One label for each file, in the same order as the names in `list`.
        std::vector<std::string> labels;
        for (const std::string &f : files)
            labels.push_back(UploadLabel(f));
        const QVResult r = WithProgress(s, labels, [&] {
            return QVCreateCompleteJob(s, p.Value("workflow")->c_str(), given ? ticket.c_str() : nullptr,
                                       OrNull(p, "name"), list.c_str(), static_cast<int>(files.size()), jobId);
        });
        return PrintCreated(ctx, "job create", r, jobId);
    });
}

int CreateInHotFolder(Context &ctx, const Parsed &p)
{
    // The name is dereferenced in the call below, so it has to be there.
    if (!p.Value("name"))
        return UsageError(ctx, "--hotfolder needs --name");
    const char *jobXml = OrNull(p, "job-xml");
    if (jobXml)
        if (int rc = CheckUploadableFile(jobXml))
            return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        char jobId[QV_JOB_ID_SIZE] = "";
        // The label list has one entry even without a job XML file; it is then empty.
        const QVResult r = WithProgress(s, {jobXml ? UploadLabel(jobXml) : ""}, [&] {
            return QVCreateNewJobEx(s, p.Value("hotfolder")->c_str(), p.Value("name")->c_str(), jobXml, jobId);
        });
        return PrintCreated(ctx, "job create", r, jobId);
    });
}

} // namespace

// Picks the form from the options given: --hotfolder first, then --files, then --jdf, and last a
// plain --name. Each branch refuses the options that belong to another form, so that none is
// silently ignored, and does so before a session is opened.
int RunJobCreate(Context &ctx, const Parsed &p)
{
    // Options that only CreateFromJdf reads. A new one has to be added here as well, or the other
    // forms would accept it and do nothing with it.
    const std::vector<const char *> jdfOnly = {"contacts", "customer",    "deadline",    "job-id",
                                               "part-id",  "comment-url", "comment-xml", "start",
                                               "end",      "cost-type",   "work-type",   "work-detail"};
    if (p.Has("hotfolder")) {
        if (const char *other = FirstGiven(p, {"workflow", "jdf", "files", "ticket"}))
            return UsageError(ctx, std::string("--hotfolder does not go with --") + other);
        if (const char *other = FirstGiven(p, jdfOnly))
            return UsageError(ctx, std::string("--") + other + " needs --jdf");
        return CreateInHotFolder(ctx, p);
    }
    // From here on --workflow is present, which the remaining forms rely on when they dereference
    // it.
    if (!p.Value("workflow"))
        return UsageError(ctx, "give --workflow W, or --hotfolder H");
    if (p.Has("job-xml"))
        return UsageError(ctx, "--job-xml needs --hotfolder");
    if (p.Has("files")) {
        if (const char *other = FirstGiven(p, {"jdf"}))
            return UsageError(ctx, std::string("--files does not go with --") + other + " (use --ticket)");
        if (const char *other = FirstGiven(p, jdfOnly))
            return UsageError(ctx, std::string("--") + other + " needs --jdf");
        return CreateComplete(ctx, p);
    }
    // Stands before the --jdf test so that --ticket together with --jdf is refused too.
    if (p.Has("ticket"))
        return UsageError(ctx, "--ticket needs --files");
    if (p.Has("jdf"))
        return CreateFromJdf(ctx, p);
    // Catches, for example, --workflow W --name N --customer C, which would otherwise create the
    // job without the customer.
    if (const char *other = FirstGiven(p, jdfOnly))
        return UsageError(ctx, std::string("--") + other + " needs --jdf");
    if (!p.Value("name"))
        return UsageError(ctx, "--workflow needs --name, --jdf or --files");
    return WithSession(ctx, [&](QVSessionHandle s) {
        char jobId[QV_JOB_ID_SIZE] = "";
        // Here the buffer for the id comes before the name, unlike in the other create calls.
        const QVResult r = QVCreateNewJob(s, p.Value("workflow")->c_str(), jobId, p.Value("name")->c_str());
        return PrintCreated(ctx, "job create", r, jobId);
    });
}

int RunJobDuplicate(Context &ctx, const Parsed &p)
{
    if (!p.Value("hotfolder"))
        return UsageError(ctx, "--hotfolder is required");
    const char *webData = OrNull(p, "webdata");
    if (webData)
        if (int rc = CheckUploadableFile(webData))
            return rc;
    // Needs at least one positional argument; that is not checked here.
    const std::string source = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        char jobId[QV_JOB_ID_SIZE] = "";
        const QVResult r = WithProgress(s, {webData ? UploadLabel(webData) : ""}, [&] {
            return QVDuplicateJob(s, source.c_str(), p.Value("hotfolder")->c_str(), webData, jobId,
                                  p.Has("remove-source"));
        });
        // The temporary string lives until the end of the full expression, so the pointer is valid
        // throughout PrintCreated.
        return PrintCreated(ctx, ("job duplicate " + source).c_str(), r, jobId);
    });
}

} // namespace qv2cli
