// The shell's page API, installed into the top-level document of every page before the page's
// own scripts run. The extension evaluates this text as a function expression and calls it with
// a native function bound to this document, `send`, which carries one call to the UI process, and
// `mayCall`, whether this document is on an origin that may call the shell at all. It returns the
// function that delivers events to this document, which the extension keeps out of the page's
// reach.
// The names between @ signs are filled in when the script is embedded.
(function (send, mayCall) {
    'use strict';
    // The page may replace any global or prototype later; the API keeps the originals it uses to
    // build a call, so that nothing but the call's own arguments decides what is sent.
    const apply = Reflect.apply;
    const ownKeys = Reflect.ownKeys;
    const PromiseCtor = Promise;
    const promiseThen = Promise.prototype.then;
    const MapCtor = Map;
    const StringCtor = String;
    const Uint8ArrayCtor = Uint8Array;
    const parseJson = JSON.parse;
    const stringify = JSON.stringify;
    const getPrototypeOf = Object.getPrototypeOf;
    const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
    const hasOwn = Object.prototype.hasOwnProperty;
    const ObjectPrototype = Object.prototype;
    const defineProperty = Object.defineProperty;
    const freeze = Object.freeze;
    const queueTask = queueMicrotask;
    const indexOf = String.prototype.indexOf;
    const stringSlice = String.prototype.slice;
    const isView = ArrayBuffer.isView;
    const bufferByteLength = getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
    const encoder = new TextEncoder();
    const encode = TextEncoder.prototype.encode;
    const encodeInto = TextEncoder.prototype.encodeInto;
    const fromBase64 = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64 : null;

    const QUOTED_NAME_LIMIT = @QUOTED_NAME_LIMIT@;
    const UPDATE_CHUNK = '@UPDATE_CHUNK@';
    // The forms in which `send` takes a call's body: the JSON text in `buffer`, the arguments
    // themselves (an ArrayBuffer or a view of one), or the decoded data of an update piece.
    const BODY_JSON_TEXT = '@BODY_JSON_TEXT@';
    const BODY_VALUE = '@BODY_VALUE@';
    const BODY_PIECE = '@BODY_PIECE@';
    // The JSON text of a call is encoded into this buffer, which is kept for the next call up to
    // this size; the native side copies it into the message before `send` returns.
    const KEEP_BUFFER = 16 * 1024 * 1024;
    let buffer = new Uint8ArrayCtor(4096);
    let capacity = 4096;

    function isArrayBuffer(value) {
        try {
            apply(bufferByteLength, value, []);
            return true;
        } catch (e) {
            return false;
        }
    }

    function hasOwnProperty(object, key) {
        return apply(hasOwn, object, [key]);
    }

    const CANNOT_BE_SENT = 'arguments cannot be sent: ';

    // Why the JSON step threw: the engine's own message ("cannot serialize cyclic structures",
    // "Maximum call stack size exceeded"), read from the error's own data property so that no
    // getter of the page's runs here, or the thrown value as text.
    function reasonOf(error) {
        try {
            const message = error !== null && typeof error === 'object'
                ? getOwnPropertyDescriptor(error, 'message') : undefined;
            if (message !== undefined && typeof message.value === 'string') {
                return message.value;
            }
            return StringCtor(error);
        } catch (e) {
            return 'they cannot be written as JSON';
        }
    }

    // The arguments' JSON text, exactly as JSON.stringify writes it, or null when JSON cannot
    // express them (a function, undefined); the reason when writing them throws (a cycle, a
    // BigInt, a nesting too deep for the engine), which the call is refused with: the shell
    // would otherwise see arguments that are not there and name a missing one.
    function toJson(value) {
        try {
            const json = stringify(value);
            return {json: typeof json === 'string' ? json : 'null', reason: null};
        } catch (e) {
            return {json: null, reason: reasonOf(e)};
        }
    }

    function reserve(bytes) {
        if (capacity < bytes) {
            buffer = new Uint8ArrayCtor(bytes);
            capacity = bytes;
        }
    }

    // Encodes `json` into the buffer; the number of bytes written. Most JSON is ASCII, so the
    // buffer first gets one byte a code unit, and three (the most UTF-8 needs) only when that
    // was not enough.
    function encodeJson(json) {
        const units = json.length;
        reserve(units + 64);
        let result = apply(encodeInto, encoder, [json, buffer]);
        if (result.read !== units) {
            reserve(units * 3 + 64);
            result = apply(encodeInto, encoder, [json, buffer]);
        }
        return result.written;
    }

    // The `data` of an update piece decoded in the page, or null whenever sending the JSON text
    // could come out differently: the arguments must be a plain object whose JSON text would hold
    // nothing but what is read here, and `data` plain base64 text, which the engine's decoder and
    // the shell's lenient one read alike. The engine's decoder also skips form feeds, which the
    // shell refuses, and it throws on what the shell might still read otherwise; both then take
    // the JSON path, where the shell decides.
    function decodedPiece(value) {
        if (fromBase64 === null || value === null || typeof value !== 'object' ||
            getPrototypeOf(value) !== ObjectPrototype || hasOwnProperty(ObjectPrototype, 'toJSON')) {
            return null;
        }
        const keys = ownKeys(value);
        let data = null;
        for (let i = 0; i < keys.length; i++) {
            const key = keys[i];
            if (typeof key === 'symbol') {
                continue;
            }
            const descriptor = getOwnPropertyDescriptor(value, key);
            if (descriptor === undefined || !hasOwnProperty(descriptor, 'value') ||
                key === 'toJSON') {
                return null;
            }
            const item = descriptor.value;
            if ((item !== null && typeof item === 'object') || typeof item === 'bigint') {
                return null;
            }
            if (key === 'data') {
                if (!descriptor.enumerable || typeof item !== 'string') {
                    return null;
                }
                data = item;
            }
        }
        if (data === null || apply(indexOf, data, ['\f']) !== -1) {
            return null;
        }
        try {
            return apply(fromBase64, Uint8ArrayCtor, [data]);
        } catch (e) {
            return null;
        }
    }

    let lastName = null;
    let lastNameBytes = null;

    function invoke(cmd, args) {
        return new PromiseCtor(function (resolve, reject) {
            const name = StringCtor(cmd);
            if (!mayCall) {
                // Nothing of the call travels; the refusal quotes no more of the name than this.
                const quoted = name.length > QUOTED_NAME_LIMIT
                    ? apply(stringSlice, name, [0, QUOTED_NAME_LIMIT + 1]) : name;
                send(apply(encode, encoder, [quoted]), BODY_JSON_TEXT, null, 0, resolve, reject);
                return;
            }
            // The name is sent whole; a lone surrogate half in it becomes U+FFFD. A page calls
            // the same command many times in a row, so the last name's bytes are kept; `send`
            // copies them before it returns.
            if (name !== lastName) {
                lastName = name;
                lastNameBytes = apply(encode, encoder, [name]);
            }
            const nameBytes = lastNameBytes;
            const value = args === undefined ? {} : args;
            if (isView(value) || isArrayBuffer(value)) {
                send(nameBytes, BODY_VALUE, value, 0, resolve, reject);
                return;
            }
            const piece = name === UPDATE_CHUNK ? decodedPiece(value) : null;
            if (piece !== null) {
                send(nameBytes, BODY_PIECE, piece, 0, resolve, reject);
                return;
            }
            const written = toJson(value);
            if (written.json === null) {
                reject(CANNOT_BE_SENT + written.reason);
                return;
            }
            const length = encodeJson(written.json);
            send(nameBytes, BODY_JSON_TEXT, buffer, length, resolve, reject);
            if (capacity > KEEP_BUFFER) {
                buffer = new Uint8ArrayCtor(4096);
                capacity = 4096;
            }
        });
    }

    const listeners = new MapCtor();
    let nextListenerId = 1;

    function listen(event, handler) {
        if (typeof handler !== 'function') {
            return PromiseCtor.reject('event handler must be a function');
        }
        const name = StringCtor(event);
        const id = nextListenerId++;
        return apply(promiseThen, invoke('@EVENT_LISTEN@', { event: name, handler: id }), [function () {
            listeners.set(id, { event: name, handler: handler });
            let listening = true;
            return function unlisten() {
                if (!listening) {
                    return PromiseCtor.resolve(null);
                }
                listening = false;
                listeners.delete(id);
                return invoke('@EVENT_UNLISTEN@', { event: name, eventId: id });
            };
        }]);
    }

    // A document restored from the back/forward cache is a new document to the shell, which
    // forgot its listeners when the main frame left it; they are named to the shell again, under
    // their old ids, before any of the page's own handlers of the restore run.
    const addEventListener = EventTarget.prototype.addEventListener;
    apply(addEventListener, window, ['pageshow', function (event) {
        if (!event.persisted) {
            return;
        }
        for (const [id, entry] of listeners) {
            apply(promiseThen, invoke('@EVENT_LISTEN@', { event: entry.event, handler: id }),
                  [null, function () {}]);
        }
    }]);

    function dispatch(name, payloadJson) {
        let payload;
        try {
            payload = parseJson(payloadJson);
        } catch (e) {
            return;
        }
        for (const [id, entry] of listeners) {
            if (entry.event !== name) {
                continue;
            }
            try {
                entry.handler({ event: name, id: id, payload: payload });
            } catch (error) {
                // A failing handler must not keep the others from the event; the error still
                // reaches the console as an uncaught exception.
                queueTask(function () { throw error; });
            }
        }
    }

    defineProperty(window, '@PAGE_GLOBAL@', {
        value: freeze({ invoke: invoke, event: freeze({ listen: listen }) }),
        enumerable: false,
        writable: false,
        configurable: false,
    });
    return dispatch;
})
