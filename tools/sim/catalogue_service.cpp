// The catalogue operations: hot folders and their network printers, users
// and teams, the imposition template database.  An unknown session gets a
// server fault; a change the store refuses (an unknown or taken name) is
// answered with result 0, a change made with 1.
#include "tools/sim/service.h"

#include "soapH.h"

#include <string>
#include <vector>

namespace qvsim {
namespace {

// Empty texts are left out of the answer.
char *text(struct soap *soap, const std::string &s)
{
    // The copy lives in the soap context, since the store's strings are locals of the handler and
    // are gone before the answer is written.
    return s.empty() ? nullptr : soap_strdup(soap, s.c_str());
}

// A refusal is a normal answer, so the return is SOAP_OK either way and only *result differs. The
// note reads, for a folder named in, "in result=1", or just "result=0" when no subject is given.
int answerResult(struct soap *soap, int *result, bool ok, const std::string &what = std::string())
{
    *result = ok ? 1 : 0;
    note(soap).detail = (what.empty() ? "" : what + " ") + (ok ? "result=1" : "result=0");
    return SOAP_OK;
}

// An array of `n` records made in the context; false when out of memory.
template <class Array, class Record>
bool makeArray(struct soap *soap, Array &out, size_t n, Record *(*make)(struct soap *, int))
{
    // Record is deduced from the generated soap_new function passed in. With n = 0 nothing is
    // allocated and the null pointer counts as success; otherwise null means out of memory, which
    // callers turn into SOAP_EOM.
    out.__size = static_cast<int>(n);
    out.__ptr = n ? make(soap, out.__size) : nullptr;
    note(soap).detail = "records=" + std::to_string(n);
    return !n || out.__ptr;
}

// Shared by the full user list and the session's own entries; an empty list gives an empty array
// and no fault.
int answerUsers(struct soap *soap, ArrayOfUserRecord &out, const std::vector<UserEntry> &users)
{
    if (!makeArray(soap, out, users.size(), soap_new_qv2__UserRecord))
        return soap->error = SOAP_EOM;
    for (size_t i = 0; i < users.size(); ++i) {
        qv2__UserRecord &r = out.__ptr[i];
        r.userID = users[i].id;
        r.qvgroupType = users[i].groupType;
        r.userName = text(soap, users[i].name);
        r.userGroup = text(soap, users[i].group);
        r.userTeam = text(soap, users[i].team);
        r.userDesc = text(soap, users[i].description);
        r.userEmail = text(soap, users[i].email);
    }
    return SOAP_OK;
}

// A template database call: its session checked, then one store change.
template <class Change>
int templateChange(struct soap *soap, int session, int *result, Change change)
{
    // change runs only for an accepted session, and its bool becomes the result through
    // answerResult. It receives the store by reference and is called once, before this returns, so
    // the callers' lambdas may capture their arguments by reference.
    if (int err = CheckSession(soap, session))
        return err;
    return answerResult(soap, result, change(state(soap).catalogue));
}

} // namespace
} // namespace qvsim

using namespace qvsim;

// ---- hot folders and network printers -------------------------------------------

int qv2__getHotFolders(struct soap *soap, int session, struct qv2__getHotFoldersResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    // A copy taken under the store's lock, so the array size and the loop agree even if another
    // request changes the folders meanwhile.
    const std::vector<HotFolderEntry> list = state(soap).catalogue.HotFolders();
    if (!makeArray(soap, out->_return, list.size(), soap_new_qv2__HotFolder))
        return soap->error = SOAP_EOM;
    for (size_t i = 0; i < list.size(); ++i) {
        qv2__HotFolder &r = out->_return.__ptr[i];
        r.folderName = text(soap, list[i].name);
        r.projectName = text(soap, list[i].project);
        r.owner = text(soap, list[i].owner);
        r.targetServer = text(soap, list[i].targetServer);
        r.targetServerMsg = text(soap, list[i].targetMessage);
        r.isEnabled = list[i].enabled ? 1 : 0;
        // Not a stored flag: a folder counts as configured once it has a configuration path.
        r.isConfigured = list[i].configPath.empty() ? 0 : 1;
    }
    return SOAP_OK;
}

