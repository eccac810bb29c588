// orris-inspect: a support tool for the host team. It reads the settings region, the settings
// store, the account sync region and the key-pair region through the library's own readers and
// engine, under the deployment values this build compiled in, and says what the library would
// conclude for each, never showing a secret. The findings are in supportfindings.cpp.
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <QByteArray>

#include "host/commandline.h"
#include "host/deploymentfingerprint.h"
#include "host/supportfindings.h"

namespace {

const char kUsage[] =
    "Usage: orris-inspect [--json]\n"
    "\n"
    "Reads the host's regions and settings store as the library in a renderer of this user would\n"
    "read them now, under this build's deployment values, and tells for each what the library\n"
    "concludes: the settings region, the settings store and the secure-login switch, the account\n"
    "sync region (its kwtId; the challenge value's length), the key-pair region and the private\n"
    "key (its curve, whether the region's public key matches, its JWK thumbprint). Each finding\n"
    "has a short status word; the support page says what each means and what to do: it is\n"
    "installed with the kit as share/doc/orrisauth/support.md (beside bin/ in the install\n"
    "folder; docs/support.md in the source tree). No key, passphrase, deployment value or other\n"
    "region content is shown.\n"
    "\n"
    "Run it as the user the suite runs as, with the same TMPDIR on Linux. A region that does not\n"
    "exist is created empty for the instant of its read, as the library does. The first line\n"
    "gives this build's deployment fingerprint: a host built from the same deployment file\n"
    "shows the same one (orris-region --version).\n"
    "\n"
    "  --json      one JSON object: a member per finding with \"status\" and \"text\" (and\n"
    "              \"value\", \"kwtId\", \"challengeValueLength\", \"curve\", \"publicKey\",\n"
    "              \"jwkThumbprint\", \"lockWaitMs\" where they apply), \"deploymentFingerprint\"\n"
    "              (null when it could not be computed) and \"wouldSign\"\n"
    "  --version   show the version and this build's deployment fingerprint and exit\n"
    "  --help      show this text and exit\n"
    "\n"
    "Exit status: 0 the library would sign (the switch is on, the account sync region gives a\n"
    "kwtId, the key pair signs); 1 it would not; 2 a bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    orrishost::CommandLineRules rules{
        "orris-inspect",
        kUsage,
        {{"--json", false,
          [&json](const std::string&, QString*) {
              json = true;
              return true;
          }}},
        [](int position, const std::string&, QString* error) {
            // Not echoed, as in the other host programs.
            return orrishost::refuse(
                error, "unexpected argument at position " + QString::number(position));
        },
        {},
        [] { return orrishost::versionText("orris-inspect"); }};
    int exitStatus = orrishost::kExitOk;
    if (!orrishost::parseCommandLine(orrishost::ProgramArguments(argc, argv), rules, exitStatus)) {
        return exitStatus;
    }
#ifdef _WIN32
    // Lines end in a bare "\n", as on other systems.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const orrishost::Inspection inspection = orrishost::inspect();
    const QByteArray report =
        json ? orrishost::jsonReport(inspection) : orrishost::plainReport(inspection);
    std::fwrite(report.constData(), 1, static_cast<size_t>(report.size()), stdout);
    std::fflush(stdout);
    return inspection.wouldSign ? orrishost::kExitOk : orrishost::kExitFailure;
}
