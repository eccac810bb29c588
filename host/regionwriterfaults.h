#pragma once

#include <QByteArray>

#include "host/regionwriter.h"

namespace orrishost {

// What no sound host writes into a region, for the region tool's fault commands and the tests of
// every reader: not part of the installed kit, so a host team never finds it beside the writer.
class RegionWriterFaults {
public:
    // Encrypts plain under another key (a usable one, regioncipher.h) and writes it with its real L.
    static bool writePlaintextUnderKey(RegionWriter& writer, const QByteArray& plain,
                                       const QByteArray& otherKey) {
        return writer.writeUnderKey(plain, otherKey);
    }
    // Writes the blob bytes verbatim, L = the blob's length.
    static bool writeBlob(RegionWriter& writer, const QByteArray& blob) {
        return writer.writeContent(blob.size(), blob);
    }
    // Writes the blob bytes verbatim behind the given L, whatever it says about the blob.
    static bool writeRaw(RegionWriter& writer, qint32 length, const QByteArray& blob) {
        return writer.writeContent(length, blob);
    }
};

}  // namespace orrishost
