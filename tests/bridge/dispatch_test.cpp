#include <new>

#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include "bridge/accountbasehandler.h"
#include "bridge/accountobject.h"
#include "bridge/authsignhandler.h"
#include "bridge/methodtable.h"
#include "sharedstate/accountsyncstate.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"
#include "support/accountpage.h"

using orristest::jsString;

namespace {

// A new UUID each time keeps values left in the process-wide state by an earlier test from
// matching by chance. The prefix shows in failure output, and the lower-case letters of "kwt-"
// make sure that K.toUpperCase() differs from K.
QString freshId(const char* prefix) {
    return QString::fromUtf8(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Each test drives a page of its own, with a kwtId of its own made current.
class AccountObject : public ::testing::Test, protected orristest::AccountPage {};

// Calls a handler's Execute directly and reports what the page's callback received, as
// "<keys in property order>|<result>", or "none" when it was not called.
class HandlerCall : public AccountObject {
protected:
    struct Outcome {
        bool answer;
        QString received;
    };

    // failingCreation: the value the layer's creators fail to make during the call (0: the first),
    // as an engine out of memory does; negative: none.
    Outcome call(KJSAccountBaseV8Handler* handler, const char* method, const QString& arguments,
                 int failingCreation = -1) {
        page.run(QStringLiteral("globalThis.got = 'none';"));
        const CefRefPtr<CefV8Value> list =
            page.eval(QStringLiteral("(() => { const cb = (r) => {"
                                     " got = Object.keys(r).join(',') + '|' + r.result; };"
                                     " return [%1]; })()")
                          .arg(arguments));
        CefV8ValueList args;
        std::vector<CefString> keys;
        list->GetKeys(keys);
        for (const CefString& key : keys) args.push_back(list->GetValue(key));
        CefRefPtr<CefV8Value> retval = CefV8Value::CreateInt(42);
        const CefRefPtr<CefV8Value> before = retval;
        CefString exception;
        page.context().failCreation(failingCreation);
        const bool answer = handler->Execute(CefString(method), nullptr, args, retval, exception);
        page.context().failCreation(-1);
        // The handler answers through its boolean and the callback only.
        EXPECT_EQ(retval.get(), before.get());
        EXPECT_TRUE(exception.empty());
        const CefRefPtr<CefV8Value> got = page.eval(QStringLiteral("got"));
        return {answer, QString::fromStdString(got->GetStringValue().ToString())};
    }
};

// Pins the order of the checks: argument shape, then kwtid, then the method name. A wrong shape
// reaches no callback, while a bad kwtid is reported to the callback although Execute returns
// false, so each row states both outcomes.
TEST_F(HandlerCall, ChecksShapeAndKwtidBeforeRouting) {
    struct Case {
        const char* name;
        const char* method;
        const char* arguments;  // JavaScript; K is the current kwtId, cb the recording callback
        bool answer;
        const char* received;
    };
    // "none" means no callback, whereas "|undefined" means a callback with an empty object: no
    // keys before the bar and no result after it. Rows that break two rules show which check comes
    // first: "SyncData" with K + 'x' gets InvalidKwtId, not the empty answer for an unknown name.
    // syncData is excused from matching the current id but not from having one. "data,result" is
    // in key order because the result is a sorted map.
    const Case cases[] = {
        {"no arguments", "syncData", "", false, "none"},
        {"parameters only", "syncData", "{kwtid: K}", false, "none"},
        {"string instead of callback", "syncData", "{kwtid: K}, 'cb'", false, "none"},
        {"string instead of parameters", "syncData", "'p', cb", false, "none"},
        {"null parameters", "syncData", "null, cb", false, "none"},
        {"three arguments", "syncData", "{kwtid: K}, cb, cb", false, "none"},
        {"kwtid missing", "generatePKCEParam", "{}, cb", false, "result|EmptyKwtId"},
        {"kwtid missing, syncData", "syncData", "{kwtId: K}, cb", false, "result|EmptyKwtId"},
        {"kwtid empty", "generatePKCEParam", "{kwtid: ''}, cb", false, "result|EmptyKwtId"},
        {"kwtid null", "generatePKCEParam", "{kwtid: null}, cb", false, "result|EmptyKwtId"},
        {"kwtid unknown", "generatePKCEParam", "{kwtid: K + 'x'}, cb", false,
         "result|InvalidKwtId"},
        {"kwtid differs in case", "generatePKCEParam", "{kwtid: K.toUpperCase()}, cb", false,
         "result|InvalidKwtId"},
        {"syncData takes any kwtid", "syncData", "{kwtid: 'anything'}, cb", true, "result|ok"},
        {"known kwtid runs the method", "generatePKCEParam", "{kwtid: K}, cb", true,
         "data,result|ok"},
        {"a function is an object too", "generatePKCEParam",
         "Object.assign(() => 0, {kwtid: K}), cb", true, "data,result|ok"},
        {"method outside the table", "noSuchMethod", "{kwtid: K}, cb", false, "|undefined"},
        {"method names are case-sensitive", "SyncData", "{kwtid: K}, cb", false, "|undefined"},
        {"so is syncData's kwtid rule", "SyncData", "{kwtid: K + 'x'}, cb", false,
         "result|InvalidKwtId"},
    };
    // One handler serves all rows, so a refused call must not affect the next one.
    const CefRefPtr<KJSAuthSignHandler> handler(new KJSAuthSignHandler());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = call(handler.get(), c.method, QString::fromUtf8(c.arguments));
        EXPECT_EQ(outcome.answer, c.answer);
        EXPECT_EQ(outcome.received, QString::fromUtf8(c.received));
    }
}

TEST_F(HandlerCall, NumericKwtidIsComparedAsText) {
    orristest::makeKwtIdCurrent(QStringLiteral("5"));
    const CefRefPtr<KJSAuthSignHandler> handler(new KJSAuthSignHandler());
    const Outcome outcome =
        call(handler.get(), "generatePKCEParam", QStringLiteral("{kwtid: 5}, cb"));
    EXPECT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.received, QStringLiteral("data,result|ok"));
}

// With a valid kwtid the base handler returns false and leaves the callback uncalled, unlike the
// sign handler, which answers an unknown name with an empty object. Answering unknown names is
// thus the subclass's part, while the kwtid check belongs to the base and runs before any
// dispatch.
TEST_F(HandlerCall, BaseHandlerKnowsNoMethod) {
    const CefRefPtr<KJSAccountBaseV8Handler> handler(new KJSAccountBaseV8Handler());
    EXPECT_TRUE(handler->methodNames().isEmpty());
    const Outcome known = call(handler.get(), "syncData", QStringLiteral("{kwtid: K}, cb"));
    EXPECT_FALSE(known.answer);
    EXPECT_EQ(known.received, QStringLiteral("none"));
    // The kwtid check still answers the page.
    EXPECT_EQ(call(handler.get(), "syncData", QStringLiteral("{}, cb")).received,
              QStringLiteral("result|EmptyKwtId"));
}

// A subclass sees the converted call.
class RecordingHandler : public KJSAccountBaseV8Handler {
public:
    bool dispatchMethod(const QString& method, const QVariantMap& params,
                        const ResultCallback& callback) override {
        lastMethod = method;
        lastParams = params;
        // The value "seen" is used by no real method here, so finding it in the outcome shows that
        // the subclass's own answer reached the page.
        callback({{QStringLiteral("result"), QStringLiteral("seen")}});
        return true;
    }
    QString lastMethod;
    QVariantMap lastParams;
};

// The name is UTF-8 for a word with an accented e, which checks that non-ASCII names survive the
// conversion. The escape \xa9 ends at the t because t is no hex digit; a following letter from a
// to f would be absorbed into it. The kwtid stays among the parameters after the base has checked
// it.
TEST_F(HandlerCall, SubclassReceivesNameAndConvertedParameters) {
    const CefRefPtr<RecordingHandler> handler(new RecordingHandler());
    const Outcome outcome =
        call(handler.get(), "m\xc3\xa9thode", QStringLiteral("{kwtid: K, n: 3, s: 'x'}, cb"));
    EXPECT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.received, QStringLiteral("result|seen"));
    EXPECT_EQ(handler->lastMethod, QString::fromUtf8("m\xc3\xa9thode"));
    EXPECT_EQ(handler->lastParams, (QVariantMap{{QStringLiteral("kwtid"), kwtId},
                                                {QStringLiteral("n"), 3},
                                                {QStringLiteral("s"), QStringLiteral("x")}}));
}

