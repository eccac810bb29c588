#include "host/regionsetup.h"

#include <string>
#include <utility>

#include <QFile>

#include "common/wipebytes.h"
#include "host/commandinput.h"
#include "host/deploymentfingerprint.h"
#include "host/keypairgen.h"
#include "host/regionwriterfaults.h"
#include "sharedstate/deploymentvalues.h"
#include "sharedstate/regioncipher.h"
#include "sharedstate/regionformat.h"
#include "sharedstate/regiontable.h"

namespace orrishost {

const char kRegionToolUsage[] =
    "Usage: orris-region REGION [MODIFIER...] [REGION [MODIFIER...]]...\n"
    "\n"
    "Creates encrypted shared-memory regions as the host process does, prints \"ready\", then "
    "reads\n"
    "commands on stdin. Each REGION selector starts a region; the modifiers after it apply to it.\n"
    "Options with a value take it as --name VALUE or --name=VALUE.\n"
    "A stale region (the user's own, mode 0600, left by a tool that ended) is taken over and\n"
    "cleared; one a live process keeps open, or one that another user made or others may open\n"
    "(its segment, lock or key files), is never used: the tool fails. A region lock still taken\n"
    "after 5 s by a process that ended is handed back. So the tool is ready within about 5 s, or\n"
    "fails.\n"
    "The regions' format and when a host writes them: share/doc/orrisauth/kit.md, installed with\n"
    "the kit (beside bin/ in the install folder; docs/kit.md in the source tree).\n"
    "\n"
    "Regions:\n"
    "  --settings               the settings region (size 2048)\n"
    "  --sync                   the account sync region (size 4096)\n"
    "  --keypair                the key-pair region (size 1024)\n"
    "  --region NAME --key TEXT a custom region; the key needs at least 32 bytes (size 4096)\n"
    "\n"
    "Content (at most one; without any the region is created zero-filled, L = 0):\n"
    "  --json TEXT              encrypt TEXT (UTF-8, written verbatim, need not be JSON)\n"
    "  --json-file PATH         encrypt the bytes of the file PATH\n"
    "  --generate-keypair       encrypt {\"pub\",\"priv\"} of a fresh P-256 key pair\n"
    "  --blob-hex HEX           write these blob bytes verbatim instead of encrypting\n"
    "  --empty                  zero-filled region, L = 0\n"
    "\n"
    "Modifiers:\n"
    "  --size N                 region size in bytes (4 to 16777216)\n"
    "  --length L               write this L field (signed 32-bit) instead of the real one\n"
    "  --other-key TEXT         encrypt under this key (at least 32 bytes) instead of the "
    "region's\n"
    "  --passphrase TEXT        with --generate-keypair: encrypt the private key under TEXT\n"
    "                           instead of the deployment's key passphrase\n"
    "  --public-out PATH        with --generate-keypair: write the public key PEM to PATH\n"
    "  --damage-private         with --generate-keypair: corrupt the private key PEM's body\n"
    "\n"
    "Commands on stdin, one per line, each answered by \"ok\" or \"error: REASON\":\n"
    "  write REGION TEXT        rewrite REGION with the plaintext TEXT (the rest of the line)\n"
    "  length REGION L          rewrite REGION's last blob behind the L field L\n"
    "  lock REGION              take REGION's lock and keep it\n"
    "  unlock REGION            release it\n"
    "  quit                     detach everything and exit\n"
    "REGION is settings, sync, keypair or a custom region's NAME.\n"
    "\n"
    "  --version                show the version and this build's deployment fingerprint (a\n"
    "                           digest that tells deployments apart and reveals no value)\n"
    "  --help                   show this text and exit\n"
    "\n"
    "Exit status: 0 after quit, end of input or SIGTERM/SIGINT/SIGHUP (on Windows Ctrl+C,\n"
    "Ctrl+Break or a closed console); 1 when a region cannot be created (another process keeps\n"
    "it open, or it is another user's) or written; 2 for a bad command line.\n";

RegionSetup::~RegionSetup() {
    orriscore::wipeBytes(key);
    orriscore::wipeBytes(otherKey);
    orriscore::wipeBytes(passphrase);
}

namespace {

constexpr int kCustomRegionSize = 4096;
constexpr int kMaxRegionSize = 16 * 1024 * 1024;

bool parseHex(const QByteArray& text, QByteArray& out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    for (const char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) {
            return false;
        }
    }
    out = QByteArray::fromHex(text);
    return true;
}

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

// A path from the command line: UTF-8 on Windows (the wide command line's), the bytes as given
// elsewhere.
QString pathOf(const std::string& text) {
#ifdef _WIN32
    return QString::fromStdString(text);
#else
    return QFile::decodeName(text.c_str());
#endif
}

// The option table: region selectors start a region, every other option applies to the last one.
class RegionOptions {
public:
    explicit RegionOptions(std::vector<RegionSetup>& regions) : m_regions(regions) {
        for (const orriscore::RegionRow& row : orriscore::kRegionRows) {
            m_selectorOptions.push_back(std::string("--") + row.label);
            m_anyRegion += m_selectorOptions.back() + ", ";
        }
        m_anyRegion.replace(m_anyRegion.size() - 2, 2, " or --region NAME");
    }

