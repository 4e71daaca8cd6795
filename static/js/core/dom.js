// Building the page's elements. Every text that comes from the journal
// (names, notes, tags, file names, instruments, server messages) reaches the
// document through text nodes or attribute values, never as markup.

export const $ = (sel, root = document) => root.querySelector(sel);
export const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));

const PROPS = new Set(['value', 'checked', 'selected', 'disabled', 'hidden', 'textContent', 'htmlFor', 'draggable']);

// Builds an element; strings among the children become text nodes.
export function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v == null || v === false) continue;
      if (k === 'class') el.className = v;
      else if (k === 'dataset') Object.assign(el.dataset, v);
      else if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
      else if (PROPS.has(k)) el[k] = v;
      else el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  append(el, kids);
  return el;
}

export function append(el, kids) {
  for (const kid of kids) {
    if (kid == null || kid === false) continue;
    if (Array.isArray(kid)) append(el, kid);
    else el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
}

export function clear(el) {
  el.replaceChildren();
  return el;
}

// Replaces an element's children; null and false children are left out.
export function fill(el, ...kids) {
  clear(el);
  append(el, kids);
  return el;
}