// What fails to allocate inside a call (std::bad_alloc) ends at Execute: the page gets its one
// answer, "ResultTooLarge" when it had none yet, and no exception reaches the engine.
class ThrowingHandler : public KJSAccountBaseV8Handler {
public:
    explicit ThrowingHandler(bool answerFirst) : m_answerFirst(answerFirst) {}
    bool dispatchMethod(const QString&, const QVariantMap&,
                        const ResultCallback& callback) override {
        // The flag places the throw before or after the page's answer, the two states Execute has
        // to tell apart when it catches the exception.
        if (m_answerFirst) callback({{QStringLiteral("result"), QStringLiteral("ok")}});
        throw std::bad_alloc();
    }

private:
    bool m_answerFirst;
};

TEST_F(HandlerCall, ExceptionInsideACallEndsThereWithOneAnswer) {
    page.run(QStringLiteral("globalThis.answers = 0;"));
    // cb overwrites got at each call, so it could not reveal a repeated answer; the wrapper counts
    // them as well. The counter is a page global that call() does not reset.
    const QString countingCall = QStringLiteral("{kwtid: K}, (r) => { answers++; cb(r); }");
    const CefRefPtr<ThrowingHandler> beforeAnswer(new ThrowingHandler(false));
    const Outcome refused = call(beforeAnswer.get(), "any", countingCall);
    EXPECT_FALSE(refused.answer);
    EXPECT_EQ(refused.received, QStringLiteral("result|ResultTooLarge"));

    const CefRefPtr<ThrowingHandler> afterAnswer(new ThrowingHandler(true));
    const Outcome answered = call(afterAnswer.get(), "any", countingCall);
    EXPECT_FALSE(answered.answer);
    // The answer given before the throw stands: a later "ResultTooLarge" would have overwritten it
    // in got. Execute still returns false.
    EXPECT_EQ(answered.received, QStringLiteral("result|ok"));
    // One answer from each of the two calls: 1 + 1 = 2.
    EXPECT_EQ(page.eval(QStringLiteral("answers"))->GetIntValue(), 2);
}

