#!/usr/bin/python3
"""Checks ES256 outputs of our engine with two independent implementations.

Usage:
  verify_es256.py --jwk-text=T --data-hex=H --signature=S
  verify_es256.py --jwk-text=T --token=TOKEN
  verify_es256.py --jwk-text=T --public-pem=PATH
  (the forms may be given together; every check given must pass). Write the options as --name=value:
  a Base64url text may start with "-", which would otherwise be read as an option.
  verify_es256.py pkce --verifier=V --challenge=C
  verify_es256.py claims --token=TOKEN --challenge-value=CV
  verify_es256.py sync-record --challenge-value=CV --kwtid=ID

T is the engine's JWK text: the compact JWK JSON in Base64url. S is the signature text: Base64url of
r || s (64 bytes). TOKEN is a compact JWS "header.payload.signature". The JWK is checked for its form
(exactly crv, kty, x, y; 43-character coordinates; a point on P-256), the signature with python
`cryptography` (ECDSA P-256 / SHA-256 on the DER form of r and s) and with `jwcrypto`, the token as an
authorisation server reads it (jwk.JWK(**json), jws.JWS().deserialize(token, key)); --public-pem checks
that the JWK is the public key in that SubjectPublicKeyInfo PEM file.

pkce checks a PKCE pair: V is 43-128 lowercase hex digits and C is S256 of it (RFC 7636). claims
checks a token's header and claims as the sign-in page's request makes them: cv is CV, htm POST, htu
an https URL, iat the current time. sync-record prints the host's account sync record for CV and ID
as compact JSON (the values may hold quotes, backslashes, anything); it refuses text that is not
UTF-8.
Exit status 0 when everything verifies, 1 on any refusal, 2 on bad usage or missing modules.
"""
import argparse
import base64
import binascii
import hashlib
import json
import re
import sys
import time

try:
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
    from jwcrypto import jwk, jws
    from jwcrypto.jwa import JWA
    MISSING_MODULE = None
except ImportError as error:
    # Only the signature checks need them (the demo's command-line check runs before they are
    # installed); the caller tells a missing module from a refusal by the status.
    MISSING_MODULE = error


class Refused(Exception):
    pass


def b64url_decode(text):
    if any(c in text for c in "=+/"):
        raise Refused(f"not unpadded Base64url: {text!r}")
    try:
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except (binascii.Error, ValueError) as error:
        raise Refused(f"bad Base64url {text!r}: {error}")


def load_jwk(jwk_text):
    try:
        members = json.loads(b64url_decode(jwk_text))
    except ValueError as error:
        raise Refused(f"JWK text is not JSON: {error}")
    if sorted(members) != ["crv", "kty", "x", "y"]:
        raise Refused(f"unexpected JWK members {sorted(members)}")
    if members["kty"] != "EC" or members["crv"] != "P-256":
        raise Refused(f"not a P-256 EC key: {members}")
    for name in ("x", "y"):
        if len(members[name]) != 43 or len(b64url_decode(members[name])) != 32:
            raise Refused(f"coordinate {name} is not 32 bytes in 43 characters: {members[name]!r}")
    x = int.from_bytes(b64url_decode(members["x"]), "big")
    y = int.from_bytes(b64url_decode(members["y"]), "big")
    try:
        public_key = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
    except ValueError as error:
        raise Refused(f"point not on P-256: {error}")
    return members, public_key


