#include "bridge/accountbasehandler.h"

#include <QVariant>

#include "bridge/methodtable.h"
#include "bridge/valueconversion.h"
#include "operations/resultcode.h"
#include "sharedstate/accountsyncstate.h"

bool KJSAccountBaseV8Handler::Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                                      const CefV8ValueList& arguments,
                                      CefRefPtr<CefV8Value>& /*retval*/, CefString& /*exception*/) {
    if (arguments.size() != 2) {
        return false;
    }
    const CefRefPtr<CefV8Value>& paramObject = arguments[0];
    const CefRefPtr<CefV8Value>& function = arguments[1];
    if (!paramObject || !function || !paramObject->IsObject() || !function->IsFunction()) {
        return false;
    }
    // The page's callback may drop the last function that holds this handler; stay alive until the
    // call is answered.
    const CefRefPtr<KJSAccountBaseV8Handler> self(this);

    AnswerState answer = AnswerState::NotGiven;
    try {
        const QString method = scriptTextToQString(name);
        const QVariantMap params = v8ValueToVariantMap(paramObject);
        const ResultCallback callback(function, &answer);
        const bool ok =
            checkKwtId(method, params, callback) && dispatchMethod(method, params, callback);
        // An answer the engine could not make for the page is refused below instead.
        if (answer != AnswerState::Unmade) {
            return ok;
        }
    } catch (...) {
        // What Qt and the standard library throw is an allocation that failed (std::bad_alloc):
        // the page's input asked for more than the renderer has. It ends here, as no exception may
        // reach the engine, and the page still gets its one answer.
    }
    if (answer != AnswerState::Given) {
        try {
            QVariantMap refusal;
            orriscore::writeResultCode(refusal, orriscore::ResultCode::ResultTooLarge);
            const ResultCallback refuse(function);
            refuse(refusal);
        } catch (...) {
            // Not even the refusal could be made: the call ends unanswered rather than abort.
        }
    }
    return false;
}

bool KJSAccountBaseV8Handler::dispatchMethod(const QString& /*method*/,
                                             const QVariantMap& /*params*/,
                                             const ResultCallback& /*callback*/) {
    return false;
}

QStringList KJSAccountBaseV8Handler::methodNames() { return QStringList(); }

bool KJSAccountBaseV8Handler::checkKwtId(const QString& method, const QVariantMap& params,
                                         const ResultCallback& callback) {
    // Read in place rather than through a copy of the variant.
    const auto entry = params.constFind(QStringLiteral("kwtid"));
    const QString kwtid = entry == params.constEnd() ? QString() : entry->toString();
    QVariantMap refusal;
    if (kwtid.isEmpty()) {
        orriscore::writeResultCode(refusal, orriscore::ResultCode::EmptyKwtId);
        callback(refusal);
        return false;
    }
    // A name outside the table must present the current kwtId like any other.
    const AccountMethod* row = findAccountMethod(method);
    if (row && row->kwtid == KwtIdRule::AnyNonEmpty) {
        return true;
    }
    if (isProcessKwtId(kwtid)) {
        return true;
    }
    orriscore::writeResultCode(refusal, orriscore::ResultCode::InvalidKwtId);
    callback(refusal);
    return false;
}
