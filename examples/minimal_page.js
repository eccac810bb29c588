// The smallest sign-in page: a PKCE pair for the authorisation request and a proof-of-possession
// token for the token request. Every method answers through its callback, once, before the call
// returns. KWTID is the kwtId the host wrote into its account sync record, which the demo's
// renderer gives the page as a global (orris-host --define KWTID=...); the suite's own pages get it
// from the suite. OrrisAuth.AnswerOf comes with the installed declarations (docs/pages.md).
'use strict';

if (typeof account === 'undefined') throw new Error('secure login is off: no account object');

/** @type {OrrisAuth.AnswerOf<'generatePKCEParam'> | undefined} */
let pkce;
account.generatePKCEParam({kwtid: KWTID}, (answer) => { pkce = answer; });
if (pkce === undefined || pkce.result !== 'ok') throw new Error('no PKCE pair: ' + pkce?.result);
console.log('code_challenge ' + pkce.data.code_challenge);

/** @type {OrrisAuth.AnswerOf<'signPopToken'> | undefined} */
let token;
account.signPopToken({kwtid: KWTID, method: 'POST', uri: 'https://id.example.org/oauth2/token'},
                     (answer) => { token = answer; });
if (token === undefined || token.result !== 'ok') throw new Error('no token: ' + token?.result);
console.log('token ' + token.data);
