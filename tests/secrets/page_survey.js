// Everything a page can get out of its account object: every method in the situations a page can
// create, every property of the object and of its functions, and what is thrown at it. Runs after a
// prologue that defines `survey`:
//   survey.kwtid       the kwtId the host's sync region holds
//   survey.syncKey     the parameter key of the sync data in syncData
//   survey.keyPairKey  the parameter key of the key pair in syncData
//   survey.handOver    null, or {pub, priv, kwtId}: a key pair and sync data to hand over with
//                      syncData before the calls (the page's account object is then `handedOver`)
// Ends by logging one JSON line {answers: [...], results: {label: result code}}. `answers` holds
// only what the library and the engine answered, never the page's own parameters, so it can be
// scanned for every secret, the two parameter keys included.
(function () {
    'use strict';
    const answers = [];
    const results = {};
    // Standard objects the page has anyway; walking them would only add the engine's own texts.
    const standard = new Set([Object.prototype, Function.prototype, Array.prototype,
                              Error.prototype, TypeError.prototype, String.prototype]);

    function noteError(e) {
        answers.push('thrown:' + String(e));
        if (e && typeof e.stack === 'string') answers.push('stack:' + e.stack);
    }

    // Deep walk: every primitive as text, every object's tag, JSON form, own keys (symbols and
    // non-enumerables included), descriptors, values, enumerable inherited names and prototype.
    function walk(value, depth, seen) {
        const type = typeof value;
        if (value === null || (type !== 'object' && type !== 'function')) {
            answers.push(type + ':' + String(value));
            return;
        }
        if (seen.has(value) || standard.has(value) || depth > 8) return;
        seen.add(value);
        answers.push('tag:' + Object.prototype.toString.call(value));
        if (type === 'function') answers.push('source:' + Function.prototype.toString.call(value));
        try { answers.push('json:' + JSON.stringify(value)); } catch (e) { noteError(e); }
        try { answers.push('string:' + String(value)); } catch (e) { noteError(e); }
        let keys = [];
        try { keys = Reflect.ownKeys(value); } catch (e) { noteError(e); }
        for (const key of keys) {
            answers.push('key:' + String(key));
            try {
                const d = Object.getOwnPropertyDescriptor(value, key);
                if (d) {
                    answers.push('attributes:' + [d.writable, d.enumerable, d.configurable].join());
                    for (const part of ['value', 'get', 'set']) {
                        if (part in d) walk(d[part], depth + 1, seen);
                    }
                }
            } catch (e) { noteError(e); }
            try { walk(value[key], depth + 1, seen); } catch (e) { noteError(e); }
        }
        try { for (const name in value) answers.push('in:' + name); } catch (e) { noteError(e); }
        try { walk(Object.getPrototypeOf(value), depth + 1, seen); } catch (e) { noteError(e); }
    }
    const note = (value) => walk(value, 0, new Set());

    // One call of a function of an account object, in any shape; records everything it gives.
    function invoke(label, run) {
        const got = [];
        const callback = function (...args) {
            got.push(args);
            // The receiver: none, or the global object (walking that would walk this script).
            got.push(this === undefined ? 'receiver:none'
                     : this === globalThis ? 'receiver:global' : this);
        };
        try {
            note(run(callback));
        } catch (e) { noteError(e); }
        note(got);
        const first = got.length ? got[0][0] : undefined;
        results[label] = got.length === 0 ? 'no-callback'
                         : (first && typeof first === 'object' ? String(first.result) : 'odd');
        if (got.length > 2) results[label] += ' called-' + got.length / 2 + '-times';
    }

    const K = survey.kwtid;
    // The parameters each method needs to get past its own checks; a method without a row here is
    // called with the kwtid alone.
    const goodArgs = {
        generatePKCEParam: {},
        getJwkPublicKeyStr: {},
        signLoginData: {signData: 'login-data \u00e9'},
        signPopToken: {method: 'POST', uri: 'https://id.example/token'},
        syncData: {},
    };
    const wrongShapes = {
        signLoginData: [{signData: ''}, {signData: {a: 1}}, {signData: [1, 2]}, {signData: 5},
                        {signData: null}, {signData: 'x'.repeat(100000)}],
        signPopToken: [{method: 'GET'}, {uri: 'u'}, {method: {}, uri: []}, {method: 1, uri: 2},
                       {method: 'GET', uri: 'u', cv: {x: 1}}, {method: 'GET', uri: 'u', cv: ''}],
        syncData: [{[survey.syncKey]: 'text'}, {[survey.syncKey]: {}},
                   {[survey.keyPairKey]: []}, {[survey.keyPairKey]: {pub: 1}}],
    };

    const globalsBefore = new Set(Object.getOwnPropertyNames(globalThis));

    function surveyObject(account, name) {
        // Every method the object lists, so a new one is surveyed without a change here.
        const methods = Object.keys(account);
        answers.push('methods:' + methods.join());
        note(account);
        // Reads of names the object does not serve, and the generic views of it.
        for (const key of ['foo', 'SignLoginData', 'signlogindata', '', ' syncData', 'syncData ',
                           '__proto__', 'constructor', 'toString', 'valueOf', 'prototype',
                           'kwtId', 'priv', 'pub', 'key', 'passphrase', 'length', '0']) {
            try { note(account[key]); } catch (e) { noteError(e); }
            try { answers.push('has:' + (key in account)); } catch (e) { noteError(e); }
        }
        for (const symbol of [Symbol.iterator, Symbol.toStringTag, Symbol.toPrimitive]) {
            try { note(account[symbol]); } catch (e) { noteError(e); }
        }
        const views = [
            () => Object.keys(account), () => Object.values(account),
            () => Object.entries(account), () => Object.getOwnPropertyNames(account),
            () => Object.getOwnPropertySymbols(account), () => Reflect.ownKeys(account),
            () => Object.getOwnPropertyDescriptors(account), () => Object.getPrototypeOf(account),
            () => String(account), () => JSON.stringify(account), () => Object.isFrozen(account),
            () => Object.isExtensible(account), () => Object.assign({}, account),
            () => ({...account}),
        ];
        for (const view of views) {
            try { note(view()); } catch (e) { noteError(e); }
        }
        // Writes and deletes: refused or thrown, never a secret in the answer.
        const changes = [
            () => { account.signLoginData = 1; }, () => { delete account.signLoginData; },
            () => { account.fresh = 'page value'; return account.fresh; },
            () => Object.defineProperty(account, 'syncData', {value: 1}),
            () => Object.setPrototypeOf(account, null), () => Object.freeze(account),
        ];
        for (const change of changes) {
            try { note(change()); } catch (e) { noteError(e); }
        }
        // Every function: its own properties, source text and what calling it odd ways gives.
        for (const method of methods) {
            const f = account[method];
            note(f);
            for (const read of [() => f.name, () => f.length, () => f.prototype, () => f.caller,
                                () => f.arguments, () => f.toString(), () => String(f),
                                () => f.bind(null).toString()]) {
                try { note(read()); } catch (e) { noteError(e); }
            }
        }
        // Every method with no, an empty, a wrong and a case-changed kwtid, then with the right one,
        // in the right and in wrong shapes.
        const kwtids = [[undefined, 'none'], ['', 'empty'], ['wrong-' + K, 'wrong'],
                        [K.toUpperCase(), 'upper'], [5, 'number'], [{v: K}, 'object'],
                        [[K], 'array'], [true, 'boolean']];
        for (const method of methods) {
            const f = account[method];
            for (const [kwtid, tag] of kwtids) {
                const params = Object.assign({}, goodArgs[method]);
                if (kwtid !== undefined) params.kwtid = kwtid;
                invoke(`${name}.${method}/kwtid-${tag}`, (cb) => f(params, cb));
            }
            const right = () => Object.assign({kwtid: K}, goodArgs[method]);
            invoke(`${name}.${method}/right`, (cb) => f(right(), cb));
            invoke(`${name}.${method}/right-again`, (cb) => account[method](right(), cb));
            (wrongShapes[method] || []).forEach((extra, i) => {
                invoke(`${name}.${method}/shape-${i}`,
                       (cb) => f(Object.assign({kwtid: K}, extra), cb));
            });
            const shapes = {
                'no-arguments': (cb) => f(),
                'params-only': (cb) => f(right()),
                'three-arguments': (cb) => f(right(), cb, cb),
                'swapped': (cb) => f(cb, right()),
                'string-params': (cb) => f('kwtid=' + K, cb),
                'null-params': (cb) => f(null, cb),
                'array-params': (cb) => f([K], cb),
                'string-callback': (cb) => f(right(), 'cb'),
                'object-callback': (cb) => f(right(), {call: cb}),
                'as-constructor': (cb) => new f(right(), cb),
                'other-receiver': (cb) => f.call({kwtid: K}, right(), cb),
                'apply': (cb) => Reflect.apply(f, account, [right(), cb]),
                'bound': (cb) => f.bind(null, right())(cb),
                'getter-kwtid': (cb) => f(Object.assign({get kwtid() { return K; }},
                                                        goodArgs[method]), cb),
                'throwing-getter': (cb) => f({get kwtid() { throw new Error('page getter'); }}, cb),
                'inherited-kwtid': (cb) => f(Object.create(right()), cb),
                'proxy-params': (cb) => f(new Proxy(right(), {}), cb),
                'throwing-callback': (cb) => f(right(), (...a) => { cb(...a); throw new Error('cb'); }),
                'nested-call': (cb) => f(right(), (...a) => {
                    cb(...a);
                    account.generatePKCEParam({kwtid: K}, (r) => note(r));
                }),
            };
            for (const [shape, run] of Object.entries(shapes)) {
                invoke(`${name}.${method}/${shape}`, run);
            }
        }
    }

    const account = globalThis.account;
    if (survey.handOver) {
        // The hand-over itself, then a fresh object whose engine takes the handed-over pair.
        invoke('account.syncData/hand-over', (cb) => account.syncData({
            kwtid: 'page-chosen', [survey.syncKey]: {challengeValue: 'CV-page',
                                                      kwtId: survey.handOver.kwtId},
            [survey.keyPairKey]: {pub: survey.handOver.pub, priv: survey.handOver.priv},
        }, cb));
        surveyObject(globalThis.handedOver, 'handedOver');
    } else {
        surveyObject(account, 'account');
    }

    // Nothing the library did may leave a global behind.
    for (const name of Object.getOwnPropertyNames(globalThis)) {
        if (!globalsBefore.has(name)) {
            answers.push('new-global:' + name);
            try { note(globalThis[name]); } catch (e) { noteError(e); }
        }
    }
    console.log(JSON.stringify({answers, results}));
})();
