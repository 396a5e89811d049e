// The catalogue commands: hot folders and network printers, users and teams,
// the imposition template database.
#include "cli.h"
#include "text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv2cli {

namespace {

// What a record callback keeps: each text as JSON and for the terminal, each
// number as it came.  The record itself is gone after the callback.
struct Row {
    // Two forms of the same texts, filled in step by AddText, so one index finds a text in both.
    // The order in which a callback adds texts is what Column::at refers to.
    std::vector<std::string> json, shown;
    // Indexed separately from the texts: number 0 is the first number, however many texts the row
    // has.
    std::vector<int> numbers;
};

// Adds to both lists at once to keep their indexes equal. The strings belong to the row, so they
// outlive the record they were made from.
void AddText(Row &row, const char *text)
{
    row.json.push_back(JsonString(text));
    row.shown.push_back(DisplayText(text));
}

// Collects rows through `fill`; callbacks run inside the library, so nothing is thrown through it.
template <class Fill>
int Collect(std::vector<Row> &rows, Fill fill) noexcept
{
    try {
        Row row;
        fill(row);
        // The row joins the list after `fill` has finished, so an exception halfway leaves no row
        // with missing columns for PrintRows to index.
        rows.push_back(std::move(row));
        return 0;
    } catch (...) {
        // An exception, for instance from a failed allocation, becomes a nonzero return value of
        // the callback.
        return 1;
    }
}

// The pointer must be the very std::vector<Row> * that was handed to the enumeration call; the
// cast cannot check it.
std::vector<Row> &RowsOf(void *user)
{
    return *static_cast<std::vector<Row> *>(user);
}

// Fits QVEnumWorkflows, whose records it casts to QVWorkflowInfo. Texts 0 and 1 and numbers 0 and
// 1 must keep this order, because the columns in RunHotFolders refer to them by index.
int CollectFolder(const void *record, void *user, unsigned, unsigned) noexcept
{
    const auto *f = static_cast<const QVWorkflowInfo *>(record);
    return Collect(RowsOf(user), [&](Row &row) {
        AddText(row, f->folderName);
        AddText(row, f->projectName);
        row.numbers = {f->isEnabled, f->isConfigured};
    });
}

// Stores three texts and six numbers. RunPrinters shows them in another order, with the printer's
// name (text 2) after the two flags, so a change here has to be matched in its `at` values.
int CollectPrinter(const void *record, void *user, unsigned, unsigned) noexcept
{
    const auto *p = static_cast<const QVNetworkPrinterInfo *>(record);
    return Collect(RowsOf(user), [&](Row &row) {
        AddText(row, p->folderName);
        AddText(row, p->projectName);
        AddText(row, p->szNPName);
        row.numbers = {p->isEnabled, p->isConfigured, p->Administrators, p->Operators, p->Guests, p->Overwrite};
    });
}

// Serves both RunUsers and RunMe. The order of the braced list is the order of the indexes in
// kUserColumns.
int CollectUser(const QVUserEntry *u, void *user) noexcept
{
    return Collect(RowsOf(user), [&](Row &row) {
        for (const char *t : {u->userName, u->userGroup, u->userTeam, u->userDesc, u->userEmail})
            AddText(row, t);
    });
}

int CollectCategory(const QVTemplateCategory *c, void *user, unsigned, unsigned) noexcept
{
    return Collect(RowsOf(user), [&](Row &row) { AddText(row, c->categoryName); });
}

// The creator is text 2, although RunTemplateList prints it between numbers 1 and 2.
int CollectTemplate(const QVTemplateItem *t, void *user, unsigned, unsigned) noexcept
{
    return Collect(RowsOf(user), [&](Row &row) {
        AddText(row, t->templateName);
        AddText(row, t->templatePath);
        AddText(row, t->creatorText);
        row.numbers = {t->isPJTF, t->numSignatures, t->bindingInfo};
    });
}

// A nonzero value of whatever size counts as yes.
std::string YesNo(int flag)
{
    return flag ? "yes" : "no";
}

// One column of a listing: its JSON key and table header; a text (index into
// Row::json/shown) or a number (index into Row::numbers, shown as yes/no when
// `flag`).
struct Column {
    const char *key, *header;
    bool number;
    // Counts from zero within the list that `number` selects and is not checked, so it must be
    // below what the callback stored. In {"isConfigured", "CONFIGURED", true, 1, true} it reads
    // numbers[1].
    int at;
    // Has an effect for numbers in the table alone; JSON prints the number itself, so an enabled
    // folder is 1 there and "yes" on the terminal.
    bool flag;
};

// Prints the same rows as a JSON array or as a table. The columns decide order and naming in both,
// and an empty list still yields an array or a table with its header.
void PrintRows(const Context &ctx, const std::vector<Column> &columns, const std::vector<Row> &rows)
{
    if (ctx.global.json) {
        std::vector<std::string> items;
        for (const Row &row : rows) {
            JsonObject o;
            // Raw, because row.json was already encoded by JsonString and a number needs no
            // quotes; encoding here would escape the texts twice.
            for (const Column &c : columns)
                o.Raw(c.key, c.number ? std::to_string(row.numbers[c.at]) : row.json[c.at]);
            items.push_back(o.Str());
        }
        PrintJsonArray(items);
        return;
    }
    std::vector<std::string> header;
    std::vector<bool> right;
    for (const Column &c : columns) {
        header.push_back(c.header);
        // Marks plain numbers, leaving out texts and yes/no flags, even though flags are stored as
        // numbers.
        right.push_back(c.number && !c.flag);
    }
    std::vector<std::vector<std::string>> cells;
    for (const Row &row : rows) {
        std::vector<std::string> line;
        for (const Column &c : columns)
            line.push_back(!c.number ? row.shown[c.at]
                           : c.flag  ? YesNo(row.numbers[c.at])
                                     : std::to_string(row.numbers[c.at]));
        cells.push_back(line);
    }
    PrintTable(header, cells, right);
}

// Lists through `list` (which hands its callback `rows`) and prints them.
template <class List>
int RunListing(Context &ctx, const char *what, const std::vector<Column> &columns, List list)
{
    // Printing waits until the enumeration has succeeded, so a failure midway gives an error and
    // no partial list on stdout.
    return WithSession(ctx, [&](QVSessionHandle s) {
        std::vector<Row> rows;
        // The address of `rows` reaches the callbacks as their `user` argument, where RowsOf casts
        // it back.
        const QVResult r = list(s, &rows);
        if (r != QV_OK)
            return Report(what, r);
        PrintRows(ctx, columns, rows);
        return 0;
    });
}

// "add the category Posters" for "add-category Posters": the request in words.
std::string RequestText(const std::string &action, const std::string &name)
{
    // For "delete-category" the match is at 6, which gives "delete the category"; "enable" has no
    // match and stays as it is.
    const size_t dash = action.find("-category");
    const std::string verb = dash == std::string::npos ? action : action.substr(0, dash) + " the category";
    return verb + " " + DisplayText(name.c_str());
}

// The outcome of a call that returns nothing but its result.  None of the
// catalogue calls reads the server's result: the answer is all there is.
int PrintDone(const Context &ctx, const std::string &action, const char *key, const std::string &name, QVResult result)
{
    // The name goes to Report as it came, since Report converts its text for display itself.
    // RequestText, used on success, has to call DisplayText.
    if (result != QV_OK)
        return Report((action + " " + name).c_str(), result);
    // JSON is written straight to stdout, so --quiet does not hold it back. `key` names the kind
    // of object in the output, such as "hotFolder" or "category".
    if (ctx.global.json)
        std::puts(
            JsonObject().Text("action", action).Text(key, name).Text("result", QVResultName(result)).Str().c_str());
    else
        ConfirmAnswered(RequestText(action, name), result);
    return 0;
}

// Runs `work` inside a template-database session of the server; a failed
// close is reported but does not change the exit status.
template <class Work>
int WithTemplateSession(Context &ctx, Work work)
{
    // Nests two sessions: the server session opens first and closes last, with the template
    // database open in between. `work` must return an exit status.
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult opened = QVImpTMDB_OpenSession(s);
        // Nothing was opened, so neither `work` nor the close below runs.
        if (opened != QV_OK)
            return Report("opening the template database", opened);
        // The status is kept until after the close, so the database session is closed even when
        // `work` reports a failure.
        const int status = work(s);
        const QVResult closed = QVImpTMDB_CloseSession(s);
        // Written directly rather than through Fail, which would also print a JSON error under
        // --json for a command that may have succeeded.
        if (closed != QV_OK)
            std::fprintf(stderr, "qv2: warning: closing the template database failed: %s\n",
                         ResultText(closed).c_str());
        return status;
    });
}

