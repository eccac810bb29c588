/*
 * Ties method names to operations in one constant table and searches it for the rest of the
 * bridge. A call reads its row twice: checkKwtId takes the kwtid rule from it, then dispatchMethod
 * calls its run. The lambdas capture nothing, which lets them convert to the plain function
 * pointer a row stores.
 */
#include "bridge/methodtable.h"

#include <QVariant>

#include "operations/jwk.h"
#include "operations/logindata.h"
#include "operations/pkce.h"
#include "operations/poptoken.h"
#include "operations/resultcode.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/storagecontainer.h"

namespace {

bool syncData(const MethodCall& call) {
    // Either part may be absent from the parameters; the page is answered "ok" regardless.
    accountSyncState()->updateFromParams(call.params);
    storageContainer()->updateFromParams(call.params);
    return orriscore::writeResultCode(call.result, orriscore::ResultCode::Ok);
}

// In the order methodNames gives them.
const AccountMethod kMethods[] = {
    {"signPopToken",
     [](const MethodCall& call) {
         // The inner lambda defers reading the sync state until signPopToken asks for the value.
         return orriscore::signPopToken(
             call.engine, [] { return accountSyncState()->currentValues().first; }, call.params,
             call.result);
     },
     KwtIdRule::Current},
    {"signLoginData",
     [](const MethodCall& call) {
         return orriscore::signLoginData(call.engine, call.params, call.result);
     },
     KwtIdRule::Current},
    {"getJwkPublicKeyStr",
     [](const MethodCall& call) { return orriscore::getJwkPublicKeyStr(call.engine, call.result); },
     KwtIdRule::Current},
    {"generatePKCEParam",
     [](const MethodCall& call) { return orriscore::generatePKCEParam(call.params, call.result); },
     KwtIdRule::Current},
    {"syncData", syncData, KwtIdRule::AnyNonEmpty},
};

}  // namespace

const AccountMethod* findAccountMethod(const QString& name) {
    for (const AccountMethod& method : kMethods) {
        if (name == QLatin1String(method.name)) {
            // Points into static storage, so it stays valid after the call. The first match wins:
            // a second row with the same name would never run.
            return &method;
        }
    }
    return nullptr;
}

QStringList accountMethodNames() {
    QStringList names;
    for (const AccountMethod& method : kMethods) {
        names << QString::fromLatin1(method.name);
    }
    return names;
}
