// The update client for pages: window.__SHELL__.updater. Whether a page may call these is
// decided natively by the command bridge, never here.
//
// check(options) passes its options through as the arguments of plugin:updater|check and
// resolves with null (no update) or an Update. The answer names the pending update by "rid";
// download, install and download_and_install receive { rid }.
//
// Progress: while download(onEvent) or downloadAndInstall(onEvent) runs, the service emits
// the event "updater://download/<rid>" with payloads { event: "Started", data: { contentLength } },
// { event: "Progress", data: { chunkLength } } and { event: "Finished" }; each payload is handed
// to onEvent.
(function () {
    "use strict";
    const shell = window.__SHELL__;
    if (!shell) {
        return;
    }

    async function withProgress(rid, onEvent, call) {
        if (typeof onEvent !== "function" || !shell.event) {
            return call();
        }
        const unlisten = await shell.event.listen("updater://download/" + rid, (event) =>
            onEvent(event.payload)
        );
        try {
            return await call();
        } finally {
            if (typeof unlisten === "function") {
                // Best effort: a listener left behind only receives events nobody sends.
                Promise.resolve(unlisten()).catch(() => {});
            }
        }
    }

    class Update {
        constructor(answer) {
            this.rid = answer.rid;
            this.version = answer.version;
            this.currentVersion = answer.currentVersion;
            this.date = answer.date ?? null;
            this.body = answer.body ?? null;
        }

        download(onEvent) {
            return withProgress(this.rid, onEvent, () =>
                shell.invoke("plugin:updater|download", { rid: this.rid })
            );
        }

        install() {
            return shell.invoke("plugin:updater|install", { rid: this.rid });
        }

        downloadAndInstall(onEvent) {
            return withProgress(this.rid, onEvent, () =>
                shell.invoke("plugin:updater|download_and_install", { rid: this.rid })
            );
        }
    }

    const updater = Object.freeze({
        check: async (options) => {
            const answer = await shell.invoke("plugin:updater|check", { ...options });
            return answer ? new Update(answer) : null;
        },
    });
    Object.defineProperty(shell, "updater", { value: updater, configurable: true });
})();
