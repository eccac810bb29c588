// orris-region: a small stand-in for the suite's host process. It creates and writes the encrypted
// shared-memory regions the library reads (settings, account sync, key pair, or custom ones for
// tests), prints "ready", then takes rewrite and lock commands on stdin until stdin closes, "quit",
// or a stop request (SIGTERM/SIGINT/SIGHUP; on Windows a console's Ctrl+C, Ctrl+Break or close).
// Every region is detached on the way out, so none is left behind.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "host/commandinput.h"
#include "host/keypairgen.h"
#include "host/regionwriter.h"
#include "sharedstate/deploymentvalues.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr int kMaxRegionSize = 16 * 1024 * 1024;

const char kUsage[] =
    "Usage: orris-region REGION [MODIFIER...] [REGION [MODIFIER...]]...\n"
    "\n"
    "Creates encrypted shared-memory regions as the host process does, prints \"ready\", then "
    "reads\n"
    "commands on stdin. Each REGION selector starts a region; the modifiers after it apply to it.\n"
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
    "  --help                   show this text and exit\n"
    "\n"
    "Exit status: 0 after quit, end of input or SIGTERM/SIGINT/SIGHUP (on Windows Ctrl+C,\n"
    "Ctrl+Break or a closed console); 1 when a region cannot be created or written; 2 for a bad\n"
    "command line.\n";

enum class Source { None, Json, JsonFile, GenerateKeyPair, BlobHex, Empty };

struct RegionSetup {
    QString selector;  // what stdin commands call it
    QString option;    // the option that started it, for messages
    QString name;
    QByteArray key;
    bool custom = false;
    bool keyGiven = false;
    int size = 0;

    Source source = Source::None;
    QString sourceOption;
    QByteArray plaintext;
    QString jsonFile;
    QByteArray blob;

    bool lengthGiven = false;
    qint32 length = 0;
    bool otherKeyGiven = false;
    QByteArray otherKey;
    bool passphraseGiven = false;
    QByteArray passphrase;
    QString publicOut;
    bool damagePrivate = false;

    ~RegionSetup() {
        orriscore::wipeBytes(key);
        orriscore::wipeBytes(otherKey);
        orriscore::wipeBytes(passphrase);
    }
};

struct Region {
    QString selector;
    std::unique_ptr<orrishost::RegionWriter> writer;
};

bool parseInt32(const QByteArray& text, qint32& out) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    qint32 value = 0;
    const auto result = std::from_chars(begin, end, value, 10);
    if (text.isEmpty() || result.ec != std::errc() || result.ptr != end) {
        return false;
    }
    out = value;
    return true;
}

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

