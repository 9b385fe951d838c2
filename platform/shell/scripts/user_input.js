// Tells native code when the user starts an action on the page: a press of a mouse button, a key
// (not a modifier, not a key's repeat) or a touch. Runs in the shell's isolated script world, in
// every frame (a click inside a frame of another site is the user's too), at document start, so
// its listeners come before any of the page's.
//
// The engine says whether a new-window request came from a user gesture, not from which one:
// window.open called 300 times in one click handler are 300 gestures. This report lets native
// code charge each action to one request. It leaves the web process as the event is dispatched,
// before any of the page's handlers can ask for a window, and after whatever the page did for
// the action before; so the rest of one click's loop never takes the next click. Only events the
// engine made from real input count (isTrusted); the page can neither make them nor stop these
// listeners, which belong to this world.
(function () {
    "use strict";

    const handler = window.webkit.messageHandlers.shellInput;
    const modifiers = new Set(["Alt", "AltGraph", "CapsLock", "Control", "Fn", "Meta", "NumLock",
                               "OS", "ScrollLock", "Shift", "Super", "Hyper", "Symbol"]);
    const report = () => handler.postMessage(0);
    const options = { capture: true, passive: true };

    window.addEventListener("mousedown", (event) => {
        if (event.isTrusted) {
            report();
        }
    }, options);
    window.addEventListener("keydown", (event) => {
        if (event.isTrusted && !event.repeat && !modifiers.has(event.key)) {
            report();
        }
    }, options);
    window.addEventListener("touchstart", (event) => {
        if (event.isTrusted) {
            report();
        }
    }, options);
})();
