// The claims folder of the System V key reservation (support/ipckeys.h) runs as root in CI: links
// and folders another user planted under its name must not make it touch anything outside.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include "support/ipckeys.h"
#include "support/testenv.h"

namespace {

struct Victims {
    QString dir;   // a root-only folder of another owner's, as it were
    QString file;  // a file only its owner may write
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

bool makeLink(const QString& target, const QString& link) {
    return symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

bool makeFolder(const QString& path, mode_t mode) {
    return mkdir(QFile::encodeName(path).constData(), 0700) == 0 &&
           chmod(QFile::encodeName(path).constData(), mode) == 0;
}

class ClaimsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_base = orristest::processTempDir() + QStringLiteral("/claims-") +
                 QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(makeFolder(m_base, 0700));
        m_victims.dir = m_base + QStringLiteral("/victim");
        ASSERT_TRUE(makeFolder(m_victims.dir, 0700));
        m_victims.file = m_base + QStringLiteral("/victim-file");
        QFile file(m_victims.file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("owner only\n"), 11);
        file.close();
        ASSERT_EQ(chmod(QFile::encodeName(m_victims.file).constData(), 0600), 0);
    }
    void TearDown() override { QDir(m_base).removeRecursively(); }

    // Reserves a fresh name's keys, claiming in folder.
    bool reserveIn(const QString& folder, QString* error) {
        return orristest::reserveRegionKeysIn(
            folder,
            {QStringLiteral("claims-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces)},
            QCoreApplication::applicationPid(), error);
    }

    void expectVictimsUntouched() {
        EXPECT_EQ(modeOf(m_victims.dir), 0700u);
        EXPECT_EQ(
            QDir(m_victims.dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        EXPECT_EQ(modeOf(m_victims.file), 0600u);
        EXPECT_EQ(contentOf(m_victims.file), QByteArray("owner only\n"));
    }

    QString m_base;
    Victims m_victims;
};

TEST_F(ClaimsFolder, PlantedLinksAndOpenFoldersAreRefusedAndNothingOutsideIsTouched) {
    struct Case {
        const char* name;
        // Plants what another user could have made at folder before the run.
        std::function<bool(const QString& folder, const Victims&)> plant;
    };
    std::vector<Case> cases = {
        {"the folder is a link to a private folder",
         [](const QString& folder, const Victims& v) { return makeLink(v.dir, folder); }},
        {"its .lock is a link to a private file",
         [](const QString& folder, const Victims& v) {
             return makeFolder(folder, 0700) && makeLink(v.file, folder + QStringLiteral("/.lock"));
         }},
        {"its .lock is a link to a private file, the folder open to everyone",
         [](const QString& folder, const Victims& v) {
             return makeFolder(folder, 01777) &&
                    makeLink(v.file, folder + QStringLiteral("/.lock"));
         }},
        {"the folder is writable by its group",
         [](const QString& folder, const Victims&) { return makeFolder(folder, 0770); }},
    };
    if (geteuid() == 0) {
        // Only root can give a folder away, and root is the user this guards.
        cases.push_back({"the folder is another user's", [](const QString& folder, const Victims&) {
                             return makeFolder(folder, 0700) &&
                                    chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
                         }});
    }
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_base + QStringLiteral("/claims%1").arg(serial++);
        const mode_t before = [&] {
            EXPECT_TRUE(c.plant(folder, m_victims));
            return modeOf(folder);
        }();
        QString error;
        EXPECT_FALSE(reserveIn(folder, &error));
        EXPECT_TRUE(error.contains(folder)) << error.toStdString();
        EXPECT_EQ(modeOf(folder), before) << "the planted folder's mode was changed";
        expectVictimsUntouched();
    }
}

TEST_F(ClaimsFolder, AMissingFolderIsMadePrivateAndUsed) {
    const QString folder = m_base + QStringLiteral("/claims");
    QString error;
    ASSERT_TRUE(reserveIn(folder, &error)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(modeOf(folder + QStringLiteral("/.lock")), 0600u);
    // Two claims (the segment's key and the lock's), each an owner-only file naming this process.
    const QStringList claims = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(claims.size(), 2);
    const QByteArray owner = QByteArray::number(QCoreApplication::applicationPid()) + ' ';
    for (const QString& name : claims) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + name), 0600u);
        EXPECT_TRUE(contentOf(folder + QLatin1Char('/') + name).startsWith(owner));
    }
    // A second run reuses the folder as it is.
    EXPECT_TRUE(reserveIn(folder, &error)) << error.toStdString();
}

TEST(ClaimsFolderOfTheRun, IsThisUsersPrivateFolder) {
    // This process reserved its keys at start, so the folder exists.
    const QString folder = orristest::claimsFolder();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("-%1").arg(static_cast<quint64>(geteuid()))));
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
#endif