// The engine may fail to make any value of an answer (QuickJS out of memory gives null for a long
// string). Whichever one fails, the page reads "ResultTooLarge" and no data, never "ok" with part
// of its answer missing; the refusal's own values are made after the failure.
TEST_F(HandlerCall, AnswerTheEngineCannotMakeIsResultTooLarge) {
    struct Case {
        const char* name;
        const char* method;
        const char* arguments;
        const char* whole;  // what the page reads when every value is made
    };
    const Case cases[] = {
        {"method's answer", "generatePKCEParam", "{kwtid: K}, cb", "data,result|ok|object"},
        {"kwtid refusal", "generatePKCEParam", "{kwtid: ''}, cb", "result|EmptyKwtId|undefined"},
    };
    const CefRefPtr<KJSAuthSignHandler> handler(new KJSAuthSignHandler());
    const QString recording = QStringLiteral(
        "(r) => { got = Object.keys(r).join(',') + '|' + r.result + '|' + typeof r.data; }");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString arguments =
            QString::fromUtf8(c.arguments).replace(QStringLiteral("cb"), recording);
        int failing = 0;
        for (;; ++failing) {
            SCOPED_TRACE(failing);
            const Outcome outcome = call(handler.get(), c.method, arguments, failing);
            if (outcome.received == QString::fromUtf8(c.whole)) break;
            EXPECT_FALSE(outcome.answer);
            EXPECT_EQ(outcome.received, QStringLiteral("result|ResultTooLarge|undefined"));
            if (failing > 20) break;
        }
        // The answer has values of its own, each of which was made to fail in turn.
        EXPECT_GE(failing, 2);
        EXPECT_LE(failing, 20);
    }
}

