// A minimal host program: writes the three regions the library reads, under the deployment
// values the kit was built with, prints "ready" and keeps them until its stdin closes (a region
// is gone when its last process detaches).
//   write-regions KWTID CHALLENGE
#include <cstdio>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <orrisauth/deploymentregions.h>
#include <orrisauth/keypairgen.h>
#include <orrisauth/regionformat.h>
#include <orrisauth/regionwriter.h>

namespace {

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write-regions KWTID CHALLENGE\n");
        return 2;
    }
    using orrishost::DeploymentRegion;
    QString error;
    const auto settings = orrishost::createDeploymentRegion(DeploymentRegion::Settings, &error);
    const auto sync = orrishost::createDeploymentRegion(DeploymentRegion::AccountSync, &error);
    const auto keyPair = orrishost::createDeploymentRegion(DeploymentRegion::KeyPair, &error);
    if (!settings || !sync || !keyPair) {
        std::fprintf(stderr, "write-regions: %s\n", error.toUtf8().constData());
        return 1;
    }

    // The settings region turns secure login on; the account sync region carries the kwtId that
    // pages present and the challenge value of their tokens.
    const QJsonObject switchOn{{QString::fromUtf8(orrisformat::kSecureLoginEntry), true}};
    const QJsonObject account{
        {QString::fromUtf8(orrisformat::kChallengeValueEntry), QString::fromUtf8(argv[2])},
        {QString::fromUtf8(orrisformat::kKwtIdEntry), QString::fromUtf8(argv[1])},
    };
    // The key pair: its private key encrypted under the deployment's key passphrase.
    QByteArray publicPem;
    QByteArray privatePem;
    if (!settings->writePlaintext(compact(switchOn)) || !sync->writePlaintext(compact(account)) ||
        !orrishost::generateDeploymentKeyPair(publicPem, privatePem) ||
        !keyPair->writePlaintext(orrishost::keyPairJson(publicPem, privatePem))) {
        std::fprintf(stderr, "write-regions: a region could not be written\n");
        return 1;
    }

    std::printf("ready\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
