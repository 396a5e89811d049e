/*
 * Turns INI-style text into a SimConfig. ParseConfig hands the text to a Parser, which walks it
 * line by line: a header closes the section before it and starts a blank entry, key lines fill
 * that entry, and finish() appends it to the result. The first error stops the parse with a
 * message that names the source and line, and the caller's SimConfig is replaced only after the
 * whole text has passed. LoadConfigFile adds the reading of a file and the directory that "./"
 * paths start from.
 */
#include "tools/sim/config.h"

#include "tools/sim/password.h"
#include "tools/sim/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace qvsim {
namespace {

// Only a ';' after a blank starts a comment: XML values hold "&amp;" and the like.
std::string cutComment(const std::string &value)
{
    // The scan starts at 1 because it needs the character before the ';'. " a;b ; note" becomes "
    // a;b ", and the caller trims the blank that is left.
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t'))
            return value.substr(0, i);
    return value;
}

// Reads a 32-bit flag word, decimal or with a 0x prefix. "0x401" and "1025" give the same word,
// and "010" is ten, not octal. Signs are refused up front because strtoull would accept "-1" and
// wrap it to a huge value.
bool parseFlags(const std::string &text, uint32_t *out)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise fail a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // A character left at `end` means trailing text: "12ab" stops at 'a', and a bare "0x" is read
    // as decimal and stops at 'x'.
    if (*end || errno == ERANGE || v > 0xffffffffull)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Good for one text only: the line counter and the sets of names already seen carry on through the
// whole run.
class Parser {
public:
    Parser(const std::string &name, const std::string &baseDir, SimConfig *out, std::string *error)
        : name_(name), baseDir_(baseDir), out_(out), error_(error)
    {
    }

    bool Run(const std::string &text)
    {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            const std::string l = Trim(raw);
            if (l.empty() || l[0] == ';' || l[0] == '#')
                continue;
            if (l[0] == '[') {
                // finish() has to come first, since section() overwrites the kind and the pending
                // entry that finish() still has to check and store.
                if (!finish() || !section(l))
                    return false;
                continue;
            }
            // Only the first '=' splits the line, so an XML value such as <a b="1"> keeps its own.
            const auto eq = l.find('=');
            if (eq == std::string::npos)
                return fail("expected \"key = value\" or a [section]");
            if (kind_ == None)
                return fail("key outside a section");
            const std::string key = Lower(Trim(l.substr(0, eq)));
            const std::string value = Trim(cutComment(l.substr(eq + 1)));
            const bool ok = kind_ == AccountSection    ? accountKey(key, value)
                            : kind_ == JobSection      ? jobKey(key, value)
                            : kind_ == WorkflowSection ? workflowKey(key, value)
                                                       : catalogueKey(key, value);
            if (!ok)
                return false;
        }
        // No header follows the last section, so it is closed here; without this its entry would
        // be lost.
        return finish();
    }

private:
    enum Kind { None, AccountSection, JobSection, WorkflowSection, HotFolderSection, UserSection, CategorySection };

    // With the base "/srv/sim", "./a.pdf" becomes "/srv/sim/a.pdf": only the dot is cut and its
    // slash joins the two. The base "/" is therefore replaced by an empty text, which gives
    // "/a.pdf" and not "//a.pdf".
    std::string path(const std::string &value) const
    {
        if (baseDir_.empty() || value.compare(0, 2, "./") != 0)
            return value;
        return (baseDir_ == "/" ? std::string() : baseDir_) + value.substr(1);
    }

    // Returns false so that callers can report and leave in one step, as in `return fail(...)` or
    // `ParseInt(...) || fail(...)`.
    bool fail(const std::string &what)
    {
        *error_ = name_ + ":" + std::to_string(line_) + ": " + what;
        return false;
    }

    bool section(const std::string &l)
    {
        // Run() passes a trimmed line that starts with '['. A lone "[" fails here, so the size is
        // at least 2 when the brackets are cut off below. A comment behind the ']' fails here too.
        if (l.back() != ']')
            return fail("section header without ']'");
        const std::string inner = Trim(l.substr(1, l.size() - 2));
        // The first blank ends the kind and the rest is the name, so "[account Front Desk]" has
        // the kind "account" and the name "Front Desk". Without a blank the whole text is the kind
        // and the name stays empty.
        const auto space = inner.find_first_of(" \t");
        const std::string kind = Lower(inner.substr(0, space));
        const std::string name = space == std::string::npos ? std::string() : Trim(inner.substr(space));
        if (kind != "account" && kind != "job" && kind != "workflow" && !isCatalogueSection(kind))
            return fail("unknown section \"" + kind +
                        "\" (account, job, workflow, hotfolder, user or template-category)");
        if (name.empty())
            return fail("[" + kind + "] needs a name");
        // Remembered so that finish() can blame the header for a key that never came.
        sectionLine_ = line_;
        if (isCatalogueSection(kind))
            return catalogueSection(kind, name);
        if (kind == "account") {
            // Each kind has its own set of names, so an account and a job may share one, but two
            // accounts may not.
            if (!accountNames_.insert(name).second)
                return fail("account \"" + name + "\" defined twice");
            kind_ = AccountSection;
            // A fresh entry keeps the values of the previous section from leaking into this one.
            account_ = Account{};
            account_.name = name;
            hasDigest_ = false;
        } else if (kind == "workflow") {
            if (!workflowNames_.insert(name).second)
                return fail("workflow \"" + name + "\" defined twice");
            kind_ = WorkflowSection;
            workflow_ = Workflow{};
            workflow_.name = name;
        } else {
            if (!jobIds_.insert(name).second)
                return fail("job \"" + name + "\" defined twice");
            kind_ = JobSection;
            job_ = Job{};
            job_.id = name;
            hasCreator_ = false;
        }
        return true;
    }