TEST_F(AccountObject, CallbackRunsBeforeTheCallReturns) {
    const QStringList log =
        run(QStringLiteral("let seen = 'not yet';\n"
                           "const ret = account.generatePKCEParam({kwtid: K}, (r) => {\n"
                           "  seen = Object.keys(r).join(',') + ' ' + "
                           "Object.keys(r.data).join(',') + ' ' + r.result;\n"
                           "});\n"
                           "console.log(seen);\n"
                           "console.log(typeof ret);\n"));
    EXPECT_EQ(log, (QStringList{QStringLiteral("data,result code_challenge,code_verifier ok"),
                                QStringLiteral("undefined")}));
}

TEST_F(AccountObject, WrongShapesReachNoCallback) {
    const QStringList log =
        run(QStringLiteral("let calls = 0; const cb = () => { calls++; };\n"
                           "account.signLoginData();\n"
                           "account.signLoginData({kwtid: K, signData: 'x'});\n"
                           "account.signLoginData({kwtid: K, signData: 'x'}, 'cb');\n"
                           "account.signLoginData('p', cb);\n"
                           "account.syncData(cb, {kwtid: K}, 1);\n"
                           "console.log(calls);\n"));
    EXPECT_EQ(log, QStringList{QStringLiteral("0")});
}

TEST_F(AccountObject, GetterThatCallsBackIntoTheAccountIsSurvived) {
    // Each read of kwtid starts another call with the same object, until the engine's stack limit
    // makes the innermost read throw; every level still answers.
    const QStringList log = run(QStringLiteral(
        "let depth = 0;\n"
        "const p = {get kwtid() { depth++; account.generatePKCEParam(p, () => {}); return K; }};\n"
        "account.generatePKCEParam(p, (r) => console.log(r.result));\n"
        "console.log(depth > 1);\n"));
    EXPECT_EQ(log, (QStringList{QStringLiteral("ok"), QStringLiteral("true")}));
}

TEST_F(AccountObject, SignLoginDataWithoutKwtidIsRefused) {
    EXPECT_EQ(call(QStringLiteral("signLoginData"), QStringLiteral("{signData: 'x'}")),
              (QJsonObject{{QStringLiteral("result"), QStringLiteral("EmptyKwtId")}}));
}

TEST_F(AccountObject, SyncDataStoresStateAndKeyPairWhateverItsKwtid) {
    const QString newKwtId = freshId("synced-");
    const QString challenge = freshId("cv-");
    const QString unrelated = QStringLiteral("'unrelated-kwtid'");
    EXPECT_EQ(call(QStringLiteral("syncData"),
                   QStringLiteral("{kwtid: %1, [%2]: {challengeValue: %3, kwtId: %4},"
                                  " [%5]: {pub: 'PUB PEM', priv: 'PRIV PEM'}}")
                       .arg(unrelated, jsString(QString::fromUtf8(orriscore::syncRegionValue())),
                            jsString(challenge), jsString(newKwtId),
                            jsString(QString::fromUtf8(orriscore::keyPairRegionName())))),
              (QJsonObject{{QStringLiteral("result"), QStringLiteral("ok")}}));
    EXPECT_EQ(result(QStringLiteral("generatePKCEParam"),
                     QStringLiteral("{kwtid: %1}").arg(jsString(newKwtId))),
              QStringLiteral("ok"));
    EXPECT_EQ(
        result(QStringLiteral("generatePKCEParam"), QStringLiteral("{kwtid: %1}").arg(unrelated)),
        QStringLiteral("InvalidKwtId"));
    EXPECT_EQ(accountSyncState()->currentValues(), std::make_pair(challenge, newKwtId));
    // No key-pair region exists in this process, so the container hands out the synced pair.
    QByteArray pub, priv;
    ASSERT_TRUE(storageContainer()->exportKeyPair(pub, priv));
    EXPECT_EQ(pub, QByteArray("PUB PEM"));
    EXPECT_EQ(priv, QByteArray("PRIV PEM"));
}