// "hotfolder enable" -> "enable".
std::string Verb(const Context &ctx)
{
    // Splits at the first blank. A name of one word has none and is returned whole.
    const char *space = std::strchr(ctx.command->name, ' ');
    return space ? space + 1 : ctx.command->name;
}

// The indexes follow the order of the texts in CollectUser; a field added there in the middle
// shifts those after it.
const std::vector<Column> kUserColumns = {{"userName", "USER", false, 0, false},
                                          {"group", "GROUP", false, 1, false},
                                          {"team", "TEAM", false, 2, false},
                                          {"description", "DESCRIPTION", false, 3, false},
                                          {"email", "EMAIL", false, 4, false}};

} // namespace

// The `at` values restart for the flags: text 0 is the folder and number 0 its enabled state.
int RunHotFolders(Context &ctx, const Parsed &)
{
    return RunListing(
        ctx, "hotfolders",
        {{"folderName", "HOT FOLDER", false, 0, false},
         {"projectName", "PROJECT", false, 1, false},
         {"isEnabled", "ENABLED", true, 0, true},
         {"isConfigured", "CONFIGURED", true, 1, true}},
        [](QVSessionHandle s, std::vector<Row> *rows) { return QVEnumWorkflows(s, CollectFolder, rows); });
}

// The last four columns are numbers without the flag mark, so they appear as the server's values
// and not as yes or no.
int RunPrinters(Context &ctx, const Parsed &)
{
    return RunListing(
        ctx, "printers",
        {{"folderName", "HOT FOLDER", false, 0, false},
         {"projectName", "PROJECT", false, 1, false},
         {"isEnabled", "ENABLED", true, 0, true},
         {"isConfigured", "CONFIGURED", true, 1, true},
         {"printer", "PRINTER", false, 2, false},
         {"administrators", "ADMINISTRATORS", true, 2, false},
         {"operators", "OPERATORS", true, 3, false},
         {"guests", "GUESTS", true, 4, false},
         {"overwrite", "OVERWRITE", true, 5, false}},
        [](QVSessionHandle s, std::vector<Row> *rows) { return QVEnumNetworkPrinters(s, CollectPrinter, rows); });
}

