// Contacts built inside the library, for callers that cannot use the contact
// classes themselves (C, or another compiler's C++): the set is an ordinary
// CContacts, so its document is the one the classes write.
// Memory that runs short ends, through the frame, in QV_ERR_EXCEPTION or a
// null set, never in a throw.
#include "core/callframe.h"

#include <memory>
#include <string>

using qv::LocalExport;
using qv::RunLocal;

namespace {

std::string TextOf(const char *text)
{
    return text ? text : "";
}

} // namespace

extern "C" QV_API CContacts *QV_CALL QVContactsCreate(void)
{
    return RunLocal<LocalExport::QVContactsCreate>([] { return new CContacts; });
}

extern "C" QV_API QVResult QV_CALL QVContactsAddContact(CContacts *contacts, const QVContactFields *fields)
{
    return RunLocal<LocalExport::QVContactsAddContact>([&] {
        if (!contacts)
            return QV_ERR_INVALID_ARG;
        std::unique_ptr<CContactItem> item(new CContactItem);
        if (fields) {
            item->m_address.m_strCity = TextOf(fields->city);
            item->m_address.m_strCountry = TextOf(fields->country);
            item->m_address.m_strCountryCode = TextOf(fields->countryCode);
            item->m_address.m_strPostalCode = TextOf(fields->postalCode);
            item->m_address.m_strRegion = TextOf(fields->region);
            item->m_address.m_strStreet = TextOf(fields->street);
            item->m_person.m_strFamilyName = TextOf(fields->familyName);
            item->m_person.m_strFirstName = TextOf(fields->firstName);
            item->m_person.m_strJobTitle = TextOf(fields->jobTitle);
            item->m_person.m_strNamePrefix = TextOf(fields->namePrefix);
            item->m_company.m_strOrganizationName = TextOf(fields->organizationName);
            item->m_company.m_strOrganizationUnit = TextOf(fields->organizationUnit);
        }
        contacts->AddContactItem(item.get()); // a failure leaves the item ours
        item.release();
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVContactsAddChannel(CContacts *contacts, int channelType, const char *value)
{
    return RunLocal<LocalExport::QVContactsAddChannel>([&] {
        if (!contacts || contacts->m_contactItems.empty() || !contacts->m_contactItems.back())
            return QV_ERR_INVALID_ARG;
        CContactItem &contact = *contacts->m_contactItems.back();
        std::unique_ptr<CChannelItem> channel(new CChannelItem);
        channel->m_nChannelType = channelType;
        channel->m_strValue = TextOf(value);
        contact.m_person.m_comChannels.AddChannelItem(channel.get());
        channel.release();
        return QV_OK;
    });
}

extern "C" QV_API void QV_CALL QVContactsFree(CContacts *contacts)
{
    RunLocal<LocalExport::QVContactsFree>([&]() noexcept { delete contacts; });
}
