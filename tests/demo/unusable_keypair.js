// The key-pair region gives no usable key (absent, under another passphrase, or damaged): the
// public key is an empty JWK and nothing is signed, for the handler's whole life; PKCE needs no key.
/// <reference path="pagecheck.js" />
for (let round = 0; round < 2; ++round) {
  expectEqual(dataOf(account, 'getJwkPublicKeyStr', {kwtid: KWTID}), '', 'JWK without a key');
  expectResult(account, 'signLoginData', {kwtid: KWTID, signData: 'login data'}, 'SignFailed');
  expectResult(account, 'signPopToken',
               {kwtid: KWTID, method: 'POST', uri: 'https://id.example.org/oauth2/token'},
               'SignFailed');
}
// @ts-expect-error: a call without signData, which the library answers with MissingSignData
expectResult(account, 'signLoginData', {kwtid: KWTID}, 'MissingSignData');
const pkce = dataOf(account, 'generatePKCEParam', {kwtid: KWTID});
expectEqual(pkce.code_challenge.length, 43, 'PKCE challenge length');
console.log('no usable key pair: empty JWK and SignFailed');
