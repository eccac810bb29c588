// A sign-in page, as the suite's pages use the account object: a PKCE pair for the authorisation
// request, the public signing key for registration, a signature over the login data, a
// proof-of-possession token for the token request, and the hand-over of sync data.
//
// The host tells the page its kwtid through the global KWTID (orris-host --define KWTID=...).
// Optional: LOGIN_NAME (the account name in the login data), TOKEN_URI (the request the token is for).
//
// Prints what each call answered, then one machine-readable line:
//   RESULT verifier=V challenge=C jwk=J data_hex=H signature=S token=T
// for an independent check (PKCE S256, the signature over the bytes H and the token, under J).
'use strict';

if (typeof account === 'undefined') {
  throw new Error('no account object: the secure-login switch is off');
}
if (typeof KWTID === 'undefined' || KWTID === '') {
  throw new Error('the host gave no KWTID');
}

// Every method answers through its callback, once, before the call returns.
/**
 * @template {OrrisAuth.MethodName} M
 * @param {M} method
 * @param {OrrisAuth.ParamsOf<M>} params
 * @returns {OrrisAuth.AnswerOf<M>}
 */
function call(method, params) {
  /** @type {OrrisAuth.AnswerOf<M>[]} */
  const answers = [];
  account[method](params, (answer) => { answers.push(answer); });
  if (answers.length !== 1) {
    throw new Error(method + ': the callback was called ' + answers.length + ' times');
  }
  return answers[0];
}

/**
 * @template {OrrisAuth.MethodName} M
 * @param {M} method
 * @param {OrrisAuth.ParamsOf<M>} params
 * @returns {OrrisAuth.DataOf<M>}
 */
function data(method, params) {
  const answer = call(method, params);
  if (answer.result !== 'ok') throw new Error(method + ' answered ' + answer.result);
  return answer.data;
}

/**
 * Base64url (no padding) to a string of byte values 0..255.
 * @param {string} text
 */
function base64UrlToBytes(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
  let bits = 0;
  let value = 0;
  let bytes = '';
  for (const c of text) {
    const index = alphabet.indexOf(c);
    if (index < 0) throw new Error('not Base64url: ' + text);
    value = (value << 6) | index;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += String.fromCharCode((value >> bits) & 0xff);
    }
  }
  return bytes;
}

/** @param {string} bytes */
function bytesToText(bytes) {
  let escaped = '';
  for (const b of bytes) escaped += '%' + b.charCodeAt(0).toString(16).padStart(2, '0');
  return decodeURIComponent(escaped);
}

/** @param {string} text */
function textToHex(text) {
  return encodeURIComponent(text).replace(/%([0-9A-F]{2})|./g, (match, hex) =>
      hex ? hex.toLowerCase() : match.charCodeAt(0).toString(16).padStart(2, '0'));
}

/** @param {string} part */
function decodeJson(part) {
  return JSON.parse(bytesToText(base64UrlToBytes(part)));
}

// 1. PKCE pair for the authorisation request.
const pkce = data('generatePKCEParam', {kwtid: KWTID});
console.log('generatePKCEParam -> code_verifier  ' + pkce.code_verifier + ' (' +
            pkce.code_verifier.length + ' characters)');
console.log('                     code_challenge ' + pkce.code_challenge);

// 2. The public signing key.
const jwk = data('getJwkPublicKeyStr', {kwtid: KWTID});
if (jwk === '') throw new Error('getJwkPublicKeyStr: no key pair (empty JWK)');
console.log('getJwkPublicKeyStr -> ' + jwk);
console.log('                      = ' + JSON.stringify(decodeJson(jwk)));

// 3. The login data, signed.
const loginName = typeof LOGIN_NAME === 'undefined' ? 'jörg.åberg@example.org' : LOGIN_NAME;
const loginData = JSON.stringify({account: loginName, challenge: pkce.code_challenge});
const signature = data('signLoginData', {kwtid: KWTID, signData: loginData});
console.log('signLoginData(' + loginData + ')');
console.log('               -> ' + signature + ' (' + base64UrlToBytes(signature).length +
            ' bytes r||s)');

// 4. A proof-of-possession token for the token request; cv comes from the host's sync record.
const uri = typeof TOKEN_URI === 'undefined' ? 'https://id.example.org/oauth2/token' : TOKEN_URI;
const token = data('signPopToken', {kwtid: KWTID, method: 'POST', uri: uri});
const parts = token.split('.');
if (parts.length !== 3) throw new Error('signPopToken: not a compact JWS: ' + token);
console.log('signPopToken(POST ' + uri + ')');
console.log('               -> ' + token);
console.log('  header ' + JSON.stringify(decodeJson(parts[0])));
console.log('  claims ' + JSON.stringify(decodeJson(parts[1])));

// 5. Sync data: the page confirms the hand-over; this page carries no new values, so the
// library keeps the host's.
const synced = call('syncData', {kwtid: KWTID});
console.log('syncData -> ' + JSON.stringify(synced));
if (synced.result !== 'ok') throw new Error('syncData answered ' + synced.result);

console.log('RESULT verifier=' + pkce.code_verifier + ' challenge=' + pkce.code_challenge +
            ' jwk=' + jwk + ' data_hex=' + textToHex(loginData) + ' signature=' + signature +
            ' token=' + token);