    // Closes the section being read.
    bool finish()
    {
        // Required keys can be checked only at the end of a section, as keys come in any order.
        // With the kind None nothing is stored and the call succeeds, which covers the first
        // header and an empty text.
        if (kind_ == AccountSection) {
            if (!hasDigest_) {
                // By now line_ is at the next header or the end of the text, so it is set back to
                // the section that lacks the key. The parse stops here, so the count is not needed
                // again.
                line_ = sectionLine_;
                return fail("account \"" + account_.name + "\" has no password-sha256");
            }
            out_->accounts.push_back(account_);
        } else if (kind_ == JobSection) {
            // The flag, not an empty text, decides: a job with an explicit empty "creator =" keeps
            // it, and only a job without the key takes its owner.
            if (!hasCreator_)
                job_.creator = job_.owner;
            out_->jobs.push_back(job_);
        } else if (kind_ == WorkflowSection) {
            out_->workflows.push_back(workflow_);
        } else if (kind_ == HotFolderSection) {
            out_->catalogue.hotFolders.push_back(hotFolder_);
        } else if (kind_ == UserSection) {
            // Zero is what a fresh entry holds, so it stands for "no id given" and cannot be used
            // as an id.
            if (!user_.id) {
                line_ = sectionLine_;
                return fail("user \"" + user_.name + "\" has no id");
            }
            out_->catalogue.users.push_back(user_);
        } else if (kind_ == CategorySection) {
            out_->catalogue.categories.push_back(category_);
        }
        kind_ = None;
        return true;
    }

    bool accountKey(const std::string &key, const std::string &value)
    {
        if (key == "salt") {
            account_.salt = value;
        } else if (key == "password-sha256") {
            if (!DigestFromHex(value, &account_.digest))
                return fail("password-sha256 must be 64 hex digits");
            hasDigest_ = true;
        } else if (key == "password") {
            // Known only to be refused with a hint, which helps more than the "unknown account
            // key" message would.
            return fail("plain passwords are not accepted; use password-sha256 (qv2-sim --hash-password)");
        } else {
            return fail("unknown account key \"" + key + "\"");
        }
        return true;
    }

