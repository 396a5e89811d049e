// Catalogue lists: hot folders, network printers, users, template categories
// and templates.  Each record of the answer becomes the caller's structure,
// built on the stack and valid during its callback only; its texts point into
// the decoded answer.
#include "core/callframe.h"
#include "jobs/delivery.h"

namespace qv {
namespace {

// A list export: `op` is sent with the session and `args`; every record of the
// answer's array goes to `deliver(index, record, count)`, where count is the
// number of records in the answer.
template <class Response, class Deliver, class Op, class... Args>
QVResult listRecords(QVSessionHandle handle, Export which, bool argsValid, Deliver deliver, Op op, Args... args)
{
    // Response cannot be deduced from the arguments, so callers name it, and it must be the type
    // that `op` fills.
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        // A missing callback or a bad argument is found before anything is sent, so it costs no
        // request.
        if (!argsValid)
            return call.Invalid();
        // Starts zeroed, so the array is null with size 0 until the answer is decoded. It has to
        // outlive the delivery below, because that walks its array.
        Response out{};
        if (!call.Send(op, call.SessionId(), args..., &out))
            return call.Failed();
        // A null array or a size that is not positive counts as no records. Without the sign test,
        // a size of -1 would turn into a huge unsigned count; with it the count is 0, and a size
        // of 3 with an array gives 3.
        const unsigned count = out._return.__ptr && out._return.__size > 0 ? unsigned(out._return.__size) : 0u;
        // The same count accompanies each record, so a callback can tell the last one by index + 1
        // == count. Whatever `deliver` returns is handed back to DeliverEach.
        return DeliverEach(out._return, [&](int i, const auto &record) { return deliver(unsigned(i), record, count); });
    });
}

// Copies pointers, not characters: a callback that wants to keep a text must copy it before
// returning.
QVWorkflowInfo workflowInfo(const qv2__HotFolder &r)
{
    QVWorkflowInfo info{};
    info.folderName = r.folderName;
    info.projectName = r.projectName;
    info.isEnabled = r.isEnabled;
    info.isConfigured = r.isConfigured;
    return info;
}

// Flattens the nested wfkflwNPProps into the one structure the callback sees. As in workflowInfo,
// the texts are shared with the record.
QVNetworkPrinterInfo printerInfo(const qv2__HotFolder2 &r)
{
    QVNetworkPrinterInfo info{};
    info.folderName = r.folderName;
    info.projectName = r.projectName;
    info.isEnabled = r.isEnabled;
    info.isConfigured = r.isConfigured;
    info.szNPName = r.wfkflwNPProps.szNPName;
    info.Administrators = r.wfkflwNPProps.Administrators;
    info.Operators = r.wfkflwNPProps.Operators;
    info.Guests = r.wfkflwNPProps.Guests;
    info.Overwrite = r.wfkflwNPProps.Overwrite;
    return info;
}

// Shared by both user exports, because their answers carry the same record type.
QVUserEntry userEntry(const qv2__UserRecord &r)
{
    QVUserEntry entry{};
    entry.userName = r.userName;
    entry.userGroup = r.userGroup;
    entry.userTeam = r.userTeam;
    entry.userDesc = r.userDesc;
    entry.userEmail = r.userEmail;
    return entry;
}

QVTemplateItem templateItem(const qv2__ImposeTemplateItemRecord &r)
{
    // Zeroed first, so a member that is added later and not filled here reads as zero or null, not
    // as stack garbage.
    QVTemplateItem item{};
    item.templateName = r.templateName;
    item.templatePath = r.templatePath;
    // Reduces the flag to exactly 0 or 1: a record holding 2 is delivered as 1.
    item.isPJTF = r.isPJTF != 0 ? 1 : 0;
    item.numSignatures = r.numSignatures;
    item.creatorText = r.creatorText;
    item.bindingInfo = r.bindingInfo;
    return item;
}

