// The secure-login switch is off: the entry point gives no object, now or later.
/// <reference path="pagecheck.js" />
expectEqual(typeof account, 'undefined', 'typeof account');
expectEqual(newAccountObject(), null, 'newAccountObject()');
console.log('no account object, as the switch is off');
