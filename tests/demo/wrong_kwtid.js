// The page presents a kwtid the host did not write (KWTID): every method but syncData is refused,
// and so is one differing from the host's only in letter case, while the host's own passes.
/// <reference path="pagecheck.js" />
const calls = [
  ['generatePKCEParam', {}],
  ['getJwkPublicKeyStr', {}],
  ['signLoginData', {signData: 'login data'}],
  ['signPopToken', {method: 'POST', uri: 'https://id.example.org/oauth2/token'}],
];
for (const kwtid of [KWTID, HOST_KWTID.toUpperCase()]) {
  for (const [method, params] of calls) {
    expectResult(account, method, Object.assign({kwtid}, params), 'InvalidKwtId');
  }
  expectResult(account, 'syncData', {kwtid}, 'ok');
}
for (const [method, params] of calls) {
  dataOf(account, method, Object.assign({kwtid: HOST_KWTID}, params));
}
expectResult(account, 'signLoginData', {kwtid: '', signData: 'x'}, 'EmptyKwtId');
expectResult(account, 'syncData', {}, 'EmptyKwtId');
console.log('wrong kwtid refused with InvalidKwtId; the host\'s passes');
