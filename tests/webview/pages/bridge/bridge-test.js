// Shared helpers of the bridge test pages. Everything lives under one global, __velmoTest, so
// that a page can tell its own global from whatever the desktop bridge defines.
(function () {
    "use strict";

    var params = new URLSearchParams(window.location.search);
    var errors = [];
    window.addEventListener("error", function (event) {
        errors.push("error: " + (event.message || String(event.error)));
    });
    window.addEventListener("unhandledrejection", function (event) {
        errors.push("unhandledrejection: " + String(event.reason));
    });

    // Pongs and everything else this window receives, in order.
    var pongs = [];
    window.addEventListener("message", function (event) {
        var data = event.data;
        // A pong that a test page posts itself carries a marker and is not the bridge's.
        if (data && data.type === "velmo.tts.pong" && !data.fromPage) {
            pongs.push({ origin: event.origin, keys: Object.keys(data).sort() });
        }
    });

    function sleep(ms) {
        return new Promise(function (resolve) { setTimeout(resolve, ms); });
    }

    // Sends a report to the server that served this page. A page with an opaque origin cannot
    // read the answer, which is fine: only the request matters.
    function report(body) {
        body.url = window.location.href;
        body.errors = errors.slice();
        return fetch("/report", {
            method: "POST",
            mode: "no-cors",
            body: JSON.stringify(body)
        }).catch(function () {});
    }

    // Own property names of this window that a fresh same-origin window does not have. The
    // bridge runs in the top frame only, so a blank child frame serves as the baseline.
    function extraGlobals() {
        var frame = document.createElement("iframe");
        frame.style.display = "none";
        document.body.appendChild(frame);
        var baseline = {};
        try {
            Object.getOwnPropertyNames(frame.contentWindow).forEach(function (name) {
                baseline[name] = true;
            });
        } catch (e) {
            frame.remove();
            return null;
        }
        frame.remove();
        return Object.getOwnPropertyNames(window).filter(function (name) {
            return !baseline[name] && name !== "__velmoTest";
        }).sort();
    }

    function environment() {
        return {
            desktop: window.__VELMO_DESKTOP__,
            installed: window.__VELMO_DESKTOP_BRIDGE_INSTALLED__,
            shellApi: typeof (window.__VELMO_SHELL__ && window.__VELMO_SHELL__.invoke),
            ownOrigin: window.origin,
            extraGlobals: extraGlobals()
        };
    }

    // Fake answers settle a little later, as the shell's answers do after a round trip to the
    // native side; an answer in the same turn would hide the pending-probe cases.
    function later(value, reject) {
        return new Promise(function (resolve, rejectPromise) {
            setTimeout(function () { (reject ? rejectPromise : resolve)(value); }, 30);
        });
    }

    // Replaces or wraps the shell's page API so that every native call the bridge makes is seen.
    // The bridge looks the API up at each call, so a replacement made now takes effect.
    function installApi(mode, calls) {
        var real = window.__VELMO_SHELL__;
        function record(command, args) {
            calls.push({ command: command, args: JSON.parse(JSON.stringify(args)) });
        }
        var replacement;
        var answers = {
            "fake-yes": true, "fake-no": false, "fake-zero": 0
        };
        if (mode === "real") {
            return { mode: mode, applied: true };
        } else if (mode === "spy") {
            if (!real || typeof real.invoke !== "function") {
                return { mode: mode, applied: false, reason: "no shell page API" };
            }
            replacement = Object.create(real);
            replacement.invoke = function (command, args) {
                record(command, args);
                return real.invoke.call(real, command, args);
            };
        } else if (Object.prototype.hasOwnProperty.call(answers, mode)) {
            replacement = {
                invoke: function (command, args) {
                    record(command, args);
                    return later(command === "tts_available" ? answers[mode] : null, false);
                }
            };
        } else if (mode === "fake-reject") {
            replacement = {
                invoke: function (command, args) {
                    record(command, args);
                    return later("not permitted", true);
                }
            };
        } else if (mode === "fake-throw") {
            replacement = {
                invoke: function (command, args) {
                    record(command, args);
                    throw new Error("invoke failed");
                }
            };
        } else if (mode === "fake-nothen") {
            replacement = {
                invoke: function (command, args) {
                    record(command, args);
                    return true;
                }
            };
        } else if (mode === "none") {
            replacement = undefined;
        } else {
            return { mode: mode, applied: false, reason: "unknown mode" };
        }
        try {
            window.__VELMO_SHELL__ = replacement;
        } catch (e) {
            // A read-only global is reported below.
        }
        if (mode === "none" && window.__VELMO_SHELL__ !== undefined) {
            try { delete window.__VELMO_SHELL__; } catch (e) {}
        }
        return { mode: mode, applied: window.__VELMO_SHELL__ === replacement };
    }

    // Scenario settings come from the query string, else from /bridge/scenario.json on the same
    // server (so one build with a fixed panel address can run every scenario), else defaults.
    function settings() {
        if (params.has("scenario")) {
            var fromQuery = {};
            params.forEach(function (value, key) { fromQuery[key] = value; });
            return Promise.resolve(fromQuery);
        }
        return fetch("/bridge/scenario.json", { cache: "no-store" }).then(function (response) {
            return response.ok ? response.json() : {};
        }).catch(function () { return {}; });
    }

    window.__velmoTest = {
        params: params,
        pongs: pongs,
        errors: errors,
        sleep: sleep,
        report: report,
        environment: environment,
        installApi: installApi,
        settings: settings,
        copyCalls: []
    };
})();
