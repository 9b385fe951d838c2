// The global script object window.__SHELL__. Runs in the page's own script world, in the top
// frame only, at document start, before any other script of the shell or the page.
//
// Calls leave this world as a DOM event whose detail is a JSON text; the bridge relay, which runs
// in an isolated world of the same frame, forwards it to native code and answers with another
// event. Only texts cross between the worlds: a world cannot read the other world's objects.
// This object is a convenience for the page, not a trust boundary: whatever the page does here,
// native code judges every call by the page the engine has loaded, not by what the call says.
(function () {
    "use strict";

    if (window.__SHELL_INTERNALS__ !== undefined) {
        return;
    }

    const requestEvent = "__shell_bridge_request";
    const answerEvent = "__shell_bridge_answer";

    // Taken now, before the page's own scripts run and could replace them.
    const stringify = JSON.stringify;
    const parse = JSON.parse;
    const PromiseCtor = Promise;
    const MapCtor = Map;
    const CustomEventCtor = CustomEvent;
    const ArrayBufferCtor = ArrayBuffer;
    const Uint8ArrayCtor = Uint8Array;
    const isView = ArrayBuffer.isView;
    const arrayFrom = Array.from;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const addListener = EventTarget.prototype.addEventListener;
    const mapGet = Map.prototype.get;
    const mapSet = Map.prototype.set;
    const mapDelete = Map.prototype.delete;
    const defineProperty = Object.defineProperty;
    const freeze = Object.freeze;

    const pending = new MapCtor();
    const handlers = new MapCtor();
    let nextCallId = 1;
    let nextHandlerId = 1;

    function toBytes(value) {
        if (value instanceof ArrayBufferCtor) {
            return arrayFrom(new Uint8ArrayCtor(value));
        }
        if (isView(value)) {
            return arrayFrom(new Uint8ArrayCtor(value.buffer, value.byteOffset, value.byteLength));
        }
        return undefined;
    }

    addListener.call(document, answerEvent, function (event) {
        if (typeof event.detail !== "string") {
            return;
        }
        let answer;
        try {
            answer = parse(event.detail);
        } catch (error) {
            return;
        }
        const call = mapGet.call(pending, answer.id);
        if (call === undefined) {
            return;
        }
        mapDelete.call(pending, answer.id);
        if (answer.ok === true) {
            call.resolve(answer.value);
        } else {
            call.reject(answer.value);
        }
    });

    function invoke(key, args) {
        return new PromiseCtor(function (resolve, reject) {
            const id = nextCallId++;
            const request = { id: id, key: String(key) };
            const bytes = toBytes(args);
            if (bytes !== undefined) {
                request.bytes = bytes;
            } else {
                request.args = args === undefined || args === null ? {} : args;
            }
            let detail;
            try {
                detail = stringify(request);
            } catch (error) {
                reject(String(error));
                return;
            }
            mapSet.call(pending, id, { resolve: resolve, reject: reject });
            dispatch.call(document, new CustomEventCtor(requestEvent, { detail: detail }));
        });
    }

    function unlisten(event, eventId) {
        mapDelete.call(handlers, eventId);
        return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
    }

    function listen(event, handler) {
        const id = nextHandlerId++;
        mapSet.call(handlers, id, handler);
        return invoke("plugin:event|listen", { event: event, handler: id }).then(
            function () {
                return function () {
                    return unlisten(event, id);
                };
            },
            function (error) {
                mapDelete.call(handlers, id);
                throw error;
            }
        );
    }

    // Called by native code (in this world) to deliver an event to the handler registered
    // under message.id.
    function dispatchEvent(message) {
        const handler = mapGet.call(handlers, message.id);
        if (typeof handler === "function") {
            handler({ event: message.event, id: message.id, payload: message.payload });
        }
    }

    defineProperty(window, "__SHELL_INTERNALS__", {
        value: freeze({ dispatchEvent: dispatchEvent }),
        writable: false,
        configurable: false,
        enumerable: false,
    });
    // Not frozen: the services' page scripts attach their interfaces to it.
    defineProperty(window, "__SHELL__", {
        value: { invoke: invoke, event: { listen: listen, unlisten: unlisten } },
        writable: false,
        configurable: false,
        enumerable: true,
    });
})();
