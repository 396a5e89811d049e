/*
 * Keeps hot folders, users and template categories in memory, behind one mutex. The key functions
 * each take one key and value of a configuration section and fill an entry, or give false with a
 * reason; they touch no store and take no lock. Load puts a complete catalogue in place, and the
 * public methods read or change it under the lock. Readers hand out copies, so callers hold
 * nothing that points into the lists once the lock is released. Names and paths are compared
 * exactly, case included.
 */
#include "tools/sim/catalogue_store.h"

#include "tools/sim/text.h"

#include <algorithm>
#include <iterator>

namespace qvsim {
namespace {

bool intKey(const std::string &key, const std::string &value, int *out, std::string *why)
{
    if (ParseInt(value, out))
        return true;
    *why = key + " must be an integer";
    return false;
}

// Stricter than intKey: only the exact texts 0 and 1 pass, so "true" or "01" is refused.
bool flagKey(const std::string &key, const std::string &value, bool *out, std::string *why)
{
    if (value != "0" && value != "1") {
        *why = key + " must be 0 or 1";
        return false;
    }
    *out = value == "1";
    return true;
}

// Always false, so a key function can return it directly as its own failure.
bool unknown(const char *section, const std::string &key, std::string *why)
{
    *why = std::string("unknown ") + section + " key \"" + key + "\"";
    return false;
}

} // namespace

bool CatalogueHotFolderKey(HotFolderEntry &e, const std::string &key, const std::string &value, std::string *why)
{
    if (key == "project")
        e.project = value;
    else if (key == "owner")
        e.owner = value;
    else if (key == "target")
        e.targetServer = value;
    else if (key == "target-message")
        e.targetMessage = value;
    else if (key == "config")
        e.configPath = value;
    else if (key == "enabled")
        return flagKey(key, value, &e.enabled, why);
    else if (key == "printer") {
        const auto p = SplitBars(value);
        // Same order as the parts after the name: p[1] goes to printerEnabled, p[2] to
        // administrators, and so on to p[5] and overwrite.
        int *flags[] = {&e.printerEnabled, &e.administrators, &e.operators, &e.guests, &e.overwrite};
        if (p.size() != 6 || p[0].empty()) {
            *why = "printer = NAME | ENABLED | ADMINISTRATORS | OPERATORS | GUESTS | OVERWRITE";
            return false;
        }
        // A bad number further on leaves the name and the earlier flags already set, so an entry
        // is not to be used after false.
        e.printerName = p[0];
        for (size_t i = 0; i < 5; ++i)
            if (!intKey("printer flags", p[i + 1], flags[i], why))
                return false;
    } else
        return unknown("hotfolder", key, why);
    return true;
}

bool CatalogueUserKey(UserEntry &e, const std::string &key, const std::string &value, std::string *why)
{
    if (key == "group")
        e.group = value;
    else if (key == "team")
        e.team = value;
    else if (key == "description")
        e.description = value;
    else if (key == "email")
        e.email = value;
    else if (key == "group-type")
        return intKey(key, value, &e.groupType, why);
    else if (key == "id") {
        if (!intKey(key, value, &e.id, why))
            return false;
        if (e.id == 0) {
            *why = "id must not be 0";
            return false;
        }
    } else
        return unknown("user", key, why);
    return true;
}

bool CatalogueCategoryKey(TemplateCategory &e, const std::string &key, const std::string &value, std::string *why)
{
    if (key != "template")
        return unknown("template-category", key, why);
    const auto p = SplitBars(value);
    TemplateEntry t;
    // CREATOR may be left out: four parts leave t.creator as it was built, five fill it.
    if (p.size() < 4 || p.size() > 5 || p[0].empty()) {
        *why = "template = PATH | PJTF | SIGNATURES | BINDING | CREATOR";
        return false;
    }
    t.path = p[0];
    t.name = TemplateNameOf(t.path);
    if (!intKey("template PJTF flag", p[1], &t.pjtf, why) || !intKey("template signatures", p[2], &t.signatures, why) ||
        !intKey("template binding", p[3], &t.binding, why))
        return false;
    if (p.size() == 5)
        t.creator = p[4];
    // Reached only when every part parsed, so a refused line adds no template.
    e.templates.push_back(t);
    return true;
}

std::string TemplateNameOf(const std::string &path)
{
    // Takes either slash, whichever comes last: a/b\c.pjtf gives c.pjtf. A path without one is its
    // own name, and one that ends in a slash gives an empty name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CatalogueStore::Load(Catalogue c)
{
    std::lock_guard<std::mutex> hold(lock_);
    data_ = std::move(c);
    // Template sessions opened against the former catalogue do not carry over.
    templateSessions_.clear();
}

// The caller must hold lock_: this takes no lock itself, and taking a std::mutex twice in one
// thread is undefined. The pointer is good only until the lock is released or the list grows or
// shrinks.
HotFolderEntry *CatalogueStore::hotFolder(const std::string &name)
{
    for (HotFolderEntry &h : data_.hotFolders)
        if (h.name == name)
            return &h;
    return nullptr;
}

// Same terms as hotFolder: call with lock_ held and drop the pointer before the list changes.
TemplateCategory *CatalogueStore::category(const std::string &name)
{
    for (TemplateCategory &c : data_.categories)
        if (c.name == name)
            return &c;
    return nullptr;
}

std::vector<HotFolderEntry> CatalogueStore::HotFolders() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return data_.hotFolders;
}

bool CatalogueStore::SetEnabled(const std::string &name, bool enabled)
{
    std::lock_guard<std::mutex> hold(lock_);
    HotFolderEntry *h = hotFolder(name);
    if (h)
        h->enabled = enabled;
    // Reports that the name exists, even when the flag already had this value.
    return h != nullptr;
}

bool CatalogueStore::RemoveHotFolder(const std::string &name)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto &list = data_.hotFolders;
    const auto it = std::find_if(list.begin(), list.end(), [&](const HotFolderEntry &h) { return h.name == name; });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool CatalogueStore::AddHotFolder(const std::string &name, const std::string &project, const std::string &configPath,
                                  const std::string &owner)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Refuses an empty or taken name, as the lookups by name stop at the first match.
    if (name.empty() || hotFolder(name))
        return false;
    HotFolderEntry h;
    h.name = name;
    h.project = project;
    h.configPath = configPath;
    h.owner = owner;
    data_.hotFolders.push_back(h);
    return true;
}

