/*
 * Builds the JavaScript through which a page talks to the shell, with a label and a media address
 * written into it as string literals. In the page, a call becomes JSON text posted to a WebKit
 * message handler, and its reply is unpacked into a plain value, a longer text picked up by token,
 * or an ArrayBuffer. Events come the other way, through a dispatch function that parses the
 * payload and hands it to the matching listeners. Listeners, waiting answers and reused buffers
 * live in one closure, so a reload of the page starts with none of them.
 */
#include "shell/gtk/bridge_script.hpp"

#include <fmt/format.h>

namespace bm::shell::gtk {

namespace {

// The two markers between @ signs stand without quotes, since the literal that bridge_script puts
// there brings its own. The put function must be on window before this runs: it is read once, then
// deleted. Bytes and the reply naming their token may come in either order: `arrived` holds early
// bytes and `waiting` an early reply, each for ten seconds. listen() stores its handler before
// telling the shell, so an event that overtakes the reply still reaches it, and removes it if the
// call fails. A second run in the same document returns at once and keeps the existing listeners.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__BRINDLEMOOR__ !== undefined) return;
  const channel = window.webkit.messageHandlers.brindlemoor;
  const label = @LABEL@;
  // The local-file protocol's loopback form, for media elements (empty: none).
  const mediaBase = @MEDIA@;
  const listeners = new Map();  // id -> {event, handler}
  let nextId = 1;

  const encodePath = (path) =>
    String(path).split('/').map(encodeURIComponent).join('/').replace(/^(?!\/)/, '/');
  const text = (e) => (e instanceof Error ? e.message : String(e));
  // A raw answer waits at a one-time loopback address (a message reply cannot
  // carry an ArrayBuffer). A fetch the server closed before answering (every
  // place held by answers that had not yet stalled) is tried once more, after
  // the time in which a stalled answer gives its place up.
  const receive = async (url) => {
    const get = () => fetch(url, { cache: 'no-store', credentials: 'omit' });
    let response;
    try {
      response = await get();
    } catch {
      await new Promise((resolve) => setTimeout(resolve, 3500));
      response = await get();
    }
    if (!response.ok) throw `status ${response.status}`;
    return response.arrayBuffer();
  };
  // Raw answers handed over by the shell's web-process extension, by token.
  const arrived = new Map();
  const waiting = new Map();
  const take = (cmd, token) => {
    const buffer = arrived.get(token);
    if (buffer !== undefined) {
      arrived.delete(token);
      return buffer;
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiting.delete(token);
        reject(`Could not read the answer of ${cmd}`);
      }, 10000);
      waiting.set(token, (b) => {
        clearTimeout(timer);
        resolve(b);
      });
    });
  };
  Object.defineProperty(window, '__BRINDLEMOOR_BYTES__', {
    value: (token, buffer) => {
      const resolve = waiting.get(token);
      if (resolve === undefined) {
        arrived.set(token, buffer);
        // Normally taken at once; one whose reply went to a page since
        // reloaded is not kept.
        setTimeout(() => arrived.delete(token), 10000);
        return;
      }
      waiting.delete(token);
      resolve(buffer);
    },
  });

  // One buffer the page is done with, for the next raw answer of its length.
  let spare = null;
  Object.defineProperty(window, '__BRINDLEMOOR_SPARE__', {
    value: (size) => {
      if (spare === null || spare.byteLength !== size) return undefined;
      const buffer = spare;
      spare = null;
      return buffer;
    },
  });

  // Large arguments go ahead of their message in a memory file, by token,
  // where the shell's web-process extension offers it.
  const put = typeof window.__BRINDLEMOOR_PUT__ === 'function' ? window.__BRINDLEMOOR_PUT__ : null;
  delete window.__BRINDLEMOOR_PUT__;
  // The text goes as its UTF-8 bytes, made here into one buffer kept between
  // calls: handed over as a string it would be copied whole several times.
  const encoder = new TextEncoder();
  let encoded = new Uint8Array(0);
  const utf8 = (text) => {
    for (;;) {
      const { read, written } = encoder.encodeInto(text, encoded);
      if (read === text.length) return encoded.subarray(0, written);
      encoded = new Uint8Array(Math.max(2 * encoded.length, text.length + (text.length >> 2)));
    }
  };
  const message = (cmd, argsText) => {
    const name = JSON.stringify(cmd);
    const token = put !== null && argsText.length >= 65536 ? put(utf8(argsText)) : null;
    return typeof token === 'string'
      ? `{"cmd":${name},"argsToken":${JSON.stringify(token)}}`
      : `{"cmd":${name},"args":${argsText}}`;
  };

  // Raw bytes (a typed array) beside the arguments go in a memory file of
  // their own; there is no other way for them.
  const messageWithData = (cmd, argsText, data) => {
    const token = put !== null && ArrayBuffer.isView(data) ? put(data) : null;
    if (typeof token !== 'string') throw `Command ${cmd} could not send its data`;
    return message(cmd, argsText).slice(0, -1) + `,"dataToken":${JSON.stringify(token)}}`;
  };

  // Messages and answers travel as JSON text: a structured copy of a large
  // object (a project, a storage listing) costs seconds, one string little.
  const send = (cmd, args) => sendText(cmd, () => message(cmd, JSON.stringify(args) ?? 'null'));
  // The shell answers in the reply's error text (see the page channel): an
  // answer is the JSON of an object with "ok"; any other rejection is WebKit's.
  const answerIn = (e) => {
    let reply;
    try {
      reply = JSON.parse(e instanceof Error ? e.message : '');
    } catch {
      throw e;
    }
    if (reply === null || typeof reply !== 'object' || typeof reply.ok !== 'boolean') throw e;
    return reply;
  };
  const sendText = async (cmd, message) => {
    let reply;
    try {
      reply = await channel.postMessage(message()).catch(answerIn);
      if (typeof reply === 'string') reply = JSON.parse(reply);
      // A large answer's text waits in a memory file.
      if (reply !== null && typeof reply === 'object' && typeof reply.textToken === 'string')
        reply = JSON.parse(new TextDecoder().decode(await take(cmd, reply.textToken)));
    } catch (e) {
      throw text(e);
    }
    if (reply === null || typeof reply !== 'object') throw `Command ${cmd} ended without an answer`;
    if (reply.ok === false) throw reply.error;
    if (typeof reply.bytesToken === 'string') return take(cmd, reply.bytesToken);
    if (typeof reply.bytes === 'string') {
      try {
        return await receive(reply.bytes);
      } catch (e) {
        throw `Could not read the answer of ${cmd}: ${text(e)}`;
      }
    }
    return reply.value;
  };

  const stop = (event, id) => {
    if (!listeners.delete(id)) return;
    send('shell:unlisten', { event, id }).catch(() => {});
  };

  const api = {
    label,
    invoke: (name, args = {}) => send(String(name), args),
    invokeJson: (name, argsJson) => sendText(String(name), () => message(String(name), String(argsJson))),
    invokeWithData: (name, args, data) =>
      sendText(String(name), () => messageWithData(String(name), JSON.stringify(args) ?? 'null', data)),
    sendsData: put !== null,
    invokeBytes: async (name, args = {}) => {
      const value = await send(String(name), args);
      if (!(value instanceof ArrayBuffer)) throw `Command ${name} did not answer bytes`;
      return value;
    },
    spareBytes: (buffer) => {
      if (buffer instanceof ArrayBuffer) spare = buffer;
    },
    listen: async (event, handler) => {
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      try {
        await send('shell:listen', { event: String(event), id });
      } catch (e) {
        listeners.delete(id);
        throw e;
      }
      return () => stop(String(event), id);
    },
    unlisten: (event, handler) => {
      for (const [id, l] of [...listeners]) {
        if (l.event === String(event) && l.handler === handler) stop(l.event, id);
      }
    },
    emit: async (event, payload) => {
      await send('shell:emit', { event: String(event), payload: payload === undefined ? null : payload });
    },
    startDrag: async (paths, icon) => {
      await send('shell:start_drag', { paths, icon: icon === undefined ? null : icon });
    },
    fileUrl: (path) => 'brindlemoor-file://localhost' + encodePath(path),
    mediaUrl: (path) => (mediaBase === '' ? 'brindlemoor-file://localhost' : mediaBase) + encodePath(path),
    hide: async () => {
      await send('shell:hide', {});
    },
  };

  const dispatch = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const l of [...listeners.values()]) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  Object.defineProperty(window, '__BRINDLEMOOR_DISPATCH__', { value: dispatch });
  Object.defineProperty(window, '__BRINDLEMOOR__', { value: Object.freeze(api), enumerable: true });
})();
)JS";

}  // namespace

