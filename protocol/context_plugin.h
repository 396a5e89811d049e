// State of our own that rides on a gSOAP context as a plugin: every context
// (a session's own, each private copy) has a record of its own, which
// soap_copy makes afresh for the copy and soap_done deletes.
#ifndef QV2_PROTOCOL_CONTEXT_PLUGIN_H
#define QV2_PROTOCOL_CONTEXT_PLUGIN_H

#include "stdsoap2.h"

#include <new>

namespace qv {

// The records of type T under the plugin name `Id`.  A copy's record is a
// fresh T; `Inherit`, when given, then carries over what the copy keeps of
// the record it was copied from.
template <class T, const char *Id, void (*Inherit)(T &copy, const T &from) = nullptr>
class ContextPlugin {
public:
    // The context's record; null when it has none.  Records made here carry
    // Id itself, so that the hooks that look for theirs on every element
    // compare pointers, not names; the runtime's lookup by name stays for
    // whatever else may hold one.
    static T *Find(struct soap *soap)
    {
        for (const struct soap_plugin *p = soap->plugins; p; p = p->next)
            if (p->id == Id)
                return static_cast<T *>(p->data);
        return static_cast<T *>(soap_lookup_plugin(soap, Id));
    }

    // The context's record, registered first when it has none; null when
    // there is no memory for it.
    static T *Attach(struct soap *soap)
    {
        if (T *record = Find(soap))
            return record;
        if (soap_register_plugin_arg(soap, Create, nullptr) != SOAP_OK)
            return nullptr;
        return Find(soap);
    }

private:
    static int Create(struct soap *, struct soap_plugin *p, void *)
    {
        p->id = Id;
        p->data = new (std::nothrow) T();
        p->fcopy = Copy;
        p->fdelete = Delete;
        return p->data ? SOAP_OK : SOAP_EOM;
    }
    static int Copy(struct soap *, struct soap_plugin *dst, [[maybe_unused]] struct soap_plugin *src)
    {
        T *record = new (std::nothrow) T();
        if constexpr (Inherit != nullptr) {
            if (record)
                Inherit(*record, *static_cast<const T *>(src->data));
        }
        dst->data = record;
        return record ? SOAP_OK : SOAP_EOM;
    }
    static void Delete(struct soap *, struct soap_plugin *p) { delete static_cast<T *>(p->data); }
};

} // namespace qv

#endif
