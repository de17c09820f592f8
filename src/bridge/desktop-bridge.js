// Desktop bridge: runs at document start in the main window's top-level frame, before the
// panel's own scripts. The panel asks its parent frame for speech with "velmo.tts.*" messages, as
// it does inside the mobile shell; on the desktop its parent is this very window, so the bridge
// listens here and answers through the shell's native speech commands.
//
// Every failure is silent on purpose: if the bridge never answers a ping, the panel keeps its own
// web speech, which is better for the user than an error.
//
// The names between @ signs (the service domain, the shell's page global and its commands) are
// filled in when the program is built.
(function () {
    "use strict";

    if (window.__VELMO_DESKTOP_BRIDGE_INSTALLED__) {
        return;
    }
    window.__VELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELMO_DESKTOP__ = true;

    // The registrable domain of the web service, filled in when the program is built.
    var SERVICE_DOMAIN = "@VELMO_SERVICE_DOMAIN@";
    var MAX_TEXT = 400;
    var DEFAULT_LANG = "fa-IR";
    var DEFAULT_RATE = 1.0;
    var TYPE_PREFIX = "velmo.tts.";
    var PONG_TYPE = "velmo.tts.pong";
    var LOCAL_HOSTS = { "localhost": true, "127.0.0.1": true };

    // The built-ins are taken before any page script runs, so that a page replacing them later
    // cannot change how the bridge judges origins or settles its promises.
    var NativePromise = window.Promise;
    var promiseThen = NativePromise.prototype.then;
    var NativeURL = window.URL;
    var hasOwn = Object.prototype.hasOwnProperty;
    var charCodeAt = String.prototype.charCodeAt;
    var stringSlice = String.prototype.slice;
    // A document keeps its origin for its whole life, so it is read once.
    var ownOrigin = typeof window.origin === "string" ? window.origin : window.location.origin;

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;

    function isTrustedOrigin(origin) {
        if (origin === ownOrigin) {
            return true;
        }
        var host;
        try {
            host = new NativeURL(origin).hostname;
        } catch (e) {
            return false;
        }
        if (host === SERVICE_DOMAIN) {
            return true;
        }
        var suffix = "." + SERVICE_DOMAIN;
        if (host.length >= suffix.length &&
            host.substring(host.length - suffix.length) === suffix) {
            return true;
        }
        return hasOwn.call(LOCAL_HOSTS, host);
    }

    // The language tag as far as it is made of letters, digits, '-' and '_'. The speech client
    // takes only the letters before the first other character anyway; a line break or a blank
    // in what the panel sent never leaves the page.
    function languageTag(lang) {
        var end = 0;
        while (end < lang.length) {
            var c = charCodeAt.call(lang, end);
            var letterOrDigit = (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || (c >= 48 && c <= 57);
            if (!letterOrDigit && c !== 45 && c !== 95) {
                break;
            }
            end++;
        }
        return end === lang.length ? lang : stringSlice.call(lang, 0, end);
    }

    // The shell's page API is looked up at each call, so it does not matter whether the shell
    // defines it before or after this script runs.
    function callNative(command, args) {
        try {
            var shell = window["@PAGE_GLOBAL@"];
            var invoke = shell && shell.invoke;
            if (typeof invoke !== "function") {
                return undefined;
            }
            return invoke.call(shell, command, args);
        } catch (e) {
            return undefined;
        }
    }

    // The outcome of speak and stop is not looked at, but a rejection left unhandled would still
    // reach the page as an "unhandledrejection" event and the console.
    function ignoreOutcome(pending) {
        try {
            if (pending && typeof pending.then === "function") {
                pending.then(undefined, function () {});
            }
        } catch (e) {
            // Nothing to do: the outcome is not needed.
        }
    }

    function probeNativeTts() {
        if (nativeTtsProbed) {
            return NativePromise.resolve(nativeTtsAvailable);
        }
        nativeTtsProbed = true;
        var pending = callNative("@TTS_AVAILABLE@", {});
        var then;
        try {
            then = pending && pending.then;
        } catch (e) {
            then = undefined;
        }
        if (typeof then !== "function") {
            nativeTtsAvailable = false;
            return NativePromise.resolve(false);
        }
        return new NativePromise(function (resolve) {
            function unavailable() {
                nativeTtsAvailable = false;
                resolve(false);
            }
            try {
                then.call(pending, function (value) {
                    nativeTtsAvailable = !!value;
                    resolve(nativeTtsAvailable);
                }, unavailable);
            } catch (e) {
                unavailable();
            }
        });
    }

    function handleSpeak(data) {
        var text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
        if (text === "") {
            return;
        }
        var lang = typeof data.lang === "string" ? languageTag(data.lang) : DEFAULT_LANG;
        var rate = data.rate;
        // NaN fails both comparisons, so it falls back like the infinities and numeric strings.
        if (typeof rate !== "number" || !(rate > 0 && rate <= 2)) {
            rate = DEFAULT_RATE;
        }
        promiseThen.call(probeNativeTts(), function (available) {
            if (available) {
                ignoreOutcome(callNative("@TTS_SPEAK@", { text: text, lang: lang, rate: rate }));
            }
        });
    }

    function handleStop() {
        // A stop never starts the probe: without native speech there is nothing to stop.
        if (nativeTtsAvailable) {
            ignoreOutcome(callNative("@TTS_STOP@", {}));
        }
    }

    function handlePing(data, event) {
        var source = event.source || window;
        var origin = event.origin;
        promiseThen.call(probeNativeTts(), function (available) {
            if (!available) {
                return;
            }
            // An opaque sender cannot be named as a target, so the pong goes to any origin.
            var targetOrigin = origin === "null" ? "*" : origin;
            try {
                source.postMessage({ type: PONG_TYPE }, targetOrigin);
            } catch (e) {
                // The sender may have gone away or may not accept messages; that is its affair.
            }
        });
    }

    // The pong and any other "velmo.tts." type are deliberately absent, so the bridge's own pong
    // coming back to this window is ignored.
    var handlers = {
        "velmo.tts.speak": handleSpeak,
        "velmo.tts.stop": handleStop,
        "velmo.tts.ping": handlePing
    };

    function onMessage(event) {
        try {
            var data = event.data;
            if (!data) {
                return;
            }
            var type = data.type;
            if (typeof type !== "string" || type.indexOf(TYPE_PREFIX) !== 0) {
                return;
            }
            // The type is tested first, so unrelated traffic never costs an origin parse.
            if (!isTrustedOrigin(event.origin)) {
                return;
            }
            if (hasOwn.call(handlers, type)) {
                handlers[type](data, event);
            }
        } catch (e) {
            // Nothing from a message may escape into the page.
        }
    }

    window.addEventListener("message", onMessage, false);
})();
