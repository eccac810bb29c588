// The secure-login switch is on: `account` is there, and every further object from the entry point
// is a new one that serves the same key pair.
/// <reference path="pagecheck.js" />
expectEqual(typeof account, 'object', 'typeof account');
// Which names the object has is the bridge tests' to check, against the library's own table.
expectEqual(Object.values(account).length > 0 &&
                Object.values(account).every((value) => typeof value === 'function'),
            true, 'the account object holds functions only');
const jwkOfAccount = dataOf(account, 'getJwkPublicKeyStr', {kwtid: KWTID});
const another = expectAccount(newAccountObject(), 'newAccountObject()');
expectEqual(another !== account, true, 'newAccountObject() gives a new object');
expectEqual(dataOf(another, 'getJwkPublicKeyStr', {kwtid: KWTID}), jwkOfAccount,
            'the new object\'s JWK');
// The host's plumbing for new objects leaves nothing behind in the page's global scope.
expectEqual(Object.getOwnPropertyNames(globalThis).filter((n) => n.startsWith('__orris')).join(),
            '', 'host globals left in the page');
console.log('account object present; a second one serves the same key');
