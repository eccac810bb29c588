/*
 * Carries a survey of the account object from a test to a page and back. A script is built from a
 * JSON prologue and the JavaScript source on disk, and the one line it logs is parsed into
 * SurveyAnswers. The checks then compare those answers with the method table and the known result
 * codes. The remaining helpers make the inputs of a host set-up: an id and a key pair file with
 * unique names, so that set-ups do not collide.
 */
#include "secrets/pagesurvey.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include "bridge/methodtable.h"
#include "host/keypairgen.h"

#include "operations/resultcode.h"
#include "sharedstate/deploymentvalues.h"
#include "support/testenv.h"

namespace orristest {

QString surveyScript(const QString& kwtid, const QJsonObject& handOver) {
    // An empty handOver becomes JSON null, because in JavaScript an empty object would still count
    // as true.
    QJsonObject survey{
        {QStringLiteral("kwtid"), kwtid},
        // The page knows these two keys by design: they are how it addresses syncData's parts.
        {QStringLiteral("syncKey"), QString::fromUtf8(orriscore::syncRegionValue())},
        {QStringLiteral("keyPairKey"), QString::fromUtf8(orriscore::keyPairRegionName())},
        {QStringLiteral("handOver"), handOver.isEmpty() ? QJsonValue() : QJsonValue(handOver)},
    };
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/tests/secrets/page_survey.js"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QStringLiteral("const survey = ") +
           QString::fromUtf8(QJsonDocument(survey).toJson(QJsonDocument::Compact)) +
           QStringLiteral(";\n") + QString::fromUtf8(file.readAll());
}

SurveyAnswers parseSurvey(const QString& line) {
    SurveyAnswers out;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
    if (!document.isObject()) {
        return out;
    }
    const QJsonObject object = document.object();
    const QString methodsMark = QStringLiteral("methods:");
    for (const QJsonValue& answer : object.value(QStringLiteral("answers")).toArray()) {
        out.answers << answer.toString();
        // "methods:a,b" gives the list a, b. The whole text also stays in answers, and a later
        // line with the mark replaces the list.
        if (out.answers.last().startsWith(methodsMark)) {
            out.methods = out.answers.last().mid(methodsMark.size()).split(QLatin1Char(','));
        }
    }
    const QJsonObject results = object.value(QStringLiteral("results")).toObject();
    for (auto it = results.begin(); it != results.end(); ++it) {
        out.results.insert(it.key(), it.value().toString());
    }
    // A missing or mistyped key reads as empty, so a report lacking either part counts as not
    // parsed.
    out.parsed = !out.answers.isEmpty() && !out.results.isEmpty();
    return out;
}

bool surveyedEveryMethod(const SurveyAnswers& survey) {
    // The object lists its names in UTF-16 order, which is QStringList's sort order.
    QStringList table = accountMethodNames();
    table.sort();
    return survey.methods == table;
}

QString freshKwtId() {
    return QStringLiteral("kwt-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString keyPairFile(const QByteArray& publicPem, const QByteArray& privatePem) {
    const QString path = processTempDir() + QStringLiteral("/keypair-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".json");
    QFile file(path);
    // The QFile closes when the function returns, which flushes the data before the caller can
    // pass the path on.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(orrishost::keyPairJson(publicPem, privatePem)) < 0) {
        return QString();
    }
    return path;
}

bool isKnownResult(const QString& result) {
    // Relies on the codes being numbered from 0 without gaps.
    for (int i = 0; i < orriscore::kResultCodeCount; ++i) {
        if (result == orriscore::resultCodeText(static_cast<orriscore::ResultCode>(i))) {
            return true;
        }
    }
    return result == QLatin1String("no-callback");
}

}  // namespace orristest