// Same list as getHotFolders in a different record: the printer and its flags are added, the
// target server and its message are not carried.
int qv2__getHotFolders2(struct soap *soap, int session, struct qv2__getHotFolders2Response *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    const std::vector<HotFolderEntry> list = state(soap).catalogue.HotFolders();
    if (!makeArray(soap, out->_return, list.size(), soap_new_qv2__HotFolder2))
        return soap->error = SOAP_EOM;
    for (size_t i = 0; i < list.size(); ++i) {
        qv2__HotFolder2 &r = out->_return.__ptr[i];
        r.folderName = text(soap, list[i].name);
        r.projectName = text(soap, list[i].project);
        r.owner = text(soap, list[i].owner);
        r.isEnabled = list[i].enabled ? 1 : 0;
        r.isConfigured = list[i].configPath.empty() ? 0 : 1;
        // The printer flags go out as the integers the store holds, unlike isEnabled, which is
        // built from a bool.
        r.wfkflwNPProps.szNPName = text(soap, list[i].printerName);
        r.wfkflwNPProps.EnableNP = list[i].printerEnabled;
        r.wfkflwNPProps.Administrators = list[i].administrators;
        r.wfkflwNPProps.Operators = list[i].operators;
        r.wfkflwNPProps.Guests = list[i].guests;
        r.wfkflwNPProps.Overwrite = list[i].overwrite;
    }
    return SOAP_OK;
}

int qv2__enableHotFolder(struct soap *soap, int session, char *hotfolder, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The result says whether the folder exists, not whether its state changed, so enabling an
    // enabled folder still gives 1.
    return answerResult(soap, result, state(soap).catalogue.SetEnabled(str(hotfolder), true), str(hotfolder));
}

int qv2__disableHotFolder(struct soap *soap, int session, char *hotfolder, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Shares SetEnabled with enableHotFolder, so repeating the call gives 1 again as well.
    return answerResult(soap, result, state(soap).catalogue.SetEnabled(str(hotfolder), false), str(hotfolder));
}

int qv2__removeHotFolder(struct soap *soap, int session, char *hotfolder, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Unlike the enable calls this is not repeatable: a second removal finds no such name and
    // gives 0.
    return answerResult(soap, result, state(soap).catalogue.RemoveHotFolder(str(hotfolder)), str(hotfolder));
}

// The new hot folder belongs to the session's user, enabled.
int qv2__addHotFolder(struct soap *soap, int session, char *hotfolder, char *projectName, char *confFileUNCPath,
                      int *result)
{
    // Filled in by CheckSession, so it must be read only after the check has passed.
    std::string user;
    if (int err = CheckSession(soap, session, &user))
        return err;
    return answerResult(
        soap, result, state(soap).catalogue.AddHotFolder(str(hotfolder), str(projectName), str(confFileUNCPath), user),
        str(hotfolder));
}

// Keeps the path the client sent; nothing goes back but the result.
int qv2__getHotFolderUNCPath(struct soap *soap, int session, char *hotfolder, char *uncPath, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The note also shows the path, even when an unknown folder name made the store drop it.
    return answerResult(soap, result, state(soap).catalogue.SetUncPath(str(hotfolder), str(uncPath)),
                        str(hotfolder) + " uncPath=" + str(uncPath));
}

// ---- users and teams ------------------------------------------------------------------

int qv2__listUsers(struct soap *soap, int session, struct qv2__listUsersResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The whole user list, whatever account the session has; an accepted session is enough.
    return answerUsers(soap, out->_return, state(soap).catalogue.Users());
}

// The users named as the session's account; none for a session without one.
int qv2__getMyUserGroupTeamInfo(struct soap *soap, int session, struct qv2__getMyUserGroupTeamInfoResponse *out)
{
    std::string user;
    if (int err = CheckSession(soap, session, &user))
        return err;
    // An empty account name matches no user in UsersNamed, and several entries of the same name
    // are all returned.
    return answerUsers(soap, out->_return, state(soap).catalogue.UsersNamed(user));
}

// The job's owner becomes the user's name; an unknown job or user gives 0.
int qv2__reassignJobToUser(struct soap *soap, int session, char *jobid, int userid, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    UserEntry user;
    // The order matters: SetOwner needs the name FindUser fills in, and with an unknown user the
    // job is not touched.
    const bool ok = state(soap).catalogue.FindUser(userid, &user) && state(soap).jobs.SetOwner(str(jobid), user.name);
    return answerResult(soap, result, ok, str(jobid) + " user=" + std::to_string(userid));
}

