#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "operations/enginesource.h"

// The account object's methods, one row each: the name a page calls, the operation that runs and
// the rule its kwtid must meet. The rows make the object's functions, methodNames (in row order),
// the kwtid check and the dispatch, so a method is added by adding its row.

// What a call's kwtid must be besides not empty.
enum class KwtIdRule {
    // The kwtId the account sync state holds (which rereads its region once before it says no).
    Current,
    // Any: the method brings the kwtId itself.
    AnyNonEmpty,
};

// One call as its operation gets it: the handler's engine (made when first asked for), the page's
// parameters and the result map to fill.
struct MethodCall {
    const orriscore::EngineSource& engine;
    const QVariantMap& params;
    QVariantMap& result;
};

struct AccountMethod {
    const char* name;  // ASCII, matched exactly
    // Fills the call's result map; true exactly when it wrote "ok".
    bool (*run)(const MethodCall& call);
    KwtIdRule kwtid;
};

// The row of the method called name (exact, case-sensitive), or null.
const AccountMethod* findAccountMethod(const QString& name);

// Every method's name, in row order.
QStringList accountMethodNames();
