// The libcrypto of the production target's version (OpenSSL 1.1.1, as the win32 and openssl11
// stages build it) has its assembler modules: without them a signature under Wine took ten times
// as long (docs/benchmarks.md), a figure no host's production OpenSSL shows.
#include <string>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

TEST(Libcrypto, ProductionVersionIsBuiltWithItsAssembly) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    GTEST_SKIP() << "OpenSSL 3 does not list its assembler modules among its build flags; the "
                    "production version, 1.1.1, is checked in the win32 and openssl11 stages";
#else
    // OpenSSL 1.1 names each module it assembled among its flags: P-256 and SHA-256 sign.
    const std::string flags = OpenSSL_version(OPENSSL_CFLAGS);
    EXPECT_NE(flags.find("-DECP_NISTZ256_ASM"), std::string::npos) << flags;
    EXPECT_NE(flags.find("-DSHA256_ASM"), std::string::npos) << flags;
#endif
}