def verify_raw(members, public_key, data, signature_text):
    if len(signature_text) != 86:
        raise Refused(f"signature text has {len(signature_text)} characters, not 86")
    raw = b64url_decode(signature_text)
    if len(raw) != 64:
        raise Refused(f"signature has {len(raw)} bytes, not 64")
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public_key.verify(der, data, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        raise Refused("cryptography: signature does not verify")
    try:
        JWA.signing_alg("ES256").verify(jwk.JWK(**members), data, raw)
    except Exception as error:  # jwcrypto reports a bad signature with several exception types
        raise Refused(f"jwcrypto: signature does not verify: {error!r}")


def verify_token(members, public_key, token):
    parts = token.split(".")
    if len(parts) != 3:
        raise Refused("token is not a compact JWS")
    header = json.loads(b64url_decode(parts[0]))
    if header.get("alg") != "ES256":
        raise Refused(f"token header alg is {header.get('alg')!r}")
    verify_raw(members, public_key, (parts[0] + "." + parts[1]).encode("ascii"), parts[2])
    try:
        jws.JWS().deserialize(token, jwk.JWK(**members))
    except Exception as error:
        raise Refused(f"jwcrypto: token does not verify: {error!r}")


def check_pkce(verifier, challenge):
    if not re.fullmatch(r"[0-9a-f]{43,128}", verifier):
        raise Refused(f"verifier is not 43..128 lowercase hex digits: {verifier!r}")
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    expected = base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")
    if challenge != expected:
        raise Refused(f"challenge {challenge!r} is not S256(verifier) {expected!r}")


# How far iat may lie from this check's clock: the page ran moments ago on the same machine.
IAT_SLACK_SECONDS = 120


def check_claims(token, challenge_value):
    parts = token.split(".")
    if len(parts) != 3:
        raise Refused("token is not a compact JWS")
    header = b64url_decode(parts[0])
    if header != b'{"alg":"ES256","typ":"JWT"}':
        raise Refused(f"header {header!r}")
    try:
        claims = json.loads(b64url_decode(parts[1]))
    except ValueError as error:
        raise Refused(f"claims are not JSON: {error}")
    if list(claims) != ["cv", "htm", "htu", "iat"]:
        raise Refused(f"claims {list(claims)}")
    if claims["cv"] != challenge_value:
        raise Refused(f"cv {claims['cv']!r}, host wrote {challenge_value!r}")
    if claims["htm"] != "POST" or not str(claims["htu"]).startswith("https://"):
        raise Refused(f"htm/htu {claims['htm']!r} {claims['htu']!r}")
    iat = claims["iat"]
    if not isinstance(iat, int) or isinstance(iat, bool) or abs(iat - time.time()) > IAT_SLACK_SECONDS:
        raise Refused(f"iat {iat!r} is not the current time")


def subcommand(argv):
    parser = argparse.ArgumentParser(prog="verify_es256.py " + argv[0])
    if argv[0] == "pkce":
        parser.add_argument("--verifier", required=True)
        parser.add_argument("--challenge", required=True)
    elif argv[0] == "claims":
        parser.add_argument("--token", required=True)
        parser.add_argument("--challenge-value", required=True)
    else:
        parser.add_argument("--challenge-value", required=True)
        parser.add_argument("--kwtid", required=True)
    args = parser.parse_args(argv[1:])
    try:
        if argv[0] == "pkce":
            check_pkce(args.verifier, args.challenge)
        elif argv[0] == "claims":
            check_claims(args.token, args.challenge_value)
        else:
            try:
                # Arguments that were not UTF-8 arrive as lone surrogates.
                args.challenge_value.encode("utf-8")
                args.kwtid.encode("utf-8")
            except UnicodeEncodeError:
                raise Refused("the values must be UTF-8 text")
            record = {"challengeValue": args.challenge_value, "kwtId": args.kwtid}
            sys.stdout.buffer.write(
                json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
            )
    except Refused as error:
        print(f"refused: {error}", file=sys.stderr)
        return 1
    return 0


SUBCOMMANDS = ("pkce", "claims", "sync-record")


def main():
    if len(sys.argv) > 1 and sys.argv[1] in SUBCOMMANDS:
        return subcommand(sys.argv[1:])
    if MISSING_MODULE is not None:
        print(f"missing module: {MISSING_MODULE}", file=sys.stderr)
        return 2
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jwk-text", required=True)
    parser.add_argument("--data-hex")
    parser.add_argument("--signature")
    parser.add_argument("--token")
    parser.add_argument("--public-pem")
    args = parser.parse_args()
    if (args.data_hex is None) != (args.signature is None) or (
        args.data_hex is None and args.token is None and args.public_pem is None
    ):
        parser.error("give --data-hex with --signature, --token or --public-pem")
    try:
        members, public_key = load_jwk(args.jwk_text)
        if args.data_hex is not None:
            verify_raw(members, public_key, bytes.fromhex(args.data_hex), args.signature)
        if args.token is not None:
            verify_token(members, public_key, args.token)
        if args.public_pem is not None:
            from cryptography.hazmat.primitives.serialization import load_pem_public_key

            with open(args.public_pem, "rb") as pem:
                expected = load_pem_public_key(pem.read()).public_numbers()
            if expected != public_key.public_numbers():
                raise Refused("the JWK is not the public key of the PEM file")
    except Refused as error:
        print(f"refused: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