    // Plain texts share one assignment through `text`; paths, numbers and lists are handled one by
    // one. A repeated key replaces the earlier value, except for "file" and "audit", which append.
    bool jobKey(const std::string &key, const std::string &value)
    {
        std::string *text = nullptr;
        if (key == "name")
            text = &job_.name;
        else if (key == "owner")
            text = &job_.owner;
        else if (key == "creator") {
            text = &job_.creator;
            hasCreator_ = true;
        } else if (key == "workflow")
            text = &job_.workflow;
        else if (key == "hotfolder")
            text = &job_.hotfolder;
        else if (key == "message")
            text = &job_.message;
        else if (key == "time")
            text = &job_.time;
        else if (key == "datetime")
            text = &job_.datetime;
        else if (key == "process")
            text = &job_.process;
        else if (key == "customer")
            text = &job_.customer;
        else if (key == "notes")
            text = &job_.notes;
        else if (key == "jdf")
            text = &job_.jdf;
        else if (key == "comment")
            text = &job_.comment;
        else if (key == "output") {
            job_.output = path(value);
            return true;
        } else if (key == "webdata") {
            job_.webdata = path(value);
            return true;
        } else if (key == "jobinfo-xml")
            text = &job_.details[0];
        else if (key == "jobplan-xml")
            text = &job_.details[1];
        else if (key == "jobfiles-xml")
            text = &job_.details[2];
        else if (key == "jobnotes-xml")
            text = &job_.details[3];
        if (text) {
            *text = value;
            return true;
        }
        if (key == "number")
            return ParseInt(value, &job_.number) || fail("number must be an integer");
        if (key == "progress")
            return ParseInt(value, &job_.progress) || fail("progress must be an integer");
        if (key == "status")
            return parseFlags(value, &job_.status) || fail("status must be a flag word (decimal or 0x hex)");
        if (key == "override") {
            if (!ParseInt(value, &job_.override) || job_.override < 0 || job_.override > 2)
                return fail("override must be 0, 1 or 2");
            return true;
        }
        if (key == "file") {
            const auto parts = SplitBars(value);
            FileEntry f;
            f.path = path(parts[0]);
            if (f.path.empty() || parts.size() > 3)
                return fail("file = PATH | SIZE | EDITFLAG");
            if (parts.size() > 1 && !ParseInt(parts[1], &f.size))
                return fail("file size must be an integer");
            // The disk is asked only when the line gives nothing but a path. A missing file is no
            // error and leaves the size as it was; a file of 3 GB is entered as INT_MAX, since the
            // field is an int.
            struct stat st;
            if (parts.size() == 1 && ::stat(f.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                f.size = st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size);
            if (parts.size() > 2 && !ParseInt(parts[2], &f.editFlag))
                return fail("file edit flag must be an integer");
            job_.files.push_back(f);
            return true;
        }
        if (key == "audit") {
            const auto parts = SplitBars(value);
            if (parts.size() != 4)
                return fail("audit = MODULE | STATUS | START | END");
            job_.audit.push_back({parts[0], parts[1], parts[2], parts[3]});
            return true;
        }
        return fail("unknown job key \"" + key + "\"");
    }

    bool workflowKey(const std::string &key, const std::string &value)
    {
        if (key == "hotfolder") {
            workflow_.hotfolder = value;
        } else if (key == "webdata") {
            workflow_.webdata = path(value);
        } else if (key == "modules") {
            // A second "modules" line replaces the first instead of adding to it, and empty parts
            // between bars are dropped.
            workflow_.modules.clear();
            for (const std::string &m : SplitBars(value))
                if (!m.empty())
                    workflow_.modules.push_back(m);
        } else {
            return fail("unknown workflow key \"" + key + "\"");
        }
        return true;
    }

    // [hotfolder NAME], [user NAME] and [template-category NAME]: the catalogue.
    static bool isCatalogueSection(const std::string &kind)
    {
        return kind == "hotfolder" || kind == "user" || kind == "template-category";
    }

    bool catalogueSection(const std::string &kind, const std::string &name)
    {
        // One set serves the three catalogue kinds. The kind in front keeps "user A" apart from
        // "hotfolder A".
        if (!catalogueNames_.insert(kind + " " + name).second)
            return fail(kind + " \"" + name + "\" defined twice");
        if (kind == "hotfolder") {
            kind_ = HotFolderSection;
            hotFolder_ = HotFolderEntry{};
            hotFolder_.name = name;
        } else if (kind == "user") {
            kind_ = UserSection;
            user_ = UserEntry{};
            user_.name = name;
        } else {
            kind_ = CategorySection;
            category_ = TemplateCategory{};
            category_.name = name;
        }
        return true;
    }

    bool catalogueKey(const std::string &key, const std::string &value)
    {
        std::string why;
        const bool ok = kind_ == HotFolderSection ? CatalogueHotFolderKey(hotFolder_, key, value, &why)
                        : kind_ == UserSection    ? CatalogueUserKey(user_, key, value, &why)
                                                  : CatalogueCategoryKey(category_, key, value, &why);
        // The catalogue functions know only the key and value, so fail() puts the source name and
        // line in front of their message.
        return ok || fail(why);
    }

    // References, not copies: the caller's name and base directory must live as long as the
    // parser.
    const std::string &name_;
    const std::string &baseDir_;
    SimConfig *out_;
    std::string *error_;
    int line_ = 0;
    int sectionLine_ = 0;
    Kind kind_ = None;
    Account account_{};
    bool hasDigest_ = false;
    Job job_;
    bool hasCreator_ = false;
    Workflow workflow_;
    std::set<std::string> accountNames_, jobIds_, workflowNames_;
    HotFolderEntry hotFolder_;
    UserEntry user_;
    TemplateCategory category_;
    std::set<std::string> catalogueNames_;
};

} // namespace

bool ParseConfig(const std::string &text, const std::string &name, SimConfig *out, std::string *error,
                 const std::string &baseDir)
{
    // Filled on the side, so a text that fails halfway leaves the caller's configuration
    // untouched.
    SimConfig parsed;
    Parser p(name, baseDir, &parsed, error);
    if (!p.Run(text))
        return false;
    *out = std::move(parsed);
    return true;
}

bool LoadConfigFile(const std::string &path, SimConfig *out, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // "./" paths follow the file, made absolute so the working directory does not matter.
    const auto slash = path.find_last_of('/');
    // "conf/sim.ini" gives "conf", "sim.ini" gives ".", and "/sim.ini" gives "/", which would be
    // empty if simply cut at the slash.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // With a null buffer realpath allocates the result, which must be freed here. If it fails, the
    // directory stays as written.
    if (char *real = ::realpath(dir.c_str(), nullptr)) {
        dir = real;
        std::free(real);
    }
    return ParseConfig(text.str(), path, out, error, dir);
}

} // namespace qvsim
