// Serializers of our own for texts and enumerations (declared "extern typedef"
// in qv2.h, so soapcpp2 leaves them to us).
//
// Texts are 8-bit: on output every byte outside printable ASCII travels as a
// decimal character reference, so the server sees the same bytes whatever its
// code page; a null text leaves no element at all.  gSOAP's own string writer
// would send UTF-8 and raw line feeds instead.
//
// Enumerations are 32-bit integers in memory.  gSOAP's generated readers
// refuse numbers outside the declared range; the service sends any value.

#include "soapH.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int sendText(struct soap *soap, const char *s)
{
    const char *run = s;
    const char *p = s;
    for (; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char *esc = nullptr;
        char num[8];
        switch (c) {
        case '"': esc = "&quot;"; break;
        case '&': esc = "&amp;"; break;
        case '\'': esc = "&apos;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        default:
            if (c < 0x20 || c >= 0x80) {
                std::snprintf(num, sizeof num, "&#%u;", c);
                esc = num;
            }
        }
        if (esc) {
            if (soap_send_raw(soap, run, static_cast<size_t>(p - run)) || soap_send(soap, esc))
                return soap->error;
            run = p + 1;
        }
    }
    return soap_send_raw(soap, run, static_cast<size_t>(p - run));
}

// Whether soap_match_tag(soap, name, expected) is SOAP_OK because both are
// the same text "prefix:local" and the message binds the prefix to the
// namespace our table gives it.  False when that is not plainly so: the
// runtime's match then decides (and reports what it reports).  Every text
// and integer of an answer names its type: this is the common case, looked
// at without the runtime's calls for each part.
bool plainlySameName(struct soap *soap, const char *name, const char *expected)
{
    if (soap->mode & SOAP_XML_IGNORENS)
        return false;
    size_t prefix = 0, i = 0; // the length of the prefix, before the first colon
    bool colon = false;
    for (; name[i] && name[i] == expected[i]; ++i)
        if (!colon && name[i] == ':') {
            colon = true;
            prefix = i;
        }
    if (name[i] != expected[i] || !colon || !prefix)
        return false;
    const struct soap_nlist *np = soap->nlist;
    const auto boundTo = [prefix](const char *id, const char *text) {
        for (size_t k = 0; k < prefix; ++k)
            if (id[k] != text[k])
                return false;
        return true;
    };
    while (np && !(boundTo(np->id, name) && !np->id[prefix]))
        np = np->next;
    if (!np || np->index < 0 || !soap->local_namespaces)
        return false;
    const char *ns = soap->local_namespaces[np->index].id;
    return !ns || (boundTo(ns, expected) && (!ns[prefix] || ns[prefix] == '_'));
}

bool typeIs(struct soap *soap, const char *expected)
{
    return plainlySameName(soap, soap->type, expected) || soap_match_tag(soap, soap->type, expected) == SOAP_OK;
}

// A child that names its type must name ours (or any "string" type).
bool typeMismatch(struct soap *soap, const char *expected)
{
    if (!*soap->type || !expected || !*expected)
        return false;
    return !typeIs(soap, expected) && soap_match_tag(soap, soap->type, ":string") != SOAP_OK;
}

struct Symbol {
    int value;
    const char *name;
};

template <size_t N>
const char *symbolOf(const Symbol (&table)[N], int value)
{
    for (const Symbol &s : table)
        if (s.value == value)
            return s.name;
    return nullptr;
}

