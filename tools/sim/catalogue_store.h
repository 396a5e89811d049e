// The simulator's catalogue: hot folders with their network printers, users
// with their groups and teams, and the imposition template database.  Read
// from the configuration, changed by the catalogue operations, safe to use
// from several connection threads at once.
#ifndef QV2_SIM_CATALOGUE_STORE_H
#define QV2_SIM_CATALOGUE_STORE_H

#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvsim {

// An empty text of a record is left out of the answers.
struct HotFolderEntry {
    std::string name, project, owner, targetServer, targetMessage;
    bool enabled = true;
    std::string configPath;  // configured when not empty
    std::string uncPath;     // the last path a client sent for it
    std::string printerName; // its network printer
    int printerEnabled = 0, administrators = 0, operators = 0, guests = 0, overwrite = 0;
};

struct UserEntry {
    int id = 0;
    int groupType = 0;
    std::string name, group, team, description, email;
};

struct TemplateEntry {
    std::string name, path, creator;
    int pjtf = 0, signatures = 0, binding = 0;
};

struct TemplateCategory {
    std::string name;
    std::vector<TemplateEntry> templates;
};

struct Catalogue {
    std::vector<HotFolderEntry> hotFolders;
    std::vector<UserEntry> users;
    std::vector<TemplateCategory> categories;
};

// Reads one key of a [hotfolder], [user] or [template-category] section of
// the configuration into the entry; false with `why` for a bad key or value.
bool CatalogueHotFolderKey(HotFolderEntry &entry, const std::string &key, const std::string &value, std::string *why);
bool CatalogueUserKey(UserEntry &entry, const std::string &key, const std::string &value, std::string *why);
bool CatalogueCategoryKey(TemplateCategory &entry, const std::string &key, const std::string &value, std::string *why);

// The file name part of a path (behind its last "/" or "\").
std::string TemplateNameOf(const std::string &path);

class CatalogueStore {
public:
    CatalogueStore() = default;
    explicit CatalogueStore(Catalogue c) : data_(std::move(c)) {}
    void Load(Catalogue c);

    std::vector<HotFolderEntry> HotFolders() const;
    // False for an unknown hot folder.
    bool SetEnabled(const std::string &name, bool enabled);
    bool RemoveHotFolder(const std::string &name);
    // False when the name is taken.
    bool AddHotFolder(const std::string &name, const std::string &project, const std::string &configPath,
                      const std::string &owner);
    bool SetUncPath(const std::string &name, const std::string &path);
    bool FindHotFolder(const std::string &name, HotFolderEntry *out) const;

    std::vector<UserEntry> Users() const;
    // The users named `name` ("my" user of a session's account).
    std::vector<UserEntry> UsersNamed(const std::string &name) const;
    bool FindUser(int id, UserEntry *out) const;

    std::vector<std::string> CategoryNames() const;
    // The templates of a category whose binding is `binding` (-1: all); false
    // for an unknown category.
    bool Templates(const std::string &category, int binding, std::vector<TemplateEntry> *out) const;
    bool AddCategory(const std::string &name);    // false when taken
    bool RemoveCategory(const std::string &name); // false when unknown; its templates go with it
    // False for an unknown category or a path already in the database.
    bool AddTemplate(const std::string &category, const TemplateEntry &entry);
    bool RemoveTemplate(const std::string &path); // false when no template has the path

    // The template database's sessions, by the session that opened them.
    // Open is false when already open, Close when not open; Open forgets
    // sessions that `stillOpen` no longer knows.
    template <class StillOpen>
    bool OpenTemplateSession(int session, StillOpen stillOpen)
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = templateSessions_.begin(); it != templateSessions_.end();)
            it = stillOpen(*it) ? std::next(it) : templateSessions_.erase(it);
        return templateSessions_.insert(session).second;
    }
    bool CloseTemplateSession(int session);
    bool TemplateSessionOpen(int session) const;

private:
    HotFolderEntry *hotFolder(const std::string &name);
    TemplateCategory *category(const std::string &name);

    mutable std::mutex lock_;
    Catalogue data_;
    std::set<int> templateSessions_;
};

} // namespace qvsim

#endif
