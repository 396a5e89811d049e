// The settings a private copy takes along (core/context_pool.h) are a list
// of struct soap's fields, reviewed against one gSOAP release.  These tests
// fail when the runtime changes under that list: a field the library sets
// on a session's context that the list misses (a setting made after the
// open would then not reach the ready contexts), or one that a copy does not
// carry over (no context would ever be kept ready).
#include "core/context_pool.h"
#include "core/tls.h"
#include "core/wire.h"
#include "protocol/transport.h"

#include "soapH.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A context made in zeroed memory: the bytes the runtime leaves unset are
// then alike in every such context, so two of them differ only where they
// were set differently (or point into themselves).
class ZeroedContext {
public:
    ZeroedContext() : block_(std::calloc(1, sizeof(struct soap))), soap_(new (block_) struct soap()) {}
    ~ZeroedContext()
    {
        soap_->~soap();
        std::free(block_);
    }
    ZeroedContext(const ZeroedContext &) = delete;
    ZeroedContext &operator=(const ZeroedContext &) = delete;

    struct soap *get() const { return soap_; }
    const unsigned char *bytes() const { return static_cast<const unsigned char *>(block_); }

private:
    void *block_;
    struct soap *soap_;
};

// What the library sets on a session's context when it opens one, TLS and
// keep-alive included.
void configureAsASession(struct soap *soap, qv::ClientConfig &tls)
{
    qv::ApplyWireForm(soap);
    qv::InstallWireHooks(soap);
    qv::ApplyTimeouts(soap, 5, 60);
    soap_set_imode(soap, SOAP_IO_KEEPALIVE);
    soap_set_omode(soap, SOAP_IO_KEEPALIVE);
    tls.verifyServer = false; // no files to read
    tls.proxyHost = "proxy.example";
    tls.proxyPort = 3128;
    tls.proxyUser = "proxy-user";
    tls.proxyPassword = "proxy-password";
    qv::ConfigureTls(soap, tls, "localhost");
}

const qv::SettingField *fieldAt(size_t offset)
{
    size_t count = 0;
    const qv::SettingField *fields = qv::SettingsPrint::Fields(&count);
    for (size_t i = 0; i < count; ++i)
        if (offset >= fields[i].offset && offset < fields[i].offset + fields[i].size)
            return &fields[i];
    return nullptr;
}

// The last listed field before `offset`, to say where an unlisted byte lies.
std::string whereIs(size_t offset)
{
    size_t count = 0;
    const qv::SettingField *fields = qv::SettingsPrint::Fields(&count);
    const qv::SettingField *before = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (fields[i].offset < offset && (!before || fields[i].offset > before->offset))
            before = &fields[i];
    return "byte " + std::to_string(offset) + " of struct soap" +
           (before ? std::string(" (after ") + before->name + ")" : std::string());
}

TEST(SettingsPrint, EveryFieldTheLibrarySetsOnASessionsContextIsInIt)
{
    ZeroedContext plain, other, session;
    qv::ClientConfig tls;
    configureAsASession(session.get(), tls);
    // Set along with a field of the print, or made afresh by a copy: the
    // namespace table's own copy and the SOAP version soap_set_namespaces
    // takes from the table (`namespaces` is in the print), and the plugins'
    // records.
    struct Range {
        size_t offset, size;
    };
    const Range derived[] = {{offsetof(struct soap, local_namespaces), sizeof(soap::local_namespaces)},
                             {offsetof(struct soap, version), sizeof(soap::version)},
                             {offsetof(struct soap, plugins), sizeof(soap::plugins)}};
    const auto isDerived = [&](size_t i) {
        for (const Range &r : derived)
            if (i >= r.offset && i < r.offset + r.size)
                return true;
        return false;
    };
    std::vector<std::string> missing;
    bool previousUnlisted = false;
    for (size_t i = 0; i < sizeof(struct soap); ++i) {
        const bool setByTheLibrary = session.bytes()[i] != plain.bytes()[i] && plain.bytes()[i] == other.bytes()[i];
        const bool unlisted = setByTheLibrary && !isDerived(i) && !fieldAt(i);
        if (unlisted && !previousUnlisted) // one entry for a run of bytes
            missing.push_back(whereIs(i));
        previousUnlisted = unlisted;
    }
    EXPECT_TRUE(missing.empty()) << "set on a session's context but not in SettingsPrint (core/context_pool.cpp): "
                                 << ::testing::PrintToString(missing);
    // The setters did reach the context: the check above saw something.
    EXPECT_EQ(session.get()->connect_timeout, 5);
    EXPECT_STREQ(session.get()->proxy_host, "proxy.example");
    EXPECT_NE(session.get()->ctx, nullptr);
    EXPECT_NE(qv::SettingsPrint::Of(*session.get()), qv::SettingsPrint::Of(*plain.get()));
}

TEST(SettingsPrint, ACopyCarriesEveryFieldOfIt)
{
    ZeroedContext session;
    qv::ClientConfig tls;
    configureAsASession(session.get(), tls);
    struct soap *copy = soap_copy(session.get());
    ASSERT_NE(copy, nullptr);
    size_t count = 0;
    const qv::SettingField *fields = qv::SettingsPrint::Fields(&count);
    const unsigned char *from = session.bytes();
    const unsigned char *to = reinterpret_cast<const unsigned char *>(copy);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(std::memcmp(from + fields[i].offset, to + fields[i].offset, fields[i].size), 0)
            << fields[i].name << " differs in a copy";
    EXPECT_EQ(qv::SettingsPrint::Of(*copy), qv::SettingsPrint::Of(*session.get()));
    soap_free(copy);
}

TEST(SettingsPrint, ItsFieldsLieApartInsideTheContext)
{
    size_t count = 0;
    const qv::SettingField *fields = qv::SettingsPrint::Fields(&count);
    ASSERT_GT(count, 0u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_LE(fields[i].offset + fields[i].size, sizeof(struct soap)) << fields[i].name;
        for (size_t j = i + 1; j < count; ++j)
            EXPECT_TRUE(fields[i].offset + fields[i].size <= fields[j].offset ||
                        fields[j].offset + fields[j].size <= fields[i].offset)
                << fields[i].name << " and " << fields[j].name << " overlap";
    }
}

} // namespace