    std::vector<Option> table() {
        std::vector<Option> options;
        // A selector of each of the deployment's regions, as the table names it.
        for (size_t i = 0; i < m_selectorOptions.size(); ++i) {
            options.push_back(selector(m_selectorOptions[i].c_str(), orriscore::kRegionRows[i]));
        }
        std::vector<Option> others{
            {"--region", true,
             [this](const std::string& v, QString* error) {
                 if (v.empty()) return refuse(error, "--region needs a non-empty NAME");
                 if (!addRegion(v, "--region", bytesOf(v), QByteArray(), kCustomRegionSize,
                                error)) {
                     return false;
                 }
                 m_regions.back().custom = true;
                 return true;
             }},
            modifier("--key", true,
                     [](RegionSetup& r, const std::string& v, QString* error) {
                         if (!r.custom) {
                             return refuse(error, "--key belongs to --region NAME; " +
                                                      QString::fromStdString(r.option) +
                                                      " has its own key");
                         }
                         if (r.keyGiven) return refuse(error, "--key given twice for one region");
                         r.key = bytesOf(v);
                         r.keyGiven = true;
                         return true;
                     }),
            content("--json", true, RegionSource::Json,
                    [](RegionSetup& r, const std::string& v, QString*) {
                        r.plaintext = bytesOf(v);
                        return true;
                    }),
            content("--json-file", true, RegionSource::JsonFile,
                    [](RegionSetup& r, const std::string& v, QString*) {
                        r.jsonFile = pathOf(v);
                        return true;
                    }),
            content("--blob-hex", true, RegionSource::BlobHex,
                    [](RegionSetup& r, const std::string& v, QString* error) {
                        return parseHex(bytesOf(v), r.blob) ||
                               refuse(error,
                                      "--blob-hex needs an even number of hexadecimal digits");
                    }),
            content("--generate-keypair", false, RegionSource::GenerateKeyPair, {}),
            content("--empty", false, RegionSource::Empty, {}),
            modifier("--size", true,
                     [](RegionSetup& r, const std::string& v, QString* error) {
                         qint32 n = 0;
                         if (!parseInt32(bytesOf(v), n) || n < orrisformat::kLengthFieldSize ||
                             n > kMaxRegionSize) {
                             return refuse(error, "--size needs a whole number from 4 to " +
                                                      QString::number(kMaxRegionSize));
                         }
                         r.size = n;
                         return true;
                     }),
            modifier("--length", true,
                     [](RegionSetup& r, const std::string& v, QString* error) {
                         r.lengthGiven = true;
                         return parseInt32(bytesOf(v), r.length) ||
                                refuse(error, "--length needs a signed 32-bit whole number");
                     }),
            modifier("--other-key", true,
                     [](RegionSetup& r, const std::string& v, QString*) {
                         r.otherKey = bytesOf(v);
                         r.otherKeyGiven = true;
                         return true;
                     }),
            modifier("--passphrase", true,
                     [](RegionSetup& r, const std::string& v, QString*) {
                         r.passphrase = bytesOf(v);
                         r.passphraseGiven = true;
                         return true;
                     }),
            modifier("--public-out", true,
                     [](RegionSetup& r, const std::string& v, QString*) {
                         r.publicOut = pathOf(v);
                         return true;
                     }),
            modifier("--damage-private", false,
                     [](RegionSetup& r, const std::string&, QString*) {
                         r.damagePrivate = true;
                         return true;
                     }),
        };
        options.insert(options.end(), others.begin(), others.end());
        return options;
    }

