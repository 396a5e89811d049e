// Starts the built qv2-sim on ephemeral loopback ports and checks its answers
// through the generated client calls and raw HTTP.
#include "protocol/transport.h"
#include "soapH.h"
#include "tools/sim/password.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The build passes the simulator's source directory as a string literal. The demo password, the
// example configuration and the sample files are found beneath it, so the tests do not depend on
// the directory they are started from.
const std::string kSimDir = QV2_SIM_SOURCE_DIR;
// Must stay below kSimDir: globals of one source file are initialised in the order of their
// definitions, and this one is built from the other.
const std::string kExampleConf = kSimDir + "/example.conf";

// A file that cannot be opened reads as an empty string, without an error. Callers that need the
// file to exist must therefore check for some content or use exists().
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream is flushed and closed when the function returns, so a
// simulator started afterwards reads the complete text.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Takes the first line without its newline, because the password is compared and hashed byte for
// byte; a trailing newline would make each login fail.
std::string demoPassword()
{
    std::string line;
    std::ifstream in(kSimDir + "/demo-password.txt");
    std::getline(in, line);
    return line;
}

// A private directory under /tmp, removed at the end.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal. The result points into this array and is copied
        // into path_ before the array goes.
        char templ[] = "/tmp/qv2-sim-test-XXXXXX";
        const char *made = mkdtemp(templ);
        // When no directory could be made, path_ falls back to the shared /tmp. The destructor
        // recognises exactly this value, so the two places have to be changed together.
        path_ = made ? made : "/tmp";
    }
    ~TempDir()
    {
        // The recursive delete is skipped for the fallback, which would otherwise take everything
        // the user owns in /tmp with it.
        if (path_ != "/tmp")
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// One qv2-sim process; stdout is read for its listening lines, stderr goes to a file.
class Sim {
public:
    // Starts the process with fork and exec and returns at once, before the simulator listens;
    // WaitReady has to run before a port is used. The arguments are taken by value because execv
    // wants pointers to writable characters.
    explicit Sim(std::vector<std::string> args, const std::string &stdinText = std::string())
    {
        errPath_ = dir_.path() + "/stderr.txt";
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The pipe ends are first duplicated onto the standard descriptors and the originals
            // closed afterwards. Closing in[1] matters most: a child that kept the write end of
            // its own stdin open would never see end of file there.
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            // Stderr goes to a file and not to a pipe, so a talkative simulator cannot block on a
            // full pipe that nobody reads, and the text can still be read after the process has
            // ended.
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char *> argv;
            static std::string binary = QV2_SIM_BINARY;
            argv.push_back(&binary[0]);
            // These pointers refer to the strings of the child's copy of `args`, which stay in
            // place until execv replaces the process image.
            for (std::string &a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise run or be written twice. Wait()
            // then reports 127, the shell's usual code for a command that was not found.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept out[1], reading stdout would not reach
        // end of file after the simulator ended, and more() could not tell silence from the end.
        close(out[1]);
        close(in[0]);
        out_ = out[0];
        // This is a blocking write made before anyone reads the child's output. It suits the few
        // bytes tests pass here, such as the 14 of "s3cret phrase\n"; a text larger than the
        // pipe's buffer would wait for the child to read.
        if (!stdinText.empty() && write(in[1], stdinText.data(), stdinText.size()) < 0)
            ADD_FAILURE() << "cannot feed stdin";
        // Closed even when there was no text, so a simulator that reads stdin gets end of file and
        // does not wait for input.
        close(in[1]);
    }

    ~Sim()
    {
        // SIGTERM first, so that the simulator removes what it made under $TMPDIR.
        if (pid_ > 0 && !exited_) {
            // The process is ended in this body, before the members are destroyed. dir_, which
            // holds the stderr file, is therefore removed only after the simulator has let go of
            // it.
            kill(pid_, SIGTERM);
            Wait(3000); // SIGKILL after that
        }
        if (out_ >= 0)
            close(out_);
    }

    // Reads stdout until the main listening line (and the lines printed with
    // it) arrived, or the process ended; false when no port came.
    bool WaitReady()
    {
        // The steady clock keeps this limit of 15 seconds unaffected by changes to the system
        // time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            // Knowing the main port is not enough, since the TLS and upload lines may still be in
            // the pipe. Reading goes on until 100 ms pass without output, and only then are the
            // other ports taken as final.
            if (port_ > 0 && !more(100))
                return true;
            // For a process that has ended, more() keeps returning true while output is left, so
            // stdout is drained before the exit counts. Tests use this for --help and
            // --hash-password: they call WaitReady after Wait, ignore its false, and then look at
            // stdoutText().
            if (!more(200) && exited())
                return port_ > 0;
        }
        return port_ > 0;
    }

    // Sends `sig` and waits (bounded) for the exit; the exit status, -1 for a signal death.
    int Stop(int sig = SIGTERM)
    {
        // -2 means that there is no process at all, which keeps it apart from the exit codes and
        // from the -1 and -3 of Wait.
        if (pid_ <= 0)
            return -2;
        if (!exited_)
            kill(pid_, sig);
        // A simulator that ignores the signal is killed after ten seconds, and the result is then
        // -3. Comparing Stop() with 0 thus checks both that the process ended in time and that it
        // ended normally.
        return Wait(10000);
    }

    // Waits up to `ms` for the process to end; its exit code, -1 if killed by a signal, -3 if still running.
    int Wait(int ms)
    {
        // Polls every 10 ms, with one check before the first sleep and one at the limit; 3000 ms
        // make at most 301 checks. An already reaped process skips the loop and its stored status
        // is used again.
        for (int waited = 0; !exited_ && waited <= ms; waited += 10) {
            // A child can be reaped once. exited_ records that, so that later calls neither wait
            // for nor signal a pid the system may have given to another process.
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!exited_) {
            // SIGKILL cannot be ignored, so the blocking waitpid that follows returns and leaves
            // no zombie. Only this call answers -3; a later Wait finds the stored status and
            // answers -1 for the death by signal.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            exited_ = true;
            return -3;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    int tlsPort() const { return tlsPort_; }
    int uploadPort() const { return uploadPort_; }
    // The address the listeners reported; 127.0.0.1 until they did.
    std::string host() const { return hosts_.size() == 1 ? *hosts_.begin() : "127.0.0.1"; }
    // Holds one element when the listeners all report the same address, which is how the --bind
    // test notices one that went elsewhere.
    const std::set<std::string> &hosts() const { return hosts_; }
    std::string url() const { return "http://" + host() + ":" + std::to_string(port_); }
    // Contains what WaitReady has read so far. For output of a process that runs to its end,
    // WaitReady has to be called first, even though it will return false.
    const std::string &stdoutText() const { return outText_; }
    std::string stderrText() const { return readFile(errPath_); }

private:
    // Asks without blocking and reaps the process when it has ended, storing the status for Wait.
    bool exited()
    {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

    // Reads what stdout has within `ms`; false when nothing came.
    bool more(int ms)
    {
        pollfd p{out_, POLLIN, 0};
        // A timeout (0) and an error (-1) both count as nothing read. Once the other end is closed
        // poll returns at once, and the read below then finds the end of file.
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[512];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        outText_.append(buf, static_cast<size_t>(n));
        // Output may arrive split anywhere, so the whole collected text is parsed again after each
        // block and not just the new part.
        parse();
        return true;
    }

    void parse()
    {
        // The newline is part of the pattern on purpose: a port cut in half by a read, such as
        // ":80" of ":8080", does not match until the rest of its line has come.
        static const std::regex line("qv2-sim (tls |upload |)listening on ([0-9.]+):([0-9]+)\n");
        // Lines found earlier match again on each call. That changes nothing, since they assign
        // the same port and insert an address the set already holds.
        for (std::sregex_iterator it(outText_.begin(), outText_.end(), line), end; it != end; ++it) {
            const int p = std::stoi((*it)[3]);
            // The kind picks the member to assign through a conditional that yields a variable: no
            // word means the main port, "tls " the TLS port, and the remaining alternative of the
            // pattern the upload port.
            const std::string kind = (*it)[1];
            (kind.empty() ? port_ : kind == "tls " ? tlsPort_ : uploadPort_) = p;
            hosts_.insert((*it)[2]);
        }
    }

    // Owned by this object alone, so simulators running side by side do not write into one
    // another's stderr file.
    TempDir dir_;
    std::string errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
    // The raw status from waitpid, meaningful only once exited_ is true; Wait takes it apart with
    // the WIFEXITED macros.
    int status_ = 0;
    bool exited_ = false;
    std::string outText_;
    std::set<std::string> hosts_;
    // 0 means that no listening line of that kind has been seen, either because the listener is
    // off or because WaitReady has not run.
    int port_ = 0, tlsPort_ = 0, uploadPort_ = 0;
};

// Port 0 asks the system for a free port, which lets tests run in parallel. Extra arguments come
// last: withExample({"--threads", "1"}) gives --config, the example's path, --port, 0, --threads,
// 1.
std::vector<std::string> withExample(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--config", kExampleConf, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A client context in our wire form; answers live until it goes.
class Client {
public:
    explicit Client(const std::string &url) : url_(url)
    {
        soap_ = soap_new();
        qv::ApplyWireForm(soap_);
        // Positive gSOAP timeouts are seconds. With them a simulator that hangs makes a call fail
        // after ten seconds and does not stall the whole test run.
        soap_->recv_timeout = 10;
        soap_->send_timeout = 10;
        soap_->connect_timeout = 10;
        soap_->socket_flags = MSG_NOSIGNAL; // a server that stops reading must not kill the test
    }
    ~Client()
    {
        // The order matters: soap_destroy deletes the C++ objects the context manages, soap_end
        // frees its remaining data, and soap_free releases the context itself. Strings and arrays
        // returned by calls are gone after this.
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }
    struct soap *soap() { return soap_; }
    // Lets a fixture create its client before its simulator has a port, and aim it later.
    void setUrl(const std::string &url) { url_ = url; }
    const char *url() const { return url_.c_str(); }
    // gSOAP returns the address of the string pointer, and either may be null when no fault was
    // received; both cases read as an empty text.
    std::string faultString() const
    {
        const char **s = soap_faultstring(soap_);
        return s && *s ? *s : "";
    }
    std::string faultCode() const
    {
        const char **s = soap_faultcode(soap_);
        return s && *s ? *s : "";
    }

    // A refused login is not a failed call: the simulator answers normally with session 0. The
    // function therefore expects SOAP_OK each time and leaves it to the caller to compare the
    // number with 0. The -1 remains only if the call itself failed.
    int Login(const std::string &user, const std::string &password)
    {
        int session = -1;
        EXPECT_EQ(soap_call_qv2__openSession(soap_, url(), nullptr, const_cast<char *>(user.c_str()),
                                             const_cast<char *>(password.c_str()), const_cast<char *>("english"),
                                             &session),
                  SOAP_OK);
        return session;
    }

    // On false, faultString() and the context's error code describe what went wrong. The strings
    // in the record belong to the client's context and last as long as it does.
    bool Info(int session, const std::string &job, qv2__JobRecord *r)
    {
        return soap_call_qv2__getJobInformation(soap_, url(), nullptr, session, const_cast<char *>(job.c_str()), r) ==
               SOAP_OK;
    }

    // Failures are returned as text and not asserted, so a comparison with the expected status
    // prints the fault in the test's message.
    std::string Status(int session, const std::string &job)
    {
        qv2__JobRecord r;
        if (!Info(session, job, &r))
            return "call failed: " + faultString();
        return r.status ? r.status : "(null)";
    }

private:
    std::string url_;
    struct soap *soap_;
};

// The generated calls take char pointers without const. The result is valid as long as the string
// is; a temporary, as in c(demoPassword()), lives until the end of the full expression and so
// outlasts the call it is passed to.
char *c(const std::string &s)
{
    return const_cast<char *>(s.c_str());
}

std::vector<std::string> jobIds(const ArrayOfJobRecord &a)
{
    std::vector<std::string> v;
    // A missing id becomes "(null)", so that it shows up in a failed comparison and is not read
    // through a null pointer.
    for (int i = 0; i < a.__size; ++i)
        v.push_back(a.__ptr[i].jobid ? a.__ptr[i].jobid : "(null)");
    return v;
}

// endOFRecords is 1 on the last record only.
void expectEndOnLast(const ArrayOfJobRecord &a)
{
    // For three records the flags must be 0, 0, 1. An empty array passes without a check, so tests
    // that expect records compare the ids as well.
    for (int i = 0; i < a.__size; ++i)
        EXPECT_EQ(a.__ptr[i].endOFRecords, i + 1 == a.__size ? 1 : 0) << i;
}

// ---- raw HTTP ----------------------------------------------------------------------

std::string envelope(const std::string &body)
{
    // Declares the qv2 prefix and the encoding namespaces, so that a body can be written as plain
    // text like <qv2:pauseJob> without declaring anything itself. The body is inserted unescaped.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:qv2=\"urn:QuarveServer\">"
           "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
           body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Returns a connected descriptor that the caller has to close, or -1. The host must be a numeric
// IPv4 address, since inet_pton does not resolve names.
int connectTo(int port, const std::string &host = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    // Limits each recv to ten seconds. A server that never answers then shows up as a short or
    // empty answer and not as a test that hangs.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a whole request (half-closing after it when `halfClose`) and reads the
// answer for at most `rounds` reads.
std::string exchange(int port, const std::string &req, bool halfClose, int rounds)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return "connect failed";
    // MSG_NOSIGNAL turns a connection closed by the simulator into an error result; without it
    // SIGPIPE would end the test program.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return "send failed";
    }
    if (halfClose)
        shutdown(fd, SHUT_WR); // the client goes away in the middle of its file
    std::string answer;
    char buf[4096];
    for (int round = 0; round < rounds; ++round) {
        // End of file, an error and the ten-second timeout all end the loop, and what came until
        // then is returned. Each round takes at most 4096 bytes, so the number of rounds also
        // bounds the size of the answer.
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// Posts a SOAP body and returns the whole HTTP answer.
std::string post(int port, const std::string &body)
{
    const std::string xml = envelope(body);
    const std::string req = "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                            "Content-Length: " +
                            std::to_string(xml.size()) + "\r\n\r\n" + xml;
    // Reading to the end of the connection works because the request is HTTP/1.0 without a
    // Connection header, which the simulator answers with a close. Requests that ask for
    // keep-alive need readAnswer, which stops at the Content-Length.
    return exchange(port, req, false, 10000);
}

// The operations of the service definition: C name -> XML name.
std::map<std::string, std::string> serviceOperations()
{
    std::map<std::string, std::string> ops;
    const std::string text = readFile(QV2_PROTOCOL_HEADER);
    // Finds declarations that begin a line of the protocol header. "int
    // qv2__DimeFileUpload_WithPort(" yields the C name DimeFileUpload_WithPort, which the code
    // below turns into the XML name DimeFileUpload-WithPort.
    static const std::regex decl("\\nint qv2__([A-Za-z0-9_]+)\\(");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) {
        std::string xml = (*it)[1];
        for (char &ch : xml)
            if (ch == '_')
                ch = '-'; // the generator's spelling of a single underscore
        ops[(*it)[1]] = xml;
    }
    return ops;
}

// Names in these sets are C names, spelled with underscores like the keys of serviceOperations().
// The operations here give a normal answer even to session 0.
const std::set<std::string> kWithoutSessionCheck = {"getQVSoapServerVer", "openSession", "openSessionInternal",
                                                    "closeSession"};
// Operations that check the session before anything else, so an unknown one is refused whatever
// the other parameters are. An operation in none of the sets is expected to be unimplemented,
// which means that implementing another one in the simulator requires an entry here.
const std::set<std::string> kSessionOps = {"removeJob",
                                           "processJob",
                                           "cancelJob",
                                           "pauseJob",
                                           "resumeJob",
                                           "resubmitJob",
                                           "interactJob",
                                           "deleteJob",
                                           "approveJob",
                                           "executeJob",
                                           "getTrackerJobRecords",
                                           "getTrackerJobRecordsInHotFolder",
                                           "getLogJobRecords",
                                           "listAllJobs",
                                           "listMyJobs",
                                           "getJobInformation",
                                           "GetJobDetailXML",
                                           "SetJobDetailXML",
                                           "getJobUNCPath",
                                           "getNotes",
                                           "setNotesXML",
                                           "getAuditTrail",
                                           "setAuditTrail",
                                           "GetJDFTicket",
                                           "SetJDFTicket",
                                           "GetCommentXML",
                                           "SetCommentXML",
                                           "GetJobFileList",
                                           "addFilesToJobfromMIS",
                                           "addFilesToJobfromMISEx",
                                           "GetJobOutputFile",
                                           "GetJobOutputFileEx",
                                           "GetJobOutputFile_DIME",
                                           "GetJobOutputFile_DIMEEx",
                                           "GetWebDataForWorkflow",
                                           "GetWebDataForWorkflow_DIME",
                                           "GetWebDataForJob",
                                           "GetWebDataForJob_DIME",
                                           "SetWebDataForJob",
                                           "AttachWorkflowToJob",
                                           "createNewJobfromJDF",
                                           "createNewJobEx",
                                           "resubmitJobEx",
                                           "createCompleteJob",
                                           "getHotFolders",
                                           "getHotFolders2",
                                           "enableHotFolder",
                                           "disableHotFolder",
                                           "removeHotFolder",
                                           "addHotFolder",
                                           "getHotFolderUNCPath",
                                           "listUsers",
                                           "getMyUserGroupTeamInfo",
                                           "reassignJobToUser",
                                           "openImposeTemplateSession",
                                           "closeImposeTemplateSession",
                                           "listImposeTemplateCategoryNames",
                                           "addImposeTemplateCategory",
                                           "removeImposeTemplateCategory",
                                           "listImposeTemplateItems",
                                           "addImposeTemplateItem",
                                           "removeImposeTemplateItem",
                                           "RegisterForEvent",
                                           "UnRegisterForEvent"};
// No session, and a request without a file is refused.
const std::set<std::string> kUploadOps = {"DimeFileUpload"};
// The upload listener's own operation; the main one treats it as unknown.
const std::set<std::string> kUploadServiceOnly = {"DimeFileUpload_WithPort"};

// Needs the XML name with its hyphens, not the C name, because that is what the fault text shows.
// The wording has to equal the text of gSOAP's own dispatcher.
std::string notImplementedText(const std::string &xmlName)
{
    return "Method 'qv2:" + xmlName + "' not implemented: method name or namespace not recognized";
}

// The example simulator, ready before each test, and a client of its main port.
class ExampleSimTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a simulator
    // that did not start.
    void SetUp() override { ASSERT_TRUE(ready); }

    Sim sim{withExample()};
    // The order of these members is essential. The process starts first, WaitReady then learns the
    // port, and only after that does sim.url() give the address the client is built with.
    const bool ready = sim.WaitReady();
    Client client{sim.url()};
    struct soap *s = client.soap();
};

// The same with a demo session opened before each test.
class ExampleSessionTest : public ExampleSimTest {
protected:
    void SetUp() override
    {
        // A fatal assertion leaves only the function it is in. The wrapper carries the failure
        // over, so that no login is tried against a simulator that is not ready.
        ASSERT_NO_FATAL_FAILURE(ExampleSimTest::SetUp());
        session = client.Login("demo", demoPassword());
    }

    int session = 0;
};

// Empty subclasses only give the suites names of their own while sharing the fixtures above.
class SimSessions : public ExampleSimTest {};
class SimJobs : public ExampleSessionTest {};

} // namespace

// ---- start, stop, command line -----------------------------------------------------

TEST(SimProcess, PrintsItsPortsAndStopsCleanlyOnSigterm)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady()) << sim.stderrText();
    EXPECT_GT(sim.port(), 0);
    EXPECT_GT(sim.uploadPort(), 0); // ephemeral too with --port 0
    EXPECT_NE(sim.port(), sim.uploadPort());
    EXPECT_EQ(sim.tlsPort(), 0); // no TLS without certificate and key
    // Position 0 requires that the line of the main listener is the first thing printed.
    EXPECT_EQ(sim.stdoutText().find("qv2-sim listening on"), 0u) << sim.stdoutText();
    Client client(sim.url());
    char *version = nullptr;
    ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version, "2.01");
    // Exit code 0 shows that the signal was handled; a process killed by SIGTERM would give -1.
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

// An unfinished request occupies the only worker thread, which is the hardest case for stopping.
// The simulator must give that connection up on SIGINT and not wait for the rest of the request.
TEST(SimProcess, StopsOnSigintWithAnIdleConnectionOpen)
{
    Sim sim(withExample({"--threads", "1"}));
    ASSERT_TRUE(sim.WaitReady());
    const int idle = connectTo(sim.port());
    ASSERT_GE(idle, 0);
    const char partial[] = "POST / HTTP/1.0\r\n";
    // The subtraction leaves the literal's closing NUL out of what is sent.
    ASSERT_GT(send(idle, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
    // Gives the worker time to take the connection and start reading, so that the signal arrives
    // while it is busy and not before.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.Stop(SIGINT), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    close(idle);
}

TEST(SimProcess, InstancesSideBySideGetTheirOwnPorts)
{
    // Both processes are started before either is waited for, so they look for their ports at the
    // same time.
    Sim a(withExample()), b(withExample());
    ASSERT_TRUE(a.WaitReady());
    ASSERT_TRUE(b.WaitReady());
    // A set drops duplicates; four elements therefore prove that the four ports differ.
    const std::set<int> ports = {a.port(), a.uploadPort(), b.port(), b.uploadPort()};
    EXPECT_EQ(ports.size(), 4u);
    for (int port : ports)
        EXPECT_NE(post(port, "<qv2:getQVSoapServerVer/>").find(">2.01</soapServerVer>"), std::string::npos) << port;
}

// Zero has two meanings here. For --port it asks for any free port, while an explicit
// --upload-port 0 turns that listener off.
TEST(SimProcess, UploadPortZeroTurnsItOff)
{
    Sim sim(withExample({"--upload-port", "0"}));
    ASSERT_TRUE(sim.WaitReady());
    EXPECT_EQ(sim.uploadPort(), 0);
    EXPECT_EQ(sim.stdoutText().find("upload"), std::string::npos);
}

TEST(SimProcess, VersionTextIsConfigurable)
{
    // Also covers the spelling of an option with its value after an equals sign.
    Sim sim(withExample({"--version-text=2.7"}));
    ASSERT_TRUE(sim.WaitReady());
    Client client(sim.url());
    char *version = nullptr;
    ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
    EXPECT_STREQ(version, "2.7");
}

TEST(SimProcess, ABusyPortIsAnError)
{
    Sim first(withExample());
    ASSERT_TRUE(first.WaitReady());
    // The upload listener is off so that the main port is the only thing the second simulator can
    // fail on.
    Sim second({"--config", kExampleConf, "--port", std::to_string(first.port()), "--upload-port", "0"});
    // The exit codes separate two kinds of trouble: 1 when the options were understood but the
    // simulator could not start, 2 when the command line itself was refused.
    EXPECT_EQ(second.Wait(10000), 1);
    EXPECT_NE(second.stderrText().find("cannot listen"), std::string::npos) << second.stderrText();
    EXPECT_EQ(second.stdoutText(), "");
}

// Each option of the table with a value it refuses, and the line that says why.
TEST(SimProcess, EachOptionSaysWhatItRefuses)
{
    // The rows mix the forms "--option value" and "--option=value", and the numeric ones lie just
    // outside the accepted range, such as 257 for a maximum of 256.
    const struct {
        std::vector<std::string> args;
        const char *line;
    } kCases[] = {
        {{"--config"}, "qv2-sim: --config needs a value\n"},
        {{"--port", "x"}, "qv2-sim: --port: not a port number: x\n"},
        {{"--tls-port=-1"}, "qv2-sim: --tls-port: not a port number: -1\n"},
        {{"--upload-port="}, "qv2-sim: --upload-port: not a port number: \n"},
        {{"--staging="}, "qv2-sim: --staging needs a directory\n"},
        {{"--output", ""}, "qv2-sim: --output needs a directory\n"},
        {{"--threads", "257"}, "qv2-sim: --threads: a number from 1 to 256, not 257\n"},
        {{"--workflow-step-ms=60001"}, "qv2-sim: --workflow-step-ms: a number from 0 to 60000, not 60001\n"},
        {{"--keep-alive-requests", "0"}, "qv2-sim: --keep-alive-requests: a number from 1 to 100000, not 0\n"},
        {{"--keep-alive-idle-ms", "3600001"},
         "qv2-sim: --keep-alive-idle-ms: a number from 1 to 3600000, not 3600001\n"},
        {{"--verbose=yes"}, "qv2-sim: --verbose takes no value\n"},
        {{"--hash-password=1"}, "qv2-sim: --hash-password takes no value\n"},
        {{"-x=1"}, "qv2-sim: unknown option -x=1\n"},
        {{"stray"}, "qv2-sim: unknown option stray\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.args[0]);
        Sim sim(c.args);
        EXPECT_EQ(sim.Wait(10000), 2);
        // rfind with position 0 matches only at the start, so the message must be the first thing
        // on stderr; more text may follow it.
        EXPECT_EQ(sim.stderrText().rfind(c.line, 0), 0u) << sim.stderrText();
    }
}

TEST(SimProcess, CommandLineMistakes)
{
    Sim unknown({"--colour", "red"});
    EXPECT_EQ(unknown.Wait(10000), 2);
    EXPECT_NE(unknown.stderrText().find("unknown option --colour"), std::string::npos);
    Sim badPort({"--port", "70000"});
    EXPECT_EQ(badPort.Wait(10000), 2);
    Sim noValue({"--port"});
    EXPECT_EQ(noValue.Wait(10000), 2);
    for (const char *seconds : {"0", "3601", "soon"}) {
        // 0 and 3601 lie just outside the accepted seconds, and "soon" is no number at all.
        Sim badTimeout({"--port", "0", "--request-timeout", seconds});
        EXPECT_EQ(badTimeout.Wait(10000), 2) << seconds;
        EXPECT_NE(badTimeout.stderrText().find("--request-timeout: a number of seconds"), std::string::npos);
    }
    Sim certOnly({"--port", "0", "--cert", "/nonexistent.pem"});
    EXPECT_EQ(certOnly.Wait(10000), 2);
    EXPECT_NE(certOnly.stderrText().find("--cert and --key"), std::string::npos);
    Sim help({"--help"});
    EXPECT_EQ(help.Wait(10000), 0);
    // Called only for its side effect of reading stdout. It returns false, since a process that
    // prints its usage never reports a port.
    help.WaitReady();
    EXPECT_NE(help.stdoutText().find("usage: qv2-sim"), std::string::npos);
}

TEST(SimProcess, ABadConfigurationNamesFileAndLine)
{
    TempDir dir;
    const std::string conf = dir.path() + "/bad.conf";
    // The unknown key stands on the third line, and the message must give that number after the
    // file's path.
    writeFile(conf, "[job A]\nname = x\nshape = round\n");
    Sim sim({"--config", conf, "--port", "0"});
    EXPECT_EQ(sim.Wait(10000), 1);
    EXPECT_NE(sim.stderrText().find(conf + ":3: unknown job key \"shape\""), std::string::npos) << sim.stderrText();
    Sim missing({"--config", dir.path() + "/none.conf", "--port", "0"});
    EXPECT_EQ(missing.Wait(10000), 1);
}

TEST(SimProcess, HashPasswordLinesMakeAWorkingAccount)
{
    // The password is passed through stdin, so it does not appear among the process's arguments.
    Sim hasher({"--hash-password"}, "s3cret phrase\n");
    ASSERT_EQ(hasher.Wait(10000), 0);
    // The process has already ended; this collects the two lines it left in the pipe.
    hasher.WaitReady();
    const std::string out = hasher.stdoutText();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("^salt = ([0-9a-f]{32})\npassword-sha256 = ([0-9a-f]{64})\n$")))
        << out;
    // The hash covers the salt's 32 hexadecimal characters as text followed by the password, not
    // the 16 bytes they stand for. The newline that ended the input is not part of the password.
    const qvsim::Digest d = qvsim::Sha256(m[1].str() + "s3cret phrase");
    EXPECT_EQ(qvsim::ToHex(d.data(), d.size()), m[2].str());
    EXPECT_EQ(out.find("s3cret"), std::string::npos);

    TempDir dir;
    const std::string conf = dir.path() + "/acct.conf";
    // The printed lines are used unchanged as the body of an account section, which shows that the
    // output can be pasted into a configuration.
    writeFile(conf, "[account pat]\n" + out);
    Sim sim({"--config", conf, "--port", "0"});
    ASSERT_TRUE(sim.WaitReady()) << sim.stderrText();
    Client client(sim.url());
    EXPECT_NE(client.Login("pat", "s3cret phrase"), 0);
    EXPECT_EQ(client.Login("pat", "s3cret"), 0);
}

// A self-signed certificate for 127.0.0.1 and localhost with its key, in `dir`.
bool makeCertificate(const TempDir &dir, std::string *cert, std::string *key)
{
    *cert = dir.path() + "/cert.pem";
    *key = dir.path() + "/key.pem";
    // Relies on the openssl command being installed. Its output is discarded, so a false result is
    // the only sign of failure. The address appears as a subject alternative name because the TLS
    // client compares the certificate with the host it connects to.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                            "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                            *key + "' -out '" + *cert + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(SimProcess, ServesOverTlsWithCertificateAndKey)
{
    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(makeCertificate(dir, &cert, &key));
    Sim sim(withExample({"--cert", cert, "--key", key}));
    ASSERT_TRUE(sim.WaitReady()) << sim.stderrText();
    ASSERT_GT(sim.tlsPort(), 0);
    EXPECT_NE(sim.tlsPort(), sim.port());

    Client client("https://127.0.0.1:" + std::to_string(sim.tlsPort()));
    // The certificate is self-signed, so it serves as its own authority and is passed as the CA
    // file. The default flags keep the checks of the server's certificate and host name switched
    // on.
    ASSERT_EQ(
        soap_ssl_client_context(client.soap(), SOAP_SSL_DEFAULT, nullptr, nullptr, cert.c_str(), nullptr, nullptr),
        SOAP_OK);
    char *version = nullptr;
    ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK)
        << client.faultString();
    EXPECT_STREQ(version, "2.01");
    const int session = client.Login("demo", demoPassword());
    EXPECT_NE(session, 0);
    // Plain HTTP to the TLS port gets no SOAP answer.
    EXPECT_EQ(post(sim.tlsPort(), "<qv2:getQVSoapServerVer/>").find("2.01"), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimProcess, AnUnreadableKeyIsAnError)
{
    TempDir dir;
    const std::string cert = dir.path() + "/cert.pem";
    writeFile(cert, "not a certificate\n");
    // Both options are given and the file exists, so the command line is accepted; the failure
    // comes when the contents are loaded. That is why the exit code is 1 and not 2.
    Sim sim(withExample({"--cert", cert, "--key", cert}));
    EXPECT_EQ(sim.Wait(10000), 1);
    EXPECT_NE(sim.stderrText().find("TLS"), std::string::npos) << sim.stderrText();
}

TEST(SimProcess, BindPutsEveryListenerOnThatAddress)
{
    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(makeCertificate(dir, &cert, &key));
    const std::string host = "127.31.41.59";
    Sim sim(withExample({"--bind", host, "--cert", cert, "--key", key}));
    ASSERT_TRUE(sim.WaitReady()) << sim.stderrText();
    // Comparing the whole set catches a listener that reported a different address, since that
    // would add a second element.
    EXPECT_EQ(sim.hosts(), std::set<std::string>{host}) << sim.stdoutText();
    for (int port : {sim.port(), sim.tlsPort(), sim.uploadPort()}) {
        SCOPED_TRACE(port);
        const int there = connectTo(port, host);
        EXPECT_GE(there, 0);
        if (there >= 0)
            close(there);
        // A neighbour no other test uses: a parallel test's listener on
        // 127.0.0.1 may hold the same port number.
        const int elsewhere = connectTo(port, "127.31.41.60");
        EXPECT_LT(elsewhere, 0) << "listening beyond " << host;
        if (elsewhere >= 0)
            close(elsewhere);
    }
    Client client(sim.url());
    char *version = nullptr;
    EXPECT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
    EXPECT_EQ(sim.Stop(), 0);
}

// ---- connections: kept alive when the client asks -------------------------------------

// A version request of HTTP/`version` with `connection` as its Connection header (none when empty).
std::string versionRequest(const std::string &version, const std::string &connection)
{
    // The length is taken from the finished envelope. On a connection that is kept, a wrong one
    // would shift the start of the next request.
    const std::string xml = envelope("<qv2:getQVSoapServerVer/>");
    return "POST / HTTP/" + version + "\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n" +
           (connection.empty() ? "" : "Connection: " + connection + "\r\n") +
           "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// One answer framed by its Content-Length; what came when the connection ended first.
std::string readAnswer(int fd)
{
    std::string in;
    char buf[4096];
    // npos stands for "length not known yet", which keeps the loop reading until the blank line
    // after the headers has arrived.
    size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
        const size_t head = in.find("\r\n\r\n");
        if (want == std::string::npos && head != std::string::npos) {
            std::smatch m;
            const std::string h = in.substr(0, head);
            // An answer without this header cannot be framed, so whatever has arrived is returned
            // and the caller's checks decide. The leading line break keeps the pattern from
            // matching inside another header's name.
            if (!std::regex_search(h, m, std::regex("\r\nContent-Length: *([0-9]+)", std::regex::icase)))
                return in;
            // Counts from the start of the answer: headers that end at offset 150, four bytes of
            // blank line and a body of 300 give 454 bytes to wait for.
            want = head + 4 + std::stoul(m[1]);
            continue;
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return in;
        in.append(buf, static_cast<size_t>(n));
    }
    return in;
}

std::string connectionHeader(const std::string &answer)
{
    std::smatch m;
    // "(none)" cannot be mistaken for a header value, so a missing header fails a comparison
    // visibly.
    return std::regex_search(answer, m, std::regex("\r\nConnection: *([^\r]*)\r\n", std::regex::icase)) ? m[1].str()
                                                                                                        : "(none)";
}

// Whether the server ends the connection (EOF, nothing more sent) within `ms`.
bool endedWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout means that the connection is still open and silent. With `ms` 0 the call merely
    // looks at the present state.
    if (poll(&p, 1, ms) != 1)
        return false;
    char c;
    // Only an orderly end of file counts. A byte that arrives makes the result false and is
    // consumed by this check, and so does a connection reset.
    return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Sends the same request over one descriptor to tell from the headers and from the socket itself
// whether the simulator keeps it. The last row makes sure that the Connection header is split into
// tokens and not searched for a substring.
TEST(SimConnections, KeptAliveOnlyWhenTheClientAsks)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    struct Case {
        const char *what, *version, *connection;
        bool kept;
    } cases[] = {
        {"HTTP/1.0 asking", "1.0", "keep-alive", true},
        {"HTTP/1.0 asking among other tokens", "1.0", "TE, Keep-Alive", true},
        {"HTTP/1.1 asking", "1.1", "keep-alive", true},
        {"HTTP/1.0 not asking", "1.0", "", false},
        {"HTTP/1.1 not asking", "1.1", "", false},
        {"asking to close", "1.0", "close", false},
        {"a token that only contains the word", "1.0", "no-keep-alive", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int fd = connectTo(sim.port());
        ASSERT_GE(fd, 0);
        const std::string req = versionRequest(c.version, c.connection);
        // Three answers on one descriptor prove that the connection really was kept; a header
        // saying so would not be enough.
        for (int round = 0; round < (c.kept ? 3 : 1); ++round) {
            SCOPED_TRACE(round);
            ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
            const std::string answer = readAnswer(fd);
            EXPECT_NE(answer.find(">2.01</soapServerVer>"), std::string::npos) << answer;
            EXPECT_EQ(connectionHeader(answer), c.kept ? "keep-alive" : "close");
            // HTTP/1.0 answers end keep-alive in the runtime's client
            EXPECT_EQ(answer.substr(0, 9), c.kept ? "HTTP/1.1 " : "HTTP/1.0 ");
        }
        if (!c.kept) {
            EXPECT_TRUE(endedWithin(fd, 2000)) << "the connection stayed open";
        }
        close(fd);
    }
}

TEST(SimConnections, AKeptAliveConnectionEndsAfterItsLastRequest)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    const int fd = connectTo(sim.port());
    ASSERT_GE(fd, 0);
    const std::string req = versionRequest("1.0", "keep-alive");
    int answered = 0;
    std::string last;
    // The bound only stops a simulator that never ends the connection; the expected end comes far
    // earlier.
    while (answered < 1000) {
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
            break;
        last = readAnswer(fd);
        if (last.find(">2.01</soapServerVer>") == std::string::npos)
            break;
        // Counted before the header is examined, so the answer that announces the close is
        // included. Answers 1 to 99 say keep-alive, the 100th says close, and the loop ends with
        // 100.
        ++answered;
        if (connectionHeader(last) != "keep-alive")
            break;
    }
    EXPECT_EQ(answered, 100);
    EXPECT_EQ(connectionHeader(last), "close");
    EXPECT_TRUE(endedWithin(fd, 2000));
    close(fd);
}

TEST(SimConnections, AnIdleKeptAliveConnectionIsClosed)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    const int fd = connectTo(sim.port());
    ASSERT_GE(fd, 0);
    const std::string req = versionRequest("1.0", "keep-alive");
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ASSERT_EQ(connectionHeader(readAnswer(fd)), "keep-alive");
    // Timing starts after the answer has been read, because the idle period begins when the
    // request is finished.
    const auto t0 = std::chrono::steady_clock::now();
    // The two waits cover up to seven seconds, and the bounds below narrow the close to between
    // 4.5 and 6.5 seconds. The margins leave room for a slow machine.
    EXPECT_FALSE(endedWithin(fd, 3000)) << "closed long before the idle limit";
    EXPECT_TRUE(endedWithin(fd, 4000)) << "still open long after the idle limit";
    const auto idle = std::chrono::steady_clock::now() - t0;
    EXPECT_GT(idle, std::chrono::milliseconds(4500));
    EXPECT_LT(idle, std::chrono::milliseconds(6500));
    close(fd);
}

TEST(SimConnections, AnIdleKeptAliveConnectionGivesWayToAWaitingOne)
{
    Sim sim(withExample({"--threads", "1"}));
    ASSERT_TRUE(sim.WaitReady());
    const int idle = connectTo(sim.port());
    ASSERT_GE(idle, 0);
    const std::string req = versionRequest("1.0", "keep-alive");
    ASSERT_EQ(send(idle, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    ASSERT_EQ(connectionHeader(readAnswer(idle)), "keep-alive");
    // The only thread holds `idle`; another client is answered at once all the same.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_NE(post(sim.port(), "<qv2:getQVSoapServerVer/>").find(">2.01</soapServerVer>"), std::string::npos);
    // Two seconds are well below the 4.5 seconds that an idle connection lasts at least, so the
    // answer cannot have come from the idle limit running out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_TRUE(endedWithin(idle, 1000));
    close(idle);
}

// A client that sends `bytes` one every 200 ms (a version request takes
// about two minutes) until it is stopped or cut off.
class Trickler {
public:
    Trickler(int port, const std::string &bytes) : fd_(connectTo(port))
    {
        // The thread copies `bytes`, which may be a temporary, but uses fd_ and stop_ through this
        // object. It is started in the constructor's body, after all members have been
        // initialised.
        thread_ = std::thread([this, bytes] {
            for (char ch : bytes) {
                // A failed send means that the simulator cut the connection, or that connecting
                // failed and fd_ is -1. Either way the thread ends quietly; connected() tells the
                // second case.
                if (stop_.load() || send(fd_, &ch, 1, MSG_NOSIGNAL) != 1)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~Trickler()
    {
        // The flag is raised, the thread joined, and only then the descriptor closed. Closing
        // earlier could let the thread write into a new connection that received the same number.
        // Joining takes about one pause of 200 ms.
        stop_.store(true);
        thread_.join();
        close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

private:
    const int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SimConnections, SlowClientsHoldingEveryThreadLetOthersThrough)
{
    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(makeCertificate(dir, &cert, &key));
    // The start of a TLS handshake record of 512 bytes, and its body.
    const std::string handshake = std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\x01');
    // The number of slow connections equals or exceeds the number of worker threads in each row,
    // so the client's call could not be answered if a slow connection kept its thread until done.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int tricklers, silent;
        bool tls;
    } cases[] = {
        {"tricklers on both threads", {"--threads", "2"}, 2, 0, false},
        {"silent connections on both threads", {"--threads", "2"}, 0, 2, false},
        {"twice as many tricklers as the default threads", {}, 8, 0, false},
        {"twice as many TLS handshakes trickled as threads", {"--threads", "2"}, 4, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        if (c.tls)
            args.insert(args.end(), {"--cert", cert, "--key", key});
        Sim sim(withExample(args));
        ASSERT_TRUE(sim.WaitReady());
        const int port = c.tls ? sim.tlsPort() : sim.port();
        std::vector<std::unique_ptr<Trickler>> tricklers;
        std::vector<int> silent;
        for (int i = 0; i < c.tricklers; ++i) {
            tricklers.push_back(std::make_unique<Trickler>(port, c.tls ? handshake : versionRequest("1.0", "")));
            ASSERT_TRUE(tricklers.back()->connected());
        }
        for (int i = 0; i < c.silent; ++i) {
            silent.push_back(connectTo(port));
            ASSERT_GE(silent.back(), 0);
        }
        // The client must connect last. Otherwise it could be served before the threads are taken,
        // and the test would prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the slow ones came first

        // Answered well before any slow one is done (the tricklers need
        // minutes, the silent are closed after 10 s), and within the
        // client's own 10 s.
        const auto t0 = std::chrono::steady_clock::now();
        Client client(c.tls ? "https://127.0.0.1:" + std::to_string(port) : sim.url());
        if (c.tls) {
            ASSERT_EQ(soap_ssl_client_context(client.soap(), SOAP_SSL_DEFAULT, nullptr, nullptr, cert.c_str(), nullptr,
                                              nullptr),
                      SOAP_OK);
        }
        char *version = nullptr;
        EXPECT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_LT(took.count(), 10000) << "ms until answered";
        // The silent connections must still be open now. If they had been closed, the answer could
        // be due to their timeout and not to the simulator letting others through.
        for (int fd : silent) {
            EXPECT_FALSE(endedWithin(fd, 0)) << "answered only after the silent connections were closed";
            close(fd);
        }
        // The tricklers are still sending here, since they are destroyed only at the end of this
        // round; the stop has to work in spite of them.
        EXPECT_EQ(sim.Stop(), 0);
    }
}

TEST(SimConnections, ARequestMustArriveWithinItsTime)
{
    // Whitespace between elements carries no meaning in the request, so it makes the message large
    // without changing the operation.
    const std::string padding(512 * 1024, ' '); // blanks between two tags
    const std::string xml = envelope("<qv2:getQVSoapServerVer/>" + padding);
    const std::string large = "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                              "Content-Length: " +
                              std::to_string(xml.size()) + "\r\n\r\n" + xml;
    // With n pieces there are n - 1 gaps. Four pieces 300 ms apart take 0.9 s, and thirty 100 ms
    // apart about 2.9 s against a limit of one second. The large request takes about 2.25 s
    // against the same limit but must be answered, so the time allowed has to depend on the amount
    // received too.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string request;
        int pieces, gapMs;
        bool answered;
    } cases[] = {
        {"a request in pieces within its time", {}, versionRequest("1.0", ""), 4, 300, true},
        {"a request still coming after its time",
         {"--request-timeout", "1"},
         versionRequest("1.0", ""),
         30,
         100,
         false},
        {"a large request at a fair rate", {"--request-timeout", "1"}, large, 16, 150, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sim sim(withExample(c.args));
        ASSERT_TRUE(sim.WaitReady());
        const int fd = connectTo(sim.port());
        ASSERT_GE(fd, 0);
        // Division rounded up, so no remainder is left for an extra piece: 701 bytes in 4 pieces
        // give 704 / 4 = 176, with a last piece of 173.
        const size_t piece = (c.request.size() + c.pieces - 1) / c.pieces;
        for (size_t at = 0; at < c.request.size(); at += piece) {
            if (at > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
            const size_t n = std::min(piece, c.request.size() - at);
            // A failed send is expected in the row that runs out of time. Whether it was right is
            // decided by the answer below, not here.
            if (send(fd, c.request.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                break; // cut off
        }
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(answer.find(">2.01</soapServerVer>") != std::string::npos, c.answered) << answer.substr(0, 300);
        close(fd);
    }
}

// The local port of a client's open connection; 0 when it has none.
int localPort(struct soap *soap)
{
    // The port identifies the connection: two calls on the same connection see the same local
    // port, while a new connection is normally given another. gSOAP marks the socket invalid after
    // closing it, which gives the 0.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (!soap_valid_socket(soap->socket) || getsockname(soap->socket, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

TEST(SimConnections, AKeepAliveClientMakesItsCallsOnOneConnection)
{
    TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(makeCertificate(dir, &cert, &key));
    Sim sim(withExample({"--cert", cert, "--key", key}));
    ASSERT_TRUE(sim.WaitReady()) << sim.stderrText();
    struct Case {
        const char *what;
        bool tls, keepAlive;
    } cases[] = {
        {"TLS asking", true, true},
        {"plain asking", false, true},
        {"TLS not asking", true, false},
        {"plain not asking", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Client client(c.tls ? "https://127.0.0.1:" + std::to_string(sim.tlsPort()) : sim.url());
        if (c.tls) {
            ASSERT_EQ(soap_ssl_client_context(client.soap(), SOAP_SSL_DEFAULT, nullptr, nullptr, cert.c_str(), nullptr,
                                              nullptr),
                      SOAP_OK);
        }
        if (c.keepAlive) {
            // Both directions need the flag, so that the request asks for keep-alive and the
            // client leaves its socket open after reading the answer.
            soap_set_imode(client.soap(), SOAP_IO_KEEPALIVE);
            soap_set_omode(client.soap(), SOAP_IO_KEEPALIVE);
        }
        char *version = nullptr;
        ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK)
            << client.faultString();
        const int first = localPort(client.soap());
        const int session = client.Login("demo", demoPassword());
        EXPECT_NE(session, 0);
        const int second = localPort(client.soap());
        if (c.keepAlive) {
            EXPECT_NE(first, 0) << "the connection was closed after the first call";
            EXPECT_EQ(second, first) << "the second call came on another connection";
        } else {
            // A client that did not ask closes its socket after each call, so no port is left to
            // read.
            EXPECT_EQ(first, 0);
            EXPECT_EQ(second, 0);
        }
        // Ends a kept connection here, so that it does not occupy a worker until the idle limit
        // during the next case.
        soap_closesock(client.soap());
    }
    EXPECT_EQ(sim.Stop(), 0);
}

// ---- sessions ---------------------------------------------------------------------------

TEST_F(SimSessions, LoginChecksTheConfiguredHash)
{
    const int demo = client.Login("demo", demoPassword());
    EXPECT_GE(demo, 1000);
    // A single trailing blank must be enough to refuse the password, which rules out trimming on
    // the way.
    EXPECT_EQ(client.Login("demo", demoPassword() + " "), 0);
    EXPECT_EQ(client.Login("demo", ""), 0);
    EXPECT_EQ(client.Login("nobody", demoPassword()), 0);
    // The guest account is configured with an empty password. It accepts exactly that, and the
    // check with "x" below shows that it is not open to just any password.
    const int guest = client.Login("guest", "");
    EXPECT_NE(guest, 0);
    EXPECT_NE(guest, demo);
    EXPECT_EQ(client.Login("guest", "x"), 0);

    int internal = 0;
    // Takes no credentials, and still gives out a session number different from those of the
    // logins.
    ASSERT_EQ(soap_call_qv2__openSessionInternal(client.soap(), client.url(), nullptr, &internal), SOAP_OK);
    EXPECT_NE(internal, 0);
    EXPECT_NE(internal, demo);
    EXPECT_NE(internal, guest);
}

TEST_F(SimSessions, CloseForgetsTheSession)
{
    const int session = client.Login("demo", demoPassword());
    ASSERT_NE(session, 0);
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "J-1001", &r));
    int result = -1;
    ASSERT_EQ(soap_call_qv2__closeSession(client.soap(), client.url(), nullptr, session, &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    // Closing twice shows both results: 1 for a session that existed and 0 for one already gone,
    // without a fault.
    ASSERT_EQ(soap_call_qv2__closeSession(client.soap(), client.url(), nullptr, session, &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(client.Info(session, "J-1001", &r));
    // The operations that need a session do fault, unlike closeSession, which reports an unknown
    // one in its result.
    EXPECT_EQ(client.soap()->error, SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "invalid session");
}

// Every operation of the service definition answers: the session ones fault
// on an unknown session, the others with gSOAP's unknown-method fault.
TEST_F(SimSessions, EveryOperationAnswersAsExpected)
{
    const auto ops = serviceOperations();
    // A guard for the parser as much as for the header: if the pattern missed declarations, the
    // loop below would test fewer operations without anyone noticing.
    ASSERT_EQ(ops.size(), 90u);
    size_t notImplemented = 0;
    for (const auto &op : ops) {
        const std::string &name = op.first, &xml = op.second;
        // The same body serves the whole list. Operations ignore elements they do not know, and
        // missing ones arrive as null or zero, so an upload is refused for its missing name.
        const std::string answer = post(sim.port(), "<qv2:" + xml + "><session>0</session></qv2:" + xml + ">");
        if (kWithoutSessionCheck.count(name)) {
            EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << name << "\n" << answer;
            EXPECT_NE(answer.find("<qv2:" + xml + "Response>"), std::string::npos) << name;
        } else if (kSessionOps.count(name)) {
            EXPECT_EQ(answer.rfind("HTTP/1.0 500 ", 0), 0u) << name;
            EXPECT_NE(answer.find(">SOAP-ENV:Server</faultcode>"), std::string::npos) << name << "\n" << answer;
            EXPECT_NE(answer.find(">invalid session</faultstring>"), std::string::npos) << name << "\n" << answer;
        } else if (kUploadOps.count(name)) {
            EXPECT_EQ(answer.rfind("HTTP/1.0 500 ", 0), 0u) << name;
            EXPECT_NE(answer.find(">SOAP-ENV:Server</faultcode>"), std::string::npos) << name << "\n" << answer;
            EXPECT_NE(answer.find(">invalid file name</faultstring>"), std::string::npos) << name << "\n" << answer;
        } else {
            ++notImplemented;
            EXPECT_EQ(answer.rfind("HTTP/1.0 500 ", 0), 0u) << name;
            EXPECT_NE(answer.find(">SOAP-ENV:Client</faultcode>"), std::string::npos) << name << "\n" << answer;
            EXPECT_NE(answer.find(">" + notImplementedText(xml) + "</faultstring>"), std::string::npos) << name << "\n"
                                                                                                        << answer;
        }
    }
    // With the present sets this is 90 - 4 - 64 - 1 = 21. It counts DimeFileUpload_WithPort too,
    // which the main port treats like an operation it does not implement.
    EXPECT_EQ(notImplemented, 90u - kWithoutSessionCheck.size() - kSessionOps.size() - kUploadOps.size());
    for (const std::string &name : kUploadServiceOnly)
        EXPECT_TRUE(ops.count(name) && !kSessionOps.count(name) && !kWithoutSessionCheck.count(name)) << name;
}

// The not-implemented fault is exactly the one of an unknown method, so the
// client library reports both the same way.
TEST_F(SimSessions, NotImplementedMatchesTheDispatchersOwnFault)
{
    // Compares only what lies inside the fault element, so differences in headers and lengths do
    // not matter. The result is empty when there is no fault, which the assertion below turns into
    // a failure.
    auto faultOf = [](const std::string &answer) {
        const auto b = answer.find("<SOAP-ENV:Fault>"), e = answer.find("</SOAP-ENV:Fault>");
        return b == std::string::npos || e == std::string::npos ? std::string() : answer.substr(b, e - b);
    };
    std::string unknown = faultOf(post(sim.port(), "<qv2:noSuchOperation><session>0</session></qv2:noSuchOperation>"));
    std::string listed =
        faultOf(post(sim.port(), "<qv2:getDefaultJobName><session>0</session></qv2:getDefaultJobName>"));
    ASSERT_FALSE(unknown.empty());
    // 15 is the length of "noSuchOperation". Once the names are equal, the remaining text must be
    // identical, including the fault code and the order of elements.
    unknown.replace(unknown.find("noSuchOperation"), 15, "getDefaultJobName");
    EXPECT_EQ(listed, unknown);

    const int session = client.Login("demo", demoPassword());
    char *name = nullptr;
    const int rc = soap_call_qv2__getDefaultJobName(client.soap(), client.url(), nullptr, session, &name);
    EXPECT_EQ(rc, SOAP_CLI_FAULT);
    // The client library must translate the fault into its "no such method" error, which works
    // only while the simulator's wording and code equal the dispatcher's.
    EXPECT_EQ(qv::RuntimeError(client.soap(), rc), qv::kErrNoMethod);
    EXPECT_EQ(client.faultCode(), "SOAP-ENV:Client");
    EXPECT_EQ(client.faultString(), notImplementedText("getDefaultJobName"));
    char *path = nullptr;
    // An empty record means that no attachment is sent; the refusal does not depend on one.
    qv2__base64Binary file{};
    EXPECT_EQ(soap_call_qv2__DimeFileUpload_WithPort(client.soap(), client.url(), nullptr, c("a.pdf"), c("J-1001"),
                                                     file, &path),
              SOAP_CLI_FAULT);
    EXPECT_EQ(client.faultString(), notImplementedText("DimeFileUpload-WithPort"));
}

// ---- records and lists ----------------------------------------------------------------

TEST_F(SimJobs, JobInformationFillsEveryChild)
{
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "J-1005", &r)) << client.faultString();
    EXPECT_EQ(r.jobnumber, 1005);
    // Positions start at 0: the fifth job of six has index 4 and four jobs before it. The lists
    // further down count differently, within the jobs they select.
    EXPECT_EQ(r.jobIndex, 4);
    EXPECT_STREQ(r.jobid, "J-1005");
    EXPECT_STREQ(r.userCreator, "anna");
    EXPECT_STREQ(r.userOwner, "demo");
    EXPECT_STREQ(r.jobName, "Flyer summer");
    EXPECT_STREQ(r.message, "Processing");
    EXPECT_STREQ(r.workflow, "Digital proof");
    EXPECT_STREQ(r.hotfolder, "HF-Digital");
    EXPECT_STREQ(r.time, "2026-12-03 09:00");
    EXPECT_STREQ(r.process, "RIP");
    EXPECT_STREQ(r.status, "1");
    EXPECT_EQ(r.progress, 150); // not clamped: the client library does that
    EXPECT_EQ(r.endOFRecords, 1);
    EXPECT_EQ(r.filecount, 1);
    EXPECT_STREQ(r.customer, "ACME");
    EXPECT_STREQ(r.datetime, "2026-12-03 09:00:00");
    EXPECT_EQ(r.jobsBefore, 4);
    EXPECT_EQ(r.totalJobs, 6);
    EXPECT_EQ(r.notesPresent, 0);

    ASSERT_TRUE(client.Info(session, "J-1001", &r));
    // 1025 is 1024 + 1. Pausing and resuming a job in the control test switches between 1025 and
    // 1, so the difference of 1024 marks the pause.
    EXPECT_STREQ(r.status, "1025");
    EXPECT_EQ(r.notesPresent, 1);
    EXPECT_EQ(r.filecount, 2);

    // An empty text still travels as an element.
    const std::string raw = post(sim.port(), "<qv2:getJobInformation><session>" + std::to_string(session) +
                                                 "</session><jobid>J-1004</jobid></qv2:getJobInformation>");
    EXPECT_NE(raw.find("<qv2:JobRecord>"), std::string::npos) << raw;
    // The status travels as a string that holds a decimal number. This is checked on the raw
    // answer because the generated client would hide the element's name and type.
    EXPECT_NE(raw.find("<status xsi:type=\"xsd:string\">262144</status>"), std::string::npos) << raw;

    EXPECT_FALSE(client.Info(session, "J-9999", &r));
    EXPECT_EQ(client.soap()->error, SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
    EXPECT_FALSE(client.Info(session, "j-1001", &r)); // ids are exact
}

TEST_F(SimJobs, TrackerLogAndAllLists)
{

    // The two numbers are first and last positions in the complete list, both included, and jobs
    // that belong to the log are dropped afterwards. 1 to 4 covers J-1002 to J-1005, of which
    // J-1003 and J-1004 are in the log, leaving J-1002 and J-1005.
    qv2__getTrackerJobRecordsResponse tracker;
    ASSERT_EQ(soap_call_qv2__getTrackerJobRecords(client.soap(), client.url(), nullptr, session, 0, 5, &tracker),
              SOAP_OK);
    EXPECT_EQ(jobIds(tracker._return), (std::vector<std::string>{"J-1001", "J-1002", "J-1005", "J-1006"}));
    expectEndOnLast(tracker._return);
    // In a list, jobsBefore and totalJobs count only the jobs that list selects. J-1005 has two
    // before it among four here, whereas getJobInformation gives four among six.
    EXPECT_EQ(tracker._return.__ptr[2].jobsBefore, 2);
    EXPECT_EQ(tracker._return.__ptr[2].totalJobs, 4);
    ASSERT_EQ(soap_call_qv2__getTrackerJobRecords(client.soap(), client.url(), nullptr, session, 1, 4, &tracker),
              SOAP_OK);
    EXPECT_EQ(jobIds(tracker._return), (std::vector<std::string>{"J-1002", "J-1005"}));

    qv2__getTrackerJobRecordsInHotFolderResponse inFolder;
    ASSERT_EQ(soap_call_qv2__getTrackerJobRecordsInHotFolder(client.soap(), client.url(), nullptr, session, 0, 5,
                                                             c("HF-Offset"), &inFolder),
              SOAP_OK);
    EXPECT_EQ(jobIds(inFolder._return), (std::vector<std::string>{"J-1001", "J-1002", "J-1006"}));
    expectEndOnLast(inFolder._return);
    // An unknown hot folder is not an error; the answer is an empty list.
    ASSERT_EQ(soap_call_qv2__getTrackerJobRecordsInHotFolder(client.soap(), client.url(), nullptr, session, 0, 5,
                                                             c("HF-None"), &inFolder),
              SOAP_OK);
    EXPECT_EQ(inFolder._return.__size, 0);

    qv2__getLogJobRecordsResponse log;
    ASSERT_EQ(soap_call_qv2__getLogJobRecords(client.soap(), client.url(), nullptr, session, 0, 5, &log), SOAP_OK);
    EXPECT_EQ(jobIds(log._return), (std::vector<std::string>{"J-1003", "J-1004"}));
    expectEndOnLast(log._return);

    qv2__listAllJobsResponse all;
    // Here the numbers are a start and a count, unlike the first and last positions above: from
    // position 2, three records give J-1003 to J-1005.
    ASSERT_EQ(soap_call_qv2__listAllJobs(client.soap(), client.url(), nullptr, session, 2, 3, &all), SOAP_OK);
    EXPECT_EQ(jobIds(all._return), (std::vector<std::string>{"J-1003", "J-1004", "J-1005"}));
    expectEndOnLast(all._return);
    EXPECT_EQ(all._return.__ptr[0].jobIndex, 2);
    EXPECT_EQ(all._return.__ptr[0].jobsBefore, 2);
    EXPECT_EQ(all._return.__ptr[0].totalJobs, 6);
    // A start just past the last of the six jobs gives an empty list and no fault.
    ASSERT_EQ(soap_call_qv2__listAllJobs(client.soap(), client.url(), nullptr, session, 6, 3, &all), SOAP_OK);
    EXPECT_EQ(all._return.__size, 0);
}

TEST_F(SimJobs, MyJobsFollowTheSessionsUser)
{
    // Kept under another name because the parameter of the lambda below hides the fixture's
    // session.
    const int demo = session;
    const int guest = client.Login("guest", "");
    // Leaves free only the parameters that the cases vary. The end flag is checked in each call,
    // including those that return nothing.
    auto mine = [&](int session, int onlyCreated, int start, int count, int closed) {
        qv2__listMyJobsResponse out;
        EXPECT_EQ(soap_call_qv2__listMyJobs(client.soap(), client.url(), nullptr, session, 7, onlyCreated, 0, start,
                                            count, 0, 0, closed, &out),
                  SOAP_OK);
        expectEndOnLast(out._return);
        return jobIds(out._return);
    };
    // Without `closed` the two log jobs are missing. With onlyCreated J-1005 drops out as well,
    // because demo owns it but anna created it. Start and count apply after this selection: 1 and
    // 2 pick J-1002 and J-1003.
    EXPECT_EQ(mine(demo, 0, 0, 10, 0), (std::vector<std::string>{"J-1001", "J-1002", "J-1005"}));
    EXPECT_EQ(mine(demo, 0, 0, 10, 1), (std::vector<std::string>{"J-1001", "J-1002", "J-1003", "J-1004", "J-1005"}));
    EXPECT_EQ(mine(demo, 1, 0, 10, 1), (std::vector<std::string>{"J-1001", "J-1002", "J-1003", "J-1004"}));
    EXPECT_EQ(mine(demo, 0, 1, 2, 1), (std::vector<std::string>{"J-1002", "J-1003"}));
    EXPECT_EQ(mine(guest, 0, 0, 10, 1), std::vector<std::string>{});
}

// ---- job control ---------------------------------------------------------------------

TEST_F(SimJobs, ControlOperationsChangeTheStatus)
{
    // The steps below build on each other within one simulator: a job changed earlier keeps its
    // new status, so their order cannot be changed freely.
    int result = -1;

    ASSERT_EQ(soap_call_qv2__pauseJob(s, client.url(), nullptr, session, c("J-1002"), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client.Status(session, "J-1002"), "1025");
    ASSERT_EQ(soap_call_qv2__resumeJob(s, client.url(), nullptr, session, c("J-1002"), &result), SOAP_OK);
    EXPECT_EQ(client.Status(session, "J-1002"), "1");

    ASSERT_EQ(soap_call_qv2__cancelJob(s, client.url(), nullptr, session, c("J-1002"), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    // Status values are sent in decimal, so the expected text is that of 2097152.
    EXPECT_EQ(client.Status(session, "J-1002"), std::to_string(0x00200000));
    qv2__getLogJobRecordsResponse log;
    ASSERT_EQ(soap_call_qv2__getLogJobRecords(s, client.url(), nullptr, session, 0, 5, &log), SOAP_OK);
    // The cancelled job has moved into the log list, and it appears in the order of the job table,
    // not at the end.
    EXPECT_EQ(jobIds(log._return), (std::vector<std::string>{"J-1002", "J-1003", "J-1004"}));

    // A failed job runs again from the start.
    ASSERT_EQ(soap_call_qv2__processJob(s, client.url(), nullptr, session, c("J-1004"), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "J-1004", &r));
    EXPECT_STREQ(r.status, "1");
    // Starting again resets the progress as well as the status.
    EXPECT_EQ(r.progress, 0);

    ASSERT_EQ(soap_call_qv2__removeJob(s, client.url(), nullptr, session, c("J-1004"), 0, &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client.Status(session, "J-1004"), "4");

    // J-1003 had finished, as its place in the log list shows, and is running again afterwards.
    ASSERT_EQ(soap_call_qv2__resubmitJob(s, client.url(), nullptr, session, 3, c("J-1003"), &result), SOAP_OK);
    EXPECT_EQ(client.Status(session, "J-1003"), "1");
    ASSERT_EQ(soap_call_qv2__executeJob(s, client.url(), nullptr, session, c("J-1001"), &result), SOAP_OK);
    EXPECT_EQ(client.Status(session, "J-1001"), "1"); // no longer paused

    // The two texts are optional: null is accepted and the approval still counts.
    ASSERT_EQ(soap_call_qv2__approveJob(s, client.url(), nullptr, session, c("J-1006"), nullptr, nullptr, 1, &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(client.Status(session, "J-1006"), "0");
    ASSERT_EQ(soap_call_qv2__interactJob(s, client.url(), nullptr, session, c("J-1006"), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    qv2__getAuditTrailResponse trail;
    ASSERT_EQ(soap_call_qv2__getAuditTrail(s, client.url(), nullptr, session, c("J-1006"), &trail), SOAP_OK);
    // Approving and interacting each leave an entry in the audit trail, in the order in which they
    // were called, at positions 1 and 2.
    ASSERT_EQ(trail._return.__size, 3);
    EXPECT_STREQ(trail._return.__ptr[1].module_status, "Approved");
    EXPECT_STREQ(trail._return.__ptr[2].module_name, "Interact");

    // Unknown jobs: result 0, no fault.
    EXPECT_EQ(soap_call_qv2__pauseJob(s, client.url(), nullptr, session, c("J-0"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__processJob(s, client.url(), nullptr, session, c("J-0"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__removeJob(s, client.url(), nullptr, session, c("J-0"), 1, &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__approveJob(s, client.url(), nullptr, session, c("J-0"), nullptr, nullptr, 1, &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
    // A missing job id is treated like an unknown job: result 0 and no fault.
    EXPECT_EQ(soap_call_qv2__cancelJob(s, client.url(), nullptr, session, nullptr, &result), SOAP_OK);
    EXPECT_EQ(result, 0);
}

TEST_F(SimJobs, DeleteRemovesTheJob)
{
    int result = -1;
    ASSERT_EQ(soap_call_qv2__deleteJob(client.soap(), client.url(), nullptr, session, c("J-1003"), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    // The second call finds nothing to delete and says so with 0, while asking for the job's
    // record does fault.
    ASSERT_EQ(soap_call_qv2__deleteJob(client.soap(), client.url(), nullptr, session, c("J-1003"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    qv2__JobRecord r;
    EXPECT_FALSE(client.Info(session, "J-1003", &r));
    ASSERT_TRUE(client.Info(session, "J-1004", &r));
    // Positions are computed from the present list: with J-1003 gone, J-1004 moves from index 3 to
    // 2 and the total falls from 6 to 5.
    EXPECT_EQ(r.jobIndex, 2);
    EXPECT_EQ(r.totalJobs, 5);
}

// ---- documents -------------------------------------------------------------------------

TEST_F(SimJobs, DocumentsReadAndWrite)
{
    int result = -1;
    char *xml = nullptr;

    // The number selects one of the job's documents; writing number 4 must leave number 1
    // untouched, which is read again below.
    ASSERT_EQ(soap_call_qv2__GetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 2, &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<JobPlan><Step>Preflight</Step><Step>Trapping</Step><Step>Imposition</Step></JobPlan>");
    ASSERT_EQ(soap_call_qv2__SetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 4, c("<N>1</N>"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(soap_call_qv2__GetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 4, &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<N>1</N>");
    ASSERT_EQ(soap_call_qv2__GetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 1, &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<JobInfo><Name>Brochure spring</Name><Pages>16</Pages></JobInfo>");
    // A number outside the range is treated differently by the two directions: reading faults,
    // writing answers 0.
    EXPECT_EQ(soap_call_qv2__GetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 5, &xml), SOAP_SVR_FAULT);
    EXPECT_EQ(soap_call_qv2__SetJobDetailXML(s, client.url(), nullptr, session, c("J-1001"), 0, c("<x/>"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);

    // Bytes outside ASCII and markup survive the trip.
    const std::string notes = "<notes><note>Gr\xfc\xdf"
                              "e & \"quotes\"\nline two</note></notes>";
    // The literal above is split after its second hexadecimal escape, because the compiler would
    // otherwise take the following letter e as another hexadecimal digit.
    ASSERT_EQ(soap_call_qv2__setNotesXML(s, client.url(), nullptr, session, c("J-1002"), c(notes), &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(soap_call_qv2__getNotes(s, client.url(), nullptr, session, c("J-1002"), &xml), SOAP_OK);
    EXPECT_EQ(std::string(xml ? xml : ""), notes);
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "J-1002", &r));
    // The flag in the job's record follows from the stored notes and needs no call of its own.
    EXPECT_EQ(r.notesPresent, 1);

    ASSERT_EQ(soap_call_qv2__GetJDFTicket(s, client.url(), nullptr, session, c("J-1001"), &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<JDF ID=\"J-1001\" Type=\"Product\"/>");
    ASSERT_EQ(soap_call_qv2__SetJDFTicket(s, client.url(), nullptr, session, c("J-1001"), c("<JDF/>"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(soap_call_qv2__GetJDFTicket(s, client.url(), nullptr, session, c("J-1001"), &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<JDF/>");

    ASSERT_EQ(soap_call_qv2__GetCommentXML(s, client.url(), nullptr, session, c("J-1001"), &xml), SOAP_OK);
    // The entity stays as it was written in the document. The encoding added for the transport is
    // removed again, but the document's own markup is not interpreted.
    EXPECT_STREQ(xml, "<Comment>Spring campaign &amp; fair</Comment>");
    ASSERT_EQ(soap_call_qv2__SetCommentXML(s, client.url(), nullptr, session, c("J-1001"), c("<C/>"), &result),
              SOAP_OK);
    ASSERT_EQ(soap_call_qv2__GetCommentXML(s, client.url(), nullptr, session, c("J-1001"), &xml), SOAP_OK);
    EXPECT_STREQ(xml, "<C/>");

    // The path is a parameter and not an answer: the result only tells whether the job exists.
    ASSERT_EQ(soap_call_qv2__getJobUNCPath(s, client.url(), nullptr, session, c("J-1001"), c("\\\\srv\\x"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(soap_call_qv2__getJobUNCPath(s, client.url(), nullptr, session, c("J-0"), c("\\\\srv\\x"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);

    // Unknown job: setters answer 0, getters fault.
    ASSERT_EQ(soap_call_qv2__setNotesXML(s, client.url(), nullptr, session, c("J-0"), c("<n/>"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(soap_call_qv2__SetJDFTicket(s, client.url(), nullptr, session, c("J-0"), c("<n/>"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(soap_call_qv2__SetCommentXML(s, client.url(), nullptr, session, c("J-0"), c("<n/>"), &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__getNotes(s, client.url(), nullptr, session, c("J-0"), &xml), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
    EXPECT_EQ(soap_call_qv2__GetJDFTicket(s, client.url(), nullptr, session, c("J-0"), &xml), SOAP_SVR_FAULT);
    EXPECT_EQ(soap_call_qv2__GetCommentXML(s, client.url(), nullptr, session, c("J-0"), &xml), SOAP_SVR_FAULT);
}

TEST_F(SimJobs, AuditTrailAndFileList)
{

    qv2__getAuditTrailResponse trail;
    ASSERT_EQ(soap_call_qv2__getAuditTrail(s, client.url(), nullptr, session, c("J-1001"), &trail), SOAP_OK);
    ASSERT_EQ(trail._return.__size, 2);
    EXPECT_STREQ(trail._return.__ptr[0].module_name, "Preflight");
    EXPECT_STREQ(trail._return.__ptr[0].module_status, "Done");
    EXPECT_STREQ(trail._return.__ptr[0].start_time, "2026-12-01 10:00:05");
    EXPECT_STREQ(trail._return.__ptr[0].end_time, "2026-12-01 10:01:40");
    qv2__setAuditTrailResponse set;
    // Takes no entries in spite of its name and answers with the trail as it stands, so it must
    // return the same two records as getAuditTrail.
    ASSERT_EQ(soap_call_qv2__setAuditTrail(s, client.url(), nullptr, session, c("J-1001"), &set), SOAP_OK);
    ASSERT_EQ(set._return.__size, 2);
    EXPECT_STREQ(set._return.__ptr[1].module_name, "Trapping");
    EXPECT_EQ(soap_call_qv2__getAuditTrail(s, client.url(), nullptr, session, c("J-0"), &trail), SOAP_SVR_FAULT);

    qv2__GetJobFileListResponse files;
    ASSERT_EQ(soap_call_qv2__GetJobFileList(s, client.url(), nullptr, session, c("J-1001"), &files), SOAP_OK);
    ASSERT_EQ(files.aof.__size, 2);
    EXPECT_EQ(files.aof.__ptr[0].fileIndex, 0);
    EXPECT_STREQ(files.aof.__ptr[0].filePath, "/srv/in/brochure.pdf");
    // This size comes from the configuration, as the file itself need not exist on the machine
    // that runs the tests.
    EXPECT_EQ(files.aof.__ptr[0].fileSize, 1048576);
    EXPECT_EQ(files.aof.__ptr[0].editflag, 0);
    EXPECT_EQ(files.aof.__ptr[1].fileIndex, 1);
    EXPECT_STREQ(files.aof.__ptr[1].filePath, "/srv/in/cover.pdf");
    EXPECT_EQ(files.aof.__ptr[1].editflag, 1);
    EXPECT_EQ(soap_call_qv2__GetJobFileList(s, client.url(), nullptr, session, c("J-0"), &files), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
}

// ---- logging and concurrency --------------------------------------------------------------

TEST(SimLog, OneLinePerRequestAndNoPassword)
{
    Sim sim(withExample({"--verbose"}));
    ASSERT_TRUE(sim.WaitReady());
    const std::string password = demoPassword();
    {
        // The block closes the client before the simulator is stopped. The numbers in the comments
        // are the positions of the expected log lines, so a call added here shifts the indexes
        // below.
        Client client(sim.url());
        const int session = client.Login("demo", password);      // 1
        EXPECT_EQ(client.Login("demo", password + "-wrong"), 0); // 2
        qv2__JobRecord r;
        EXPECT_TRUE(client.Info(session, "J-1001", &r));           // 3
        // The offset is far larger than the number of sessions opened, so the number is certain to
        // be unknown.
        EXPECT_FALSE(client.Info(session + 100000, "J-1001", &r)); // 4
        char *name = nullptr;
        soap_call_qv2__getDefaultJobName(client.soap(), client.url(), nullptr, session, &name); // 5
        post(sim.port(), "<qv2:pauseJob><session>" + std::to_string(session) +
                             "</session><jobid>J-1002</jobid></qv2:pauseJob>"); // 6
    }
    // Reading the log only after the exit makes sure that the lines of all six requests have been
    // written.
    EXPECT_EQ(sim.Stop(), 0);
    const std::string err = sim.stderrText();
    std::vector<std::string> lines;
    std::istringstream in(err);
    // Only lines with the program's prefix are counted, so other output on stderr does not disturb
    // the numbering.
    for (std::string l; std::getline(in, l);)
        if (l.rfind("qv2-sim: ", 0) == 0)
            lines.push_back(l);
    ASSERT_EQ(lines.size(), 6u) << err;
    EXPECT_NE(lines[0].find("openSession session="), std::string::npos) << lines[0];
    // A refused login is logged with session 0 and not as a fault, which matches what the client
    // receives.
    EXPECT_NE(lines[1].find("openSession session=0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("getJobInformation"), std::string::npos);
    EXPECT_NE(lines[2].find(" ok"), std::string::npos);
    EXPECT_NE(lines[3].find("fault \"invalid session\""), std::string::npos) << lines[3];
    // The dash stands for a request that has recorded no session: the operation was refused before
    // any session was looked up.
    EXPECT_NE(lines[4].find("getDefaultJobName session=- fault"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("pauseJob"), std::string::npos);
    EXPECT_NE(lines[5].find("result=1"), std::string::npos);
    // Covers the wrong password too, since that one was made by appending to the right one.
    EXPECT_EQ(err.find(password), std::string::npos) << err;
}

TEST(SimLog, QuietWithoutVerbose)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    Client client(sim.url());
    EXPECT_NE(client.Login("demo", demoPassword()), 0);
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.stderrText(), "");
}

TEST(SimConcurrency, ParallelClientsAllGetAnswers)
{
    // Six clients share three worker threads, so connections have to queue as well as run side by
    // side.
    Sim sim(withExample({"--threads", "3"}));
    ASSERT_TRUE(sim.WaitReady());
    constexpr int kThreads = 6, kRounds = 15;
    // Each thread writes only to its own element, and the vectors are not resized while the
    // threads run, so no lock is needed. The results are read after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::set<int>> sessions(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A gSOAP context must not be used by two threads at once, so each one gets its own
            // client.
            Client client(sim.url());
            for (int n = 0; n < kRounds; ++n) {
                int session = 0;
                if (soap_call_qv2__openSession(client.soap(), client.url(), nullptr, c("demo"), c(demoPassword()),
                                               c("english"), &session) != SOAP_OK ||
                    session == 0) {
                    ++failures[static_cast<size_t>(t)];
                    continue;
                }
                sessions[static_cast<size_t>(t)].insert(session);
                int result = 0;
                // The threads pause the same two jobs again and again, so a pause must answer 1
                // even when the job is already paused.
                const char *job = (n % 2) ? "J-1001" : "J-1002";
                if (soap_call_qv2__pauseJob(client.soap(), client.url(), nullptr, session, c(job), &result) !=
                        SOAP_OK ||
                    result != 1)
                    ++failures[static_cast<size_t>(t)];
                qv2__listAllJobsResponse all;
                // A count of 0 means no limit here, and all six jobs have to come back.
                if (soap_call_qv2__listAllJobs(client.soap(), client.url(), nullptr, session, 0, 0, &all) != SOAP_OK ||
                    all._return.__size != 6)
                    ++failures[static_cast<size_t>(t)];
                // Releases the answers of this round, so that memory does not grow with the number
                // of rounds. Nothing from the answers is used after this point.
                soap_destroy(client.soap());
                soap_end(client.soap());
            }
        });
    for (std::thread &th : threads)
        th.join();
    std::set<int> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
        all.insert(sessions[static_cast<size_t>(t)].begin(), sessions[static_cast<size_t>(t)].end());
    }
    // Six threads with 15 rounds each give 90 numbers. A number given out twice would disappear in
    // the set and make it smaller.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kRounds)); // every session number distinct
    EXPECT_EQ(sim.Stop(), 0);
}

// ---- files: uploads, job output, web data ----------------------------------------------------

namespace {

// A deterministic pseudo-random file of `size` bytes, written a block at a time.
void writeRandomFile(const std::string &path, size_t size, uint64_t seed)
{
    std::ofstream out(path, std::ios::binary);
    // Blocks of 64 KiB keep the memory of the test itself small, even for a file of 64 MiB.
    std::vector<char> block(1 << 16);
    // The same seed gives the same bytes in each run. The generator needs a starting value other
    // than zero, since shifting and combining zero gives zero forever.
    uint64_t x = seed * 2654435761u + 88172645463325252ull;
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(block.size(), size - done);
        for (size_t i = 0; i < n; ++i) {
            // One xorshift step per byte. The byte is taken from the middle of the number, and the
            // data has no short pattern that could hide swapped or repeated blocks.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            block[i] = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Whether both files exist and hold the same bytes (compared a block at a time).
bool sameBytes(const std::string &a, const std::string &b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y)
        return false;
    std::vector<char> bx(1 << 16), by(1 << 16);
    for (;;) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        // Comparing the counts first catches files of different length. For 65537 bytes the reads
        // return 65536, then 1, then 0, and only the last lets the loop end with true.
        if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<size_t>(x.gcount())) != 0)
            return false;
        if (x.gcount() == 0)
            return true;
    }
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link that leads nowhere still counts as
    // something left behind.
    return lstat(path.c_str(), &st) == 0;
}

long long sizeOf(const std::string &path)
{
    struct stat st;
    // -1 distinguishes a missing file from an empty one, whose size is 0.
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> entriesOf(const std::string &dir)
{
    // Includes hidden names such as .incoming but not "." and "..". A directory that does not
    // exist gives an empty list as well, because the error message is discarded.
    std::vector<std::string> names;
    std::ifstream probe(dir);
    const std::string cmd = "ls -A '" + dir + "' 2>/dev/null";
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, p)) {
            std::string l = line;
            if (!l.empty() && l.back() == '\n')
                l.pop_back();
            names.push_back(l);
        }
        pclose(p);
    }
    return names;
}

// The peak resident size of a process, in KiB.
long peakKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Uploads stream from an open FILE* (the record's __ptr), as the library does.
void *uploadOpen(struct soap *, void *handle, const char *, const char *, const char *)
{
    // The handle is the FILE pointer that uploadFile has put into the record, and the runtime
    // gives it back to the other hooks.
    return handle;
}
size_t uploadRead(struct soap *, void *handle, char *buf, size_t len)
{
    // A return of 0 tells the runtime that the data has ended.
    return std::fread(buf, 1, len, static_cast<FILE *>(handle));
}
// Does nothing because uploadFile opened the file and closes it itself, also when the call fails.
void uploadClose(struct soap *, void *) {}

// Downloads stream into the file that soap->user (a DownloadSink) names.
struct DownloadSink {
    // Filled in by downloadFile before the call; the remaining fields are updated by the hooks and
    // read by the test afterwards.
    std::string path;
    FILE *file = nullptr;
    // Counts the attachments that were opened, not the blocks written. The tests use it to tell an
    // answer without an attachment from one that carried an empty file.
    int records = 0;
    long long bytes = 0;
};
void *downloadOpen(struct soap *soap, const char *, const char *, const char *)
{
    DownloadSink *sink = static_cast<DownloadSink *>(soap->user);
    ++sink->records;
    sink->file = std::fopen(sink->path.c_str(), "wb");
    // Null reports the failure to the runtime, which then ends the call with an error.
    return sink->file ? sink : nullptr;
}
int downloadWrite(struct soap *, void *handle, const char *buf, size_t len)
{
    DownloadSink *sink = static_cast<DownloadSink *>(handle);
    sink->bytes += static_cast<long long>(len);
    // A short write, for instance on a full disk, is reported as an error, so a truncated file
    // cannot pass as a complete download.
    return std::fwrite(buf, 1, len, sink->file) == len ? SOAP_OK : SOAP_EOF;
}
void downloadClose(struct soap *, void *handle)
{
    DownloadSink *sink = static_cast<DownloadSink *>(handle);
    std::fclose(sink->file);
    sink->file = nullptr;
}

// The example configuration with its "./" paths made absolute, and jobs of its own added.
std::string fileTestConfig(const std::string &dir)
{
    std::string text = readFile(kExampleConf);
    // The copy of the configuration lies in the test's directory, where "./" would no longer lead
    // to the samples. "= ./sample/x" becomes "= <source directory>/sample/x"; each replacement
    // removes the text searched for, so the loop ends.
    for (size_t at; (at = text.find("= ./")) != std::string::npos;)
        text.replace(at, 4, "= " + kSimDir + "/");
    // T-EMPTY starts without files, so what a test adds becomes its first file. It names a
    // workflow and has one audit entry for the web data test. T-BIG is a second job for the large
    // transfer.
    text += "\n[job T-EMPTY]\nnumber = 9001\nname = No files yet\nowner = demo\nworkflow = Loose flow\n"
            "hotfolder = HF-Loose\naudit = Sorter | Done | 2026-12-01 10:00:00 | 2026-12-01 10:00:01\n"
            "\n[job T-BIG]\nnumber = 9002\nname = Big transfer\nowner = demo\n";
    const std::string conf = dir + "/files.conf";
    writeFile(conf, text);
    return conf;
}

// A simulator with a config, staging and output directory in `dir`.
struct FileSim {
    // The arguments are built inside the initialiser because Sim starts its process in its
    // constructor. The lambda reads staging and output, which works because they are declared
    // before sim and are ready by then.
    explicit FileSim(const TempDir &dir, std::vector<std::string> extra = {})
        : staging(dir.path() + "/staging"), output(dir.path() + "/output"), sim([&] {
              std::vector<std::string> args = {
                  "--config", fileTestConfig(dir.path()), "--port", "0", "--staging", staging, "--output", output};
              args.insert(args.end(), extra.begin(), extra.end());
              return args;
          }())
    {
    }
    // Paths that do not exist yet; the simulator makes these directories itself, beneath a parent
    // that is there.
    std::string staging, output;
    Sim sim;
};

std::string uploadUrl(const Sim &sim)
{
    return "http://127.0.0.1:" + std::to_string(sim.uploadPort());
}

// One upload through the generated client call with the attachment streamed from `localPath`.
int uploadFile(Client &client,
               int (*op)(struct soap *, const char *, const char *, char *, char *, const qv2__base64Binary &, char **),
               const std::string &localPath, const std::string &name, const std::string &folder, std::string *stored)
{
    struct soap *s = client.soap();
    // The three read hooks make the runtime fetch the attachment in blocks from the file, so the
    // client does not have to hold it in memory.
    s->fdimereadopen = uploadOpen;
    s->fdimeread = uploadRead;
    s->fdimereadclose = uploadClose;
    FILE *f = std::fopen(localPath.c_str(), "rb");
    if (!f)
        return -1;
    qv2__base64Binary file{};
    // Not a pointer to data: with the read hooks in place the runtime only passes it on as the
    // handle, and uploadRead turns it back into a FILE pointer.
    file.__ptr = reinterpret_cast<unsigned char *>(f);
    // The length is announced before the data and therefore must be the exact size of the file.
    // The field is an int, which limits uploads through this helper to less than 2 GiB.
    file.__size = static_cast<int>(sizeOf(localPath));
    file.type = const_cast<char *>("application/octet-stream");
    char *path = nullptr;
    const int rc = op(s, client.url(), nullptr, c(name), c(folder), file, &path);
    std::fclose(f);
    // After a fault no path has been received, and the text "(null)" shows that. The stored text
    // is a copy and outlives the client's memory.
    if (stored)
        *stored = path ? path : "(null)";
    return rc;
}

// One download with the answer's attachment streamed into `localPath`.
template <class Answer>
int downloadFile(Client &client, int (*op)(struct soap *, const char *, const char *, int, char *, Answer *),
                 int session, const std::string &key, const std::string &localPath, Answer *answer, DownloadSink *sink)
{
    struct soap *s = client.soap();
    sink->path = localPath;
    // The hooks reach the sink through the context, so it has to exist until the call is over.
    // Both the pointer and the hooks stay set afterwards, and the next download replaces the sink.
    s->user = sink;
    s->fdimewriteopen = downloadOpen;
    s->fdimewrite = downloadWrite;
    s->fdimewriteclose = downloadClose;
    return op(s, client.url(), nullptr, session, c(key), answer);
}

// ---- a DIME message built by hand ----

void put16(std::string &out, size_t v)
{
    // High byte first, as DIME requires: 0x1234 is written as 12 34.
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

void padded(std::string &out, const std::string &field)
{
    out += field;
    // Fills up to a multiple of four with zero bytes. Five bytes get three more; eight get none,
    // because of the outer remainder.
    out.append((4 - field.size() % 4) % 4, '\0');
}

// flags: MB 0x04, ME 0x02, CF 0x01; tnf: 0x10 media type, 0x20 absolute URI, 0 unchanged (later chunks).
std::string dimeRecord(int flags, int tnf, const std::string &id, const std::string &type, const std::string &data)
{
    std::string r;
    // The version occupies the upper five bits of the first byte and the flags the lower three, so
    // the first record of a message begins with 0x08 | 0x04 = 0x0c.
    r += static_cast<char>(0x08 | flags); // version 1
    r += static_cast<char>(tnf);
    put16(r, 0);
    put16(r, id.size());
    put16(r, type.size());
    // The 32-bit data length is written as two halves. 70001 bytes are 0x11171, which gives 0x0001
    // and then 0x1171. The lengths count the fields without their padding.
    put16(r, (data.size() >> 16) & 0xffff);
    put16(r, data.size() & 0xffff);
    padded(r, id);
    padded(r, type);
    padded(r, data);
    return r;
}

// Posts a DIME message as the client library does; the whole HTTP answer.
std::string postDime(int port, const std::string &dime, size_t sendOnly = std::string::npos)
{
    const std::string head =
        "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/dime; charset=us-ascii\r\n"
        "Content-Length: " +
        std::to_string(dime.size()) + "\r\n\r\n";
    // The Content-Length above is always that of the whole message. With `sendOnly` the simulator
    // is therefore promised more than it receives, and the half-close that follows tells it that
    // the rest will not come.
    const std::string req = head + dime.substr(0, sendOnly);
    return exchange(port, req, sendOnly != std::string::npos, 100000);
}

std::string uploadEnvelope(const std::string &op, const std::string &name, const std::string &folder,
                           const std::string &href)
{
    // The reference must equal the id of the attachment's record, since that is how the two are
    // brought together. The texts are inserted without escaping.
    return envelope("<qv2:" + op + "><name>" + name + "</name><jobid>" + folder + "</jobid><file href=\"" + href +
                    "\"/></qv2:" + op + ">");
}

const char kSoapEnvelopeType[] = "http://schemas.xmlsoap.org/soap/envelope/";

// A private directory per test; the file simulator in it starts when the test asks.
class FileSimTest : public ::testing::Test {
protected:
    // Starts the file simulator (with `extra` arguments) and points the client at its main port.
    void Start(std::vector<std::string> extra = {})
    {
        // Started by the test and not by the fixture, so that each test can choose its arguments
        // and some can run simulators of their own.
        f = std::make_unique<FileSim>(dir, std::move(extra));
        ASSERT_TRUE(f->sim.WaitReady()) << f->sim.stderrText();
        client.setUrl(f->sim.url());
    }

    // Start, then open a demo session.
    void StartWithSession()
    {
        // Start uses a fatal assertion, so it has to be called through this macro; otherwise the
        // login would go to a simulator that is not running.
        ASSERT_NO_FATAL_FAILURE(Start());
        session = client.Login("demo", demoPassword());
    }

    // One download in the demo session into `name` under `dir`.
    template <class Answer>
    int Download(int (*op)(struct soap *, const char *, const char *, int, char *, Answer *), const std::string &key,
                 const std::string &name, Answer *answer, DownloadSink *sink)
    {
        return downloadFile(client, op, session, key, dir.path() + "/" + name, answer, sink);
    }

    // Adds `path` as the first file of `job`, and processes the job; the call's code.
    int AddFile(const std::string &job, const std::string &path, int *result)
    {
        // The 1 puts the file at the front of the list; tests that pass 0 append. Success of the
        // call alone does not mean that the file was added; that is told by `result`.
        return soap_call_qv2__addFilesToJobfromMIS(s, client.url(), nullptr, session, c(job), c(path), 1, result);
    }
    int Process(const std::string &job, int *result)
    {
        return soap_call_qv2__processJob(s, client.url(), nullptr, session, c(job), result);
    }

    // Declared first and therefore destroyed last: the simulator in `f` has ended before the
    // directory with its files is deleted.
    TempDir dir;
    std::unique_ptr<FileSim> f;
    // Has no address until Start sets one, because the port is not known when the fixture is
    // built.
    Client client{std::string()};
    struct soap *s = client.soap();
    int session = 0;
};

class SimFiles : public FileSimTest {};
class SimWebData : public FileSimTest {};

} // namespace

TEST_F(SimFiles, UploadStoresTheStreamedBytesUnderStagingFolderName)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // Sizes around the DIME padding and the runtime's buffers.
    for (size_t size : {size_t(1), size_t(3), size_t(4), size_t(65535), size_t(65537), size_t(3u << 20)}) {
        const std::string local = dir.path() + "/up-" + std::to_string(size);
        writeRandomFile(local, size, size);
        std::string stored;
        ASSERT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "file.bin", "5F2B1C0D9E8A", &stored),
                  SOAP_OK)
            << size << " " << client.faultString();
        // The answer carries the full path on the simulator's side: staging directory, job id,
        // file name.
        EXPECT_EQ(stored, f->staging + "/5F2B1C0D9E8A/file.bin");
        EXPECT_EQ(sizeOf(stored), static_cast<long long>(size));
        EXPECT_TRUE(sameBytes(local, stored)) << size;
    }
    // Nothing is left in the directory of partial uploads.
    EXPECT_EQ(entriesOf(f->staging), (std::vector<std::string>{".incoming", "5F2B1C0D9E8A"}));
    EXPECT_TRUE(entriesOf(f->staging + "/.incoming").empty());
}

TEST_F(SimFiles, UploadedNamesKeepTheirLastPartAndStayInStaging)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string local = dir.path() + "/src.bin";
    writeRandomFile(local, 1000, 7);
    // Both kinds of slash separate directories, so a name from a Windows client is cut down like a
    // Unix one, and an absolute path keeps only its last part.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"../x", "x"}, {"a/../../b", "b"}, {"C:\\in\\b.pdf", "b.pdf"}, {"/etc/passwd", "passwd"}};
    for (const auto &k : cases) {
        std::string stored;
        ASSERT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, k.first, "F1", &stored), SOAP_OK)
            << k.first << " " << client.faultString();
        EXPECT_EQ(stored, f->staging + "/F1/" + k.second) << k.first;
        EXPECT_TRUE(sameBytes(local, stored)) << k.first;
    }
    // Refused because nothing usable is left after the cut: the last part is empty or one of the
    // two special directory names.
    for (const char *bad : {"", ".", "..", "a/..", "x\\"}) {
        std::string stored;
        EXPECT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, bad, "F2", &stored), SOAP_SVR_FAULT) << bad;
        EXPECT_EQ(client.faultString(), "invalid file name") << bad;
    }
    // The job id is handled more strictly than the name: it must be a single plain directory name
    // and is refused, not shortened. ".incoming" is reserved for the partial uploads.
    for (const char *bad : {"", "..", "../F3", "a/b", "a\\b", ".incoming"}) {
        std::string stored;
        EXPECT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "ok.bin", bad, &stored), SOAP_SVR_FAULT)
            << bad;
        EXPECT_EQ(client.faultString(), "invalid job id") << bad;
    }
    // Nothing landed beside or above the staging directory.
    EXPECT_EQ(entriesOf(f->staging), (std::vector<std::string>{".incoming", "F1"}));
    EXPECT_TRUE(entriesOf(f->staging + "/.incoming").empty());
    EXPECT_FALSE(exists(dir.path() + "/x"));
    EXPECT_FALSE(exists(dir.path() + "/b"));
    EXPECT_FALSE(exists(dir.path() + "/F3"));
    EXPECT_FALSE(exists(dir.path() + "/ok.bin"));
}

TEST_F(SimFiles, AHandBuiltDimeRequestWithChunksIsStored)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    // The multiplier is odd, so the bytes run through all 256 values, including zero and those
    // above 127, which text handling would damage.
    std::string data;
    for (int i = 0; i < 200001; ++i)
        data += static_cast<char>((i * 131 + 7) & 0xff);
    const std::string soapPart = uploadEnvelope("DimeFileUpload", "raw.bin", "RAW1", "cid:raw-1");
    // The attachment in three chunks of odd sizes.
    const std::string dime = dimeRecord(0x04, 0x20, "", kSoapEnvelopeType, soapPart) +
                             dimeRecord(0x01, 0x10, "cid:raw-1", "application/octet-stream", data.substr(0, 70001)) +
                             dimeRecord(0x01, 0x00, "", "", data.substr(70001, 65539)) +
                             dimeRecord(0x02, 0x00, "", "", data.substr(70001 + 65539));
    // The chunks hold 70001, 65539 and 64461 bytes. None is a multiple of four, so each one is
    // followed by padding that must not end up in the stored file. Comparing the whole content
    // also proves their order.
    const std::string answer = postDime(f->sim.port(), dime);
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    const std::string stored = f->staging + "/RAW1/raw.bin";
    EXPECT_NE(answer.find("<filePath xsi:type=\"xsd:string\">" + stored + "</filePath>"), std::string::npos) << answer;
    EXPECT_EQ(readFile(stored), data);

    // One record, not chunked.
    const std::string single =
        dimeRecord(0x04, 0x20, "", kSoapEnvelopeType, uploadEnvelope("DimeFileUpload", "one.bin", "RAW1", "cid:one")) +
        dimeRecord(0x02, 0x10, "cid:one", "application/octet-stream", "12345");
    EXPECT_EQ(postDime(f->sim.port(), single).rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(readFile(f->staging + "/RAW1/one.bin"), "12345");
}

TEST_F(SimFiles, AnUploadCutShortLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--verbose"}));
    const std::string data(1 << 20, 'z');
    const std::string dime =
        dimeRecord(0x04, 0x20, "", kSoapEnvelopeType, uploadEnvelope("DimeFileUpload", "cut.bin", "CUT", "cid:c")) +
        dimeRecord(0x02, 0x10, "cid:c", "application/octet-stream", data);
    // About a third of the message arrives, which includes the envelope and the beginning of the
    // file, so storing has already started when the client goes away.
    const std::string answer = postDime(f->sim.port(), dime, dime.size() / 3);
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
    // The connection is served to its end before the next request is answered.
    char *version = nullptr;
    ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
    // Cleaning up may finish slightly after this client has its answer, so the check is repeated
    // for up to two seconds.
    for (int i = 0; i < 100 && !entriesOf(f->staging + "/.incoming").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(entriesOf(f->staging + "/.incoming").empty());
    // The job's directory is created only when a complete file is put there.
    EXPECT_FALSE(exists(f->staging + "/CUT"));
}

TEST_F(SimFiles, AnInlineBase64FileIsStoredToo)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string answer = post(f->sim.port(), "<qv2:DimeFileUpload><name>in.txt</name><jobid>B64</jobid>"
                                                   "<file>aGVsbG8gd29ybGQ=</file></qv2:DimeFileUpload>");
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(readFile(f->staging + "/B64/in.txt"), "hello world");
    // The name and the job id are valid here, so the missing file is what gets reported.
    const std::string none = post(f->sim.port(), "<qv2:DimeFileUpload><name>in.txt</name><jobid>B64</jobid>"
                                                 "</qv2:DimeFileUpload>");
    EXPECT_NE(none.find(">no file</faultstring>"), std::string::npos) << none;
}

TEST(SimUploadService, AnswersOnlyItsFourOperations)
{
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    ASSERT_GT(sim.uploadPort(), 0);
    // A fixed list of what the upload listener serves. It is written out here so that a change in
    // the simulator's choice makes the test fail.
    const std::set<std::string> served = {"getQVSoapServerVer", "openSession", "closeSession",
                                          "DimeFileUpload_WithPort"};
    size_t refused = 0;
    for (const auto &op : serviceOperations()) {
        const std::string &name = op.first, &xml = op.second;
        const std::string answer = post(sim.uploadPort(), "<qv2:" + xml + "><session>0</session></qv2:" + xml + ">");
        if (served.count(name)) {
            if (name == "DimeFileUpload_WithPort")
                EXPECT_NE(answer.find(">invalid file name</faultstring>"), std::string::npos) << answer;
            else
                EXPECT_NE(answer.find("<qv2:" + xml + "Response>"), std::string::npos) << name << "\n" << answer;
        } else {
            ++refused;
            EXPECT_NE(answer.find(">SOAP-ENV:Client</faultcode>"), std::string::npos) << name << "\n" << answer;
            EXPECT_NE(answer.find(">" + notImplementedText(xml) + "</faultstring>"), std::string::npos) << name << "\n"
                                                                                                        << answer;
        }
    }
    // 90 - 4 = 86 operations have to be refused, among them DimeFileUpload, which only the main
    // port offers.
    EXPECT_EQ(refused, serviceOperations().size() - served.size());

    // Through the generated calls: the refusal is the unknown-method one.
    Client client(uploadUrl(sim));
    const int session = client.Login("guest", "");
    EXPECT_NE(session, 0);
    qv2__JobRecord r;
    EXPECT_EQ(soap_call_qv2__getJobInformation(client.soap(), client.url(), nullptr, session, c("J-1001"), &r),
              SOAP_CLI_FAULT);
    EXPECT_EQ(qv::RuntimeError(client.soap(), SOAP_CLI_FAULT), qv::kErrNoMethod);
    // A refused upload is read to its end, so the client gets the fault, not a reset.
    TempDir dir;
    const std::string local = dir.path() + "/big.bin";
    writeRandomFile(local, 4u << 20, 2);
    std::string stored;
    // Four MiB are more than the socket buffers usually hold, so the client would run into a reset
    // if the simulator answered and closed without reading the rest.
    EXPECT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "a", "b", &stored), SOAP_CLI_FAULT);
    EXPECT_EQ(client.faultString(), notImplementedText("DimeFileUpload"));
    char *version = nullptr;
    EXPECT_EQ(soap_call_qv2__getQVSoapServerVer(client.soap(), client.url(), nullptr, &version), SOAP_OK);
}

TEST(SimUploadService, SessionUploadAndCloseOnTheUploadPort)
{
    TempDir dir;
    FileSim f(dir);
    ASSERT_TRUE(f.sim.WaitReady()) << f.sim.stderrText();
    Client up(uploadUrl(f.sim));
    char *version = nullptr;
    ASSERT_EQ(soap_call_qv2__getQVSoapServerVer(up.soap(), up.url(), nullptr, &version), SOAP_OK);
    EXPECT_STREQ(version, "2.01");
    // The sessions of this port work as on the main one: 0 for a wrong password, and a closed
    // session answers 1.
    const int session = up.Login("guest", "");
    ASSERT_NE(session, 0);
    EXPECT_EQ(up.Login("guest", "wrong"), 0);
    const std::string local = dir.path() + "/card.pdf";
    writeRandomFile(local, 4u << 20, 3);
    std::string stored;
    ASSERT_EQ(uploadFile(up, soap_call_qv2__DimeFileUpload_WithPort, local, "D:\\jobs\\card.pdf", "J-1002", &stored),
              SOAP_OK)
        << up.faultString();
    EXPECT_EQ(stored, f.staging + "/J-1002/card.pdf");
    EXPECT_TRUE(sameBytes(local, stored));
    int result = -1;
    ASSERT_EQ(soap_call_qv2__closeSession(up.soap(), up.url(), nullptr, session, &result), SOAP_OK);
    EXPECT_EQ(result, 1);

    // The main port does not take the upload service's operation; its attachment is not kept.
    Client main(f.sim.url());
    // The whole attachment is sent although the operation is refused, which is why both the target
    // and the directory of partial uploads are checked.
    EXPECT_EQ(uploadFile(main, soap_call_qv2__DimeFileUpload_WithPort, local, "other.pdf", "J-1002", &stored),
              SOAP_CLI_FAULT);
    EXPECT_EQ(main.faultString(), notImplementedText("DimeFileUpload-WithPort"));
    EXPECT_FALSE(exists(f.staging + "/J-1002/other.pdf"));
    EXPECT_TRUE(entriesOf(f.staging + "/.incoming").empty());
}

TEST_F(SimFiles, AddedFilesJoinTheJobsList)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    const std::string local = dir.path() + "/here.pdf";
    writeRandomFile(local, 12345, 1);
    int result = -1;
    ASSERT_EQ(AddFile("T-EMPTY", local, &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    // The arguments are the path followed by the name to show. The list still gives the path; the
    // shown name matters later for the extension of the output. The 0 appends the file after the
    // first one.
    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMISEx(s, client.url(), nullptr, session, c("T-EMPTY"),
                                                    c("/srv/elsewhere/x.pdf"), c("Shown name.pdf"), 0, &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    qv2__GetJobFileListResponse files;
    ASSERT_EQ(soap_call_qv2__GetJobFileList(s, client.url(), nullptr, session, c("T-EMPTY"), &files), SOAP_OK);
    ASSERT_EQ(files.aof.__size, 2);
    EXPECT_STREQ(files.aof.__ptr[0].filePath, local.c_str());
    EXPECT_EQ(files.aof.__ptr[0].fileSize, 12345); // from the file here
    EXPECT_EQ(files.aof.__ptr[0].fileIndex, 0);
    EXPECT_STREQ(files.aof.__ptr[1].filePath, "/srv/elsewhere/x.pdf");
    EXPECT_EQ(files.aof.__ptr[1].fileSize, 0); // not on this host
    EXPECT_EQ(files.aof.__ptr[1].fileIndex, 1);
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "T-EMPTY", &r));
    // The count in the record follows the list, without any call to update it.
    EXPECT_EQ(r.filecount, 2);

    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMIS(s, client.url(), nullptr, session, c("J-0"), c(local), 0, &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMISEx(s, client.url(), nullptr, session, c("J-0"), c(local), c("n"), 0,
                                                    &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
    // A missing path is answered with 0 like an unknown job, while an unknown session faults.
    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMIS(s, client.url(), nullptr, session, c("T-EMPTY"), nullptr, 0, &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__addFilesToJobfromMIS(s, client.url(), nullptr, session + 1000, c("T-EMPTY"), c(local), 0,
                                                  &result),
              SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "invalid session");
}

TEST_F(SimFiles, ProcessingMakesTheOutputFromTheFirstFile)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    char *path = nullptr;

    // Configured, but not on this host: the path is answered as it is.
    ASSERT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("J-1001"), &path), SOAP_OK);
    EXPECT_STREQ(path, "/srv/out/J-1001/brochure.pdf");
    // No output yet: an empty path.
    ASSERT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("J-1004"), &path), SOAP_OK);
    EXPECT_STREQ(path, "");

    // Processing a job creates its output at once, so it can be asked for straight after the call.
    int result = -1;
    // J-1003's first file is the sample beside the example: copied.
    ASSERT_EQ(Process("J-1003", &result), SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("J-1003"), &path), SOAP_OK);
    // The output is named after the job with "-output" added, and the extension comes from the
    // first file.
    EXPECT_EQ(std::string(path), f->output + "/J-1003-output.txt");
    EXPECT_TRUE(sameBytes(path, kSimDir + "/sample/poster-a1.txt"));
    EXPECT_EQ(client.Status(session, "J-1003"), "1"); // and it runs again

    // J-1004's file is not here: a generated text.
    ASSERT_EQ(Process("J-1004", &result), SOAP_OK);
    ASSERT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("J-1004"), &path), SOAP_OK);
    EXPECT_EQ(std::string(path), f->output + "/J-1004-output.txt");
    // The generated text must mention the file it stands in for.
    EXPECT_NE(readFile(path).find("/srv/in/catalogue.pdf"), std::string::npos);

    // The extension is that of the name shown for the first file.
    const std::string local = dir.path() + "/art.bin";
    writeRandomFile(local, 5000, 9);
    // The 1 makes this the first file, which is the one the output is made from. Path and shown
    // name have different extensions, so the result shows which of them was used.
    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMISEx(s, client.url(), nullptr, session, c("T-EMPTY"), c(local),
                                                    c("Art work.eps"), 1, &result),
              SOAP_OK);
    ASSERT_EQ(Process("T-EMPTY", &result), SOAP_OK);
    ASSERT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("T-EMPTY"), &path), SOAP_OK);
    EXPECT_EQ(std::string(path), f->output + "/T-EMPTY-output.eps");
    EXPECT_TRUE(sameBytes(path, local));

    // The two operations differ for an unknown job: processing answers 0, asking for the output
    // faults.
    ASSERT_EQ(Process("J-0", &result), SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(soap_call_qv2__GetJobOutputFile(s, client.url(), nullptr, session, c("J-0"), &path), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
}

TEST_F(SimFiles, OutputDownloadsArriveWithTheirBytes)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    const std::string local = dir.path() + "/in.bin";
    // 5 MiB and 3 bytes: large enough to need many blocks, and not a multiple of four, so an error
    // in the padding would show in the count below.
    writeRandomFile(local, (5u << 20) + 3, 11);
    int result = -1;
    ASSERT_EQ(AddFile("T-EMPTY", local, &result), SOAP_OK);
    ASSERT_EQ(Process("T-EMPTY", &result), SOAP_OK);
    const std::string output = f->output + "/T-EMPTY-output.bin";

    qv2__GetJobOutputFile_DIMEResponse plain{};
    DownloadSink sink;
    ASSERT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIME, "T-EMPTY", "d1", &plain, &sink), SOAP_OK)
        << client.faultString();
    EXPECT_EQ(sink.records, 1);
    EXPECT_EQ(sink.bytes, (5 << 20) + 3);
    EXPECT_TRUE(sameBytes(local, dir.path() + "/d1"));
    EXPECT_STREQ(plain.file.type, "application/octet-stream");
    EXPECT_NE(plain.file.id, nullptr);

    qv2__JobOutputFileRecord ex{};
    DownloadSink sinkEx;
    ASSERT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIMEEx, "T-EMPTY", "d2", &ex, &sinkEx), SOAP_OK)
        << client.faultString();
    EXPECT_EQ(sinkEx.records, 1);
    EXPECT_TRUE(sameBytes(local, dir.path() + "/d2"));
    EXPECT_EQ(ex.options, 0);
    EXPECT_EQ(std::string(ex.pszJobOutputFile ? ex.pszJobOutputFile : ""), output);

    // The record without the file: path and options only.
    qv2__JobOutputFileRecord rec{};
    // The variant without DIME has the same record but leaves its file empty, and the raw answer
    // must then be plain XML and not a DIME message.
    ASSERT_EQ(soap_call_qv2__GetJobOutputFileEx(s, client.url(), nullptr, session, c("T-EMPTY"), &rec), SOAP_OK);
    EXPECT_EQ(rec.options, 0);
    EXPECT_EQ(std::string(rec.pszJobOutputFile), output);
    EXPECT_EQ(rec.file.__size, 0);
    EXPECT_EQ(rec.file.id, nullptr);
    const std::string raw = post(f->sim.port(), "<qv2:GetJobOutputFileEx><session>" + std::to_string(session) +
                                                    "</session><pszJobID>T-EMPTY</pszJobID></qv2:GetJobOutputFileEx>");
    EXPECT_NE(raw.find("<qv2:JobOutputFileRecord>"), std::string::npos) << raw;
    // The options travel as a name, which the generated client turns into a number; this one is 0.
    EXPECT_NE(raw.find(">QV-DEFAULT-PROCESS</options>"), std::string::npos) << raw;
    EXPECT_NE(raw.find("<file xsi:type=\"qv2:base64Binary\"></file>"), std::string::npos) << raw; // no file
    EXPECT_EQ(raw.find("application/dime"), std::string::npos) << raw;
}

TEST_F(SimFiles, TheHoldOverrideTravelsWithTheOutput)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    int result = -1;
    ASSERT_EQ(Process("J-1006", &result), SOAP_OK);
    qv2__JobOutputFileRecord rec{};
    ASSERT_EQ(soap_call_qv2__GetJobOutputFileEx(s, client.url(), nullptr, session, c("J-1006"), &rec), SOAP_OK);
    // The counterpart of the default above: 1 here is sent as QV-HOLD-JOB-OVERRIDE, and both the
    // plain and the DIME variant carry it.
    EXPECT_EQ(rec.options, 1);
    const std::string raw = post(f->sim.port(), "<qv2:GetJobOutputFileEx><session>" + std::to_string(session) +
                                                    "</session><pszJobID>J-1006</pszJobID></qv2:GetJobOutputFileEx>");
    EXPECT_NE(raw.find(">QV-HOLD-JOB-OVERRIDE</options>"), std::string::npos) << raw;
    qv2__JobOutputFileRecord ex{};
    DownloadSink sink;
    ASSERT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIMEEx, "J-1006", "d", &ex, &sink), SOAP_OK);
    EXPECT_EQ(ex.options, 1);
    EXPECT_TRUE(sameBytes(dir.path() + "/d", ex.pszJobOutputFile));
}

TEST_F(SimFiles, DownloadsWithoutOutputFault)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    DownloadSink sink;
    qv2__GetJobOutputFile_DIMEResponse plain{};
    // Three different faults are told apart below: a job without output, a job that does not
    // exist, and an output whose file cannot be opened.
    EXPECT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIME, "J-1004", "d", &plain, &sink), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no output");
    qv2__JobOutputFileRecord ex{};
    EXPECT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIMEEx, "J-1004", "d", &ex, &sink), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no output");
    EXPECT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIME, "J-0", "d", &plain, &sink), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
    // An output named in the configuration that is not on this host.
    EXPECT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIME, "J-1001", "d", &plain, &sink), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "cannot read the file");
    // The simulator notices the problem before it starts an attachment, so the hook that creates
    // the local file is not called.
    EXPECT_EQ(sink.records, 0);
    EXPECT_FALSE(exists(dir.path() + "/d"));
}

TEST_F(SimFiles, DimeAnswersCarryTheDimeContentTypeAndAnEmptyFileWorks)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    const std::string empty = dir.path() + "/empty.pdf";
    writeFile(empty, "");
    int result = -1;
    ASSERT_EQ(AddFile("T-EMPTY", empty, &result), SOAP_OK);
    ASSERT_EQ(Process("T-EMPTY", &result), SOAP_OK);
    const std::string raw =
        post(f->sim.port(), "<qv2:GetJobOutputFile-DIME><session>" + std::to_string(session) +
                                "</session><pszJobID>T-EMPTY</pszJobID></qv2:GetJobOutputFile-DIME>");
    EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("\r\nContent-Type: application/dime; charset=us-ascii\r\n"), std::string::npos) << raw;
    qv2__GetJobOutputFile_DIMEResponse plain{};
    DownloadSink sink;
    ASSERT_EQ(Download(soap_call_qv2__GetJobOutputFile_DIME, "T-EMPTY", "d", &plain, &sink), SOAP_OK)
        << client.faultString();
    EXPECT_EQ(sink.bytes, 0);
    // Both ways of sending an empty file are accepted. Either a record was opened and left a file
    // of size 0, or none was opened and there is no file, for which sizeOf gives -1.
    EXPECT_EQ(sizeOf(dir.path() + "/d"), sink.records ? 0 : -1);
    EXPECT_EQ(plain.file.__size, 0);
}

TEST_F(SimFiles, SimulatorMemoryStaysFlatWhateverTheFileSize)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());
    // Uploads a file, attaches the stored copy to a job, processes it and downloads the output, so
    // the bytes pass through each copying step of the simulator.
    auto roundTrip = [&](size_t size, const std::string &job) {
        const std::string local = dir.path() + "/big-" + std::to_string(size);
        writeRandomFile(local, size, size);
        std::string stored;
        ASSERT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "big.bin", "MEM-" + job, &stored), SOAP_OK)
            << client.faultString();
        int result = -1;
        ASSERT_EQ(AddFile(job, stored, &result), SOAP_OK);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(Process(job, &result), SOAP_OK);
        qv2__GetJobOutputFile_DIMEResponse answer{};
        DownloadSink sink;
        ASSERT_EQ(
            downloadFile(client, soap_call_qv2__GetJobOutputFile_DIME, session, job, local + ".down", &answer, &sink),
            SOAP_OK)
            << client.faultString();
        EXPECT_TRUE(sameBytes(local, local + ".down"));
        // The local files are deleted at once, so that their disk space is not needed until the
        // end of the test.
        std::remove(local.c_str());
        std::remove((local + ".down").c_str());
        soap_destroy(s);
        soap_end(s);
    };
    roundTrip(1 << 20, "T-EMPTY"); // every path once, so the baseline has them
    const long before = peakKiB(f->sim.pid());
    ASSERT_GT(before, 0);
    // A simulator that held this file in memory would raise the peak by at least 64 MiB, more than
    // ten times the 6 MiB allowed. The margin covers ordinary variation.
    roundTrip(64u << 20, "T-BIG");
    const long after = peakKiB(f->sim.pid());
    EXPECT_LT(after - before, 6 * 1024) << "peak resident size grew from " << before << " KiB to " << after << " KiB";
}

TEST_F(SimWebData, WorkflowWebDataFromItsFileOrGenerated)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());

    qv2__GetWebDataForWorkflow_DIMEResponse a{};
    DownloadSink sink;
    ASSERT_EQ(Download(soap_call_qv2__GetWebDataForWorkflow_DIME, "Offset CMYK", "w1.xml", &a, &sink), SOAP_OK)
        << client.faultString();
    // This workflow has a file configured, which is sent byte for byte.
    EXPECT_TRUE(sameBytes(dir.path() + "/w1.xml", kSimDir + "/sample/offset-webdata.xml"));

    // Generated, and small enough to come from memory: the write hooks still get it.
    qv2__GetWebDataForWorkflow_DIMEResponse b{};
    DownloadSink sink2;
    ASSERT_EQ(Download(soap_call_qv2__GetWebDataForWorkflow_DIME, "Digital proof", "w2.xml", &b, &sink2), SOAP_OK)
        << client.faultString();
    const std::string xml = readFile(dir.path() + "/w2.xml");
    EXPECT_NE(xml.find("workflow=\"Digital proof\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("name=\"RIP\""), std::string::npos) << xml;
    // A workflow only a job names: its job's audit modules.
    qv2__GetWebDataForWorkflow_DIMEResponse l{};
    DownloadSink sink3;
    ASSERT_EQ(Download(soap_call_qv2__GetWebDataForWorkflow_DIME, "Loose flow", "w3.xml", &l, &sink3), SOAP_OK);
    EXPECT_NE(readFile(dir.path() + "/w3.xml").find("name=\"Sorter\""), std::string::npos);

    EXPECT_EQ(Download(soap_call_qv2__GetWebDataForWorkflow_DIME, "No such", "w4", &b, &sink), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such workflow");

    // Written to a path only inside the simulator's output directory.
    int result = -1;
    // The simulator writes files for clients only beneath its output directory, so the same answer
    // as in the download must be found there.
    const std::string inside = f->output + "/modules.xml";
    ASSERT_EQ(soap_call_qv2__GetWebDataForWorkflow(s, client.url(), nullptr, session, c("Digital proof"), c(inside),
                                                   c("/img"), &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readFile(inside), xml);
    // The call still answers 1 for a path outside; that nothing was written shows only in the file
    // system.
    const std::string outside = dir.path() + "/outside.xml";
    ASSERT_EQ(soap_call_qv2__GetWebDataForWorkflow(s, client.url(), nullptr, session, c("Digital proof"), c(outside),
                                                   nullptr, &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(exists(outside));
    // Begins with the permitted directory but leads out of it again, so comparing the beginning of
    // the text alone would not be enough.
    const std::string escaping = f->output + "/../escaped.xml";
    ASSERT_EQ(soap_call_qv2__GetWebDataForWorkflow(s, client.url(), nullptr, session, c("Digital proof"), c(escaping),
                                                   nullptr, &result),
              SOAP_OK);
    EXPECT_FALSE(exists(dir.path() + "/escaped.xml"));
    ASSERT_EQ(soap_call_qv2__GetWebDataForWorkflow(s, client.url(), nullptr, session, c("No such"), c(inside), nullptr,
                                                   &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
}

TEST_F(SimWebData, JobWebDataSetAndFetched)
{
    ASSERT_NO_FATAL_FAILURE(StartWithSession());

    qv2__GetWebDataForJob_DIMEResponse a{};
    DownloadSink sink;
    // No web data has been set for this job yet, so the simulator makes it from the job and its
    // workflow.
    ASSERT_EQ(Download(soap_call_qv2__GetWebDataForJob_DIME, "J-1001", "j1.xml", &a, &sink), SOAP_OK)
        << client.faultString();
    const std::string generated = readFile(dir.path() + "/j1.xml");
    EXPECT_NE(generated.find("job=\"J-1001\""), std::string::npos) << generated;
    EXPECT_NE(generated.find("name=\"Imposition\""), std::string::npos) << generated; // its workflow's modules

    // An uploaded file becomes the job's web data.
    const std::string local = dir.path() + "/mine.xml";
    writeRandomFile(local, 200000, 5);
    std::string stored;
    ASSERT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "mine.xml", "WEB1", &stored), SOAP_OK);
    int result = -1;
    // Takes a path on the simulator's side, which is why the path returned by the upload is passed
    // on.
    ASSERT_EQ(soap_call_qv2__SetWebDataForJob(s, client.url(), nullptr, session, c("J-1001"), c(stored), &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    qv2__GetWebDataForJob_DIMEResponse b{};
    DownloadSink sink2;
    ASSERT_EQ(Download(soap_call_qv2__GetWebDataForJob_DIME, "J-1001", "j2.xml", &b, &sink2), SOAP_OK)
        << client.faultString();
    EXPECT_TRUE(sameBytes(local, dir.path() + "/j2.xml"));

    const std::string inside = f->output + "/job.xml";
    ASSERT_EQ(
        soap_call_qv2__GetWebDataForJob(s, client.url(), nullptr, session, c("J-1001"), c(inside), nullptr, &result),
        SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(sameBytes(local, inside));
    ASSERT_EQ(soap_call_qv2__GetWebDataForJob(s, client.url(), nullptr, session, c("J-1001"), c(dir.path() + "/no.xml"),
                                              nullptr, &result),
              SOAP_OK);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(exists(dir.path() + "/no.xml"));
    ASSERT_EQ(soap_call_qv2__GetWebDataForJob(s, client.url(), nullptr, session, c("J-0"), c(inside), nullptr, &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);

    // A web data file that is not here: the download says so.
    ASSERT_EQ(
        soap_call_qv2__SetWebDataForJob(s, client.url(), nullptr, session, c("J-1002"), c("/srv/none.xml"), &result),
        SOAP_OK);
    // Setting the path did not fault although there is no such file; the fault comes when the file
    // is needed.
    EXPECT_EQ(Download(soap_call_qv2__GetWebDataForJob_DIME, "J-1002", "j3.xml", &b, &sink2), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "cannot read the file");
    ASSERT_EQ(soap_call_qv2__SetWebDataForJob(s, client.url(), nullptr, session, c("J-0"), c(stored), &result),
              SOAP_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Download(soap_call_qv2__GetWebDataForJob_DIME, "J-0", "j4.xml", &b, &sink2), SOAP_SVR_FAULT);
    EXPECT_EQ(client.faultString(), "no such job");
}

TEST_F(SimWebData, AttachWorkflowByHotFolderOrWorkflowName)
{
    // This test runs a simulator and a client of its own, which hide the fixture's members; the
    // fixture's simulator is never started.
    Sim sim(withExample());
    ASSERT_TRUE(sim.WaitReady());
    Client client(sim.url());
    struct soap *s = client.soap();
    const int session = client.Login("demo", demoPassword());
    int result = -1;
    // Takes a hot folder's name or a workflow's name in the same argument, and leaves the outcome
    // in `result`.
    auto attach = [&](const char *job, const char *to) {
        return soap_call_qv2__AttachWorkflowToJob(s, client.url(), nullptr, session, c(job), c(to), &result);
    };
    ASSERT_EQ(attach("J-1001", "HF-Digital"), SOAP_OK);
    EXPECT_EQ(result, 1);
    qv2__JobRecord r;
    ASSERT_TRUE(client.Info(session, "J-1001", &r));
    EXPECT_STREQ(r.hotfolder, "HF-Digital");
    EXPECT_STREQ(r.workflow, "Digital proof");
    // The other direction: naming the workflow also moves the job to the hot folder that belongs
    // to it.
    ASSERT_EQ(attach("J-1001", "Offset CMYK"), SOAP_OK);
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(client.Info(session, "J-1001", &r));
    EXPECT_STREQ(r.hotfolder, "HF-Offset");
    EXPECT_STREQ(r.workflow, "Offset CMYK");
    ASSERT_EQ(attach("J-1001", "HF-Nowhere"), SOAP_OK);
    EXPECT_EQ(result, 0);
    // An unknown name must leave the job as the previous call had set it, with neither field half
    // changed.
    ASSERT_TRUE(client.Info(session, "J-1001", &r));
    EXPECT_STREQ(r.hotfolder, "HF-Offset");
    ASSERT_EQ(attach("J-0", "HF-Digital"), SOAP_OK);
    EXPECT_EQ(result, 0);
}

TEST_F(SimFiles, FreshStagingAndOutputAreRemovedAtExit)
{
    // Without --staging and --output the simulator makes directories of its own, and those are the
    // ones it has to remove.
    Sim sim({"--config", kExampleConf, "--port", "0", "--verbose"});
    ASSERT_TRUE(sim.WaitReady());
    Client client(sim.url());
    const std::string local = dir.path() + "/x.bin";
    writeRandomFile(local, 1000, 1);
    std::string stored;
    ASSERT_EQ(uploadFile(client, soap_call_qv2__DimeFileUpload, local, "x.bin", "F", &stored), SOAP_OK);
    ASSERT_TRUE(exists(stored));
    // "/staging/F/x.bin" has 16 characters, so the stored path must end with it. Cutting the same
    // 16 off below gives the directory above, which has to be gone as well.
    EXPECT_EQ(stored.find("/staging/F/x.bin"), stored.size() - 16) << stored;
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_FALSE(exists(stored));
    EXPECT_FALSE(exists(stored.substr(0, stored.size() - 16)));
    // The dash appears because uploads carry no session. The stored path is logged, which lets a
    // user find the file.
    EXPECT_NE(sim.stderrText().find("DimeFileUpload session=- ok stored=" + stored), std::string::npos)
        << sim.stderrText();
}

TEST_F(SimFiles, UnusableStagingOrOutputIsAnError)
{
    const std::string file = dir.path() + "/plain-file";
    writeFile(file, "x");
    // The option has a value, so the command line is accepted, and the simulator fails with 1 when
    // it tries to use a plain file as a directory.
    Sim staging({"--config", kExampleConf, "--port", "0", "--staging", file});
    EXPECT_EQ(staging.Wait(10000), 1);
    EXPECT_NE(staging.stderrText().find(file + " is not a directory"), std::string::npos) << staging.stderrText();
    // Only the last part of a path is created. Here its parents are missing too, so making the
    // directory fails.
    Sim output({"--config", kExampleConf, "--port", "0", "--output", dir.path() + "/no/such/dir"});
    EXPECT_EQ(output.Wait(10000), 1);
    EXPECT_NE(output.stderrText().find("cannot make"), std::string::npos) << output.stderrText();
    // An empty value is already refused while the options are read, hence 2 and not 1.
    Sim empty({"--port", "0", "--staging", ""});
    EXPECT_EQ(empty.Wait(10000), 2);
    EXPECT_NE(empty.stderrText().find("--staging needs a directory"), std::string::npos);
}