std::string script_string_literal(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and then every byte from 0x80 up would be negative: it would pass
    // the c < 0x20 test below and never equal 0xE2.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      // Left single, a backslash would start an escape in the page: the \n in C:\new would be read
      // as a line break.
      case '\\':
        out += "\\\\";
        break;
      // With <, > and & written as escapes, the text cannot end a script element or open a comment
      // or entity where the script stands inside HTML. The page still reads the same characters.
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      // Older JavaScript engines end a line at U+2028 and U+2029 even inside a string literal,
      // which would break the script. The length test comes first, so a sequence cut off at the
      // end of the text is never read past and its bytes are copied as they are.
      default:
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
          // The mask 0xFE clears the lowest bit, so A8 and A9 both pass the test above; the third
          // byte is looked at again here to tell them apart.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Steps over the two continuation bytes; the loop's own ++i then leaves the sequence.
          // Found at i = 4, it sets i to 6 and the next byte read is 7.
          i += 2;
        } else if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          // Bytes from 0x80 up pass through one at a time, so other multi-byte characters arrive
          // whole and the result stays UTF-8.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Each call fills in a fresh copy of the template, so scripts for different labels do not affect
// each other.
std::string bridge_script(std::string_view label, std::string_view media_base) {
  std::string script(kScript);
  // Both markers are 7 characters long, and only the first occurrence is replaced. They must stay
  // in kScript: without one, find gives npos and replace throws std::out_of_range.
  script.replace(script.find("@LABEL@"), 7, script_string_literal(label));
  // An empty media_base becomes an empty literal, which makes mediaUrl fall back to the same
  // brindlemoor-file address that fileUrl gives.
  script.replace(script.find("@MEDIA@"), 7, script_string_literal(media_base));
  return script;
}

}  // namespace bm::shell::gtk
