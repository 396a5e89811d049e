// qv2's calls share one kept-alive connection unless --no-keep-alive says
// otherwise: a command's login, its calls and its logout, on the wire.
#include "canned.h"
#include "peer.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

using namespace qvtest;

namespace {

#ifdef QV2_CLI_PATH
// Runs `qv2 [extra] job pause J1` against the peer; its exit status.
int pauseWithQv2(const TempDir &dir, const ScriptedPeer &peer, const std::string &extra)
{
    const std::string command = std::string(QV2_CLI_PATH) + " --server " + peer.endpoint() +
                                " --user anna --password-file " + dir / "password" + " " + extra + " job pause J1 >" +
                                dir / "out" + " 2>" + dir / "err" + " </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CliRow {
    const char *extra;
    size_t connections; // for the four calls: version, login, pause, logout
    bool asksKeepAlive;
};

TEST(KeepAliveCli, OneConnectionForTheCommandUnlessTurnedOff)
{
    const CliRow rows[] = {{"", 1, true}, {"--no-keep-alive", 4, false}};
    for (const CliRow &row : rows) {
        SCOPED_TRACE(row.extra);
        TempDir dir;
        writeFile(dir / "password", "s3cret-pw\n");
        ScriptedPeer peer;
        peer.push(versionAnswer("2.01", true));
        peer.push(loginAnswer(7, "openSession", true));
        peer.push(resultAnswer("pauseJob", 1, true));
        peer.push(resultAnswer("closeSession", 1, true));
        EXPECT_EQ(pauseWithQv2(dir, peer, row.extra), 0) << readFile(dir / "err");
        EXPECT_EQ(peer.connectionCount(), row.connections);
        const auto sent = peer.requests();
        ASSERT_EQ(sent.size(), 4u);
        for (const std::string &r : sent)
            EXPECT_EQ(parseRequest(r).header("Connection").find("keep-alive") != std::string::npos, row.asksKeepAlive)
                << r;
    }
}
#else
TEST(KeepAliveCli, NeedsQv2)
{
    GTEST_SKIP() << "qv2 is not built";
}
#endif

} // namespace
