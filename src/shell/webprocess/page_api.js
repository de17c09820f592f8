// The shell's page API, installed into the top-level document of every page before the page's
// own scripts run. The extension evaluates this text as a function expression and calls it with
// two native functions bound to this document: `send` carries one call to the UI process, and
// `setDispatch` hands the extension the function that delivers events to this document.
// The names between @ signs are filled in when the script is embedded.
(function (send, setDispatch) {
    'use strict';
    // The page may replace these globals later; the API keeps the originals.
    const PromiseCtor = Promise;
    const MapCtor = Map;
    const parseJson = JSON.parse;
    const defineProperty = Object.defineProperty;
    const freeze = Object.freeze;
    const queueTask = queueMicrotask;

    function invoke(cmd, args) {
        return new PromiseCtor(function (resolve, reject) {
            send(String(cmd), args === undefined ? {} : args, resolve, reject);
        });
    }

    const listeners = new MapCtor();
    let nextListenerId = 1;

    function listen(event, handler) {
        if (typeof handler !== 'function') {
            return PromiseCtor.reject('event handler must be a function');
        }
        const name = String(event);
        const id = nextListenerId++;
        return invoke('@EVENT_LISTEN@', { event: name, handler: id }).then(function () {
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
        });
    }

    setDispatch(function (name, payloadJson) {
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
    });

    defineProperty(window, '@PAGE_GLOBAL@', {
        value: freeze({ invoke: invoke, event: freeze({ listen: listen }) }),
        enumerable: false,
        writable: false,
        configurable: false,
    });
})
