#include "common/wipebytes.h"

#include <openssl/crypto.h>

namespace orriscore {
namespace {

// More than the deepest OpenSSL PEM call uses (a few KiB; its passphrase buffer is 1 KiB), and
// little against a renderer thread's stack.
constexpr size_t kStackWipeBytes = 32 * 1024;

}  // namespace

void wipeBytes(QByteArray& bytes) {
    if (bytes.isDetached() && !bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

// Not inlined, so its frame lies below the caller's, over the frames of the call before it.
#if defined(_MSC_VER)
__declspec(noinline)
#else
__attribute__((noinline))
#endif
    void wipeStackBelow() {
    unsigned char stack[kStackWipeBytes];
    OPENSSL_cleanse(stack, sizeof stack);
}

}  // namespace orriscore
