// Test programs' main: every test process gets its own temporary folder (TMPDIR, where Qt keeps the
// files of its shared-memory keys) and its own settings folder, so parallel runs never see each other's
// regions or settings. At the end it checks that no region or lock key file was left behind.
#include <cstdlib>
#include <string>

#include <QDir>
#include <QStringList>
#include <gtest/gtest.h>

#include "support/testenv.h"

namespace {

class LeftoverCheck : public ::testing::Environment {
public:
    void TearDown() override {
        const QStringList left = QDir(orristest::processTempDir())
                                     .entryList({QStringLiteral("qipc_*")}, QDir::Files);
        EXPECT_TRUE(left.isEmpty()) << "shared-memory key files left behind: "
                                    << left.join(QLatin1Char(' ')).toStdString();
    }
};

}  // namespace

int main(int argc, char** argv) {
    orristest::setUpProcessEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LeftoverCheck);
    const int rc = RUN_ALL_TESTS();
    orristest::removeProcessEnvironment();
    return rc;
}
