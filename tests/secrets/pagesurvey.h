#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace orristest {

// What page_survey.js found: every text the page got from the library and the engine, and the
// result code each labelled call's callback received ("no-callback" when it was not called).
struct SurveyAnswers {
    bool parsed = false;
    // The methods the account object listed, in its order: what the survey called.
    QStringList methods;
    QStringList answers;
    QMap<QString, QString> results;
};

// The survey script behind its prologue: `survey` holds the page's kwtid, the two parameter keys of
// syncData and, when handOver is not empty, the key pair and sync data to hand over first.
QString surveyScript(const QString& kwtid, const QJsonObject& handOver = QJsonObject());

// Parses the survey's one log line.
SurveyAnswers parseSurvey(const QString& line);

// Whether the survey called exactly the methods of the method table.
bool surveyedEveryMethod(const SurveyAnswers& survey);

// A kwtId of its own for each host set-up, so the process-wide sync state never holds an old one.
QString freshKwtId();

// The key-pair region's plaintext ({"pub","priv"}) in a new file, for the host tool's --json-file.
QString keyPairFile(const QByteArray& publicPem, const QByteArray& privatePem);

// The library's result codes, and the survey's mark for calls that got no callback.
bool isKnownResult(const QString& result);

}  // namespace orristest
