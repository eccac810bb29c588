// Runs after examples/minimal_page.js in a page whose regions a host program wrote with the
// installed kit: the library read each of them. The account object is there (the settings
// region turned secure login on; this test's settings store is empty), KWTID passed (the account
// sync region's kwtId) and the token's cv is its challenge value, and the key pair signs.
/// <reference path="../demo/pagecheck.js" />
expectEqual(typeof account, 'object', 'typeof account');
const popToken = dataOf(account, 'signPopToken',
                       {kwtid: KWTID, method: 'GET', uri: 'https://id.example.org/me'});
expectEqual(claimsOf(popToken).cv, HOST_CHALLENGE, 'the token\'s cv');
expectResult(account, 'getJwkPublicKeyStr', {kwtid: KWTID + '-other'}, 'InvalidKwtId');
const jwk = dataOf(account, 'getJwkPublicKeyStr', {kwtid: KWTID});
expectEqual(jwk.length > 0, true, 'a JWK from the key-pair region');
dataOf(account, 'signLoginData', {kwtid: KWTID, signData: 'login data'});
console.log('the library read the three regions the kit wrote');
