// The journal server's JSON routes: one way to call them and one way their
// failures reach the page (an ApiError with the server's message).
import { h, clear, fill } from './dom.js';

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

// The server answers handler errors as {"error": ...}; its own 404, 405, 413
// and 500 pages are HTML, which are reported in plain words instead.
function describeStatus(status) {
  if (status === 413) return 'The file is too large (the limit is 50 MB per request).';
  if (status === 404) return 'Not found (404).';
  if (status === 405) return 'This action is not allowed (405).';
  if (status === 507) return 'The disk is full: nothing was saved. Free some space on the disk and try again.';
  if (status >= 500) return `The server could not complete the request (${status}).`;
  return `The request failed (${status}).`;
}

export async function api(path, { method = 'GET', json, form } = {}) {
  const init = { method, headers: {}, credentials: 'same-origin' };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form) {
    init.body = form;
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError('Cannot reach the journal server. Is Kovra Journal still running?', 0);
  }
  const type = res.headers.get('Content-Type') || '';
  let data = null;
  if (type.includes('json')) {
    try {
      data = await res.json();
    } catch {
      data = null;
    }
  }
  return answerOf(res.status, data);
}

function answerOf(status, data) {
  // A failure of the server itself may be a damaged journal: the health
  // banner asks.
  if (status >= 500) window.dispatchEvent(new Event('kovra:server-failed'));
  if (status < 200 || status > 299) {
    const message = data && typeof data.error === 'string' ? data.error : describeStatus(status);
    throw new ApiError(message, status);
  }
  return data;
}

// Sends a form with XMLHttpRequest, whose upload reports its progress
// (fetch does not): the bar in `host` fills while the body goes out, then
// `busyText` says what the server is doing until it answers.
export function sendWithProgress(path, { method = 'POST', form, host, busyText }) {
  const bar = h('progress', { max: '100', value: '0', 'aria-label': 'Upload progress' });
  const label = h('span', { class: 'progress-text' }, 'Uploading… 0%');
  fill(host, bar, label);
  host.hidden = false;
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open(method, path);
    xhr.upload.addEventListener('progress', (e) => {
      if (!e.lengthComputable || !e.total) return;
      const p = Math.min(100, Math.round((e.loaded / e.total) * 100));
      bar.value = p;
      label.textContent = `Uploading… ${p}%`;
    });
    xhr.upload.addEventListener('load', () => {
      bar.removeAttribute('value');
      label.textContent = busyText;
    });
    xhr.addEventListener('load', () => {
      let data = null;
      if ((xhr.getResponseHeader('Content-Type') || '').includes('json')) {
        try { data = JSON.parse(xhr.responseText); } catch { data = null; }
      }
      try { resolve(answerOf(xhr.status, data)); } catch (err) { reject(err); }
    });
    xhr.addEventListener('error', () => reject(new ApiError('Cannot reach the journal server. Is Kovra Journal still running?', 0)));
    xhr.send(form);
  }).finally(() => { clear(host); host.hidden = true; });
}

export const query = (params) => {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== '') q.set(k, v);
  const s = q.toString();
  return s ? `?${s}` : '';
};