    // What needs every region's options to judge.
    bool validate(QString* error) const {
        if (m_regions.empty()) return refuse(error, "no region given");
        for (const RegionSetup& r : m_regions) {
            const QString which = "region " + QString::fromStdString(r.selector) + ": ";
            if (r.custom && !r.keyGiven) {
                return refuse(error, which + "--region NAME needs --key TEXT");
            }
            const QString least =
                " needs at least " + QString::number(orriscore::kMinimumCipherKeyLength) + " bytes";
            if (!orriscore::isUsableCipherKey(r.key)) {
                return refuse(error, which + "the key" + least);
            }
            if (r.otherKeyGiven && !orriscore::isUsableCipherKey(r.otherKey)) {
                return refuse(error, which + "--other-key" + least);
            }
            if (r.otherKeyGiven &&
                (r.source == RegionSource::BlobHex || r.source == RegionSource::Empty ||
                 r.source == RegionSource::None)) {
                return refuse(error, which + "--other-key needs content to encrypt");
            }
            const bool generates = r.source == RegionSource::GenerateKeyPair;
            if (!generates && (r.passphraseGiven || !r.publicOut.isEmpty() || r.damagePrivate)) {
                return refuse(error, which +
                                         "--passphrase, --public-out and --damage-private need "
                                         "--generate-keypair");
            }
            if (r.passphraseGiven && r.passphrase.isEmpty()) {
                return refuse(error, which + "--passphrase must not be empty");
            }
        }
        return true;
    }

private:
    using Apply = std::function<bool(RegionSetup&, const std::string&, QString*)>;

    // A region of the deployment: its name and key come from the deployment values.
    Option selector(const char* option, const orriscore::RegionRow& row) {
        return {option, false, [this, option, &row](const std::string&, QString* error) {
                    QByteArray name = row.name();
                    const bool added =
                        addRegion(row.label, option, name, row.cipherKey(), row.size, error);
                    orriscore::wipeBytes(name);
                    return added;
                }};
    }

    // An option that applies to the region given last.
    Option modifier(const char* option, bool takesValue, Apply apply) {
        return {option, takesValue, [this, option, apply](const std::string& v, QString* error) {
                    if (m_regions.empty()) {
                        return refuse(error, QString::fromLatin1(option) +
                                                 " must follow a region: " +
                                                 QString::fromStdString(m_anyRegion));
                    }
                    return apply(m_regions.back(), v, error);
                }};
    }

    // The one content of the region given last.
    Option content(const char* option, bool takesValue, RegionSource source, Apply apply) {
        return modifier(
            option, takesValue,
            [option, source, apply](RegionSetup& r, const std::string& v, QString* error) {
                if (r.source != RegionSource::None) {
                    return refuse(
                        error, "region " + QString::fromStdString(r.selector) +
                                   " has two contents: " + QString::fromStdString(r.sourceOption) +
                                   " and " + option);
                }
                r.sourceOption = option;
                r.source = source;
                return !apply || apply(r, v, error);
            });
    }

