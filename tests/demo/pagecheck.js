// Helpers for the demo's page scripts, run first in the same page: calls that hand back what the
// callback got, and checks that throw (so orris-host fails) with what was expected and what came.
'use strict';

/**
 * What the callback got from one call of an account object's method.
 * @template {OrrisAuth.MethodName} M
 * @param {OrrisAuth.Account} object
 * @param {M} method
 * @param {OrrisAuth.ParamsOf<M>} params
 * @returns {OrrisAuth.AnswerOf<M>}
 */
function answerOf(object, method, params) {
  /** @type {OrrisAuth.AnswerOf<M>[]} */
  const answers = [];
  object[method](params, (answer) => { answers.push(answer); });
  if (answers.length !== 1) {
    throw new Error(method + ': the callback was called ' + answers.length + ' times');
  }
  return answers[0];
}

/**
 * @template T
 * @param {T} actual
 * @param {T} expected
 * @param {string} what
 */
function expectEqual(actual, expected, what) {
  if (actual !== expected) {
    throw new Error(what + ': expected ' + JSON.stringify(expected) + ', got ' +
                    JSON.stringify(actual));
  }
}

/**
 * @template {OrrisAuth.MethodName} M
 * @param {OrrisAuth.Account} object
 * @param {M} method
 * @param {OrrisAuth.ParamsOf<M>} params
 * @param {OrrisAuth.ResultOf<M>} code
 */
function expectResult(object, method, params, code) {
  const answer = answerOf(object, method, params);
  expectEqual(answer.result, code, method + ' result');
  if (code !== 'ok') expectEqual('data' in answer, false, method + ' carries data on failure');
}

/**
 * @template {OrrisAuth.MethodName} M
 * @param {OrrisAuth.Account} object
 * @param {M} method
 * @param {OrrisAuth.ParamsOf<M>} params
 * @returns {OrrisAuth.DataOf<M>}
 */
function dataOf(object, method, params) {
  const answer = answerOf(object, method, params);
  if (answer.result !== 'ok') {
    throw new Error(method + ' result: expected "ok", got ' + JSON.stringify(answer.result));
  }
  return answer.data;
}

/**
 * An account object, not null.
 * @param {OrrisAuth.Account | null} object
 * @param {string} what
 * @returns {OrrisAuth.Account}
 */
function expectAccount(object, what) {
  if (object === null) throw new Error(what + ': expected an account object, got null');
  return object;
}

/** @param {string} token */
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
