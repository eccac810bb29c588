// Runs after examples/signin.js in the same page and prints a RESULT line whose signature and token
// do not belong together: the demo's independent check must refuse both.
/// <reference path="../../examples/signin.js" />
console.log('RESULT verifier=' + pkce.code_verifier + ' challenge=' + pkce.code_challenge +
            ' jwk=' + jwk + ' data_hex=' + textToHex(loginData + ' ') + ' signature=' + signature +
            ' token=' + parts[0] + '.' + parts[1] + '.' + signature);
