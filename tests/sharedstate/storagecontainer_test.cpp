// The read-only key-pair container: the key-pair region (written by the host tool in another process)
// first, the cache of the last syncData pair only when the region yields nothing.
#include <memory>

#include <gtest/gtest.h>

#include "sharedstate/deploymentvalues.h"
#include "sharedstate/storagecontainer.h"
#include "support/hostregiontool.h"

using orristest::HostRegionTool;

namespace {

QVariantMap keyPairParams(const QVariant& entry) {
    return {{QStringLiteral("kwtid"), QStringLiteral("any")},
            {QString::fromUtf8(orriscore::keyPairRegionName()), entry}};
}

QVariantMap pair(const QString& pub, const QString& priv) {
    return {{QStringLiteral("pub"), pub}, {QStringLiteral("priv"), priv}};
}

std::unique_ptr<HostRegionTool> keyPairRegion(const QString& json) {
    return std::make_unique<HostRegionTool>(
        QStringList{QStringLiteral("--keypair"), QStringLiteral("--json"), json});
}

struct Exported {
    bool ok;
    QByteArray pub, priv;
};

Exported exportFrom(KJSStorageContainer& container) {
    Exported e{false, "untouched-pub", "untouched-priv"};
    e.ok = container.exportKeyPair(e.pub, e.priv);
    return e;
}

}  // namespace

TEST(KeyPairContainer, RegionFirstCacheOnlyWhenTheRegionYieldsNothing) {
    struct Case {
        const char* name;
        const char* region;  // key-pair region JSON, nullptr for none
        QVariant cached;     // syncData's key-pair entry, invalid for none
        Exported expected;
    };
    const Case cases[] = {
        {"region pair", R"({"pub":"P\u00e9","priv":"K"})", {}, {true, "P\xc3\xa9", "K"}},
        {"region pair beats the cache", R"({"pub":"P","priv":"K"})", pair("CP", "CK"),
         {true, "P", "K"}},
        {"region object without the entries: no fallback", R"({"other":1})", pair("CP", "CK"),
         {true, "", ""}},
        {"partial region pair: no fallback", R"({"pub":"P"})", pair("CP", "CK"), {true, "P", ""}},
        {"no region, no cache", nullptr, {}, {false, "untouched-pub", "untouched-priv"}},
        {"no region, cached pair", nullptr, pair("CP", "CK"), {true, "CP", "CK"}},
        {"no region, partial cached pair", nullptr, QVariantMap{{QStringLiteral("pub"), "P2"}},
         {false, "untouched-pub", "untouched-priv"}},
        {"undecryptable region, cached pair", "", pair("CP", "CK"), {true, "CP", "CK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HostRegionTool> host;
        if (c.region && *c.region) {
            host = keyPairRegion(QString::fromUtf8(c.region));
        } else if (c.region) {
            host = std::make_unique<HostRegionTool>(QStringList{
                QStringLiteral("--keypair"), QStringLiteral("--json"), QStringLiteral("{\"a\":1}"),
                QStringLiteral("--other-key"), QStringLiteral("0123456789abcdef0123456789abcdef0123")});
        }
        if (host) {
            ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
        }
        KJSStorageContainer container;
        if (c.cached.isValid()) {
            EXPECT_TRUE(container.updateFromParams(keyPairParams(c.cached)));
        }
        const Exported e = exportFrom(container);
        EXPECT_EQ(e.ok, c.expected.ok);
        EXPECT_EQ(e.pub, c.expected.pub);
        EXPECT_EQ(e.priv, c.expected.priv);
    }
}

TEST(KeyPairContainer, CacheIsReplacedOnlyByANonEmptyEntry) {
    KJSStorageContainer container;
    ASSERT_TRUE(container.updateFromParams(keyPairParams(pair("P", "K"))));
    for (const QVariant& ignored : {QVariant(QVariantMap{}), QVariant(QStringLiteral("P")),
                                    QVariant()}) {
        QVariantMap params = keyPairParams(ignored);
        if (!ignored.isValid()) {
            params.remove(QString::fromUtf8(orriscore::keyPairRegionName()));
        }
        EXPECT_FALSE(container.updateFromParams(params));
    }
    Exported e = exportFrom(container);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.pub, "P");
    EXPECT_EQ(e.priv, "K");
    // A later pair with one half replaces both fields.
    EXPECT_TRUE(container.updateFromParams(keyPairParams(QVariantMap{{QStringLiteral("pub"), "P2"}})));
    EXPECT_FALSE(exportFrom(container).ok);
}

TEST(KeyPairContainer, ReadOnlyAndRefusesImports) {
    KJSStorageContainer container;
    ASSERT_TRUE(container.updateFromParams(keyPairParams(pair("P", "K"))));
    EXPECT_TRUE(container.isReadOnly());
    EXPECT_FALSE(container.importKeyPair("NP", "NK"));
    const Exported e = exportFrom(container);
    EXPECT_EQ(e.pub, "P");
    EXPECT_EQ(e.priv, "K");
    EXPECT_TRUE(container.isReadOnly());
}

TEST(KeyPairContainer, RegionIsReadAfreshOnEveryExport) {
    auto host = keyPairRegion(QStringLiteral(R"({"pub":"P1","priv":"K1"})"));
    ASSERT_TRUE(host->started()) << host->stderrText().toStdString();
    KJSStorageContainer container;
    EXPECT_EQ(exportFrom(container).pub, "P1");
    ASSERT_TRUE(host->command(QStringLiteral(R"(write keypair {"pub":"P2","priv":"K2"})")));
    EXPECT_EQ(exportFrom(container).priv, "K2");
}