class CommandLine {
public:
    // Parses argv into region definitions. False with a reason in error for a bad command line;
    // help is set when --help was asked for.
    bool parse(int argc, char** argv) {
        for (int i = 1; i < argc; ++i) {
            const QByteArray arg(argv[i]);
            auto value = [&](QByteArray& out) {
                if (i + 1 >= argc) {
                    return fail(QString::fromUtf8(arg) + QStringLiteral(" needs a value"));
                }
                out = QByteArray(argv[++i]);
                return true;
            };
            QByteArray v;
            if (arg == "--help" || arg == "-h") {
                help = true;
                return true;
            }
            if (arg == "--settings") {
                if (!addRegion(QStringLiteral("settings"), arg, orriscore::settingsRegionValue(),
                               orriscore::settingsRegionValue(), 2048)) {
                    return false;
                }
            } else if (arg == "--sync") {
                // Name and key are the same value: its text names the region, its bytes key it.
                const QByteArray sync = orriscore::syncRegionValue();
                if (!addRegion(QStringLiteral("sync"), arg, sync, sync, 4096)) {
                    return false;
                }
            } else if (arg == "--keypair") {
                if (!addRegion(QStringLiteral("keypair"), arg, orriscore::keyPairRegionName(),
                               orriscore::keyPairCipherKey(), 1024)) {
                    return false;
                }
            } else if (arg == "--region") {
                if (!value(v)) {
                    return false;
                }
                if (v.isEmpty()) {
                    return fail(QStringLiteral("--region needs a non-empty NAME"));
                }
                if (!addRegion(QString::fromUtf8(v), arg, v, QByteArray(), 4096)) {
                    return false;
                }
                regions.back().custom = true;
            } else if (arg == "--key") {
                RegionSetup* r = current(arg);
                if (!r || !value(v)) {
                    return false;
                }
                if (!r->custom) {
                    return fail(QStringLiteral("--key belongs to --region NAME; ") + r->option +
                                QStringLiteral(" has its own key"));
                }
                if (r->keyGiven) {
                    return fail(QStringLiteral("--key given twice for one region"));
                }
                r->key = v;
                r->keyGiven = true;
                orriscore::wipeBytes(v);
            } else if (arg == "--json" || arg == "--json-file" || arg == "--blob-hex") {
                RegionSetup* r = current(arg);
                if (!r || !value(v) || !setSource(*r, arg)) {
                    return false;
                }
                if (arg == "--json") {
                    r->source = Source::Json;
                    r->plaintext = v;
                } else if (arg == "--json-file") {
                    r->source = Source::JsonFile;
                    r->jsonFile = QString::fromLocal8Bit(v);
                } else {
                    r->source = Source::BlobHex;
                    if (!parseHex(v, r->blob)) {
                        return fail(QStringLiteral(
                            "--blob-hex needs an even number of hexadecimal digits"));
                    }
                }
            } else if (arg == "--generate-keypair" || arg == "--empty") {
                RegionSetup* r = current(arg);
                if (!r || !setSource(*r, arg)) {
                    return false;
                }
                r->source = arg == "--empty" ? Source::Empty : Source::GenerateKeyPair;
            } else if (arg == "--size") {
                RegionSetup* r = current(arg);
                qint32 n = 0;
                if (!r || !value(v)) {
                    return false;
                }
                if (!parseInt32(v, n) || n < 4 || n > kMaxRegionSize) {
                    return fail(QStringLiteral("--size needs a whole number from 4 to %1")
                                    .arg(kMaxRegionSize));
                }
                r->size = n;
            } else if (arg == "--length") {
                RegionSetup* r = current(arg);
                if (!r || !value(v)) {
                    return false;
                }
                if (!parseInt32(v, r->length)) {
                    return fail(QStringLiteral("--length needs a signed 32-bit whole number"));
                }
                r->lengthGiven = true;
            } else if (arg == "--other-key") {
                RegionSetup* r = current(arg);
                if (!r || !value(v)) {
                    return false;
                }
                r->otherKey = v;
                r->otherKeyGiven = true;
                orriscore::wipeBytes(v);
            } else if (arg == "--passphrase") {
                RegionSetup* r = current(arg);
                if (!r || !value(v)) {
                    return false;
                }
                r->passphrase = v;
                r->passphraseGiven = true;
                orriscore::wipeBytes(v);
            } else if (arg == "--public-out") {
                RegionSetup* r = current(arg);
                if (!r || !value(v)) {
                    return false;
                }
                r->publicOut = QString::fromLocal8Bit(v);
            } else if (arg == "--damage-private") {
                RegionSetup* r = current(arg);
                if (!r) {
                    return false;
                }
                r->damagePrivate = true;
            } else if (arg.startsWith('-')) {
                return fail(QStringLiteral("unknown option ") + QString::fromUtf8(arg));
            } else {
                // Not echoed: a stray word may be a key that lost its option.
                return fail(QStringLiteral("unexpected argument at position %1").arg(i));
            }
        }
        return validate();
    }

    bool help = false;
    QString error;
    std::vector<RegionSetup> regions;

private:
    bool fail(const QString& reason) {
        error = reason;
        return false;
    }

    bool addRegion(const QString& selector, const QByteArray& option, const QByteArray& name,
                   const QByteArray& key, int size) {
        for (const RegionSetup& r : regions) {
            if (r.selector == selector || r.name == QString::fromUtf8(name)) {
                return fail(QStringLiteral("region ") + selector + QStringLiteral(" given twice"));
            }
        }
        regions.emplace_back();
        RegionSetup& r = regions.back();
        r.selector = selector;
        r.option = QString::fromUtf8(option);
        r.name = QString::fromUtf8(name);
        r.key = key;
        r.size = size;
        return true;
    }

    RegionSetup* current(const QByteArray& option) {
        if (regions.empty()) {
            fail(QString::fromUtf8(option) +
                 QStringLiteral(
                     " must follow a region: --settings, --sync, --keypair or --region NAME"));
            return nullptr;
        }
        return &regions.back();
    }

