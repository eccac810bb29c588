#pragma once

#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "host/commandline.h"
#include "host/regionwriter.h"

// orris-region's command line and the first content of each region it creates, apart from the
// tool's stdin and signal handling.
namespace orrishost {

enum class RegionSource { None, Json, JsonFile, GenerateKeyPair, BlobHex, Empty };

// One region as the command line defines it. Keys and the passphrase are wiped with it.
struct RegionSetup {
    std::string selector;  // what stdin commands call it
    std::string option;    // the option that started it, for messages
    QString name;
    QByteArray key;
    bool custom = false;
    bool keyGiven = false;
    int size = 0;

    RegionSource source = RegionSource::None;
    std::string sourceOption;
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

    ~RegionSetup();
};

extern const char kRegionToolUsage[];

// The command line's regions, in the order given. False with exitStatus set when the tool ends
// here (--help, or a bad command line already reported).
bool parseRegionCommandLine(const ProgramArguments& arguments, std::vector<RegionSetup>& regions,
                            int& exitStatus);

// Builds a region's first content and writes it. False with a reason.
bool writeInitialContent(const RegionSetup& setup, RegionWriter& writer, QString* error);

}  // namespace orrishost
