// Catalogue calls that answer with a result the library does not examine: the
// hot-folder switches, the template database's session and its add/delete
// pairs, from one table, and the calls with arguments of their own.
#include "core/callframe.h"

#include <iterator>

namespace qv {
namespace {

// Every tabled operation as (session, one name, result); those without a name ignore it.
using NameOp = int (*)(struct soap *, const char *, const char *, int session, char *name, int *result);

// Adapts an operation that takes no name to the NameOp signature. The operation is a template
// argument, not a captured value, so each instantiation is an ordinary function whose address fits
// in a constexpr table. The unnamed char pointer is where the name is dropped.
template <int (*Op)(struct soap *, const char *, const char *, int, int *)>
int sessionOnly(struct soap *soap, const char *endpoint, const char *action, int session, char *, int *result)
{
    return Op(soap, endpoint, action, session, result);
}

// One row drives a whole exported call: `which` is both the lookup key in runNameCall and the
// export handed to RunExport.
struct NameCallRow {
    Export which;
    NameOp op;
    bool takesName; // the name is required (not null, not empty) and sent
};

// The table must stay constexpr because runNameCall looks its row up during compilation. A further
// call of this shape needs a row here and an exported function naming the same Export.
constexpr NameCallRow kNameCalls[] = {
    {Export::QVEnableHotFolder, soap_call_qv2__enableHotFolder, true},
    {Export::QVDisableHotFolder, soap_call_qv2__disableHotFolder, true},
    {Export::QVRemoveHotFolder, soap_call_qv2__removeHotFolder, true},
    {Export::QVImpTMDB_OpenSession, sessionOnly<soap_call_qv2__openImposeTemplateSession>, false},
    {Export::QVImpTMDB_CloseSession, sessionOnly<soap_call_qv2__closeImposeTemplateSession>, false},
    {Export::QVImpTMDB_AddCategory, soap_call_qv2__addImposeTemplateCategory, true},
    {Export::QVImpTMDB_DeleteCategory, soap_call_qv2__removeImposeTemplateCategory, true},
};
// The export is a template argument so that the row is settled at compile time. The default null
// name serves the two session calls, whose rows do not ask for one.
template <Export which>
QVResult runNameCall(QVSessionHandle handle, const char *name = nullptr)
{
    constexpr size_t index = RowIndexOf(kNameCalls, which);
    // An index equal to the table's size has no row behind it, so a forgotten entry stops the
    // build instead of being read past the end.
    static_assert(index < std::size(kNameCalls), "a tabled call has one row in kNameCalls");
    const NameCallRow &row = kNameCalls[index];
    return RunExport(handle, row.which, [&](Call &call) -> QVResult {
        // With takesName set, a null or empty name ends here and nothing is sent. For
        // QVImpTMDB_OpenSession the flag is false, so the null name goes through and sessionOnly
        // discards it.
        if (row.takesName && !HasText(name))
            return call.Invalid();
        // The operation needs somewhere to put its answer, so the variable exists although nobody
        // reads it. An answer of 5 and an answer of 0 both end in QV_OK; only a failed Send
        // changes the outcome.
        int result = 0;
        if (!call.Send(row.op, call.SessionId(), name, &result))
            return call.Failed();
        return QV_OK;
    });
}

// A call with its own checks and arguments; the answer's result is not examined.
template <class Op, class... Args>
QVResult runCall(QVSessionHandle handle, Export which, bool argsValid, Op op, Args... args)
{
    // `args` are copies of pointers and numbers, not of the texts, so the caller's strings must
    // stay valid until this returns.
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        // argsValid was worked out by the exported function before this frame was entered, so that
        // expression itself must cope with null pointers.
        if (!argsValid)
            return call.Invalid();
        int result = 0;
        // The operation's own parameters must follow this order: session, then `args` as given,
        // then the result pointer.
        if (!call.Send(op, call.SessionId(), args..., &result))
            return call.Failed();
        return QV_OK;
    });
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVEnableHotFolder(QVSessionHandle s, const char *hotFolder)
{
    return runNameCall<Export::QVEnableHotFolder>(s, hotFolder);
}

extern "C" QV_API QVResult QV_CALL QVDisableHotFolder(QVSessionHandle s, const char *hotFolder)
{
    return runNameCall<Export::QVDisableHotFolder>(s, hotFolder);
}

extern "C" QV_API QVResult QV_CALL QVRemoveHotFolder(QVSessionHandle s, const char *hotFolder)
{
    return runNameCall<Export::QVRemoveHotFolder>(s, hotFolder);
}

extern "C" QV_API QVResult QV_CALL QVAddHotFolder(QVSessionHandle s, const char *hotFolder, const char *projectName,
                                                  const char *confFilePath)
{
    // All three texts are required; one that is null or empty makes argsValid false.
    return runCall(s, Export::QVAddHotFolder, HasText(hotFolder) && HasText(projectName) && HasText(confFilePath),
                   soap_call_qv2__addHotFolder, hotFolder, projectName, confFilePath);
}

// The caller's path travels as uncPath; nothing comes back into it.
extern "C" QV_API QVResult QV_CALL QVGetHotFolderUNCPath(QVSessionHandle s, const char *hotFolder, char *path)
{
    // Only null is refused for `path`, so an empty string is sent, whereas an empty hotFolder is
    // rejected.
    return runCall(s, Export::QVGetHotFolderUNCPath, HasText(hotFolder) && path != nullptr,
                   soap_call_qv2__getHotFolderUNCPath, hotFolder, static_cast<const char *>(path));
}

extern "C" QV_API QVResult QV_CALL QVReassignJobToUser(QVSessionHandle s, const char *jobId, int userId)
{
    // User 0 is refused like a missing job id; other numbers, negative ones included, are passed
    // on for the server to judge.
    return runCall(s, Export::QVReassignJobToUser, HasText(jobId) && userId != 0, soap_call_qv2__reassignJobToUser,
                   jobId, userId);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_OpenSession(QVSessionHandle s)
{
    return runNameCall<Export::QVImpTMDB_OpenSession>(s);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_CloseSession(QVSessionHandle s)
{
    return runNameCall<Export::QVImpTMDB_CloseSession>(s);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_AddCategory(QVSessionHandle s, const char *categoryName)
{
    return runNameCall<Export::QVImpTMDB_AddCategory>(s, categoryName);
}

extern "C" QV_API QVResult QV_CALL QVImpTMDB_DeleteCategory(QVSessionHandle s, const char *categoryName)
{
    return runNameCall<Export::QVImpTMDB_DeleteCategory>(s, categoryName);
}

// The template's name is not sent; a null creator text is left out.
extern "C" QV_API QVResult QV_CALL QVImpTMDB_AddTemplate(QVSessionHandle s, const char *categoryName,
                                                         const QVTemplateItem *item)
{
    // runCall does not fit here: its arguments are evaluated before argsValid is tested, so
    // passing item->templatePath would dereference a null item. The lambda reads the fields only
    // after the checks.
    return RunExport(s, Export::QVImpTMDB_AddTemplate, [&](Call &call) -> QVResult {
        // The test for a null item must stay ahead of the two that read its fields. A template
        // with zero signatures is refused as well.
        if (!HasText(categoryName) || !item || !HasText(item->templatePath) || item->numSignatures == 0)
            return call.Invalid();
        int result = 0;
        // isPJTF, creatorText and bindingInfo go out unchecked, since the test above covers only
        // the category, the path and the signature count.
        if (!call.Send(soap_call_qv2__addImposeTemplateItem, call.SessionId(), categoryName, item->templatePath,
                       item->isPJTF, item->numSignatures, item->creatorText, item->bindingInfo, &result))
            return call.Failed();
        return QV_OK;
    });
}

// Only the template's path is read.
extern "C" QV_API QVResult QV_CALL QVImpTMDB_DeleteTemplate(QVSessionHandle s, const QVTemplateItem *item)
{
    // Has its own lambda for the same reason as QVImpTMDB_AddTemplate: item may be null and must
    // be tested before its path is read.
    return RunExport(s, Export::QVImpTMDB_DeleteTemplate, [&](Call &call) -> QVResult {
        if (!item || !HasText(item->templatePath))
            return call.Invalid();
        int result = 0;
        if (!call.Send(soap_call_qv2__removeImposeTemplateItem, call.SessionId(), item->templatePath, &result))
            return call.Failed();
        return QV_OK;
    });
}