// A symbol of the table, or a whole decimal integer; anything else is a type mismatch.
template <size_t N>
int parseEnum(struct soap *soap, const char *text, int *out, const Symbol (&table)[N])
{
    if (!text)
        return soap->error;
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n')
        ++text;
    size_t len = std::strlen(text);
    while (len && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r' || text[len - 1] == '\n'))
        --len;
    for (const Symbol &s : table)
        if (std::strlen(s.name) == len && !std::strncmp(s.name, text, len)) {
            *out = s.value;
            return SOAP_OK;
        }
    if (!len)
        return soap->error = SOAP_TYPE;
    char buf[24];
    if (len >= sizeof buf)
        return soap->error = SOAP_TYPE;
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(buf, &end, 10);
    if (end == buf || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return soap->error = SOAP_TYPE;
    *out = static_cast<int>(v);
    return SOAP_OK;
}

template <size_t N>
const char *enumText(struct soap *soap, int value, const Symbol (&table)[N])
{
    if (const char *s = symbolOf(table, value))
        return s;
    std::snprintf(soap->tmpbuf, sizeof soap->tmpbuf, "%d", value);
    return soap->tmpbuf;
}

template <size_t N>
int enumOut(struct soap *soap, const char *tag, int id, const int *a, const char *type, int typeCode,
            const Symbol (&table)[N])
{
    if (soap_element_begin_out(soap, tag, soap_embedded_id(soap, id, a, typeCode), type) ||
        soap_send(soap, enumText(soap, *a, table)))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

// The rest of reading a 32-bit value whose element has been entered: its
// text through `parse`, or the value an href names.
template <class Parse>
int *integerValue(struct soap *soap, const char *tag, int *a, int typeCode, Parse parse)
{
    a = static_cast<int *>(soap_id_enter(soap, soap->id, a, typeCode, sizeof(int), nullptr, nullptr, nullptr, nullptr));
    if (!a)
        return nullptr;
    if (*soap->href != '#') {
        const int err = parse(soap_value(soap), a);
        if ((soap->body && soap_element_end_in(soap, tag)) || err)
            return nullptr;
    } else {
        a = static_cast<int *>(
            soap_id_forward(soap, soap->href, a, 0, typeCode, typeCode, sizeof(int), 0, nullptr, nullptr));
        if (soap->body && soap_element_end_in(soap, tag))
            return nullptr;
    }
    return a;
}

template <size_t N>
int *enumIn(struct soap *soap, const char *tag, int *a, const char *type, int typeCode, const Symbol (&table)[N])
{
    if (soap_element_begin_in(soap, tag, 0, type))
        return nullptr;
    return integerValue(soap, tag, a, typeCode,
                        [&](const char *text, int *out) { return parseEnum(soap, text, out, table); });
}

const Symbol kJobStatusOveride[] = {
    {0, "QV-DEFAULT-PROCESS"}, {1, "QV-HOLD-JOB-OVERRIDE"}, {2, "QV-PRINT-JOB-OVERRIDE"}};
const Symbol kAddCallBackType[] = {{0, "kQV-EVENT-JOBSTATUS-CHANGE"}};
const Symbol kJobDetailXMLBlobType[] = {{1, "eXMLBlob-JobInfo"},
                                        {2, "eXMLBlob-JobPlan"},
                                        {3, "eXMLBlob-JobFiles"},
                                        {4, "eXMLBlob-JobNotes"},
                                        {5, "eXMLBlob-JobAuditTrail"}};
const Symbol kQVSortItem[] = {{0, "eQV-SORT-JOBNO"},        {1, "eQV-SORT-JOBNAME"}, {2, "eQV-SORT-OPERATOR"},
                              {3, "eQV-SORT-WORKFLOWNAME"}, {4, "eQV-SORT-STATUS"},  {5, "eQV-SORT-DUEDATE"},
                              {6, "eQV-SORT-COMPLETEDTIME"}};
const Symbol kQVFileType[] = {{-1, "eQV-FileTypeNone"}, {0, "eQV-INFORMATIVE"}, {1, "eQV-EXECUTABLE"}};
const Symbol kQVWorkType[] = {{-1, "eQV-WorkTypeNone"}, {0, "eQV-ORIGINAL"}, {1, "eQV-ALTERATION"}, {2, "eQV-REWORK"}};
const Symbol kQVWorkTypeDetail[] = {{-1, "eQV-WorkTypeDetailNone"},   {0, "eQV-CUSTOMER-REQUEST"},
                                    {1, "eQV-INTERNAL-CHANGE"},       {2, "eQV-RESOURCE-DAMAGED"},
                                    {3, "eQV-EQUIPMENT-MALFUNCTION"}, {4, "eQV-USER-ERROR"}};
const Symbol kQVCostType[] = {{-1, "eQV-CostTypeNone"}, {0, "eQV-CHARGABLE"}, {1, "eQV-NONCHARGABLE"}};

} // namespace

// ---- texts -------------------------------------------------------------------

void soap_default_xsd__string(struct soap *, char **a)
{
    *a = nullptr;
}

// Texts are always written in place, never as multi-reference values.
void soap_serialize_xsd__string(struct soap *, char *const *) {}

const char *soap_xsd__string2s(struct soap *, char *s)
{
    return s;
}

int soap_s2xsd__string(struct soap *soap, const char *s, char **a)
{
    *a = soap_strdup(soap, s);
    return soap->error;
}

int soap_out_xsd__string(struct soap *soap, const char *tag, int id, char *const *a, const char *type)
{
    if (!*a)
        return SOAP_OK;
    if (soap_element_begin_out(soap, tag, id, type) || sendText(soap, *a))
        return soap->error;
    return soap_element_end_out(soap, tag);
}

char **soap_in_xsd__string(struct soap *soap, const char *tag, char **a, const char *type)
{
    char **p = soap_instring(soap, tag, a, type, SOAP_TYPE_xsd__string, 1, 0, -1, nullptr);
    if (p && typeMismatch(soap, type)) {
        soap->error = SOAP_TYPE;
        return nullptr;
    }
    return p;
}

// ---- integers --------------------------------------------------------------------

void soap_default_xsd__int(struct soap *, int *a)
{
    *a = 0;
}

int soap_s2xsd__int(struct soap *soap, const char *s, int *a)
{
    return soap_s2int(soap, s, a);
}

int soap_out_xsd__int(struct soap *soap, const char *tag, int id, const int *a, const char *type)
{
    return soap_outint(soap, tag, id, a, type, SOAP_TYPE_xsd__int);
}

int *soap_in_xsd__int(struct soap *soap, const char *tag, int *a, const char *type)
{
    if (soap_element_begin_in(soap, tag, 0, nullptr))
        return nullptr;
    static const char *const kAccepted[] = {":int",         ":short",         ":byte",
                                            ":unsignedInt", ":unsignedShort", ":unsignedByte"};
    if (*soap->type && (!type || !typeIs(soap, type))) {
        bool known = false;
        for (const char *t : kAccepted)
            known = known || soap_match_tag(soap, soap->type, t) == SOAP_OK;
        if (!known) {
            soap->error = SOAP_TYPE;
            soap_revert(soap);
            return nullptr;
        }
    }
    return integerValue(soap, tag, a, SOAP_TYPE_xsd__int,
                        [soap](const char *text, int *out) { return soap_s2int(soap, text, out); });
}

// ---- enumerations ----------------------------------------------------------------

#define QV2_ENUM_SERIALIZERS(Name, table)                                                                              \
  void soap_default_##Name(struct soap *, int *a)                                                                      \
  {                                                                                                                    \
    *a = 0;                                                                                                            \
  }                                                                                                                    \
  const char *soap_##Name##2s(struct soap * soap, int n)                                                               \
  {                                                                                                                    \
    return enumText(soap, n, table);                                                                                   \
  }                                                                                                                    \
  int soap_s2##Name(struct soap *soap, const char *s, int *a)                                                          \
  {                                                                                                                    \
    return parseEnum(soap, s, a, table);                                                                               \
  }                                                                                                                    \
  int soap_out_##Name(struct soap *soap, const char *tag, int id, const int *a, const char *type)                      \
  {                                                                                                                    \
    return enumOut(soap, tag, id, a, type, SOAP_TYPE_##Name, table);                                                   \
  }                                                                                                                    \
  int *soap_in_##Name(struct soap *soap, const char *tag, int *a, const char *type)                                    \
  {                                                                                                                    \
    return enumIn(soap, tag, a, type, SOAP_TYPE_##Name, table);                                                        \
  }

QV2_ENUM_SERIALIZERS(qv2__JobStatusOveride, kJobStatusOveride)
QV2_ENUM_SERIALIZERS(qv2__AddCallBackType, kAddCallBackType)
QV2_ENUM_SERIALIZERS(qv2__JobDetailXMLBlobType, kJobDetailXMLBlobType)
QV2_ENUM_SERIALIZERS(qv2__QVSortItem, kQVSortItem)
QV2_ENUM_SERIALIZERS(qv2__QVFileType, kQVFileType)
QV2_ENUM_SERIALIZERS(qv2__QVWorkType, kQVWorkType)
QV2_ENUM_SERIALIZERS(qv2__QVWorkTypeDetail, kQVWorkTypeDetail)
QV2_ENUM_SERIALIZERS(qv2__QVCostType, kQVCostType)

// ---- the one array a request carries ---------------------------------------------

// gSOAP writes SOAP-encoded arrays without their xsi:type; the service's
// arrays carry "SOAP-ENC:Array" and the item type with the count.  A null
// array is left out; an empty one is written with count 0.
void soap_default_FilepathArray(struct soap *soap, struct ArrayOfFilepath *a)
{
    soap_default_ArrayOfFilepath(soap, a);
}

void soap_serialize_FilepathArray(struct soap *soap, const struct ArrayOfFilepath *a)
{
    soap_serialize_ArrayOfFilepath(soap, a);
}

int soap_out_FilepathArray(struct soap *soap, const char *tag, int id, const struct ArrayOfFilepath *a, const char *)
{
    if (!a->__ptr)
        return SOAP_OK;
    const int n = a->__size > 0 ? a->__size : 0;
    char arrayType[32];
    std::snprintf(arrayType, sizeof arrayType, "qv2:Filepath[%d]", n);
    if (soap_element(soap, tag, id, "SOAP-ENC:Array") || soap_attribute(soap, "SOAP-ENC:arrayType", arrayType) ||
        soap_element_start_end_out(soap, nullptr))
        return soap->error;
    for (int i = 0; i < n; ++i)
        if (soap_out_qv2__Filepath(soap, "item", -1, &a->__ptr[i], "qv2:Filepath"))
            return soap->error;
    return soap_element_end_out(soap, tag);
}

struct ArrayOfFilepath *soap_in_FilepathArray(struct soap *soap, const char *tag, struct ArrayOfFilepath *a,
                                              const char *type)
{
    return soap_in_ArrayOfFilepath(soap, tag, a, type);
}