// ---- imposition template database -----------------------------------------------------

// Tracked per session; the other template operations do not ask for it.
int qv2__openImposeTemplateSession(struct soap *soap, int session, int *result)
{
    // The store gets a callable and not a value, so it can ask about session numbers other than
    // the caller's; sessions themselves are kept elsewhere in the state.
    return templateChange(soap, session, result, [&](CatalogueStore &c) {
        return c.OpenTemplateSession(session, [&](int s) { return state(soap).sessions.Lookup(s); });
    });
}

// Gives 1 only if this session had opened the template database; a second close gives 0.
int qv2__closeImposeTemplateSession(struct soap *soap, int session, int *result)
{
    return templateChange(soap, session, result, [&](CatalogueStore &c) { return c.CloseTemplateSession(session); });
}

int qv2__listImposeTemplateCategoryNames(struct soap *soap, int session,
                                         struct qv2__listImposeTemplateCategoryNamesResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Copied names, so the lock is not held while the answer is built.
    const std::vector<std::string> names = state(soap).catalogue.CategoryNames();
    if (!makeArray(soap, out->_return, names.size(), soap_new_qv2__ImposeTemplateCategoryRecord))
        return soap->error = SOAP_EOM;
    for (size_t i = 0; i < names.size(); ++i)
        out->_return.__ptr[i].categoryName = text(soap, names[i]);
    return SOAP_OK;
}

int qv2__addImposeTemplateCategory(struct soap *soap, int session, char *newCategoryName, int *result)
{
    // An empty name is refused like a taken one.
    return templateChange(soap, session, result,
                          [&](CatalogueStore &c) { return c.AddCategory(str(newCategoryName)); });
}

// Takes the category's templates with it, as they are stored inside the category.
int qv2__removeImposeTemplateCategory(struct soap *soap, int session, char *existingCategoryName, int *result)
{
    return templateChange(soap, session, result,
                          [&](CatalogueStore &c) { return c.RemoveCategory(str(existingCategoryName)); });
}

// The templates of a known category (binding -1: all); a fault for an unknown one.
int qv2__listImposeTemplateItems(struct soap *soap, int session, char *existingCategoryName, int iFilterByBinding,
                                 struct qv2__listImposeTemplateItemsResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    std::vector<TemplateEntry> list;
    // False means only that the category is unknown. A known category without a template of the
    // wanted binding is answered with an empty array.
    if (!state(soap).catalogue.Templates(str(existingCategoryName), iFilterByBinding, &list))
        return soap_receiver_fault(soap, "no such template category", nullptr);
    if (!makeArray(soap, out->_return, list.size(), soap_new_qv2__ImposeTemplateItemRecord))
        return soap->error = SOAP_EOM;
    for (size_t i = 0; i < list.size(); ++i) {
        qv2__ImposeTemplateItemRecord &r = out->_return.__ptr[i];
        r.templateName = text(soap, list[i].name);
        r.templatePath = text(soap, list[i].path);
        r.isPJTF = list[i].pjtf;
        r.numSignatures = list[i].signatures;
        r.creatorText = text(soap, list[i].creator);
        r.bindingInfo = list[i].binding;
    }
    return SOAP_OK;
}

// The template's name is its path's last part.
int qv2__addImposeTemplateItem(struct soap *soap, int session, char *existingCategoryName,
                               char *templateFileFullPathName, int isPJTF, int numSignatures, char *creatorText,
                               int bindingInfo, int *result)
{
    // Filling a local entry changes nothing shared, so it can come before the session check made
    // inside templateChange.
    TemplateEntry entry;
    entry.path = str(templateFileFullPathName);
    entry.name = TemplateNameOf(entry.path);
    entry.creator = str(creatorText);
    entry.pjtf = isPJTF;
    entry.signatures = numSignatures;
    entry.binding = bindingInfo;
    return templateChange(soap, session, result,
                          [&](CatalogueStore &c) { return c.AddTemplate(str(existingCategoryName), entry); });
}

// Needs no category: the store searches all of them for the exact path and removes the first
// match.
int qv2__removeImposeTemplateItem(struct soap *soap, int session, char *existingTemplateFileFullPathName, int *result)
{
    return templateChange(soap, session, result,
                          [&](CatalogueStore &c) { return c.RemoveTemplate(str(existingTemplateFileFullPathName)); });
}
