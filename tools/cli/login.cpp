// qv2 login: logging in and out again, each step's result shown.
#include "tools/cli/cli.h"
#include "tools/cli/text.h"

#include <cstdio>
#include <string>

namespace qv2cli {

namespace {

// An empty server name is shown as the default: with --tls the text reads "localhost (default
// port) over https".
std::string ServerText(const GlobalOptions &g)
{
    return (g.server.empty() ? std::string("localhost (default port)") : g.server) +
           (g.tls ? " over https" : " over http");
}

} // namespace

int RunLogin(Context &ctx, const Parsed &)
{
    QVSessionHandle session = nullptr;
    // A nonzero result is already the exit status, so it is passed on as it is, with no close
    // attempted.
    if (int rc = OpenSession(ctx, session))
        return rc;
    // The result is kept rather than returned at once, because the JSON object reports login and
    // close together.
    const QVResult closed = QVCloseSession(session);
    const GlobalOptions &g = ctx.global;
    if (g.json) {
        std::puts(JsonObject()
                      .Text("server", g.server.empty() ? nullptr : g.server.c_str())
                      .Bool("tls", g.tls)
                      .Text("user", g.user)
                      .Text("login", QVResultName(QV_OK))
                      .Text("close", QVResultName(closed))
                      .Str()
                      .c_str());
    } else if (closed != QV_OK) {
        return Report("logout", closed);
    } else if (g.verbose) {
        std::printf("server: %s\n", ServerText(g).c_str());
        std::printf("login as %s: %s\n", DisplayText(g.user.c_str()).c_str(), ResultText(QV_OK).c_str());
        std::printf("close: %s\n", ResultText(closed).c_str());
    } else {
        Confirm("logged in to " + ServerText(g) + " as " + DisplayText(g.user.c_str()) + " and out again");
    }
    // Here a failed close still matters after --json: the object has been printed, and the exit
    // status carries the failure too.
    return ExitStatus(closed);
}

} // namespace qv2cli