TEST_F(AccountObject, SyncDataWithoutKwtidStoresNothing) {
    QByteArray pubBefore, privBefore;
    const bool hadPair = storageContainer()->exportKeyPair(pubBefore, privBefore);
    EXPECT_EQ(result(QStringLiteral("syncData"),
                     QStringLiteral("{[%1]: {challengeValue: 'c', kwtId: 'new'},"
                                    " [%2]: {pub: 'P2', priv: 'K2'}}")
                         .arg(jsString(QString::fromUtf8(orriscore::syncRegionValue())),
                              jsString(QString::fromUtf8(orriscore::keyPairRegionName())))),
              QStringLiteral("EmptyKwtId"));
    EXPECT_EQ(accountSyncState()->currentValues(), std::make_pair(QString(), kwtId));
    QByteArray pub, priv;
    EXPECT_EQ(storageContainer()->exportKeyPair(pub, priv), hadPair);
    EXPECT_EQ(pub, pubBefore);
    EXPECT_EQ(priv, privBefore);
}

TEST_F(AccountObject, ShowsItsTablesFunctionsAndNothingElse) {
    QStringList names = accountMethodNames();
    ASSERT_GE(names.size(), 2);
    QStringList quoted;
    for (const QString& name : names) quoted << jsString(name);
    // The object lists its names in code-unit order, whatever the table's order.
    names.sort();
    const QStringList log =
        run(QStringLiteral("const names = [%1];\n").arg(quoted.join(QLatin1Char(','))) +
            QStringLiteral(
                "console.log(names.every((n) => typeof account[n] === 'function'));\n"
                "console.log(Object.keys(account).join(','));\n"
                "console.log(account.generatePKCEParam === account.generatePKCEParam);\n"
                "console.log(account.syncData !== account.signLoginData);\n"
                "console.log(typeof account.x, typeof account.SignLoginData, typeof "
                "account.syncdata);\n"
                "const before = account.signLoginData;\n"
                "account.signLoginData = 5;\n"
                "console.log(typeof account.signLoginData, account.signLoginData === before);\n"));
    EXPECT_EQ(log, (QStringList{
                       QStringLiteral("true"),
                       names.join(QLatin1Char(',')),
                       QStringLiteral("true"),
                       QStringLiteral("true"),
                       QStringLiteral("undefined undefined undefined"),
                       QStringLiteral("function true"),
                   }));
}

TEST_F(AccountObject, InterceptorOperationsOutsideReadsChangeNothing) {
    CefString exception;
    CefRefPtr<CefV8Value> retval = CefV8Value::CreateInt(1);
    const CefRefPtr<CefV8Value> before = retval;
    EXPECT_FALSE(account->Get(CefString("x"), nullptr, retval, exception));
    EXPECT_FALSE(account->Get(CefString("syncDatA"), nullptr, retval, exception));
    EXPECT_EQ(retval.get(), before.get());

    ASSERT_TRUE(account->Get(CefString("syncData"), nullptr, retval, exception));
    const CefRefPtr<CefV8Value> syncData = retval;
    ASSERT_TRUE(syncData && syncData->IsFunction());
    EXPECT_FALSE(account->Set(CefString("syncData"), nullptr, CefV8Value::CreateInt(2), exception));
    ASSERT_TRUE(account->Get(CefString("syncData"), nullptr, retval, exception));
    EXPECT_EQ(retval.get(), syncData.get());

    uint32_t attributes = 77;
    bool deleted = true;
    EXPECT_FALSE(account->Query(CefString("syncData"), nullptr, attributes, exception));
    EXPECT_FALSE(account->Delete(CefString("syncData"), nullptr, deleted, exception));
    EXPECT_EQ(attributes, 77u);
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(exception.empty());

    CefRefPtr<CefListValue> keys;
    ASSERT_TRUE(account->Enumerate(nullptr, keys, exception));
    ASSERT_TRUE(keys);
    QStringList names;
    for (size_t i = 0; i < keys->GetSize(); ++i) {
        names << QString::fromStdString(keys->GetString(i).ToString());
    }
    QStringList expected = accountMethodNames();
    expected.sort();
    EXPECT_EQ(names, expected);
}

}  // namespace
