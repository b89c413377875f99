#include "platform/webview/bridge_script.h"

#include <nlohmann/json.hpp>

#include "platform/webview/event_registry.h"

namespace tev::webview {

namespace {

constexpr std::string_view kIsolated = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'tev:' || location.host !== 'localhost') {
    return;
  }
  const handler = window.webkit.messageHandlers.tev;
  document.addEventListener('tev-bridge-invoke', function (event) {
    let request;
    try {
      request = JSON.parse(String(event.detail));
    } catch (error) {
      return;
    }
    const id = request.id;
    const reply = function (ok, value) {
      document.dispatchEvent(new CustomEvent('tev-bridge-reply', {
        detail: JSON.stringify({ id: id, ok: ok, value: value === undefined ? null : value }),
      }));
    };
    handler.postMessage(JSON.stringify({ cmd: request.cmd, args: request.args })).then(
      function (answer) {
        let envelope;
        try {
          envelope = JSON.parse(answer);
        } catch (error) {
          reply(false, 'the shell sent an unreadable answer');
          return;
        }
        reply(envelope.ok === true, envelope.value);
      },
      function (error) {
        reply(false, String((error && error.message) || error));
      });
  });
})();
)JS";

constexpr std::string_view kPagePrefix = R"JS((function () {
  'use strict';
  if (window.top !== window || location.protocol !== 'tev:' || location.host !== 'localhost') {
    return;
  }
  const label = )JS";

constexpr std::string_view kPageBody = R"JS(;
  const callbacks = new Map();
  const pending = new Map();
  let nextCallback = 1;
  let nextCall = 1;

  document.addEventListener('tev-bridge-reply', function (event) {
    let reply;
    try {
      reply = JSON.parse(String(event.detail));
    } catch (error) {
      return;
    }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function invokeBytes(cmd, bytes, options) {
    const headers = Object.assign({}, options && options.headers, { 'x-tev-invoke': '1' });
    return fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST', body: bytes, headers: headers,
    }).then(function (response) {
      return response.text().then(function (text) {
        let value = null;
        if (text) {
          try { value = JSON.parse(text); } catch (error) { value = text; }
        }
        if (response.ok) return value;
        throw value;
      });
    });
  }

  function invoke(cmd, args, options) {
    if (isBytes(args)) return invokeBytes(String(cmd), args, options);
    return new Promise(function (resolve, reject) {
      const id = nextCall++;
      let detail;
      try {
        detail = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      document.dispatchEvent(new CustomEvent('tev-bridge-invoke', { detail: detail }));
    });
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function runCallback(id, argument) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.fn === 'function') entry.fn(argument);
  }

  Object.defineProperty(window, '__TEV_DESKTOP__', { value: true });
  Object.defineProperty(window, '__TEV_BRIDGE__', {
    value: Object.freeze({
      label: label, invoke: invoke, transformCallback: transformCallback, runCallback: runCallback,
    }),
  });

  // Drag regions: an element marked data-tev-drag-region moves the window; a double-click on it
  // toggles maximise. A press on a control (or anything inside one) is the control's own, even
  // inside a drag region: a window move takes the pointer, and the release would never reach the
  // control. Elsewhere in the region the move starts only once the pointer has travelled a few
  // pixels with the button held, so a click on the region's empty space stays a click.
  const controls = 'button, a[href], input, select, textarea, label, summary, option, ' +
      '[contenteditable]:not([contenteditable="false"]), [role="button"], [role="link"], ' +
      '[role="checkbox"], [role="switch"], [role="radio"], [role="radiogroup"], [role="tab"], ' +
      '[role="tablist"], [role="menu"], [role="menubar"], [role="menuitem"], ' +
      '[role="menuitemcheckbox"], [role="menuitemradio"], [role="option"], [role="listbox"], ' +
      '[role="combobox"], [role="slider"], [role="spinbutton"], [role="textbox"], ' +
      '[role="searchbox"]';
  const dragThreshold = 4;
  let pressed = null;
  function startsDrag(target) {
    return target instanceof Element && target.closest('[data-tev-drag-region]') !== null &&
        target.closest(controls) === null;
  }
  document.addEventListener('mousedown', function (event) {
    pressed = null;
    if (event.button !== 0 || !startsDrag(event.target)) return;
    event.preventDefault();
    if (event.detail === 2) {
      invoke('plugin:window|internal_toggle_maximize', {}).catch(function () {});
      return;
    }
    pressed = { x: event.screenX, y: event.screenY };
  }, true);
  document.addEventListener('mousemove', function (event) {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) < dragThreshold &&
        Math.abs(event.screenY - pressed.y) < dragThreshold) return;
    pressed = null;
    invoke('plugin:window|start_dragging', {}).catch(function () {});
  }, true);
  document.addEventListener('mouseup', function () { pressed = null; }, true);
})();
)JS";

}  // namespace

std::string isolated_bridge_script() { return std::string(kIsolated); }

std::string page_bridge_script(std::string_view label) {
  return std::string(kPagePrefix) + to_script_json(nlohmann::json(std::string(label))) +
         std::string(kPageBody);
}

std::string reply_envelope(bool ok, const std::string& value_json) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)") + value_json + "}";
}

}  // namespace tev::webview