    bool setSource(RegionSetup& r, const QByteArray& option) {
        if (r.source != Source::None) {
            return fail(QStringLiteral("region ") + r.selector +
                        QStringLiteral(" has two contents: ") + r.sourceOption +
                        QStringLiteral(" and ") + QString::fromUtf8(option));
        }
        r.sourceOption = QString::fromUtf8(option);
        return true;
    }

    bool validate() {
        if (regions.empty()) {
            return fail(QStringLiteral("no region given"));
        }
        for (const RegionSetup& r : regions) {
            const QString which = QStringLiteral("region ") + r.selector + QStringLiteral(": ");
            if (r.custom && !r.keyGiven) {
                return fail(which + QStringLiteral("--region NAME needs --key TEXT"));
            }
            if (r.key.size() < 32) {
                return fail(which + QStringLiteral("the key needs at least 32 bytes"));
            }
            if (r.otherKeyGiven && r.otherKey.size() < 32) {
                return fail(which + QStringLiteral("--other-key needs at least 32 bytes"));
            }
            if (r.otherKeyGiven && (r.source == Source::BlobHex || r.source == Source::Empty ||
                                    r.source == Source::None)) {
                return fail(which + QStringLiteral("--other-key needs content to encrypt"));
            }
            const bool generates = r.source == Source::GenerateKeyPair;
            if (!generates && (r.passphraseGiven || !r.publicOut.isEmpty() || r.damagePrivate)) {
                return fail(which +
                            QStringLiteral("--passphrase, --public-out and --damage-private need "
                                           "--generate-keypair"));
            }
            if (r.passphraseGiven && r.passphrase.isEmpty()) {
                return fail(which + QStringLiteral("--passphrase must not be empty"));
            }
        }
        return true;
    }
};

// Builds a region's first content and writes it. False with a reason.
bool writeInitial(const RegionSetup& setup, orrishost::RegionWriter& writer, QString& error) {
    QByteArray plain;
    QByteArray blob;
    bool encrypt = false;
    switch (setup.source) {
        case Source::Json:
            plain = setup.plaintext;
            encrypt = true;
            break;
        case Source::JsonFile: {
            QFile file(setup.jsonFile);
            if (!file.open(QIODevice::ReadOnly)) {
                error = QStringLiteral("cannot read ") + setup.jsonFile + QStringLiteral(": ") +
                        file.errorString();
                return false;
            }
            plain = file.readAll();
            encrypt = true;
            break;
        }
        case Source::GenerateKeyPair: {
            QByteArray passphrase =
                setup.passphraseGiven ? setup.passphrase : orriscore::keyPassphrase();
            QByteArray publicPem;
            QByteArray privatePem;
            const bool made = orrishost::generateKeyPair(passphrase, publicPem, privatePem);
            orriscore::wipeBytes(passphrase);
            if (!made) {
                error = QStringLiteral("key pair generation failed");
                return false;
            }
            if (setup.damagePrivate) {
                privatePem = orrishost::damagedPem(privatePem);
            }
            if (!setup.publicOut.isEmpty()) {
                QFile out(setup.publicOut);
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    out.write(publicPem) != publicPem.size() || !out.flush()) {
                    orriscore::wipeBytes(privatePem);
                    error = QStringLiteral("cannot write ") + setup.publicOut +
                            QStringLiteral(": ") + out.errorString();
                    return false;
                }
            }
            plain = orrishost::keyPairJson(publicPem, privatePem);
            orriscore::wipeBytes(privatePem);
            encrypt = true;
            break;
        }
        case Source::BlobHex:
            blob = setup.blob;
            break;
        case Source::Empty:
        case Source::None:
            break;
    }
    if (encrypt) {
        blob = orrishost::encryptBlob(plain, setup.otherKeyGiven ? setup.otherKey : setup.key);
        orriscore::wipeBytes(plain);
        if (blob.isEmpty()) {
            error = QStringLiteral("encryption failed");
            return false;
        }
    }
    const qint32 length = setup.lengthGiven ? setup.length : blob.size();
    if (!writer.writeRaw(length, blob)) {
        error = writer.errorString();
        return false;
    }
    return true;
}

