// Tells native code when the user starts an action on the page: a press of a mouse button, a key
// (not a modifier, not a key's repeat) or a touch (posts 0, or 2 for a character typed without
// Ctrl, Alt or Meta); and when a click activates a control of the page, a link or a button, not
// a text field or a blank part of the page (posts 1). Runs in
// the shell's isolated script world, in every frame (a click inside a frame of another site is
// the user's too), at document start, so its listeners come before any of the page's.
//
// The engine says whether a new-window request came from a user gesture, not from which one:
// window.open called 300 times in one click handler are 300 gestures. This report lets native
// code charge each action to one request. It leaves the web process as the event is dispatched,
// before any of the page's handlers can ask for a window, and after whatever the page did for
// the action before; so the rest of one click's loop never takes the next click. Only events the
// engine made from real input count (isTrusted); the page can neither make them nor stop these
// listeners, which belong to this world.
//
// A click on a control may lead to a download that the page's script starts a little later (an
// export that fetches its table first); a click elsewhere leads to none, and pays for none.
(function () {
    "use strict";

    const handler = window.webkit.messageHandlers.shellInput;
    const modifiers = new Set(["Alt", "AltGraph", "CapsLock", "Control", "Fn", "Meta", "NumLock",
                               "OS", "ScrollLock", "Shift", "Super", "Hyper", "Symbol"]);
    const report = () => handler.postMessage(0);
    const controls = "a[href], area[href], button, input[type=button], input[type=submit], " +
                     "input[type=image], input[type=reset], summary, [role=button], [role=link], " +
                     "[role=menuitem]";
    const options = { capture: true, passive: true };

    window.addEventListener("mousedown", (event) => {
        if (event.isTrusted) {
            report();
        }
    }, options);
    // Typing is no request for a file, whatever the page's handler of the key does.
    const isTyped = (event) => [...event.key].length === 1 && !event.ctrlKey && !event.altKey &&
                               !event.metaKey;
    window.addEventListener("keydown", (event) => {
        if (event.isTrusted && !event.repeat && !modifiers.has(event.key)) {
            handler.postMessage(isTyped(event) ? 2 : 0);
        }
    }, options);
    // A key that activates a control (Enter on a link or a button) is reported as a click too.
    const isControl = (node) => node instanceof Element && node.matches(controls);
    window.addEventListener("click", (event) => {
        if (event.isTrusted && event.composedPath().some(isControl)) {
            handler.postMessage(1);
        }
    }, options);
    window.addEventListener("touchstart", (event) => {
        if (event.isTrusted) {
            report();
        }
    }, options);
})();
