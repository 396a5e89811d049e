// Contacts built inside the library, for callers that cannot use the contact
// classes themselves (C, or another compiler's C++): the set is an ordinary
// CContacts, so its document is the one the classes write.
#include "qv2_client.h"

#include <memory>
#include <string>

namespace {

std::string TextOf(const char *text) { return text ? text : ""; }

// Runs `add`; memory that runs short ends in QV_ERR_EXCEPTION, never in a throw.
template <class Add> QVResult Guarded(Add &&add)
{
    try {
        add();
        return QV_OK;
    } catch (...) {
        return QV_ERR_EXCEPTION;
    }
}

} // namespace

extern "C" QV_API CContacts *QV_CALL QVContactsCreate(void)
{
    try {
        return new CContacts;
    } catch (...) {
        return nullptr;
    }
}

extern "C" QV_API QVResult QV_CALL QVContactsAddContact(CContacts *contacts, const QVContactFields *fields)
{
    if (!contacts)
        return QV_ERR_INVALID_ARG;
    return Guarded([&] {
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
    });
}

extern "C" QV_API QVResult QV_CALL QVContactsAddChannel(CContacts *contacts, int channelType, const char *value)
{
    if (!contacts || contacts->m_contactItems.empty() || !contacts->m_contactItems.back())
        return QV_ERR_INVALID_ARG;
    CContactItem &contact = *contacts->m_contactItems.back();
    return Guarded([&] {
        std::unique_ptr<CChannelItem> channel(new CChannelItem);
        channel->m_nChannelType = channelType;
        channel->m_strValue = TextOf(value);
        contact.m_person.m_comChannels.AddChannelItem(channel.get());
        channel.release();
    });
}

extern "C" QV_API void QV_CALL QVContactsFree(CContacts *contacts) { delete contacts; }
