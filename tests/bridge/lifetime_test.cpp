#include <gtest/gtest.h>
#include <QString>
#include <QStringList>

#include "bridge/accountobject.h"
#include "bridge/authsignhandler.h"
#include "bridge/methodtable.h"
#include "bridge/resultcallback.h"
#include "support/pagefixture.h"

namespace {

CefRefPtr<CefV8Value> functionOf(KJSAccountObject* account, const QString& name) {
    CefRefPtr<CefV8Value> function;
    CefString exception;
    account->Get(CefString(name.toStdString()), nullptr, function, exception);
    return function;
}

TEST(Lifetime, AccountObjectStartsUnreferencedAndDeletesItselfAtZero) {
    PageFixture page;
    // A raw pointer is needed here: a CefRefPtr would add a reference at once and hide the
    // starting count of zero.
    KJSAccountObject* account = new KJSAccountObject();
    EXPECT_FALSE(account->HasAtLeastOneRef());
    account->AddRef();
    EXPECT_TRUE(account->HasOneRef());
    {
        const CefRefPtr<KJSAccountObject> second(account);
        EXPECT_FALSE(account->HasOneRef());
        EXPECT_TRUE(account->HasAtLeastOneRef());
    }
    // The inner pointer took the count from 1 to 2 and its destruction brought it back to 1.
    EXPECT_TRUE(account->HasOneRef());
    // The last release deletes (ASan reports a leak or a use after free otherwise).
    EXPECT_TRUE(account->Release());
}

TEST(Lifetime, AllFunctionsShareOneHandlerPerAccountObject) {
    PageFixture page;
    const CefRefPtr<KJSAccountObject> first(new KJSAccountObject());
    const CefRefPtr<KJSAccountObject> second(new KJSAccountObject());
    const CefRefPtr<CefV8Handler> handler =
        functionOf(first.get(), "syncData")->GetFunctionHandler();
    ASSERT_TRUE(handler);
    const QStringList names = accountMethodNames();
    ASSERT_GE(names.size(), 2);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(functionOf(first.get(), name)->GetFunctionHandler().get(), handler.get());
        EXPECT_NE(functionOf(second.get(), name)->GetFunctionHandler().get(), handler.get());
        EXPECT_NE(functionOf(second.get(), name).get(), functionOf(first.get(), name).get());
    }
}

TEST(Lifetime, HandlerLivesWhileThePageKeepsOneOfItsFunctions) {
    PageFixture page;
    CefRefPtr<CefV8Handler> handler;
    {
        const CefRefPtr<KJSAccountObject> account(new KJSAccountObject());
        const CefRefPtr<CefV8Value> function = functionOf(account.get(), "generatePKCEParam");
        handler = function->GetFunctionHandler();
        page.bindValue(QStringLiteral("kept"), function);
        // The object's functions and this test hold the handler.
        EXPECT_FALSE(handler->HasOneRef());
    }
    page.collectGarbage();
    // The account object and its table are gone; the page's function still holds the handler.
    EXPECT_FALSE(handler->HasOneRef());
    // The kept function still runs its kwtid check and answers, so the handler works without the
    // account object it came from.
    EXPECT_EQ(page.run(QStringLiteral("kept({}, (r) => console.log(r.result));")),
              QStringList{QStringLiteral("EmptyKwtId")});

    // The page's reference has to go before the collection, or the function would still be
    // reachable and keep the handler.
    page.run(QStringLiteral("kept = undefined;"));
    page.collectGarbage();
    EXPECT_TRUE(handler->HasOneRef());
    // Ours is the last reference: this release deletes the handler.
    CefV8Handler* last = handler.get();
    // The extra reference takes over from the smart pointer, so the final Release can be called by
    // hand and its result checked.
    last->AddRef();
    handler = nullptr;
    EXPECT_TRUE(last->Release());
}

TEST(Lifetime, ResultCallbackCopiesShareThePageFunction) {
    PageFixture page;
    const CefRefPtr<CefV8Value> function =
        page.eval(QStringLiteral("(r) => console.log(r.result + ' ' + Object.keys(r).join(','))"));
    ASSERT_TRUE(function);
    // Empties the log so that the check below sees just what the callback writes.
    page.takeLog();
    ResultCallback copy;
    {
        const ResultCallback original(function);
        copy = original;
    }
    // The copy is called after the original is gone, so it must hold the function itself. The keys
    // come out as data,result although result is listed first, because the map sorts them.
    copy({{QStringLiteral("result"), QStringLiteral("ok")},
          {QStringLiteral("data"), QStringLiteral("d")}});
    EXPECT_EQ(page.takeLog(), QStringList{QStringLiteral("ok data,result")});
    // An empty callback is harmless.
    ResultCallback()({});
}

}  // namespace
