#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "common/sslptr.h"
#include "host/regionwriter.h"

namespace orrisbench {

// The benchmark plays the host process: in a private temporary folder (TMPDIR, where Qt keeps the
// key files of its shared-memory regions) it writes the account sync region and the key-pair region
// with the deployment's names, keys and passphrase, as the suite's host does.
class BenchHost {
public:
    // Null, with the reason in error, when the folder or a region cannot be made.
    static std::unique_ptr<BenchHost> create(QString* error);
    ~BenchHost();

    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;

    // The kwtId and challenge value in the sync region.
    QString kwtId() const { return m_kwtId; }
    QString challenge() const { return m_challenge; }
    // The key pair's private key, read from the PEM the host wrote, for the raw-OpenSSL floors.
    EC_KEY* signingKey() const { return m_key.get(); }

private:
    BenchHost() = default;

    QString m_folder;
    bool m_keysReserved = false;  // through the test suite's helper, for this process
    QString m_kwtId;
    QString m_challenge;
    std::unique_ptr<orrishost::RegionWriter> m_sync;
    std::unique_ptr<orrishost::RegionWriter> m_keyPair;
    orriscore::EcKeyPtr m_key;
};

}  // namespace orrisbench
