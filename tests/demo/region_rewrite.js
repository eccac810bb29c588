// The host rewrites its regions while the page lives (host.regionCommand goes to orris-region).
/// <reference path="pagecheck.js" />
const firstJwk = dataOf(account, 'getJwkPublicKeyStr', {kwtid: HOST_KWTID});

// New sync values: the first call with the new kwtId reloads the region and passes; its token
// carries the new challenge value; the old kwtId is refused from then on.
expectEqual(host.regionCommand('write sync {"challengeValue":"cv-rewritten","kwtId":"kwt-rewritten"}'),
            'ok', 'rewriting the sync region');
const token = dataOf(account, 'signPopToken',
                     {kwtid: 'kwt-rewritten', method: 'GET', uri: 'https://id.example.org/me'});
expectEqual(claimsOf(token).cv, 'cv-rewritten', 'cv after the rewrite');
expectResult(account, 'getJwkPublicKeyStr', {kwtid: HOST_KWTID}, 'InvalidKwtId');

// The switch was decided once for the process: turning it off in the region changes nothing now.
host.regionCommand('write settings {"SecureLogin":false}');
const second = expectAccount(newAccountObject(), 'an account object after the switch was rewritten');
expectEqual(dataOf(second, 'getJwkPublicKeyStr', {kwtid: 'kwt-rewritten'}), firstJwk,
            'a new handler reads the same key pair');

// A key-pair region without a key reaches only handlers made afterwards.
host.regionCommand('write keypair {}');
const third = expectAccount(newAccountObject(), 'newAccountObject()');
expectEqual(dataOf(third, 'getJwkPublicKeyStr', {kwtid: 'kwt-rewritten'}), '',
            'JWK of a handler made after the key was withdrawn');
expectResult(third, 'signLoginData', {kwtid: 'kwt-rewritten', signData: 'x'}, 'SignFailed');
expectEqual(dataOf(account, 'getJwkPublicKeyStr', {kwtid: 'kwt-rewritten'}), firstJwk,
            'the first handler keeps its key');
dataOf(account, 'signLoginData', {kwtid: 'kwt-rewritten', signData: 'x'});

// The tool's refusals reach the page as exceptions.
let refused = '';
try {
  host.regionCommand('write nosuchregion {}');
} catch (e) {
  refused = e instanceof Error ? e.message : String(e);
}
expectEqual(refused.startsWith('host.regionCommand: the region tool answered "error:'), true,
            'a refused command throws: ' + refused);
console.log('region rewrites seen as the library should see them');
