// Writes the seed corpora of the fuzz targets from the wire tests' canned
// answers: make_seeds DIR makes DIR/answer, DIR/dime, DIR/listener, DIR/profile,
// DIR/scan.
#include "canned.h"
#include "dime_messages.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace qvtest;

namespace {

// Writes one seed, replacing a file of the same name. The result of mkdir is not examined because
// the directory already exists from the second seed on.
void put(const std::string &dir, int n, const std::string &bytes)
{
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/seed" + std::to_string(n);
    // Binary mode keeps CR LF pairs and NUL bytes as they are on every platform.
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Wraps the children in the response element of an operation: getNotes gives the element
// qv2:getNotesResponse. The children are XML already and are not escaped.
std::string answer(const std::string &op, const std::string &children)
{
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}

// Builds a SOAP-encoded array whose declared size is the number of items: three items of
// qv2:JobRecord are announced as qv2:JobRecord[3]. An empty string becomes an item element without
// children.
std::string records(const char *name, const char *type, const std::vector<std::string> &items)
{
    std::string s = std::string("<") + name + " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" + type + "[" +
                    std::to_string(items.size()) + "]\">";
    for (const std::string &i : items)
        s += "<item>" + i + "</item>";
    return s + "</" + name + ">";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    // The parent has to be made first, since mkdir creates one level at a time and put adds only
    // the last one.
    const std::string dir = argv[1];
    ::mkdir(dir.c_str(), 0755);
    // This record serves the job answers and the callback request. It carries a character
    // reference above ASCII and an unknown child with an element of its own, so mutations start
    // from those cases too.
    const std::string job = "<jobnumber>12</jobnumber><jobid>J1</jobid><jobName>N&#228;</jobName><status>5</status>"
                            "<progress>40</progress><unknownChild><x>1</x></unknownChild>";
    // The selector byte picks the operation (fuzz/answer_fuzz.cpp).
    const std::vector<std::pair<char, std::string>> answers = {
        {0, resultAnswer("closeSession", 1)},
        {1, resultAnswer("pauseJob", 1)},
        {1, soapFault("SOAP-ENV:Server", "refused")},
        {1, httpChunkedResponse(200,
                                soapEnvelope("<qv2:pauseJobResponse><result href=\"#a\"/></qv2:pauseJobResponse>"
                                             "<v id=\"a\" xsi:type=\"xsd:int\">1</v>"),
                                9)},
        {2, versionAnswer()},
        {3, soapAnswer("<qv2:JobRecord>" + job + "</qv2:JobRecord>")},
        {4, answer("listAllJobs", records("return", "qv2:JobRecord", {job, "<jobid>B</jobid>", ""}))},
        {5, answer("GetJobFileList",
                   records("aof", "qv2:FileInfo",
                           {"<fileIndex>0</fileIndex><filePath>a.pdf</filePath><fileSize>10</fileSize>"}))},
        {6, answer("getAuditTrail",
                   records("return", "qv2:AuditRecord", {"<module-name>m</module-name><end-time>e</end-time>"}))},
        {7, answer("getNotes", "<notesXML>&lt;notes/&gt;</notesXML>")},
        {8, soapAnswer("<qv2:JobOutputFileRecord><options>QV-PRINT-JOB-OVERRIDE</options>"
                       "<pszJobOutputFile>/out/a.pdf</pszJobOutputFile></qv2:JobOutputFileRecord>")},
        {9, answer("getHotFolders2", records("return", "qv2:HotFolder2",
                                             {"<folderName>F</folderName><wfkflwNPProps><szNPName>P</szNPName>"
                                              "<EnableNP>1</EnableNP></wfkflwNPProps>"}))},
        {10, answer("listUsers", records("return", "qv2:UserRecord", {"<userID>3</userID><userName>u</userName>"}))},
        {11, answer("listImposeTemplateItems", records("return", "qv2:ImposeTemplateItemRecord",
                                                       {"<templateName>t</templateName><isPJTF>1</isPJTF>"}))},
        {12, answer("createNewJobEx", "<jobid>J7</jobid>")},
        {13, answer("UnRegisterForEvent", "<dummy>0</dummy>")},
    };
    // The 16 answers become seed0 to seed15; the count runs on for the forged answer further down,
    // which becomes seed16.
    int n = 0;
    // The selector goes in front as one raw byte. Building it by count keeps selector 0, which a C
    // string would take for its end.
    for (const auto &a : answers)
        put(dir + "/answer", n++, std::string(1, a.first) + a.second);

    const std::string envelope = soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:out1\"/>"
                                              "</qv2:GetJobOutputFile-DIMEResponse>");
    put(dir + "/dime", 0, dimeAnswer(envelope, {{"cid:out1", "%PDF-1.4 the file"}}));
    // The attachment the envelope refers to comes second here, behind one with another id, so
    // position alone does not find the file.
    put(dir + "/dime", 1, dimeAnswer(envelope, {{"cid:a", "other"}, {"cid:out1", std::string(5000, 'x'), 1000}}));
    // The envelope refers to an attachment, but the answer is plain XML without one.
    put(dir + "/dime", 2, httpResponse(200, envelope));

    const std::string callback =
        soapEnvelope("<qv2:ExecuteCallBack><event xsi:type=\"qv2:AddCallBackType\">kQV-EVENT-JOBSTATUS-CHANGE</event>"
                     "<cbParamRef xsi:type=\"qv2:JobRecord\">" +
                     job + "</cbParamRef></qv2:ExecuteCallBack>");
    // The length is computed from the finished body, so editing the callback text keeps the
    // request's framing right.
    put(dir + "/listener", 0,
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:18084\r\nContent-Type: text/xml; charset=utf-8\r\n"
        "Content-Length: " +
            std::to_string(callback.size()) + "\r\n\r\n" + callback);

    // A length no body has, under a status whose body the runtime keeps whole.
    const std::string forged = "HTTP/1.1 404 Not Found\r\nContent-Length: 33366666687\r\n\r\nabc";
    put(dir + "/listener", 1, forged);
    // Selector 1 has the same bytes read as the answer to pauseJob. They announce some 33 GB, more
    // than 32 bits can count, and deliver three bytes.
    put(dir + "/answer", n++, std::string(1, 1) + forged);

    // A body after a mode byte (bit 0: DIME) and two bytes that place the cuts (fuzz/scan_fuzz.cpp).
    const std::string dimeBody = dimeAnswer(envelope, {{"cid:out1", "%PDF", 3}});
    // The explicit length of 3 keeps the leading NUL, at which the literal would otherwise end.
    // The target takes each cut byte modulo the body size plus one, so in a body of at least 71
    // bytes 0x11 and 0x47 cut at 17 and 71.
    put(dir + "/scan", 0, std::string("\0\x11\x47", 3) + envelope);
    // The scan target supplies its own HTTP head, so the one here is dropped together with the
    // four bytes of its blank line.
    put(dir + "/scan", 1, std::string("\1\x10\x90", 3) + dimeBody.substr(dimeBody.find("\r\n\r\n") + 4));
    // The body has 72 bytes and the cuts fall at 5 and 48: within the XML declaration, just behind
    // its opening name, and in the attribute y, just behind the reference.
    put(dir + "/scan", 2,
        std::string("\0\x05\x30", 3) + "<?xml version=\"1.0\"?><!-- c --><a x='1' y=\"&amp;\">"
                                       "<![CDATA[ ]]>&#65;</a>");
    // Holds both kinds of quotes, a comment line and a number with a letter behind it, under
    // sections and keys that the profile target asks for.
    put(dir + "/profile", 0,
        "[Server]\nName = \"qv.example\"\n; a comment\n[SSL Client]\nServer Auth=1x\n"
        "CA PEM=ca.pem\n[Proxy]\nProxy Host=proxy\nProxy Port=8080\nUser ID='u'\n");
    return 0;
}