// hotfolder enable|disable|remove, templates add-category|delete-category:
// the command's action with its one name.
int RunCatalogueAction(Context &ctx, const Parsed &p)
{
    // The index is not checked, so a command that uses this handler must require its one argument
    // in the command table. It must also set an action, which is called below without a test for
    // null.
    const std::string &name = p.positional[0];
    const JobAction action = ctx.command->action;
    const std::string verb = Verb(ctx);
    // Ten characters cover "templates" and the blank after it, so a longer first word with the
    // same beginning does not match.
    const bool templates = std::strncmp(ctx.command->name, "templates ", 10) == 0;
    // Captures by reference, which holds because the session helpers run it before this function
    // returns. The action itself runs while PrintDone's arguments are evaluated, so PrintDone
    // receives a finished result.
    auto work = [&](QVSessionHandle s) {
        return PrintDone(ctx, verb, templates ? "category" : "hotFolder", name, action(s, name.c_str()));
    };
    // The category actions need the template database open; the hot folder actions need just the
    // server session.
    return templates ? WithTemplateSession(ctx, work) : WithSession(ctx, work);
}

int RunHotFolderAdd(Context &ctx, const Parsed &p)
{
    const std::string &name = p.positional[0];
    const std::string *project = p.Value("project"), *config = p.Value("config");
    // An empty value counts as missing. The test comes before WithSession, so a usage mistake
    // makes no connection.
    if (!project || project->empty() || !config || config->empty())
        return UsageError(ctx, "--project P and --config PATH are required");
    return WithSession(ctx, [&](QVSessionHandle s) {
        return PrintDone(ctx, "add", "hotFolder", name,
                         QVAddHotFolder(s, name.c_str(), project->c_str(), config->c_str()));
    });
}

