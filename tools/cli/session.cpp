// Opening and closing the session every server command runs in.
#include "cli.h"

#include <cstdio>

namespace qv2cli {

int OpenSession(Context &ctx, QVSessionHandle &session)
{
    session = nullptr;
    const GlobalOptions &g = ctx.global;
    if (g.user.empty())
        return UsageError(ctx, "no user: give --user U, or user in the configuration file");
    std::string password;
    if (int rc = ReadPassword(g, password))
        return rc;
    // The process's default, so that the open is bounded too.
    QVSetTimeouts(nullptr, g.timeoutSeconds, g.timeoutSeconds);
    // Every command makes several calls (the login and logout at least):
    // they share a connection unless told not to.
    QVSetKeepAlive(nullptr, g.keepAlive);
    const QVResult opened =
        QVOpenSession(g.server.empty() ? nullptr : g.server.c_str(), g.user.c_str(), password.c_str(),
                      g.language.empty() ? nullptr : g.language.c_str(), &session, g.tls, false);
    Wipe(password);
    if (opened != QV_OK)
        session = nullptr;
    return Report("login", opened);
}

int WithSession(Context &ctx, const std::function<int(QVSessionHandle)> &work)
{
    QVSessionHandle session = nullptr;
    if (int rc = OpenSession(ctx, session))
        return rc;
    gReportedSession = session;
    if (ctx.global.uploadPort)
        QVSetUploadService(session, nullptr, ctx.global.uploadPort);
    int status;
    {
        const TransferInterrupt guard(session);
        status = work(session);
    }
    gReportedSession = nullptr;
    if (TransferInterrupt::Interrupted()) {
        status = Fail(kExitOnSignal, "interrupted");
        QVSetTimeouts(session, 2, 2); // the logout may not keep an interrupted qv2 waiting
    }
    const QVResult closed = QVCloseSession(session);
    if (closed != QV_OK)
        std::fprintf(stderr, "qv2: warning: closing the session failed: %s\n", ResultText(closed).c_str());
    return status;
}

} // namespace qv2cli
