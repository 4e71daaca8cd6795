// An account's fee profile: per root symbol, the fee per contract per side
// that the platform import charges where a file states no fees.
import { h, fill } from '../core/dom.js';
import { api } from '../core/api.js';
import { toast, reportError } from '../ui/toast.js';

function feeRow(root = '', fee = '') {
  const row = h('div', { class: 'fee-row' },
    h('input', { name: 'root', value: root, placeholder: 'MNQ', maxlength: '12', 'aria-label': 'Root symbol', spellcheck: 'false' }),
    h('input', { name: 'fee_per_side', type: 'number', step: 'any', min: '0', value: fee, inputmode: 'decimal', 'aria-label': 'Fee per contract per side' }));
  row.append(h('button', { type: 'button', class: 'ghost small', 'aria-label': 'Remove this root', onclick: () => row.remove() }, '×'));
  return row;
}

export async function editFees(li, a, { reload, cancel }) {
  const path = `/api/accounts/${encodeURIComponent(a.id)}/fees`;
  const msg = h('div', { class: 'msg', role: 'alert' });
  let fees = [];
  try { ({ fees } = await api(path)); } catch (err) { reportError(msg, err); }
  const rows = h('div', { class: 'fee-rows' }, fees.map((f) => feeRow(f.root, f.fee_per_side)));
  const form = h('form', { class: 'form-grid inline fees-form', autocomplete: 'off' },
    h('strong', null, `Fees of ${a.name}`),
    h('p', { class: 'hint' }, 'Per contract per side, by root symbol (MNQ, ES, CL…): charged on imported fills whose file states no fees.'),
    rows,
    h('button', { type: 'button', class: 'ghost small', onclick: () => { const r = feeRow(); rows.append(r); r.querySelector('input').focus(); } }, 'Add a root'),
    msg,
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'ghost', onclick: () => cancel() }, 'Cancel'),
      h('button', { type: 'submit' }, 'Save fees')));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const body = [...rows.querySelectorAll('.fee-row')]
      .map((r) => ({ root: r.querySelector('[name=root]').value.trim(), fee: r.querySelector('[name=fee_per_side]').value.trim() }))
      .filter((r) => r.root || r.fee)
      .map((r) => ({ root: r.root, fee_per_side: Number(r.fee) }));
    try {
      await api(path, { method: 'PUT', json: { fees: body } });
      await reload();
      toast('Fees saved');
    } catch (err) { reportError(msg, err); }
  });
  li.draggable = false;
  fill(li, form);
}