int RunHotFolderPath(Context &ctx, const Parsed &p)
{
    const std::string &name = p.positional[0];
    const std::string *given = p.Value("path");
    // The library call takes a writable char buffer, so the option's text is copied instead of
    // passing c_str(). Without --path both iterators are value-initialized and compare equal,
    // which gives an empty range.
    std::vector<char> path(given ? given->begin() : std::string::const_iterator(),
                           given ? given->end() : std::string::const_iterator());
    // Ends the text for the C interface: "ab" becomes three bytes, and a missing --path becomes
    // the empty string.
    path.push_back('\0');
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult r = QVGetHotFolderUNCPath(s, name.c_str(), path.data());
        if (r != QV_OK)
            return Report(("hotfolder path " + name).c_str(), r);
        // Both outputs read the buffer after the call, so they show what it holds then, not the
        // option as typed.
        if (ctx.global.json)
            std::puts(JsonObject()
                          .Text("action", "path")
                          .Text("hotFolder", name)
                          .Text("path", path.data())
                          .Text("result", QVResultName(r))
                          .Str()
                          .c_str());
        else
            Confirm("sent the path '" + DisplayText(path.data()) + "' for " + DisplayText(name.c_str()), r);
        return 0;
    });
}

int RunUsers(Context &ctx, const Parsed &)
{
    return RunListing(ctx, "users", kUserColumns,
                      [](QVSessionHandle s, std::vector<Row> *rows) { return QVListUsers(s, CollectUser, rows); });
}

// Shares callback and columns with RunUsers, so the two commands print records in the same form;
// the library call is what differs.
int RunMe(Context &ctx, const Parsed &)
{
    return RunListing(ctx, "me", kUserColumns, [](QVSessionHandle s, std::vector<Row> *rows) {
        return QVGetMyUserGroupTeamInfo(s, CollectUser, rows);
    });
}

int RunJobReassign(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    int user = 0, rc = 0;
    // Tested before IntOption, whose fallback of 0 would otherwise make a missing option look like
    // "--user 0" and produce the wrong message.
    if (!p.Value("user"))
        return UsageError(ctx, "--user N is required");
    if (!IntOption(ctx, p, "user", 0, user, rc))
        return rc;
    // A separate test from the missing option, so an explicit 0 gets its own message and is not
    // sent as a user number.
    if (user == 0)
        return UsageError(ctx, "--user must not be 0");
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult r = QVReassignJobToUser(s, id.c_str(), user);
        if (r != QV_OK)
            return Report(("job reassign " + id).c_str(), r);
        if (ctx.global.json)
            std::puts(JsonObject()
                          .Text("jobId", id)
                          .Text("action", "reassign")
                          .Int("userId", user)
                          .Text("result", QVResultName(r))
                          .Str()
                          .c_str());
        else
            // The library does not read the server's result: an unknown job
            // is answered the same way.
            ConfirmAnswered("reassign " + DisplayText(id.c_str()) + " to user " + std::to_string(user), r);
        return 0;
    });
}

