#include "crypto/p256point.h"

#include "crypto/curve.h"

namespace orriscore {

namespace {

BignumPtr bignumFromBytes(const QByteArray& bytes) {
    return BignumPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()),
                               bytes.size(), nullptr));
}

}  // namespace

EcKeyPtr p256PublicKeyFromCoordinates(const QByteArray& x, const QByteArray& y) {
    EcGroupPtr group(EC_GROUP_new_by_curve_name(kSigningCurve.nid));
    BnCtxPtr ctx(BN_CTX_new());
    BignumPtr bx = bignumFromBytes(x);
    BignumPtr by = bignumFromBytes(y);
    BignumPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!group || !ctx || !bx || !by || !p || !a || !b) return nullptr;
    if (EC_GROUP_get_curve_GFp(group.get(), p.get(), a.get(), b.get(), ctx.get()) != 1) {
        return nullptr;
    }
    // OpenSSL reduces coordinates modulo p, so x + p would name the same point; only the canonical
    // form is a public key.
    if (BN_cmp(bx.get(), p.get()) >= 0 || BN_cmp(by.get(), p.get()) >= 0) return nullptr;

    EcPointPtr point(EC_POINT_new(group.get()));
    if (!point) return nullptr;
    if (EC_POINT_set_affine_coordinates_GFp(group.get(), point.get(), bx.get(), by.get(),
                                            ctx.get()) != 1) {
        return nullptr;
    }
    // OpenSSL 1.1.0 sets any coordinates without checking them.
    if (EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) != 1) return nullptr;

    EcKeyPtr key(EC_KEY_new());
    if (!key || EC_KEY_set_group(key.get(), group.get()) != 1 ||
        EC_KEY_set_public_key(key.get(), point.get()) != 1) {
        return nullptr;
    }
    return key;
}

}  // namespace orriscore
