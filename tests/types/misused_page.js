// A page that gets the account object wrong in the ways a page developer might. The type check of
// this page must report an error on every line marked "misuse" and nowhere else: it shows that
// the declarations refuse what the library would answer with a code word, or not at all.
'use strict';

/** @param {unknown} value */
function use(value) { console.log(String(value)); }
// The kwtId and the sync data's parameter key, as the host tells them the page.
const kwtid = 'the kwtId the host wrote';
const SYNC_KEY = 'a deployment value';

account.signLogindata({kwtid, signData: 'x'}, use);  // misuse: no such method
account.generatePKCEParam({}, use);  // misuse: no kwtid
account.generatePKCEParam({kwtid: 5}, use);  // misuse: kwtid not a string
account.getJwkPublicKeyStr({kwtid});  // misuse: no callback
account.signLoginData({kwtid, signData: {account: 'a'}}, use);  // misuse: data not a string
account.signPopToken({kwtid, method: 'POST', url: 'https://id.example.org/t'}, use);  // misuse: url for uri
account.syncData({kwtid, [SYNC_KEY]: {challengeValue: 'cv'}}, use);  // misuse: no kwtId
account.syncData = () => {};  // misuse: the object's functions cannot be replaced

account.generatePKCEParam({kwtid}, (answer) => {
  use(answer.data.code_verifier);  // misuse: data before the result was checked
  if (answer.result === 'SignFailed') return;  // misuse: not a code this method gives
  if (answer.result === 'InvalidKwtID') return;  // misuse: misspelt code word
  if (answer.result === 'ok') use(answer.data.codeVerifier);  // misuse: no such member
});
account.signLoginData({kwtid, signData: 'x'}, (answer) => {
  if (answer.result === 'ok') use(answer.data.signature);  // misuse: the data is the text itself
});
account.syncData({kwtid}, (answer) => {
  if (answer.result === 'ok') use(answer.data.length);  // misuse: syncData gives no data
});

// The same calls made right pass.
account.signLoginData({kwtid, signData: 'x'}, use);
account.signPopToken({kwtid, method: 'POST', uri: 'https://id.example.org/t'}, use);
account.syncData({kwtid, [SYNC_KEY]: {challengeValue: 'cv', kwtId: 'k'}}, use);
account.generatePKCEParam({kwtid}, (answer) => {
  if (answer.result === 'GenerateCodeFail') return;
  if (answer.result === 'ok') use(answer.data.code_verifier);
});
