// Sends certain link clicks to the opener service instead of the web view: a link meant for a
// new window (target _blank, or Ctrl or Shift held) to a web, mail or phone address. Every other
// click is left alone, so the web view navigates or asks for a new window as usual.
(function () {
    "use strict";
    const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);

    // Bubble phase on window: the page's own handlers have run by then, and a click they
    // cancelled is theirs.
    window.addEventListener("click", (event) => {
        const shell = window.__SHELL__;
        if (!shell || event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
            return;
        }
        // The path crosses open shadow roots, so a link inside a component is found too.
        const link = event.composedPath().find((node) => node.nodeName === "A");
        if (!link || !link.href) {
            return;
        }
        // Target keywords such as "_blank" are matched case-insensitively by browsers.
        const target = (link.target || "").toLowerCase();
        if (target !== "_blank" && !event.ctrlKey && !event.shiftKey) {
            return;
        }
        let url;
        try {
            url = new URL(link.href, document.baseURI);
        } catch {
            return;
        }
        if (!schemes.has(url.protocol)) {
            return;
        }
        event.preventDefault();
        // Not awaited: the click must not wait for the answer. A refusal is expected while no
        // page is granted the command; swallow it so it is not reported as unhandled.
        try {
            Promise.resolve(shell.invoke("plugin:opener|open_url", { url: url.href })).catch(() => {});
        } catch {
            // An invoke that throws instead of rejecting is treated the same.
        }
    });
})();