// Does what RunListing does but inside WithTemplateSession, because the categories are read while
// the template database is open.
int RunTemplateCategories(Context &ctx, const Parsed &)
{
    return WithTemplateSession(ctx, [&](QVSessionHandle s) {
        std::vector<Row> rows;
        const QVResult r = QVImpTMDB_EnumCategories(s, CollectCategory, &rows);
        if (r != QV_OK)
            return Report("templates categories", r);
        PrintRows(ctx, {{"categoryName", "CATEGORY", false, 0, false}}, rows);
        return 0;
    });
}

int RunTemplateList(Context &ctx, const Parsed &p)
{
    const std::string &category = p.positional[0];
    int binding = -1, rc = 0;
    if (!IntOption(ctx, p, "binding", -1, binding, rc))
        return rc;
    // Goes by the presence of the option, not by its value, so -1 is not a mark for "no filter".
    // Without --binding the call below gets a null pointer; otherwise it gets the address of
    // `binding`, which lives until the session ends.
    const bool filtered = p.Value("binding") != nullptr;
    return WithTemplateSession(ctx, [&](QVSessionHandle s) {
        std::vector<Row> rows;
        const QVResult r =
            QVImpTMDB_EnumTemplates(s, category.c_str(), filtered ? &binding : nullptr, CollectTemplate, &rows);
        if (r != QV_OK)
            return Report(("templates list " + category).c_str(), r);
        // The `at` values follow CollectTemplate, not the order on screen: CREATOR is text 2 and
        // BINDING is number 2.
        PrintRows(ctx,
                  {{"templateName", "TEMPLATE", false, 0, false},
                   {"templatePath", "PATH", false, 1, false},
                   {"isPJTF", "PJTF", true, 0, true},
                   {"numSignatures", "SIGNATURES", true, 1, false},
                   {"creatorText", "CREATOR", false, 2, false},
                   {"bindingInfo", "BINDING", true, 2, false}},
                  rows);
        return 0;
    });
}

int RunTemplateAdd(Context &ctx, const Parsed &p)
{
    const std::string &category = p.positional[0];
    const std::string *path = p.Value("path"), *creator = p.Value("creator");
    if (!path || path->empty())
        return UsageError(ctx, "--path P is required");
    // Must come before IntOption, which would fill in 0 for a missing option and lead to the
    // message about zero instead.
    if (!p.Value("signatures"))
        return UsageError(ctx, "--signatures N is required");
    // The braces zero the whole record, so the members not set below, such as templateName, are
    // null or 0 when the library reads it.
    QVTemplateItem item{};
    int rc = 0;
    // The || stops at the first bad option, so one usage message is printed and rc belongs to it.
    // --binding may be left out and is then 0.
    if (!IntOption(ctx, p, "signatures", 0, item.numSignatures, rc) ||
        !IntOption(ctx, p, "binding", 0, item.bindingInfo, rc))
        return rc;
    if (item.numSignatures == 0)
        return UsageError(ctx, "--signatures must not be 0");
    // The record borrows the characters of the parsed options. That holds because `p` outlives the
    // session in which the record is used.
    item.templatePath = path->c_str();
    item.isPJTF = p.Has("pjtf") ? 1 : 0;
    // A missing --creator is passed as null, while an empty one is passed as an empty string.
    item.creatorText = creator ? creator->c_str() : nullptr;
    return WithTemplateSession(ctx, [&](QVSessionHandle s) {
        return PrintDone(ctx, "add", "templatePath", *path, QVImpTMDB_AddTemplate(s, category.c_str(), &item));
    });
}

int RunTemplateDelete(Context &ctx, const Parsed &p)
{
    const std::string *path = p.Value("path");
    if (!path || path->empty())
        return UsageError(ctx, "--path P is required");
    // The path alone identifies the template to delete; the other members stay zero, and no
    // category is passed.
    QVTemplateItem item{};
    item.templatePath = path->c_str();
    return WithTemplateSession(ctx, [&](QVSessionHandle s) {
        // The confirmation names the path under the same key as RunTemplateAdd, so a script can
        // match the two outputs.
        return PrintDone(ctx, "delete", "templatePath", *path, QVImpTMDB_DeleteTemplate(s, &item));
    });
}

} // namespace qv2cli
