#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "bridge/refcount.h"
#include "bridge/resultcallback.h"
#include "include/cef_v8.h"

// The handler behind the account object's functions: checks the shape of every call, converts its
// parameters, requires a kwtid, and hands the call to dispatchMethod. Subclasses name their methods
// and route them.
class KJSAccountBaseV8Handler : public CefV8Handler, public KRefCounted {
public:
    KJSAccountBaseV8Handler() = default;

    KJSAccountBaseV8Handler(const KJSAccountBaseV8Handler&) = delete;
    KJSAccountBaseV8Handler& operator=(const KJSAccountBaseV8Handler&) = delete;

    // Called for (parameter object, callback function); a call of any other shape is ignored. True
    // exactly when the method ran and answered "ok". Never sets retval or exception, and lets no
    // exception out: a call that throws before its answer, or whose answer the engine could not
    // make (out of memory), is answered "ResultTooLarge" (when even that cannot be made, not at
    // all).
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                 const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override;

    // Runs the named method and hands its result map to callback. The base knows no method: it
    // answers false and does not call callback.
    virtual bool dispatchMethod(const QString& method, const QVariantMap& params,
                                const ResultCallback& callback);

    // The names that get a script function on the account object.
    virtual QStringList methodNames();

    // True when the call may proceed; otherwise callback has been given "EmptyKwtId" or
    // "InvalidKwtId". The method's row in the method table says whether the kwtid must be the
    // current one; a method outside the table must present it.
    bool checkKwtId(const QString& method, const QVariantMap& params,
                    const ResultCallback& callback);

protected:
    ~KJSAccountBaseV8Handler() override = default;

private:
};
