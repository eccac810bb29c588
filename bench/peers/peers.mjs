// The JavaScript peers of the benchmark, run by orris_bench as a child process on this machine's
// Node: Node's crypto.sign (the signature alone, r || s), WebCrypto's subtle.sign awaited one call
// at a time, and jose's SignJWT making the same token as signPopToken.
//
//   node peers.mjs JOSE_INSTALL_FOLDER
//
// Line protocol, one JSON object a line. The first line on stdin brings the key and the inputs:
//   {"jwk": {kty, crv, x, y, d}, "popInputLength": N, "loginData": "...", "cv": "...", "uri": "..."}
// and is answered with {"ready": true, "node": ..., "jose": ...}. Each later line asks for one batch,
//   {"op": "cryptoSignPop" | "cryptoSignLogin" | "webCryptoSignPop" | "joseSignJwt", "n": N}
// answered with {"ns": time of the n calls in nanoseconds, "sample": the last call's output}, or
// {"error": "..."}. Only the loop is timed, not the exchange. EOF ends the program.
import { createPrivateKey, sign, webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';

const joseFolder = process.argv[2];
const requireThere = createRequire(path.join(joseFolder, 'package.json'));
const josePath = requireThere.resolve('jose');
const jose = await import(pathToFileURL(josePath).href);
const joseVersion = JSON.parse(
    readFileSync(path.join(path.dirname(requireThere.resolve('jose/package.json')), 'package.json'))
).version;

const out = (value) => process.stdout.write(JSON.stringify(value) + '\n');

let ops = null;

async function setUp(request) {
    const jwk = { ...request.jwk, ext: true };
    const keyObject = createPrivateKey({ key: jwk, format: 'jwk' });
    const cryptoKey = await webcrypto.subtle.importKey(
        'jwk', jwk, { name: 'ECDSA', namedCurve: 'P-256' }, false, ['sign']);
    const joseKey = await jose.importJWK(jwk, 'ES256');
    // The same inputs the library's calls and the raw floors sign.
    const popInput = Buffer.alloc(request.popInputLength, 'e');
    const loginData = Buffer.from(request.loginData, 'utf8');
    const p1363 = { key: keyObject, dsaEncoding: 'ieee-p1363' };
    const ecdsa = { name: 'ECDSA', hash: 'SHA-256' };
    const claims = { cv: request.cv, htm: 'POST', htu: request.uri };

    const cryptoSign = (data) => (n) => {
        let s;
        for (let i = 0; i < n; i++) s = sign('sha256', data, p1363);
        return s.toString('base64url');
    };
    ops = {
        cryptoSignPop: cryptoSign(popInput),
        cryptoSignLogin: cryptoSign(loginData),
        webCryptoSignPop: async (n) => {
            let s;
            for (let i = 0; i < n; i++) s = await webcrypto.subtle.sign(ecdsa, cryptoKey, popInput);
            return Buffer.from(s).toString('base64url');
        },
        joseSignJwt: async (n) => {
            let token;
            for (let i = 0; i < n; i++) {
                token = await new jose.SignJWT(claims)
                    .setProtectedHeader({ alg: 'ES256', typ: 'JWT' })
                    .setIssuedAt()
                    .sign(joseKey);
            }
            return token;
        },
    };
    return { ready: true, node: process.version, jose: joseVersion };
}

async function runBatch(request) {
    const op = ops[request.op];
    const n = request.n | 0;
    if (!op || n <= 0) return { error: `unknown request ${JSON.stringify(request)}` };
    const start = process.hrtime.bigint();
    const sample = await op(n);
    const ns = process.hrtime.bigint() - start;
    return { ns: Number(ns), sample };
}

for await (const line of createInterface({ input: process.stdin })) {
    try {
        const request = JSON.parse(line);
        out(ops ? await runBatch(request) : await setUp(request));
    } catch (e) {
        out({ error: String(e && e.message ? e.message : e) });
    }
}
