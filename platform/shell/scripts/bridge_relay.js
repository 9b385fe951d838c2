// The one script that talks to native code. It runs in the shell's isolated script world, in the
// top frame only, at document start.
//
// The message handler it posts to exists in this world alone: the page's own scripts and every
// frame other than the top frame have no way to reach it. The page hands a call over as a DOM
// event with a JSON text as detail; the relay forwards the text untouched, together with the
// frame's origin as this world sees it. Native code never grants anything by that origin; it only
// uses it to drop calls that a page sent before the engine moved on to another page.
//
// Objects of this world (JSON, Promise, the DOM wrappers) are not the page's, so nothing the page
// does to its own globals changes what runs here.
(function () {
    "use strict";

    const requestEvent = "__shell_bridge_request";
    const answerEvent = "__shell_bridge_answer";
    const handler = window.webkit.messageHandlers.shellBridge;
    // A page decides how large its calls are. Past this bound (JavaScript characters of the
    // message handed to native code) a call is refused before it is parsed, copied or sent on;
    // native code refuses by the same bound and text (relay_text.h).
    const maxMessageLength = 8388608;
    const tooLarge =
        "the command call is too large: its message may hold at most 8388608 characters";
    // The start of every request window.__SHELL__.invoke() writes; an oversized request is
    // answered by the id read from there, without parsing the rest.
    const leadingId = /^\{"id":(\d{1,15}),/;

    function answer(id, ok, value) {
        const detail = JSON.stringify({ id: id, ok: ok, value: value });
        document.dispatchEvent(new CustomEvent(answerEvent, { detail: detail }));
    }

    document.addEventListener(requestEvent, function (event) {
        const detail = event.detail;
        if (typeof detail !== "string") {
            return;
        }
        if (detail.length > maxMessageLength) {
            const match = leadingId.exec(detail.substring(0, 32));
            if (match !== null) {
                answer(Number(match[1]), false, tooLarge);
            }
            return;
        }
        let id;
        try {
            id = JSON.parse(detail).id;
        } catch (error) {
            return;
        }
        const message = JSON.stringify({ origin: location.origin, request: detail });
        if (message.length > maxMessageLength) {
            answer(id, false, tooLarge);
            return;
        }
        handler.postMessage(message).then(
            function (reply) {
                let parsed;
                try {
                    parsed = JSON.parse(reply);
                } catch (error) {
                    answer(id, false, "invalid reply from the shell");
                    return;
                }
                answer(id, parsed.ok === true, parsed.value);
            },
            function (error) {
                answer(id, false, String(error && error.message ? error.message : error));
            }
        );
    });
})();