void reply(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void replyError(const QString& reason) { reply("error: " + reason.toUtf8()); }

class CommandLoop {
public:
    explicit CommandLoop(std::vector<Region>& regions) : m_regions(regions) {}

    // Runs one command line; false when it asks to quit.
    bool run(QByteArray line) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const int space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        if (command == "quit") {
            reply("ok");
            return false;
        }
        if (command != "write" && command != "length" && command != "lock" && command != "unlock") {
            replyError(command.isEmpty()
                           ? QStringLiteral("empty command")
                           : QStringLiteral("unknown command ") + QString::fromUtf8(command));
            return true;
        }
        const int regionEnd = rest.indexOf(' ');
        const QByteArray selector = regionEnd < 0 ? rest : rest.left(regionEnd);
        const QByteArray argument = regionEnd < 0 ? QByteArray() : rest.mid(regionEnd + 1);
        orrishost::RegionWriter* writer = find(QString::fromUtf8(selector));
        if (!writer) {
            replyError(selector.isEmpty()
                           ? QStringLiteral("missing region")
                           : QStringLiteral("no region ") + QString::fromUtf8(selector));
            return true;
        }
        bool done = false;
        if (command == "write") {
            // The text is taken verbatim, spaces included.
            done = writer->writePlaintext(argument);
        } else if (command == "length") {
            qint32 length = 0;
            if (!parseInt32(argument.trimmed(), length)) {
                replyError(QStringLiteral("length needs a signed 32-bit whole number"));
                return true;
            }
            done = writer->writeRaw(length, writer->lastBlob());
        } else {
            if (!argument.trimmed().isEmpty()) {
                replyError(QString::fromUtf8(command) + QStringLiteral(" takes only a region"));
                return true;
            }
            done = command == "lock" ? writer->lock() : writer->unlock();
        }
        if (done) {
            reply("ok");
        } else {
            replyError(writer->errorString());
        }
        return true;
    }

private:
    orrishost::RegionWriter* find(const QString& selector) {
        for (Region& r : m_regions) {
            if (r.selector == selector) {
                return r.writer.get();
            }
        }
        return nullptr;
    }

    std::vector<Region>& m_regions;
};

// Runs stdin's commands until it closes, a command quits or the tool is asked to stop.
void serve(std::vector<Region>& regions, int maxLine) {
    CommandLoop loop(regions);
    orrishost::CommandInput input(maxLine);
    for (;;) {
        QByteArray line;
        switch (input.next(line)) {
            case orrishost::CommandInput::Event::Line:
                if (!loop.run(line)) {
                    return;
                }
                break;
            case orrishost::CommandInput::Event::OverlongLine:
                // Longer than any command for these regions can be: dropped as it arrived.
                replyError(QStringLiteral("the line is longer than %1 bytes").arg(maxLine));
                break;
            case orrishost::CommandInput::Event::End:
            case orrishost::CommandInput::Event::Stop:
                return;
        }
    }
}

int usageError(const QString& reason) {
    std::fprintf(stderr, "orris-region: error: %s\n\n%s", reason.toUtf8().constData(), kUsage);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cmd;
    if (!cmd.parse(argc, argv)) {
        return usageError(cmd.error);
    }
    if (cmd.help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
#ifdef _WIN32
    // Replies end in "\n" alone, as on other systems.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Before any region exists, so a stop request during set-up also ends in a clean detach.
    if (!orrishost::CommandInput::installStopHandlers()) {
        std::fprintf(stderr, "orris-region: error: cannot install signal handlers\n");
        return kExitFailure;
    }

    std::vector<Region> regions;
    // A command's text never needs more than the largest region; the slack holds the command word
    // and the region's name.
    int maxLine = 0;
    for (const RegionSetup& setup : cmd.regions) {
        maxLine = std::max(maxLine, setup.size + setup.selector.toUtf8().size() + 64);
    }
    for (const RegionSetup& setup : cmd.regions) {
        QString error;
        auto writer = orrishost::RegionWriter::create(setup.name, setup.key, setup.size, &error);
        if (writer && !writeInitial(setup, *writer, error)) {
            writer.reset();
        }
        if (!writer) {
            std::fprintf(stderr, "orris-region: error: region %s: %s\n",
                         setup.selector.toUtf8().constData(), error.toUtf8().constData());
            return kExitFailure;
        }
        regions.push_back(Region{setup.selector, std::move(writer)});
    }
    cmd.regions.clear();

    reply("ready");
    serve(regions, maxLine);
    regions.clear();
    return kExitOk;
}
