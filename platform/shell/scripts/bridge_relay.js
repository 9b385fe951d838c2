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

    function answer(id, ok, value) {
        const detail = JSON.stringify({ id: id, ok: ok, value: value });
        document.dispatchEvent(new CustomEvent(answerEvent, { detail: detail }));
    }

    document.addEventListener(requestEvent, function (event) {
        const detail = event.detail;
        if (typeof detail !== "string") {
            return;
        }
        let id;
        try {
            id = JSON.parse(detail).id;
        } catch (error) {
            return;
        }
        const message = JSON.stringify({ origin: location.origin, request: detail });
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
