// Many account objects made and dropped while calls run, some of them from inside callbacks: every
// call of the right shape is answered exactly once, and under the sanitizers nothing is freed early
// or leaked.
#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include "bridge/accountobject.h"
#include "support/pagefixture.h"
#include "orriscef/refcounted.h"
#include "sharedstate/deploymentvalues.h"

namespace {

// makeAccount(): a fresh account object's functions as a plain object, which the page drops
// when it is done with it (the account object itself goes when this call returns).
class MakeAccount : public CefV8Handler, public orriscef::RefCounted {
public:
    bool Execute(const CefString& /*name*/, CefRefPtr<CefV8Value> /*object*/,
                 const CefV8ValueList& /*arguments*/, CefRefPtr<CefV8Value>& retval,
                 CefString& /*exception*/) override {
        const CefRefPtr<KJSAccountObject> account(new KJSAccountObject());
        CefRefPtr<CefListValue> names;
        CefString exception;
        account->Enumerate(nullptr, names, exception);
        const CefRefPtr<CefV8Value> functions = CefV8Value::CreateObject(nullptr, nullptr);
        for (size_t i = 0; names && i < names->GetSize(); ++i) {
            CefRefPtr<CefV8Value> function;
            account->Get(names->GetString(i), nullptr, function, exception);
            functions->SetValue(names->GetString(i), function, V8_PROPERTY_ATTRIBUTE_NONE);
        }
        retval = functions;
        ++made;
        return true;
    }
    int made = 0;
};

}  // namespace

TEST(AccountChurn, ObjectsComeAndGoWhileCallsRun) {
    PageFixture page;
    const CefRefPtr<MakeAccount> maker(new MakeAccount());
    page.bindValue(QStringLiteral("makeAccount"),
                   CefV8Value::CreateFunction(CefString("makeAccount"), maker.get()));
    page.bindValue(QStringLiteral("SYNC_KEY"),
                   CefV8Value::CreateString(CefString(orriscore::syncRegionValue().toStdString())));
    const QStringList log = page.run(QStringLiteral(R"(
        let answered = 0, twice = 0;
        const once = () => { let seen = false; return r => { if (seen) twice++; seen = true; answered++; }; };
        makeAccount().syncData({kwtid: 'x', [SYNC_KEY]: {kwtId: 'churn', challengeValue: 'c'}}, once());
        for (let i = 0; i < 2000; i++) {
            const a = makeAccount();
            a.generatePKCEParam({kwtid: 'churn'}, r => {
                once()(r);
                // A new object made and used inside a callback of another.
                if (i % 7 === 0) makeAccount().syncData({kwtid: 'churn'}, once());
            });
            a.signLoginData({kwtid: 'wrong'}, once());
        }
        console.log(answered, twice);
    )"));
    ASSERT_EQ(log.size(), 1);
    // 1 + 2000 * 2 + ceil(2000 / 7) callbacks, none twice.
    EXPECT_EQ(log.first(), QStringLiteral("4287 0"));
    EXPECT_EQ(maker->made, 1 + 2000 + 286);
    page.collectGarbage();
    // The page still works after the churn and the collection.
    EXPECT_EQ(page.run(QStringLiteral(
                  "let n = 0; makeAccount().generatePKCEParam({kwtid: 'churn'}, r => n++);"
                  "console.log(n);")),
              QStringList{QStringLiteral("1")});
}
