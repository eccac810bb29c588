// The page declarations (types/orrisauth.d.ts) against the library's own lists: the code words a
// callback can receive and the methods of the account object. A code or method added on one side
// only fails here.
#include <gtest/gtest.h>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "bridge/methodtable.h"
#include "operations/resultcode.h"

namespace {

QString declarations() {
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/types/orrisauth.d.ts"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text of a declaration from its start up to the first `end` after it; empty when absent.
QString declaration(const QString& text, const QString& start, const QString& end) {
    const int from = text.indexOf(start);
    if (from < 0) return QString();
    const int to = text.indexOf(end, from);
    return to < 0 ? QString() : text.mid(from, to - from);
}

QStringList captures(const QString& text, const QString& pattern) {
    QStringList found;
    auto it = QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
    while (it.hasNext()) found << it.next().captured(1);
    return found;
}

// Sorted and joined by spaces, which gtest prints readably.
std::string asSet(QStringList words) {
    words.sort();
    return words.join(QLatin1Char(' ')).toStdString();
}

TEST(MethodTable, DeclarationsUnionHoldsExactlyTheLibrarysCodeWords) {
    const QString text = declarations();
    ASSERT_FALSE(text.isEmpty());
    // "ok" joins the failures in ResultCode.
    ASSERT_TRUE(text.contains(QStringLiteral("type ResultCode = \"ok\" | FailureCode;")));
    QStringList declared =
        captures(declaration(text, QStringLiteral("type FailureCode ="), QStringLiteral(";")),
                 QStringLiteral("\"(\\w+)\""));
    declared << QStringLiteral("ok");

    QStringList library;
    for (int i = 0; i < orriscore::kResultCodeCount; ++i) {
        library << orriscore::resultCodeText(static_cast<orriscore::ResultCode>(i));
    }
    EXPECT_EQ(asSet(declared), asSet(library));
    EXPECT_EQ(library.removeDuplicates(), 0);
}

TEST(MethodTable, DeclarationsDescribeExactlyTheTablesMethods) {
    // The members of `interface Methods`, each `name: {` on a line of its own.
    const QString methods = declaration(declarations(), QStringLiteral("interface Methods {"),
                                        QStringLiteral("\n    }\n"));
    ASSERT_FALSE(methods.isEmpty());
    EXPECT_EQ(asSet(captures(methods, QStringLiteral("^        (\\w+): \\{$"))),
              asSet(accountMethodNames()));
}

// Every table of methods in the reference pages, the rows under a header that starts "| method |":
// each row's first cell, a name in backquotes.
QStringList documentedMethods(const char* relativePath) {
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/") + QString::fromUtf8(relativePath));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList names;
    bool inTable = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("| method |"))) {
            inTable = true;
        } else if (!line.startsWith(QLatin1Char('|'))) {
            inTable = false;
        } else if (inTable) {
            const QRegularExpressionMatch row =
                QRegularExpression(QStringLiteral("^\\| `(\\w+)` \\|")).match(line);
            if (row.hasMatch()) names << row.captured(1);
        }
    }
    return names;
}

TEST(MethodTable, ReferencePagesListExactlyTheTablesMethods) {
    for (const char* page : {"README.md", "docs/pages.md"}) {
        SCOPED_TRACE(page);
        const QStringList documented = documentedMethods(page);
        EXPECT_EQ(asSet(documented), asSet(accountMethodNames()));
        EXPECT_EQ(documented.size(), accountMethodNames().size()) << "a method listed twice";
    }
}

// The demo's sign-in page (examples/signin.js), which the demo and its independent check run, calls
// each method through its call() or data() helper.
TEST(MethodTable, SignInExampleCallsEveryMethod) {
    QFile file(QStringLiteral(ORRIS_SOURCE_DIR "/examples/signin.js"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    QStringList called = captures(page, QStringLiteral("\\b(?:call|data)\\('(\\w+)'"));
    called.removeDuplicates();
    EXPECT_EQ(asSet(called), asSet(accountMethodNames()));
}

}  // namespace
