// Checks that need a user without privileges (a file its owner cannot read
// is still read by root): run as root, they go to a child process that
// becomes the unprivileged user "nobody" first.
#pragma once

#include <functional>

namespace qvtest {

constexpr unsigned kNobody = 65534; // uid and gid the child takes

// Runs `check` and gives back what it returned, which should be 0 to 124
// (anything else comes back as 125). When this process runs as root, `check`
// runs in a forked child that has dropped its supplementary groups, its group
// and its user to kNobody (and could not take them back) and reports the
// value through its exit status; what the child changes is lost with it.
// Paths it uses must be reachable by that user (see MakeTraversable).
// kChildFailed when the child could not be made, could not drop its
// privileges, or died of a signal.
constexpr int kChildFailed = -1;
int RunUnprivileged(const std::function<int()> &check);

// Lets every user look up names in `dir` (mode 0711) when this process runs
// as root; nothing otherwise. False when the mode could not be set.
bool MakeTraversable(const char *dir);

} // namespace qvtest
