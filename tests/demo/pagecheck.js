// Helpers for the demo's page scripts, run first in the same page: calls that hand back what the
// callback got, and checks that throw (so orris-host fails) with what was expected and what came.
'use strict';

function answerOf(object, method, params) {
  let answer;
  object[method](params, (result) => { answer = result; });
  if (answer === undefined) throw new Error(method + ': the callback was not called');
  return answer;
}

function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(what + ': expected ' + JSON.stringify(expected) + ', got ' +
                    JSON.stringify(actual));
  }
}

function expectResult(object, method, params, code) {
  const answer = answerOf(object, method, params);
  expectEqual(answer.result, code, method + ' result');
  if (code !== 'ok') expectEqual('data' in answer, false, method + ' carries data on failure');
  return answer.data;
}

function dataOf(object, method, params) {
  return expectResult(object, method, params, 'ok');
}

function claimsOf(token) {
  const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/');
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  let bits = 0;
  let value = 0;
  let text = '';
  for (const c of part) {
    value = (value << 6) | alphabet.indexOf(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      text += '%' + ((value >> bits) & 0xff).toString(16).padStart(2, '0');
    }
  }
  return JSON.parse(decodeURIComponent(text));
}
