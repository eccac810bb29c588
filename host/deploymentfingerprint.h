#pragma once

#include <string>

#include <QByteArray>
#include <QList>

// A short name for a set of deployment values that tells two deployments apart and reveals none of
// them: a host, orris-region and orris-inspect built from one deployment file print the same one,
// so a support engineer can see whether the host and the library were built alike.
namespace orrishost {

// Twelve lower-case hex digits: the first 48 bits of SHA-256 over a fixed tag and the values in the
// order given, each prefixed by its length. Empty unless exactly five values are given.
QByteArray deploymentFingerprint(const QList<QByteArray>& values);

// The fingerprint of this build's deployment values (settings region, account sync region,
// key-pair region name and cipher key, key passphrase, in that order).
QByteArray deploymentFingerprint();

// A fingerprint as the tools print it after "deployment fingerprint ": itself, or for the empty one
// of a failed computation (an OpenSSL call failed) words that say so, never an empty fingerprint.
QByteArray fingerprintForDisplay(const QByteArray& fingerprint);

// What a host program's --version prints: "PROGRAM VERSION" and "deployment fingerprint F", one
// line each.
std::string versionText(const char* program);

}  // namespace orrishost
