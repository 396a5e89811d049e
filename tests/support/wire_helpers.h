// Helpers of the wire tests: expected request children, the children a
// recorded request carries, and a temporary directory with file helpers.
#pragma once

#include "peer.h"
#include "test_platform.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace qvtest {

// One expected child of a request element.
struct Child {
    std::string name, type, text;
};
inline Child Int(const char *name, int value)
{
    return {name, "xsd:int", std::to_string(value)};
}
inline Child Str(const char *name, const std::string &text)
{
    return {name, "xsd:string", text};
}
inline const Child kSession7 = Int("session", 7);

// The children as the library writes them, in order.
inline std::string serialize(const std::vector<Child> &children)
{
    std::string s;
    for (const Child &c : children)
        s += "<" + c.name + " xsi:type=\"" + c.type + "\">" + c.text + "</" + c.name + ">";
    return s;
}

// What stands between <qv2:op> and </qv2:op> in `text`.
inline std::string childrenIn(const std::string &text, const std::string &op)
{
    const std::string open = "<qv2:" + op + ">", close = "</qv2:" + op + ">";
    const size_t b = text.find(open);
    const size_t e = b == std::string::npos ? b : text.find(close, b);
    if (e == std::string::npos)
        return "no element " + open + " in: " + text.substr(0, 2000);
    return text.substr(b + open.size(), e - b - open.size());
}

// The same in the body of a recorded request.
inline std::string childrenOf(const std::string &raw, const std::string &op)
{
    return childrenIn(parseRequest(raw).body, op);
}

class TempDir {
public:
    TempDir() { path_ = platform::MakeTempDir("qv2-test"); }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &Path() const { return path_; }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qvtest