    bool addRegion(const std::string& selector, const char* option, const QByteArray& name,
                   const QByteArray& key, int size, QString* error) {
        for (const RegionSetup& r : m_regions) {
            if (r.selector == selector || r.name == QString::fromUtf8(name)) {
                return refuse(error, "region " + QString::fromStdString(selector) + " given twice");
            }
        }
        m_regions.emplace_back();
        RegionSetup& r = m_regions.back();
        r.selector = selector;
        r.option = option;
        r.name = QString::fromUtf8(name);
        r.key = key;
        r.size = size;
        return true;
    }

    std::vector<RegionSetup>& m_regions;
    std::vector<std::string> m_selectorOptions;  // "--" and a table row's label, in its order
    std::string m_anyRegion;                     // every selector, for a message
};

}  // namespace

bool parseRegionCommandLine(const ProgramArguments& arguments, std::vector<RegionSetup>& regions,
                            int& exitStatus) {
    RegionOptions options(regions);
    CommandLineRules rules{
        "orris-region",
        kRegionToolUsage,
        options.table(),
        [](int position, const std::string&, QString* error) {
            // Not echoed: a stray word may be a key that lost its option.
            return refuse(error, "unexpected argument at position " + QString::number(position));
        },
        [&options](QString* error) { return options.validate(error); },
        [] { return versionText("orris-region"); }};
    return parseCommandLine(arguments, rules, exitStatus);
}

bool writeInitialContent(const RegionSetup& setup, RegionWriter& writer, QString* error) {
    QByteArray plain;
    QByteArray blob;
    bool encrypt = false;
    switch (setup.source) {
        case RegionSource::Json:
            plain = setup.plaintext;
            encrypt = true;
            break;
        case RegionSource::JsonFile: {
            // Never more than the region could hold: a larger file, or an endless one such as
            // /dev/zero or a FIFO, is refused one byte past the region's size.
            const qint64 bound = static_cast<qint64>(setup.size) + 1;
            if (!CommandInput::readFile(setup.jsonFile, bound, plain, error)) {
                orriscore::wipeBytes(plain);
                return false;
            }
            if (plain.size() >= bound) {
                orriscore::wipeBytes(plain);
                return refuse(
                    error,
                    QStringLiteral("the content of ") + setup.jsonFile +
                        QStringLiteral(" does not fit the region (%1 bytes)").arg(setup.size));
            }
            encrypt = true;
            break;
        }
        case RegionSource::GenerateKeyPair: {
            QByteArray passphrase =
                setup.passphraseGiven ? setup.passphrase : orriscore::keyPassphrase();
            QByteArray publicPem;
            QByteArray privatePem;
            const bool made = generateKeyPair(passphrase, publicPem, privatePem);
            orriscore::wipeBytes(passphrase);
            if (!made) {
                return refuse(error, QStringLiteral("key pair generation failed"));
            }
            if (setup.damagePrivate) {
                privatePem = damagedPem(privatePem);
            }
            if (!setup.publicOut.isEmpty()) {
                QFile out(setup.publicOut);
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    out.write(publicPem) != publicPem.size() || !out.flush()) {
                    orriscore::wipeBytes(privatePem);
                    return refuse(error, QStringLiteral("cannot write ") + setup.publicOut +
                                             QStringLiteral(": ") + out.errorString());
                }
            }
            plain = keyPairJson(publicPem, privatePem);
            orriscore::wipeBytes(privatePem);
            encrypt = true;
            break;
        }
        case RegionSource::BlobHex:
            blob = setup.blob;
            break;
        case RegionSource::Empty:
        case RegionSource::None:
            break;
    }
    if (encrypt) {
        blob = encryptBlob(plain, setup.otherKeyGiven ? setup.otherKey : setup.key);
        orriscore::wipeBytes(plain);
        if (blob.isEmpty()) {
            return refuse(error, QStringLiteral("encryption failed"));
        }
    }
    const qint32 length = setup.lengthGiven ? setup.length : blob.size();
    if (!RegionWriterFaults::writeRaw(writer, length, blob)) {
        return refuse(error, writer.errorString());
    }
    return true;
}

}  // namespace orrishost
