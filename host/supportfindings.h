#pragma once

#include <vector>

#include <QJsonObject>
#include <QString>

// What the library would conclude on this machine, read through the library's own readers and
// engine: the settings region, the settings store and the gate, the account sync region, and the
// key pair. Nothing secret is kept in a finding: no deployment value, no key, no region plaintext
// beyond the switch's value, the kwtId and the challenge value's length.
namespace orrishost {

struct Finding {
    QString section;     // its key in the JSON report: settingsRegion, settingsStore, gate, ...
    QString title;       // its name in the plain report
    QString status;      // a short status word (docs/support.md lists them)
    QString text;        // what it means, in plain words
    QJsonObject fields;  // what the JSON report adds: the kwtId, the thumbprint, ...
};

struct Inspection {
    // This build's deployment fingerprint (deploymentfingerprint.h), to compare with the host's.
    QString deploymentFingerprint;
    std::vector<Finding> findings;
    // The switch is on, the sync region gives a kwtId and the key pair signs.
    bool wouldSign = false;
};

// Reads the regions and the settings store once, as the library reads them.
Inspection inspect();

// The reports: plain lines, or one JSON object with a member per section, "deploymentFingerprint"
// and "wouldSign".
QByteArray plainReport(const Inspection& inspection);
QByteArray jsonReport(const Inspection& inspection);

}  // namespace orrishost