// The users' lists pass neither index nor count.
template <class Response, class Op>
QVResult listUsers(QVSessionHandle handle, Export which, QVUserEnumProc callback, void *user, Op op)
{
    // The lambda still accepts the index and the count, since listRecords passes them to each
    // `deliver`, but leaves them unnamed.
    return listRecords<Response>(
        handle, which, callback != nullptr,
        [&](unsigned, const qv2__UserRecord &r, unsigned) {
            // The entry is a local, so the address passed to the callback is dead once the
            // callback returns.
            const QVUserEntry entry = userEntry(r);
            return callback(&entry, user);
        },
        op);
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVEnumWorkflows(QVSessionHandle s, QVHotFolderEnumProc callback, void *user)
{
    // The callback type is shared with QVEnumNetworkPrinters although the structure passed
    // differs, so a callback must be written for the export it is given to.
    return listRecords<qv2__getHotFoldersResponse>(
        s, Export::QVEnumWorkflows, callback != nullptr,
        [&](unsigned i, const qv2__HotFolder &r, unsigned count) {
            const QVWorkflowInfo info = workflowInfo(r);
            return callback(&info, user, i, count);
        },
        soap_call_qv2__getHotFolders);
}

extern "C" QV_API QVResult QV_CALL QVEnumNetworkPrinters(QVSessionHandle s, QVHotFolderEnumProc callback, void *user)
{
    // Sends getHotFolders2, whose records carry the printer properties that those of getHotFolders
    // lack.
    return listRecords<qv2__getHotFolders2Response>(
        s, Export::QVEnumNetworkPrinters, callback != nullptr,
        [&](unsigned i, const qv2__HotFolder2 &r, unsigned count) {
            const QVNetworkPrinterInfo info = printerInfo(r);
            return callback(&info, user, i, count);
        },
        soap_call_qv2__getHotFolders2);
}

extern "C" QV_API QVResult QV_CALL QVListUsers(QVSessionHandle s, QVUserEnumProc callback, void *user)
{
    return listUsers<qv2__listUsersResponse>(s, Export::QVListUsers, callback, user, soap_call_qv2__listUsers);
}

extern "C" QV_API QVResult QV_CALL QVGetMyUserGroupTeamInfo(QVSessionHandle s, QVUserEnumProc callback, void *user)
{
    // Uses the same callback type as QVListUsers; only the operation and its response type differ,
    // and those two must be changed together.
    return listUsers<qv2__getMyUserGroupTeamInfoResponse>(s, Export::QVGetMyUserGroupTeamInfo, callback, user,
                                                          soap_call_qv2__getMyUserGroupTeamInfo);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_EnumCategories(QVSessionHandle s, QVTemplateCategoryEnumProc callback,
                                                            void *user)
{
    return listRecords<qv2__listImposeTemplateCategoryNamesResponse>(
        s, Export::QVImpTMDB_EnumCategories, callback != nullptr,
        [&](unsigned i, const qv2__ImposeTemplateCategoryRecord &r, unsigned count) {
            // Has a single field to fill, so it is built in place without a helper of its own.
            QVTemplateCategory category{};
            category.categoryName = r.categoryName;
            return callback(&category, user, i, count);
        },
        soap_call_qv2__listImposeTemplateCategoryNames);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_EnumTemplates(QVSessionHandle s, const char *categoryName,
                                                           int *bindingFilter, QVTemplateItemEnumProc callback,
                                                           void *user)
{
    // bindingFilter is optional and only read: a null pointer sends -1, while a pointer to 0 sends
    // 0, so the two are told apart. It is read before the arguments are judged, hence the null
    // test in the expression itself.
    return listRecords<qv2__listImposeTemplateItemsResponse>(
        s, Export::QVImpTMDB_EnumTemplates, HasText(categoryName) && callback != nullptr,
        [&](unsigned i, const qv2__ImposeTemplateItemRecord &r, unsigned count) {
            const QVTemplateItem item = templateItem(r);
            return callback(&item, user, i, count);
        },
        soap_call_qv2__listImposeTemplateItems, categoryName, bindingFilter ? *bindingFilter : -1);
}