bool CatalogueStore::SetUncPath(const std::string &name, const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    HotFolderEntry *h = hotFolder(name);
    if (h)
        h->uncPath = path;
    return h != nullptr;
}

// *out is written only on a match. The loop is spelled out because hotFolder is not const.
bool CatalogueStore::FindHotFolder(const std::string &name, HotFolderEntry *out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const HotFolderEntry &h : data_.hotFolders)
        if (h.name == name) {
            *out = h;
            return true;
        }
    return false;
}

std::vector<UserEntry> CatalogueStore::Users() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return data_.users;
}

std::vector<UserEntry> CatalogueStore::UsersNamed(const std::string &name) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<UserEntry> found;
    // Without the empty check, a session with no account would match entries whose name is empty.
    std::copy_if(data_.users.begin(), data_.users.end(), std::back_inserter(found),
                 [&](const UserEntry &u) { return !name.empty() && u.name == name; });
    return found;
}

bool CatalogueStore::FindUser(int id, UserEntry *out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const UserEntry &u : data_.users)
        if (u.id == id) {
            *out = u;
            return true;
        }
    return false;
}

std::vector<std::string> CatalogueStore::CategoryNames() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> names;
    for (const TemplateCategory &c : data_.categories)
        names.push_back(c.name);
    return names;
}

bool CatalogueStore::Templates(const std::string &name, int binding, std::vector<TemplateEntry> *out) const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (const TemplateCategory &c : data_.categories)
        if (c.name == name) {
            // Cleared only once the category is known, so an unknown name leaves *out alone. With
            // bindings 0, 1, 1 stored, asking for 1 gives two entries and -1 gives three.
            out->clear();
            for (const TemplateEntry &t : c.templates)
                if (binding == -1 || t.binding == binding)
                    out->push_back(t);
            return true;
        }
    return false;
}

bool CatalogueStore::AddCategory(const std::string &name)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (name.empty() || category(name))
        return false;
    data_.categories.push_back({name, {}});
    return true;
}

bool CatalogueStore::RemoveCategory(const std::string &name)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto &list = data_.categories;
    const auto it = std::find_if(list.begin(), list.end(), [&](const TemplateCategory &c) { return c.name == name; });
    if (it == list.end())
        return false;
    // The category's templates go with it, which frees their paths for AddTemplate.
    list.erase(it);
    return true;
}

bool CatalogueStore::AddTemplate(const std::string &name, const TemplateEntry &entry)
{
    std::lock_guard<std::mutex> hold(lock_);
    TemplateCategory *c = category(name);
    if (!c || entry.path.empty())
        return false;
    // A path must be new in all categories, not just this one, because RemoveTemplate is given the
    // path alone.
    for (const TemplateCategory &any : data_.categories)
        for (const TemplateEntry &t : any.templates)
            if (t.path == entry.path)
                return false;
    c->templates.push_back(entry);
    return true;
}

bool CatalogueStore::RemoveTemplate(const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (TemplateCategory &c : data_.categories) {
        auto &list = c.templates;
        const auto it = std::find_if(list.begin(), list.end(), [&](const TemplateEntry &t) { return t.path == path; });
        if (it != list.end()) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

bool CatalogueStore::CloseTemplateSession(int session)
{
    std::lock_guard<std::mutex> hold(lock_);
    // erase gives the number removed, so closing a session that is not open is false.
    return templateSessions_.erase(session) != 0;
}

bool CatalogueStore::TemplateSessionOpen(int session) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return templateSessions_.count(session) != 0;
}

} // namespace qvsim
