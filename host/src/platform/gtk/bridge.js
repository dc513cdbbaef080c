// Injected at document start into the top frame of the application's own pages: gives
// the page the host bridge, `tavixHost.invoke(command, args)`. Outside the host window
// nothing injects this, so `tavixHost` does not exist there.
(() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavix;
  if (!channel || 'tavixHost' in window) return;

  // Taken now, before any page script runs, so the page cannot bend them later.
  const post = channel.postMessage.bind(channel);
  const { stringify, parse } = JSON;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;

  /**
   * Calls a host command.
   * @param {string} command one of the host's command names
   * @param {object} [args] the named arguments
   * @returns {Promise<any>} resolves with the command's record; rejects with the error text
   */
  const invoke = (command, args = {}) => {
    let message;
    try {
      message = stringify({ command: String(command), args });
    } catch (error) {
      return PromiseCtor.reject(String(error && error.message ? error.message : error));
    }
    return post(message).then(
      (text) => parse(text),
      (error) => {
        // The host replies with a plain text; WebKit wraps it in an Error.
        throw error instanceof ErrorCtor ? error.message : String(error);
      },
    );
  };

  Object.defineProperty(window, 'tavixHost', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
