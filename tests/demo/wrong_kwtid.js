// The page presents a kwtid the host did not write (KWTID): every method but syncData is refused,
// and so is one differing from the host's only in letter case, while the host's own passes.
/// <reference path="pagecheck.js" />
/**
 * Every method but syncData, well formed, with the given kwtid.
 * @param {string} kwtid
 * @param {'ok' | 'InvalidKwtId'} code
 */
function expectFromEveryCheckedMethod(kwtid, code) {
  expectResult(account, 'generatePKCEParam', {kwtid}, code);
  expectResult(account, 'getJwkPublicKeyStr', {kwtid}, code);
  expectResult(account, 'signLoginData', {kwtid, signData: 'login data'}, code);
  expectResult(account, 'signPopToken',
               {kwtid, method: 'POST', uri: 'https://id.example.org/oauth2/token'}, code);
}
// A method the object gains is checked here too: the page's list above must grow with it.
expectEqual(Object.keys(account).join(),
            'generatePKCEParam,getJwkPublicKeyStr,signLoginData,signPopToken,syncData',
            'the methods this page checks');
for (const kwtid of [KWTID, HOST_KWTID.toUpperCase()]) {
  expectFromEveryCheckedMethod(kwtid, 'InvalidKwtId');
  expectResult(account, 'syncData', {kwtid}, 'ok');
}
expectFromEveryCheckedMethod(HOST_KWTID, 'ok');
expectResult(account, 'signLoginData', {kwtid: '', signData: 'x'}, 'EmptyKwtId');
// @ts-expect-error: a call without a kwtid, which the library answers with EmptyKwtId
expectResult(account, 'syncData', {}, 'EmptyKwtId');
console.log('wrong kwtid refused with InvalidKwtId; the host\'s passes');
